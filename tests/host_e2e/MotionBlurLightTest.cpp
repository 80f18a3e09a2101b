// The demonstration's walk with and without motion blur, end to end: the host runs as a child
// process twice, and its frames and summary are compared. The lamps are 500 to 1000 times
// mid-grey: smeared along the camera's turn over a few pixels they are still far above white, so
// they still clip and the glare still draws their halos; while the camera holds still the blur has
// nothing to do and the frames are the frames without it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "TestImage.h"

namespace motion_blur_light_test {

namespace {

namespace fs = std::filesystem;

// The whole walk (its turn is placed by the run's length, so a shorter run would turn elsewhere) at
// a small size. Frames 0 to 2 hold the camera still; frames 52 to 56 are the first of the turn.
constexpr const char* kWalk = "--frames 120 --size 96x54";
constexpr int kStillFrames[] = {1, 2};
constexpr int kTurnFrames[] = {52, 53, 54, 55, 56};
// A pixel is near white when each of its channels is at least this.
constexpr int kNearWhite = 245;

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

bool ReadPicture(const fs::path& path, Picture& picture) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGBA;
  picture.width = png.width;
  picture.height = png.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(png));
  const bool ok = png_image_finish_read(&png, nullptr, picture.rgba.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

std::string Text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the host with `arguments` (under the stand-ins' debug checks) into a fresh folder of the
// test images; the exit code.
int RunWalk(const std::string& name, const std::string& arguments, fs::path& out) {
  out = testimage::Folder() / name;
  std::error_code error;
  fs::remove_all(out, error);
  fs::create_directories(out.parent_path(), error);
  const std::string command = "RP_DEBUG_CHECKS=1 '" + std::string(RP_HOST_PATH) + "' --out '" + out.string() + "' " +
                              arguments + " 2>'" + out.string() + ".stderr'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Frame(int frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "frame_%04d.png", frame);
  return name;
}

// The summary's `column` per frame (row 0 is frame 0).
std::vector<double> SummaryColumn(const fs::path& path, const std::string& column) {
  std::ifstream in(path);
  std::string line;
  std::vector<double> values;
  if (!std::getline(in, line)) return values;
  std::stringstream names(line);
  int index = -1;
  int i = 0;
  for (std::string name; std::getline(names, name, ','); ++i) {
    if (name == column) index = i;
  }
  if (index < 0) return values;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::string cell;
    for (int k = 0; k <= index; ++k) {
      if (!std::getline(cells, cell, ',')) {
        cell.clear();
        break;
      }
    }
    values.push_back(std::strtod(cell.c_str(), nullptr));
  }
  return values;
}

// Pixels of the upper half (where the lamps and their halos are) with every channel near white.
int NearWhiteAbove(const Picture& picture) {
  int count = 0;
  for (uint32_t y = 0; y < picture.height / 2; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = &picture.rgba[(size_t{y} * picture.width + x) * 4];
      if (p[0] >= kNearWhite && p[1] >= kNearWhite && p[2] >= kNearWhite) ++count;
    }
  }
  return count;
}

}  // namespace

TEST(HostMotionBlurLight, LampsKeepTheirLightAlongTheTurnAndStillFramesAreUntouched) {
  fs::path blurred, sharp;
  auto other = std::async(std::launch::async, [&] { return RunWalk("light_blur", kWalk, blurred); });
  const int statusSharp = RunWalk("light_noblur", std::string(kWalk) + " --no-motion-blur", sharp);
  const int statusBlurred = other.get();
  ASSERT_EQ(statusBlurred, 0) << Text(blurred.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << Text(sharp.string() + ".stderr");

  // Still: with nothing moving the blur leaves every pixel within one level.
  for (const int frame : kStillFrames) {
    Picture a, b;
    ASSERT_TRUE(ReadPicture(blurred / Frame(frame), a)) << frame;
    ASSERT_TRUE(ReadPicture(sharp / Frame(frame), b)) << frame;
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    int largest = 0;
    size_t at = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
      const int d = std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b.rgba[i]));
      if (d > largest) largest = d, at = i / 4;
    }
    EXPECT_LE(largest, 1) << "frame " << frame << ": pixel (" << at % a.width << ", " << at / a.width << ")";
  }

  // The turn: the blurred lamps still clip and still glow.
  const std::vector<double> saturated = SummaryColumn(blurred / "summary.csv", "out_at_255");
  ASSERT_GT(saturated.size(), static_cast<size_t>(kTurnFrames[4]));
  const std::vector<double> yaw = SummaryColumn(blurred / "summary.csv", "camera_yaw_deg");
  ASSERT_GT(yaw.size(), static_cast<size_t>(kTurnFrames[4]));
  for (const int frame : kTurnFrames) {
    SCOPED_TRACE(frame);
    ASSERT_NE(yaw[static_cast<size_t>(frame)], yaw[static_cast<size_t>(frame) - 1]) << "the camera is not turning";
    Picture a, b;
    ASSERT_TRUE(ReadPicture(blurred / Frame(frame), a));
    ASSERT_TRUE(ReadPicture(sharp / Frame(frame), b));
    const int withBlur = NearWhiteAbove(a), without = NearWhiteAbove(b);
    std::printf("frame %d: near-white pixels above the middle %d with motion blur, %d without; out_at_255 %.4f\n",
                frame, withBlur, without, saturated[static_cast<size_t>(frame)]);
    ASSERT_GT(without, 0) << "no lamp in view";
    EXPECT_GE(2 * withBlur, without) << "the blurred lamps lost their light";
    EXPECT_GT(saturated[static_cast<size_t>(frame)], 0.0) << "no pixel reaches white with motion blur";
  }
}

}  // namespace motion_blur_light_test
