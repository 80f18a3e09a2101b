// The host program end to end: it runs as a child process, and what it leaves in its output folder
// (PNG frames, summary.csv, run.txt) is checked from the outside, as a person running it would.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestImage.h"

namespace {

namespace fs = std::filesystem;

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool Constant() const {
    for (size_t i = 4; i < rgba.size(); ++i) {
      if (rgba[i] != rgba[i % 4]) return false;
    }
    return true;
  }
};

bool ReadPng(const fs::path& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGBA;
  image.width = png.width;
  image.height = png.height;
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  const bool ok = png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return ok;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the host with `arguments` into a fresh folder under the test images; the exit code.
int RunHost(const std::string& name, const std::string& arguments, fs::path& out) {
  out = testimage::Folder() / name;
  std::error_code error;
  fs::remove_all(out, error);
  fs::create_directories(out.parent_path(), error);
  const std::string command =
      std::string("'") + RP_HOST_PATH + "' --out '" + out.string() + "' " + arguments + " 2>'" + (out.string() + ".stderr") + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FrameName(int frame) {
  char name[32];
  std::snprintf(name, sizeof(name), "frame_%04d.png", frame);
  return name;
}

std::vector<std::vector<double>> ReadSummary(const fs::path& path, std::vector<std::string>& header) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::vector<double>> rows;
  if (!std::getline(in, line)) return rows;
  std::stringstream names(line);
  for (std::string name; std::getline(names, name, ',');) header.push_back(name);
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    std::vector<double> row;
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::strtod(cell.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

size_t Column(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  ADD_FAILURE() << "summary has no column " << name;
  return 0;
}

// A short run of the post-effect result: every frame has the asked size, every frame from the
// second on (the kit context is set up on the device during the first) shows a picture, and the
// summary has a row per frame with finite numbers and ordered percentiles.
TEST(HostEndToEnd, FramesHaveTheAskedSizeAndTheSummaryIsSound) {
  fs::path out;
  ASSERT_EQ(RunHost("run", "--frames 6 --size 64x36 --pfx-result", out), 0) << ReadText(out.string() + ".stderr");
  for (int frame = 0; frame < 6; ++frame) {
    Image image;
    ASSERT_TRUE(ReadPng(out / FrameName(frame), image)) << frame;
    EXPECT_EQ(image.width, 64u) << frame;
    EXPECT_EQ(image.height, 36u) << frame;
    if (frame >= 1) {
      EXPECT_FALSE(image.Constant()) << frame;
    }
  }
  EXPECT_FALSE(fs::exists(out / FrameName(6)));

  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "summary.csv", header);
  ASSERT_EQ(rows.size(), 6u);
  const size_t p1 = Column(header, "out_p1"), p50 = Column(header, "out_p50"), p99 = Column(header, "out_p99");
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), header.size()) << r;
    EXPECT_EQ(rows[r][0], static_cast<double>(r));
    for (double value : rows[r]) EXPECT_TRUE(std::isfinite(value)) << "row " << r;
    EXPECT_LE(rows[r][p1], rows[r][p50]) << r;
    EXPECT_LE(rows[r][p50], rows[r][p99]) << r;
  }
  const std::string run = ReadText(out / "run.txt");
  EXPECT_NE(run.find("frames: 6 of 6"), std::string::npos) << run;
  EXPECT_NE(run.find("result: ok"), std::string::npos) << run;
  EXPECT_TRUE(fs::exists(out / "kit.log"));
}

// The device's thread count changes nothing of the frames.
TEST(HostEndToEnd, OneAndFourDeviceThreadsGiveTheSameBytes) {
  fs::path one, four;
  ASSERT_EQ(RunHost("threads1", "--frames 5 --size 64x36 --pfx-result --threads 1", one), 0);
  ASSERT_EQ(RunHost("threads4", "--frames 5 --size 64x36 --pfx-result --threads 4", four), 0);
  for (int frame = 0; frame < 5; ++frame) {
    const std::string a = ReadText(one / FrameName(frame)), b = ReadText(four / FrameName(frame));
    EXPECT_FALSE(a.empty()) << frame;
    EXPECT_TRUE(a == b) << "frame " << frame << " differs";
  }
}

// While the camera holds still (the first three frames) motion blur has nothing to blur: the
// frame with it matches the frame without it. Objects' velocity the host does not draw must read
// as none, not as a blur over the whole picture.
TEST(HostEndToEnd, StillCameraGivesNoMotionBlur) {
  fs::path blurred, sharp;
  ASSERT_EQ(RunHost("still_blur", "--frames 3 --size 64x36 --pfx-result", blurred), 0);
  ASSERT_EQ(RunHost("still_noblur", "--frames 3 --size 64x36 --pfx-result --no-motion-blur", sharp), 0);
  Image a, b;
  ASSERT_TRUE(ReadPng(blurred / FrameName(2), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(2), b));
  ASSERT_EQ(a.rgba.size(), b.rgba.size());
  ASSERT_FALSE(b.Constant());
  double difference = 0;
  int largest = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    const int d = std::abs(static_cast<int>(a.rgba[i]) - static_cast<int>(b.rgba[i]));
    difference += d;
    largest = std::max(largest, d);
  }
  difference /= static_cast<double>(a.rgba.size());
  // The motion pass still resamples a still picture a little (about 2 codes on average at this
  // size, 19 at most); with the velocity map left unwritten the mean difference is over 4.
  EXPECT_LT(difference, 2.5) << "mean difference per channel";
  EXPECT_LE(largest, 40);
}

// A device loss before frame 3 is carried through: the run completes, and once the kit context is
// set up again the frames show a picture.
TEST(HostEndToEnd, DeviceLossMidRunCompletes) {
  fs::path out;
  ASSERT_EQ(RunHost("lost", "--frames 6 --size 64x36 --pfx-result --lose-device-at 3", out), 0)
      << ReadText(out.string() + ".stderr");
  for (int frame = 0; frame < 6; ++frame) ASSERT_TRUE(fs::exists(out / FrameName(frame))) << frame;
  Image last;
  ASSERT_TRUE(ReadPng(out / FrameName(5), last));
  EXPECT_FALSE(last.Constant());
}

// Arguments the host cannot take end the run with a message and exit code 2, before anything is
// written.
TEST(HostEndToEnd, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const char* cases[] = {"--frames 0",       "--frames -3",         "--frames 12x",        "--size 64",
                         "--size 0x36",      "--size 64x99999",     "--size x",            "--threads 0",
                         "--lose-device-at", "--lose-device-at -1", "--bogus",             "--frames"};
  for (const char* arguments : cases) {
    fs::path out;
    EXPECT_EQ(RunHost("bad", arguments, out), 2) << arguments;
    EXPECT_FALSE(fs::exists(out)) << arguments;
    const std::string message = ReadText(out.string() + ".stderr");
    EXPECT_NE(message.find("rp_host: "), std::string::npos) << arguments << ": " << message;
  }
}

}  // namespace
