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
#include <future>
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

// Runs the host with `arguments` into a fresh folder under the test images, with `environment`
// (NAME=value words) added to its environment; the exit code.
// Runs the host with `arguments` into `out` as it is (whatever an earlier run left there); the exit code.
int RunHostInto(const fs::path& out, const std::string& arguments, const std::string& environment = "") {
  std::error_code error;
  fs::create_directories(out.parent_path(), error);
  // Every run is under the stand-ins' debug checks: a hazard or a dead handle in any frame fails it.
  const std::string command =
      "RP_DEBUG_CHECKS=1 " + environment + " '" + RP_HOST_PATH + "' --out '" + out.string() + "' " + arguments + " 2>'" + (out.string() + ".stderr") + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunHost(const std::string& name, const std::string& arguments, fs::path& out, const std::string& environment = "") {
  out = testimage::Folder() / name;
  std::error_code error;
  fs::remove_all(out, error);
  return RunHostInto(out, arguments, environment);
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

// A short run of the post-effect result: the first frame, during which the kit context is set up on
// the device, has no picture; every later frame has the asked size and shows a picture; the summary
// has a row per frame, the set-up frame's marked as without a picture and its output cells empty,
// with finite numbers and ordered percentiles.
TEST(HostEndToEnd, FramesHaveTheAskedSizeAndTheSummaryIsSound) {
  fs::path out;
  ASSERT_EQ(RunHost("run", "--frames 6 --size 64x36 --pfx-result", out), 0) << ReadText(out.string() + ".stderr");
  EXPECT_FALSE(fs::exists(out / FrameName(0)));
  for (int frame = 1; frame < 6; ++frame) {
    Image image;
    ASSERT_TRUE(ReadPng(out / FrameName(frame), image)) << frame;
    EXPECT_EQ(image.width, 64u) << frame;
    EXPECT_EQ(image.height, 36u) << frame;
    EXPECT_FALSE(image.Constant()) << frame;
  }
  EXPECT_FALSE(fs::exists(out / FrameName(6)));
  {
    std::ifstream in(out / "summary.csv");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    EXPECT_NE(line.find(",0,,,,,,"), std::string::npos) << "the set-up frame's row: " << line;
  }

  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "summary.csv", header);
  ASSERT_EQ(rows.size(), 6u);
  const size_t p1 = Column(header, "out_p1"), p50 = Column(header, "out_p50"), p99 = Column(header, "out_p99");
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), header.size()) << r;
    EXPECT_EQ(rows[r][0], static_cast<double>(r));
    for (double value : rows[r]) EXPECT_TRUE(std::isfinite(value)) << "row " << r;
    EXPECT_EQ(rows[r][Column(header, "picture")], r == 0 ? 0.0 : 1.0) << r;
    EXPECT_LE(rows[r][p1], rows[r][p50]) << r;
    EXPECT_LE(rows[r][p50], rows[r][p99]) << r;
    // The device's own execution time and the rest of the playback, the kit's.
    EXPECT_GT(rows[r][Column(header, "device_ms")], 0.0) << r;
    EXPECT_GE(rows[r][Column(header, "kit_ms")], 0.0) << r;
  }
  const std::string run = ReadText(out / "run.txt");
  EXPECT_NE(run.find("frames: 6 of 6"), std::string::npos) << run;
  EXPECT_NE(run.find("pictures: 5 "), std::string::npos) << run;
  EXPECT_NE(run.find("result: ok"), std::string::npos) << run;
  EXPECT_TRUE(fs::exists(out / "kit.log"));
}

// The device's thread count changes nothing of the frames.
TEST(HostEndToEnd, OneAndFourDeviceThreadsGiveTheSameBytes) {
  fs::path one, four;
  ASSERT_EQ(RunHost("threads1", "--frames 5 --size 64x36 --pfx-result --threads 1", one), 0);
  ASSERT_EQ(RunHost("threads4", "--frames 5 --size 64x36 --pfx-result --threads 4", four), 0);
  for (int frame = 1; frame < 5; ++frame) {
    const std::string a = ReadText(one / FrameName(frame)), b = ReadText(four / FrameName(frame));
    EXPECT_FALSE(a.empty()) << frame;
    EXPECT_TRUE(a == b) << "frame " << frame << " differs";
  }
}

// The registers the device and the kernels compute with change nothing of the frames: the widest
// the processor has, each narrower width down to the x86-64 baseline (RP_SIMD), and an unknown
// name (the widest, with a warning) give the same bytes. Depth of field, glare and motion blur are
// on, so the bokeh blur, the tap sums and the level chains run at each width.
TEST(HostEndToEnd, EveryRegisterWidthGivesTheSameBytes) {
  fs::path widest;
  ASSERT_EQ(RunHost("width_default", "--frames 4 --size 96x54 --threads 2", widest), 0)
      << ReadText(widest.string() + ".stderr");
  const char* const widths[] = {"avx512", "avx2", "avx", "baseline", "sse9"};
  std::vector<fs::path> outs(std::size(widths));
  std::vector<std::future<int>> runs;
  for (size_t i = 0; i < std::size(widths); ++i) {
    runs.push_back(std::async(std::launch::async, [&outs, &widths, i] {
      return RunHost(std::string("width_") + widths[i], "--frames 4 --size 96x54 --threads 2", outs[i],
                     std::string("RP_SIMD=") + widths[i]);
    }));
  }
  for (size_t i = 0; i < std::size(widths); ++i) {
    SCOPED_TRACE(widths[i]);
    ASSERT_EQ(runs[i].get(), 0) << ReadText(outs[i].string() + ".stderr");
    for (int frame = 1; frame < 4; ++frame) {
      const std::string a = ReadText(widest / FrameName(frame)), b = ReadText(outs[i] / FrameName(frame));
      EXPECT_FALSE(a.empty()) << frame;
      EXPECT_TRUE(a == b) << "frame " << frame << " differs";
    }
  }
  EXPECT_NE(ReadText(outs.back().string() + ".stderr").find("RP_SIMD=sse9"), std::string::npos)
      << "an unknown width is not reported";
}

// While the camera holds still (the first three frames) motion blur has nothing to blur: the
// frame with it matches the frame without it. Objects' velocity the host does not draw must read
// as none, not as a blur over the whole picture. Glare is off on both sides: with the motion blur
// on, the glare's bright pass reads another picture, and at this size the lamps' halos cover most of
// the frame (measured with glare: a mean difference of 26 codes; without: under 0.1).
TEST(HostEndToEnd, StillCameraGivesNoMotionBlur) {
  fs::path blurred, sharp;
  ASSERT_EQ(RunHost("still_blur", "--frames 3 --size 64x36 --pfx-result --no-glare", blurred), 0);
  ASSERT_EQ(RunHost("still_noblur", "--frames 3 --size 64x36 --pfx-result --no-glare --no-motion-blur", sharp), 0);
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
  // A frame has a picture unless the kit context was being set up on the device during it (the
  // first, and the frame after the reset); the summary says which.
  {
    std::vector<std::string> header;
    const auto rows = ReadSummary(out / "summary.csv", header);
    ASSERT_EQ(rows.size(), 6u);
    for (int frame = 0; frame < 6; ++frame) {
      EXPECT_EQ(fs::exists(out / FrameName(frame)), rows[frame][Column(header, "picture")] == 1.0) << frame;
    }
    EXPECT_EQ(rows[0][Column(header, "picture")], 0.0);
  }
  Image last;
  ASSERT_TRUE(ReadPng(out / FrameName(5), last));
  EXPECT_FALSE(last.Constant());
  // The game's post-effect state of screen 0 reads back the same after the reset as before the loss.
  const std::string run = ReadText(out / "run.txt");
  const auto digest = [&](const std::string& label) {
    const size_t at = run.find(label);
    return at == std::string::npos ? std::string() : run.substr(at + label.size(), run.find('\n', at) - at - label.size());
  };
  const std::string before = digest("screen 0 state before the device loss: ");
  const std::string after = digest("screen 0 state after the device reset: ");
  ASSERT_EQ(before.size(), 16u) << run;
  EXPECT_EQ(before, after) << run;
}

// Arguments the host cannot take end the run with a message and exit code 2, before anything is
// written.
TEST(HostEndToEnd, BadArgumentsAreRefusedBeforeAnythingRuns) {
  const char* cases[] = {"--frames 0",       "--frames -3",         "--frames 12x",        "--size 64",
                         "--size 0x36",      "--size 64x99999",     "--size x",            "--threads 0",
                         "--lose-device-at", "--lose-device-at -1", "--bogus",             "--frames",
                         "--fov 0",          "--fov 200",           "--fov 30deg",         "--f-number 0",
                         "--f-number nan",   "--f-number",          "--frame-rate 0",      "--frame-rate 241",
                         "--frame-rate 2.5", "--frame-rate",
                         // A run of one frame would have no picture; a loss at or past the last frame
                         // would never happen. Both ran to "result: ok" saying nothing.
                         "--frames 1", "--frames 4 --lose-device-at 4", "--frames 4 --lose-device-at 9",
                         "--lose-device-at 120"};
  // Every refusal is a process of its own whose time goes mostly to the sanitizers' start-up and
  // exit: a few run at once, each into a folder of its own.
  constexpr size_t kCases = std::size(cases), kAtOnce = 4;
  std::vector<fs::path> outs(kCases);
  std::vector<int> statuses(kCases, -1);
  for (size_t first = 0; first < kCases; first += kAtOnce) {
    std::vector<std::future<int>> running;
    for (size_t i = first; i < std::min(first + kAtOnce, kCases); ++i) {
      running.push_back(
          std::async(std::launch::async, [&outs, &cases, i] { return RunHost("bad_" + std::to_string(i), cases[i], outs[i]); }));
    }
    for (size_t k = 0; k < running.size(); ++k) statuses[first + k] = running[k].get();
  }
  for (size_t i = 0; i < kCases; ++i) {
    const char* arguments = cases[i];
    EXPECT_EQ(statuses[i], 2) << arguments;
    EXPECT_FALSE(fs::exists(outs[i])) << arguments;
    const std::string message = ReadText(outs[i].string() + ".stderr");
    EXPECT_NE(message.find("rp_host: "), std::string::npos) << arguments << ": " << message;
  }
}

// A run into a folder an earlier run used leaves none of that run's frames behind: those past its
// own last frame, and its set-up frame's index, would pass for this run's. Files the host does not
// name as frames stay.
TEST(HostEndToEnd, AnEarlierRunsFramesAreClearedAndNothingElse) {
  fs::path out;
  ASSERT_EQ(RunHost("rerun", "--frames 6 --size 32x18", out), 0) << ReadText(out.string() + ".stderr");
  ASSERT_TRUE(fs::exists(out / FrameName(5)));
  const char* const kept[] = {"notes.txt", "frame_0003.png.bak", "frame_03.png", "my_frame_0004.png"};
  for (const char* name : kept) std::ofstream(out / name) << "mine";
  std::ofstream(out / FrameName(0)) << "a frame 0 from elsewhere";
  ASSERT_EQ(RunHostInto(out, "--frames 3 --size 32x18 --lose-device-at 2"), 0) << ReadText(out.string() + ".stderr");
  // Frame 2 follows the device reset: a set-up frame again, without a picture.
  for (int frame = 0; frame < 6; ++frame) EXPECT_EQ(fs::exists(out / FrameName(frame)), frame == 1) << frame;
  for (const char* name : kept) EXPECT_EQ(ReadText(out / name), "mine") << name;
  std::vector<std::string> header;
  EXPECT_EQ(ReadSummary(out / "summary.csv", header).size(), 3u);
}

// A kit that cannot be set up on the device is a failed run: exit 1, "result: failed" and the kit's
// error in run.txt and kit.log, never "result: ok" without a picture. Sizes the host takes at the
// edges of its range, each side 1 to 8192; where the kit takes a size, the run has its pictures.
TEST(HostEndToEnd, AKitThatCannotBeSetUpFailsTheRun) {
  const char* const sizes[] = {"8192x9", "8192x1", "2048x2", "1x8192"};
  std::vector<fs::path> outs(std::size(sizes));
  std::vector<std::future<int>> runs;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    runs.push_back(std::async(std::launch::async, [&outs, &sizes, i] {
      return RunHost("kit_size_" + std::to_string(i), std::string("--frames 2 --no-motion-blur --size ") + sizes[i],
                     outs[i]);
    }));
  }
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const int status = runs[i].get();
    const std::string run = ReadText(outs[i] / "run.txt"), log = ReadText(outs[i] / "kit.log");
    if (status == 0) {
      EXPECT_NE(run.find("result: ok"), std::string::npos) << run;
      EXPECT_TRUE(fs::exists(outs[i] / FrameName(1))) << "a run that ends well without a picture";
      EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
      continue;
    }
    std::printf("%s: the kit cannot be set up\n", sizes[i]);
    EXPECT_EQ(status, 1) << ReadText(outs[i].string() + ".stderr");
    EXPECT_NE(run.find("result: failed"), std::string::npos) << run;
    EXPECT_NE(run.find("failure: the kit context could not be set up on the device at frame 0: "), std::string::npos)
        << run;
    EXPECT_NE(run.find("PPFX ERROR"), std::string::npos) << "the kit's own error is not in run.txt: " << run;
    EXPECT_NE(log.find("PPFX ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("the kit context failed to initialise"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(outs[i] / FrameName(1)));
  }
}

// --help prints every option with its default, exits 0 and draws nothing, even beside other options.
TEST(HostEndToEnd, HelpPrintsTheUsageAndRunsNothing) {
  fs::path out;
  ASSERT_EQ(RunHost("help", "--frames 2 --help > '" + (testimage::Folder() / "help.stdout").string() + "'", out), 0);
  EXPECT_FALSE(fs::exists(out));
  const std::string usage = ReadText(testimage::Folder() / "help.stdout");
  EXPECT_EQ(usage.rfind("usage: rp_host [options]", 0), 0u) << usage;
  for (const char* option : {"--frames N", "--size WxH", "--out DIR", "--threads N", "--pfx-result", "--fov DEGREES",
                             "--f-number N", "--auto-focus", "--frame-rate N", "--no-dof", "--no-glare",
                             "--no-motion-blur", "--no-auto-exposure", "--lose-device-at K", "--help"}) {
    EXPECT_NE(usage.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_NE(usage.find("(default 120)"), std::string::npos) << usage;
  EXPECT_TRUE(ReadText(out.string() + ".stderr").empty());
}

// ---- effect checks on the final frame: glare, where the brightest light lands ----

// The effect runs: 160 x 90, three frames (the camera holds still for the first three; the kit
// context is set up on the device during the first), and the last frame is looked at.
constexpr const char* kEffectRun = "--frames 3 --size 160x90";
constexpr int kEffectFrame = 2;

// Runs the host twice at once (the checks compare a run with an effect against one without it).
void RunHostPair(const std::string& nameA, const std::string& argumentsA, fs::path& outA, const std::string& nameB,
                 const std::string& argumentsB, fs::path& outB, int& statusA, int& statusB) {
  auto a = std::async(std::launch::async, [&] { return RunHost(nameA, argumentsA, outA); });
  statusB = RunHost(nameB, argumentsB, outB);
  statusA = a.get();
}

double Luma(const Image& image, int32_t x, int32_t y) {
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4];
  return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

struct Light {
  double x = 0, y = 0;
  bool visible = false, inFocus = false;
};

struct Rect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What the host's scene.csv says of one frame.
struct SceneRow {
  Rect subject, farObject;
  double subjectDepth = 0, farDepth = 0;  // view depths, metres
  std::vector<Light> lights;
};

bool ReadSceneRow(const fs::path& out, int frame, SceneRow& scene) {
  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "scene.csv", header);
  if (rows.size() <= static_cast<size_t>(frame)) return false;
  const std::vector<double>& row = rows[static_cast<size_t>(frame)];
  if (row.size() != header.size()) return false;
  auto at = [&](const std::string& name) { return row[Column(header, name)]; };
  auto rect = [&](const std::string& prefix) {
    return Rect{static_cast<int32_t>(at(prefix + "_x0")), static_cast<int32_t>(at(prefix + "_y0")),
                static_cast<int32_t>(at(prefix + "_x1")), static_cast<int32_t>(at(prefix + "_y1"))};
  };
  scene.subject = rect("subject");
  scene.farObject = rect("far");
  scene.subjectDepth = at("subject_depth");
  scene.farDepth = at("far_depth");
  for (int k = 0; k < 4; ++k) {
    const std::string prefix = "light" + std::to_string(k);
    scene.lights.push_back(
        {at(prefix + "_x"), at(prefix + "_y"), at(prefix + "_visible") != 0, at(prefix + "_in_focus") != 0});
  }
  return true;
}

// Mean luma of the pixels whose centres lie between `inner` and `outer` pixels from (cx, cy).
double RingMean(const Image& image, double cx, double cy, double inner, double outer) {
  double sum = 0;
  int count = 0;
  for (int32_t y = 0; y < static_cast<int32_t>(image.height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(image.width); ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d >= inner && d <= outer) {
        sum += Luma(image, x, y);
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : 0.0;
}

// With glare the light spreads around each in-focus light: the ring just outside its disc is
// brighter than in the run without glare.
TEST(HostEndToEnd, GlareBrightensTheRingAroundEachInFocusLight) {
  fs::path glare, plain;
  int statusGlare = 0, statusPlain = 0;
  RunHostPair("glare_on", kEffectRun, glare, "glare_off", std::string(kEffectRun) + " --no-glare", plain, statusGlare,
              statusPlain);
  ASSERT_EQ(statusGlare, 0) << ReadText(glare.string() + ".stderr");
  ASSERT_EQ(statusPlain, 0) << ReadText(plain.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(glare, kEffectFrame, scene));
  Image a, b;
  ASSERT_TRUE(ReadPng(glare / FrameName(kEffectFrame), a));
  ASSERT_TRUE(ReadPng(plain / FrameName(kEffectFrame), b));
  int checked = 0;
  for (size_t k = 0; k < scene.lights.size(); ++k) {
    const Light& light = scene.lights[k];
    if (!light.visible || !light.inFocus) continue;
    ++checked;
    const double with = RingMean(a, light.x, light.y, 3.0, 6.0), without = RingMean(b, light.x, light.y, 3.0, 6.0);
    std::printf("glare ring light %zu: %.2f with, %.2f without\n", k, with, without);
    EXPECT_GT(with, without + 1.0) << "light " << k;
  }
  EXPECT_GE(checked, 1) << "the frame shows no in-focus light";
}

// The brightest pixels of the final frame are the lights: each lies within 2 pixels of a visible
// light's projected position. Without glare: the lamps' halos clip to white a few pixels around
// each core at this size.
TEST(HostEndToEnd, BrightestPixelsAreAtTheLights) {
  fs::path out;
  ASSERT_EQ(RunHost("brightest", std::string(kEffectRun) + " --no-glare", out), 0) << ReadText(out.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(out, kEffectFrame, scene));
  Image image;
  ASSERT_TRUE(ReadPng(out / FrameName(kEffectFrame), image));
  std::vector<std::pair<double, int32_t>> pixels;
  for (int32_t i = 0; i < static_cast<int32_t>(image.width * image.height); ++i) {
    pixels.push_back({Luma(image, i % static_cast<int32_t>(image.width), i / static_cast<int32_t>(image.width)), i});
  }
  std::sort(pixels.begin(), pixels.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
  constexpr int kBrightest = 4;
  for (int n = 0; n < kBrightest; ++n) {
    const double x = pixels[n].second % static_cast<int32_t>(image.width) + 0.5;
    const double y = pixels[n].second / static_cast<int32_t>(image.width) + 0.5;
    double nearest = 1e9;
    for (const Light& light : scene.lights) {
      if (light.visible) nearest = std::min(nearest, std::hypot(x - light.x, y - light.y));
    }
    std::printf("brightest %d: (%.1f, %.1f) luma %.1f, %.2f px from a light\n", n, x, y, pixels[n].first, nearest);
    EXPECT_LE(nearest, 2.0) << "pixel " << n << " at (" << x << ", " << y << ")";
  }
  // How far the lights stand out: the brightest pixel away from every visible light.
  double away = 0;
  for (const auto& [luma, i] : pixels) {
    const double x = i % static_cast<int32_t>(image.width) + 0.5, y = i / static_cast<int32_t>(image.width) + 0.5;
    bool near = false;
    for (const Light& light : scene.lights) near = near || (light.visible && std::hypot(x - light.x, y - light.y) <= 2.0);
    if (!near) {
      away = luma;
      break;
    }
  }
  std::printf("brightest luma %.1f; away from the lights %.1f\n", pixels[0].first, away);
}

// ---- effect checks over regions: motion blur ----

// Sum of squared luma steps between neighbours inside `r` (both steps inside the rectangle),
// horizontal, vertical or both: how much fine detail the region holds.
enum class Steps { kHorizontal, kVertical, kBoth };
double GradientEnergy(const Image& image, const Rect& r, Steps steps = Steps::kBoth) {
  double sum = 0;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      const double here = Luma(image, x, y);
      if (steps != Steps::kVertical && x + 1 < r.x1) sum += (Luma(image, x + 1, y) - here) * (Luma(image, x + 1, y) - here);
      if (steps != Steps::kHorizontal && y + 1 < r.y1) sum += (Luma(image, x, y + 1) - here) * (Luma(image, x, y + 1) - here);
    }
  }
  return sum;
}

// The yaw run: six frames turn between frames 3 and 5; frame 4 is in the middle of the turn.
// Measured: the horizontal steps keep 0.39 of their energy with motion blur, the vertical 0.65.
constexpr const char* kYawRun = "--frames 6 --size 160x90";
constexpr int kYawFrame = 4;
constexpr double kYawAcrossKept = 0.6;

// A yaw moves the picture sideways: with motion blur the vertical edges soften, so the horizontal
// luma steps lose energy against the run without it. The vertical steps, along the motion's
// normal, show how much of that the blur's resampling alone accounts for.
TEST(HostEndToEnd, MotionBlurSoftensEdgesAcrossTheYaw) {
  fs::path blurred, sharp;
  int statusBlurred = 0, statusSharp = 0;
  RunHostPair("yaw_blur", kYawRun, blurred, "yaw_noblur", std::string(kYawRun) + " --no-motion-blur", sharp,
              statusBlurred, statusSharp);
  ASSERT_EQ(statusBlurred, 0) << ReadText(blurred.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << ReadText(sharp.string() + ".stderr");
  std::vector<std::string> header;
  const auto rows = ReadSummary(blurred / "summary.csv", header);
  ASSERT_GT(rows.size(), static_cast<size_t>(kYawFrame));
  const size_t yaw = Column(header, "camera_yaw_deg");
  ASSERT_GT(std::fabs(rows[kYawFrame][yaw] - rows[kYawFrame - 1][yaw]), 5.0) << "the camera is not turning";
  Image a, b;
  ASSERT_TRUE(ReadPng(blurred / FrameName(kYawFrame), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(kYawFrame), b));
  const Rect whole{0, 0, static_cast<int32_t>(a.width), static_cast<int32_t>(a.height)};
  const double across = GradientEnergy(a, whole, Steps::kHorizontal) / GradientEnergy(b, whole, Steps::kHorizontal);
  const double along = GradientEnergy(a, whole, Steps::kVertical) / GradientEnergy(b, whole, Steps::kVertical);
  std::printf("with/without motion blur: horizontal steps %.3f, vertical steps %.3f\n", across, along);
  EXPECT_LT(across, kYawAcrossKept);
  EXPECT_LT(across, along);
}

// ---- effect checks over regions: depth of field ----

// Mean absolute luma change between two pictures inside `r`.
double MeanChange(const Image& a, const Image& b, const Rect& r) {
  double sum = 0;
  int count = 0;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      sum += std::fabs(Luma(a, x, y) - Luma(b, x, y));
      ++count;
    }
  }
  return count > 0 ? sum / count : 0.0;
}

// Measured at frame 2 of the effect run: the far object's region keeps 0.933 of its gradient
// energy with depth of field, all of the change along its outline (three pixels in from it the
// picture is the same with and without); the subject's inside keeps 0.951, and its luma moves by
// 0.11 codes on average. Without depth of field on either side both ratios are 1 and the change 0.
constexpr double kFarKept = 0.97;
constexpr double kSubjectKept = 0.94;
constexpr double kSubjectMeanChange = 0.5;
// The subject's outline borders the out-of-focus background, whose blur reaches a pixel or two
// across it; the subject is judged inside that.
constexpr int32_t kSubjectInset = 2;

// Depth of field softens what lies far behind the focus and leaves the in-focus subject as it was.
// Both runs go without glare: with depth of field on, the glare takes its input from the depth of
// field's level picture (from before the anti-aliasing) instead, which brightens the subject by
// itself and would hide what the depth of field alone does to it. `lens` holds the lens options.
void CheckDepthOfFieldKeepsTheSubject(const std::string& name, const std::string& lens) {
  fs::path focused, sharp;
  int statusFocused = 0, statusSharp = 0;
  RunHostPair(name + "_on", std::string(kEffectRun) + " --no-glare " + lens, focused, name + "_off",
              std::string(kEffectRun) + " --no-glare --no-dof " + lens, sharp, statusFocused, statusSharp);
  ASSERT_EQ(statusFocused, 0) << ReadText(focused.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << ReadText(sharp.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(focused, kEffectFrame, scene));
  Image a, b;
  ASSERT_TRUE(ReadPng(focused / FrameName(kEffectFrame), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(kEffectFrame), b));
  for (const Rect& r : {scene.subject, scene.farObject}) {
    ASSERT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x0 + 2 * kSubjectInset + 4 <= r.x1 && r.y0 + 2 * kSubjectInset + 4 <= r.y1 &&
                r.x1 <= static_cast<int32_t>(a.width) && r.y1 <= static_cast<int32_t>(a.height))
        << "region " << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1 << " is not a usable part of the frame";
  }
  const Rect subject{scene.subject.x0 + kSubjectInset, scene.subject.y0 + kSubjectInset,
                     scene.subject.x1 - kSubjectInset, scene.subject.y1 - kSubjectInset};
  const double sharpFar = GradientEnergy(b, scene.farObject), sharpSubject = GradientEnergy(b, subject);
  ASSERT_GT(sharpFar, 0.0) << "the far object shows no detail to blur";
  ASSERT_GT(sharpSubject, 0.0) << "the subject shows no detail to keep";
  const double farKept = GradientEnergy(a, scene.farObject) / sharpFar;
  const double subjectKept = GradientEnergy(a, subject) / sharpSubject;
  const double subjectChange = MeanChange(a, b, subject);
  std::printf("with/without depth of field (%s): far object keeps %.3f of its gradient energy, subject %.3f (mean "
              "change %.2f codes)\n",
              lens.empty() ? "the host's lens" : lens.c_str(), farKept, subjectKept, subjectChange);
  EXPECT_LT(farKept, kFarKept) << "the far object is not blurred";
  EXPECT_GT(subjectKept, kSubjectKept) << "the in-focus subject lost its detail";
  EXPECT_LT(subjectChange, kSubjectMeanChange) << "the in-focus subject changed";
}

// The lens the thresholds above were measured with (26 mm at f/2 on the 24 mm sensor height).
TEST(HostEndToEnd, DepthOfFieldBlursTheFarObjectAndKeepsTheSubject) {
  CheckDepthOfFieldKeepsTheSubject("dof", "--fov 50 --f-number 2");
}

// The demonstration's own lens (45 mm at f/1.2), with a far shallower depth of field. Measured at
// 160 x 90: the subject keeps 0.99 of its gradient energy, the far object 0.60 (0.68 while the
// default bokeh image kept most of a point's light near its centre). Before the composite's pre-pass read the blur factor through its storage map, the
// subject lost about as much as the far object (0.66 and 0.67), more the wider the aperture.
TEST(HostEndToEnd, DemonstrationLensKeepsTheSubjectSharp) { CheckDepthOfFieldKeepsTheSubject("dof_host", ""); }

// ---- depth of field against the thin lens ----

// The diameter, in pixels of a frame `height` pixels high, of the blur circle a thin lens focused at
// `focus` metres gives a point at `distance` metres. The lens fills the sensor height (24 mm, what
// the bridge hands the kit) with the vertical field of view at its image distance v: 1/f = 1/s + 1/v
// with v = sensor / (2 tan(fov / 2)); the aperture is f / N; the circle on the sensor is
// A v |d - s| / (d s).
double ThinLensBlurPixels(double fovDegrees, double fNumber, double focus, double distance, double height) {
  constexpr double kSensor = 0.024;
  const double v = kSensor / (2.0 * std::tan(fovDegrees * 3.14159265358979 / 360.0));
  const double f = 1.0 / (1.0 / focus + 1.0 / v);
  const double aperture = f / fNumber;
  const double circle = aperture * v * std::fabs(distance - focus) / (distance * focus);
  return circle / kSensor * height;
}

// Linear light of an 8-bit sRGB code: blur is a sum of light, so the comparison is made there.
double Linear(uint8_t code) {
  const double v = code / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearLuma(const Image& image, int32_t x, int32_t y) {
  x = std::clamp(x, 0, static_cast<int32_t>(image.width) - 1);
  y = std::clamp(y, 0, static_cast<int32_t>(image.height) - 1);
  const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4];
  return 0.2126 * Linear(p[0]) + 0.7152 * Linear(p[1]) + 0.0722 * Linear(p[2]);
}

// Squared difference, over `r`, between `blurred` and `sharp` convolved on the CPU with a uniform
// disc of the given diameter (each kernel pixel weighted by the part of it the disc covers).
double DiscBlurError(const Image& sharp, const Image& blurred, const Rect& r, double diameter) {
  const int32_t reach = static_cast<int32_t>(std::ceil(diameter / 2.0)) + 1, side = 2 * reach + 1;
  std::vector<double> kernel(static_cast<size_t>(side * side), 0.0);
  constexpr int kSub = 8;
  double total = 0;
  for (int32_t j = -reach; j <= reach; ++j) {
    for (int32_t i = -reach; i <= reach; ++i) {
      int covered = 0;
      for (int b = 0; b < kSub; ++b) {
        for (int a = 0; a < kSub; ++a) {
          const double x = i - 0.5 + (a + 0.5) / kSub, y = j - 0.5 + (b + 0.5) / kSub;
          if (x * x + y * y <= diameter * diameter / 4.0) ++covered;
        }
      }
      if (diameter < 1e-9) covered = (i == 0 && j == 0) ? 1 : 0;
      kernel[static_cast<size_t>((j + reach) * side + i + reach)] = covered;
      total += covered;
    }
  }
  double error = 0;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      double sum = 0;
      for (int32_t j = -reach; j <= reach; ++j) {
        for (int32_t i = -reach; i <= reach; ++i) {
          const double w = kernel[static_cast<size_t>((j + reach) * side + i + reach)];
          if (w > 0) sum += w * LinearLuma(sharp, x + i, y + j);
        }
      }
      const double d = LinearLuma(blurred, x, y) - sum / total;
      error += d * d;
    }
  }
  return error;
}

// The disc diameter that best turns `sharp` into `blurred` over `r`: a scan in steps of a tenth of
// `expected` up to three times it.
double FittedDiscDiameter(const Image& sharp, const Image& blurred, const Rect& r, double expected) {
  double best = 0, bestError = DiscBlurError(sharp, blurred, r, 0.0);
  for (int step = 1; step <= 30; ++step) {
    const double diameter = expected * step / 10.0;
    const double error = DiscBlurError(sharp, blurred, r, diameter);
    if (error < bestError) best = diameter, bestError = error;
  }
  return best;
}

// The lens of the depth-of-field check: the host's field of view (the scene is framed for it) with
// its widest f-number, so that at 360 lines the far object's blur circle is about 3.4 pixels
// across (at 270 lines it is 2.5, too small to measure). Two frames: the second is the first with
// post effects.
constexpr const char* kLensRun = "--frames 2 --size 640x360 --no-glare --no-motion-blur --fov 50 --f-number 0.5";
constexpr int kLensFrame = 1;
constexpr double kLensFov = 50.0, kLensFNumber = 0.5;

// The far object, about 36 m out while the focus is on the 5 m subject, is blurred as the thin lens
// says: the disc that best turns the frame without depth of field into the one with it, over the
// object's outline and texture, is within 25 % of the thin-lens blur circle. Measured: 2.73 px for
// 3.41 px at 360 lines. While the default bokeh image put most of a point's light inside half its
// circle (a tenth of the centre's intensity at half the radius), the same run measured 2.01 px.
TEST(HostEndToEnd, FarObjectBlursByTheThinLensCircle) {
  fs::path focused, sharp;
  int statusFocused = 0, statusSharp = 0;
  RunHostPair("lens_dof_on", kLensRun, focused, "lens_dof_off", std::string(kLensRun) + " --no-dof", sharp,
              statusFocused, statusSharp);
  ASSERT_EQ(statusFocused, 0) << ReadText(focused.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << ReadText(sharp.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(focused, kLensFrame, scene));
  Image a, b;
  ASSERT_TRUE(ReadPng(focused / FrameName(kLensFrame), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(kLensFrame), b));
  const double expected = ThinLensBlurPixels(kLensFov, kLensFNumber, scene.subjectDepth, scene.farDepth, a.height);
  ASSERT_GT(expected, 3.0) << "the lens does not blur the far object enough to measure";
  // The object with a margin for the blur on its sides and top (sky and ground far behind it); its
  // foot meets ground nearer than itself, which the lens blurs less, so the rows there stay out.
  const int32_t margin = static_cast<int32_t>(std::ceil(expected)) + 2;
  const Rect& f = scene.farObject;
  const Rect region{f.x0 - margin, f.y0 - margin, f.x1 + margin, f.y1 - margin};
  ASSERT_TRUE(region.x0 >= 0 && region.y0 >= 0 && region.x1 <= static_cast<int32_t>(a.width) && region.y1 > region.y0)
      << "the far object is not inside the frame";
  const double measured = FittedDiscDiameter(b, a, region, expected);
  std::printf("far object at %.1f m, focus %.2f m: thin-lens blur circle %.2f px, measured %.2f px\n", scene.farDepth,
              scene.subjectDepth, expected, measured);
  EXPECT_NEAR(measured, expected, 0.25 * expected);
  // Without depth of field nothing is blurred: the fit finds no disc.
  EXPECT_LT(FittedDiscDiameter(b, b, region, expected), 0.1 * expected + 1e-9);
}

// ---- bokeh sprites of the scatter ----

// The host counts the sprite corners the scatter's point program places on its target (summary.csv
// `scatter_corners`, run.txt's total). A texel gets a sprite when its blur reaches the smallest
// scatter level's range, which the kit scales with the depth-of-field base (the same blur in level
// pixels at every size), and only for points brighter than the scatter's brightness threshold: at
// 320 x 180 the lights' discs, a pixel or two across, are averaged with the dark around them below
// it in the scatter's reduced copies, so the run is at 640 x 360. There a wide aperture must draw
// sprites and a narrow one none. `lens` holds the lens options.
constexpr const char* kScatterRun = "--frames 3 --size 640x360 --no-glare --no-motion-blur ";
void CheckScatterSprites(const fs::path& out, int status, const std::string& lens, bool expectSprites) {
  ASSERT_EQ(status, 0) << ReadText(out.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(out, kEffectFrame, scene));
  bool outOfFocusLight = false;
  for (const Light& l : scene.lights) outOfFocusLight = outOfFocusLight || (l.visible && !l.inFocus);
  ASSERT_TRUE(outOfFocusLight) << "no out-of-focus light in view";
  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "summary.csv", header);
  ASSERT_EQ(rows.size(), 3u);
  const double corners = rows[kEffectFrame][Column(header, "scatter_corners")];
  std::printf("%s: %.0f scatter sprite corners placed at frame %d\n", lens.c_str(), corners, kEffectFrame);
  if (expectSprites) {
    EXPECT_GE(corners, 4.0) << "no bokeh sprite drawn";
  } else {
    EXPECT_EQ(corners, 0.0) << "sprites drawn for blur below the scatter's range";
  }
  // run.txt gives the run's total.
  double total = 0;
  for (const auto& row : rows) total += row[Column(header, "scatter_corners")];
  const std::string run = ReadText(out / "run.txt");
  EXPECT_NE(run.find("scatter sprite corners placed: " + std::to_string(static_cast<long long>(total)) + " in "),
            std::string::npos)
      << run;
}

// f/0.5, the widest the host takes, blurs the light 30 m out into the scatter's range at this size;
// f/8 leaves everything below it.
// The two runs go at once.
TEST(HostEndToEnd, ScatterDrawsBokehSpritesOnlyForBlurInItsRange) {
  fs::path wide, narrow;
  int statusWide = 0, statusNarrow = 0;
  RunHostPair("scatter_wide", std::string(kScatterRun) + "--f-number 0.5", wide, "scatter_narrow",
              std::string(kScatterRun) + "--f-number 8", narrow, statusWide, statusNarrow);
  {
    SCOPED_TRACE("f/0.5");
    CheckScatterSprites(wide, statusWide, "--f-number 0.5", true);
  }
  {
    SCOPED_TRACE("f/8");
    CheckScatterSprites(narrow, statusNarrow, "--f-number 8", false);
  }
}

// The sprites come from the lights that are out of focus. The host counts, per light, the sprites
// whose texel lies on the light's disc and is brighter than any sprite's texel far from every
// light (summary.csv `lightK_sprites`). At 640 x 360 and f/0.5 the light 30 m out (a disc about
// 7 pixels across, blurred by about 10) spreads its rim as sprites (measured: 11 on frame 1), while
// the two lights beside the 5 m subject, in focus, spread none though the blurred background
// around them does; at f/8 nothing is blurred enough and no light has a sprite.
TEST(HostEndToEnd, OutOfFocusLightsAndOnlyThoseSpreadBokehSprites) {
  constexpr int kFrame = 1;
  const std::string run = "--frames 2 --size 640x360 --no-glare --no-motion-blur ";
  fs::path wide, narrow;
  int statusWide = 0, statusNarrow = 0;
  RunHostPair("light_sprites_wide", run + "--f-number 0.5", wide, "light_sprites_narrow", run + "--f-number 8", narrow,
              statusWide, statusNarrow);
  ASSERT_EQ(statusWide, 0) << ReadText(wide.string() + ".stderr");
  ASSERT_EQ(statusNarrow, 0) << ReadText(narrow.string() + ".stderr");
  struct Case {
    const char* lens;
    const fs::path& out;
    bool blurred;  // the aperture blurs the far light into the scatter's range
  };
  for (const Case& c : {Case{"f/0.5", wide, true}, Case{"f/8", narrow, false}}) {
    SCOPED_TRACE(c.lens);
    SceneRow scene;
    ASSERT_TRUE(ReadSceneRow(c.out, kFrame, scene));
    std::vector<std::string> header;
    const auto rows = ReadSummary(c.out / "summary.csv", header);
    ASSERT_EQ(rows.size(), 2u);
    int outOfFocus = 0, inFocus = 0;
    for (size_t k = 0; k < scene.lights.size(); ++k) {
      const Light& l = scene.lights[k];
      if (!l.visible) continue;
      const double sprites = rows[kFrame][Column(header, "light" + std::to_string(k) + "_sprites")];
      std::printf("%s: light %zu (%s) spreads %.0f sprites\n", c.lens, k, l.inFocus ? "in focus" : "out of focus",
                  sprites);
      if (l.inFocus) {
        ++inFocus;
        EXPECT_EQ(sprites, 0.0) << "light " << k << " is in focus";
      } else {
        ++outOfFocus;
        if (c.blurred) {
          EXPECT_GE(sprites, 1.0) << "no bokeh sprite for the out-of-focus light " << k;
        } else {
          EXPECT_EQ(sprites, 0.0) << "light " << k << " is not blurred enough for a sprite";
        }
      }
    }
    ASSERT_GT(outOfFocus, 0) << "no out-of-focus light in view";
    ASSERT_GT(inFocus, 0) << "no in-focus light in view";
  }
}

// ---- glare against the exposure ----

// Mean luma of the pixels of rows [y0, height) farther than `distance` from every point of `at`.
double MeanAwayFrom(const Image& image, const std::vector<Light>& at, double distance, int32_t y0) {
  double sum = 0;
  int count = 0;
  for (int32_t y = std::max(y0, 0); y < static_cast<int32_t>(image.height); ++y) {
    for (int32_t x = 0; x < static_cast<int32_t>(image.width); ++x) {
      bool near = false;
      for (const Light& l : at) near = near || std::hypot(x + 0.5 - l.x, y + 0.5 - l.y) <= distance;
      if (!near) {
        sum += Luma(image, x, y);
        ++count;
      }
    }
  }
  return count > 0 ? sum / count : 0.0;
}

// Glare adds light around the bright points and leaves the rest of the picture as it was exposed:
// away from every light (farther than a quarter of the frame height) and from the sky (below the
// far object's foot, where only ground and near objects are seen) the mean luma moves by less than
// 10 %; within the glare's reach of the visible lights (a tenth of the frame height) there is more
// light than without glare.
TEST(HostEndToEnd, GlareLightsTheLightsWithoutChangingTheExposure) {
  fs::path glare, plain;
  int statusGlare = 0, statusPlain = 0;
  RunHostPair("veil_on", kEffectRun, glare, "veil_off", std::string(kEffectRun) + " --no-glare", plain, statusGlare,
              statusPlain);
  ASSERT_EQ(statusGlare, 0) << ReadText(glare.string() + ".stderr");
  ASSERT_EQ(statusPlain, 0) << ReadText(plain.string() + ".stderr");
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(glare, kEffectFrame, scene));
  Image a, b;
  ASSERT_TRUE(ReadPng(glare / FrameName(kEffectFrame), a));
  ASSERT_TRUE(ReadPng(plain / FrameName(kEffectFrame), b));
  std::vector<Light> visible;
  for (const Light& l : scene.lights) {
    if (l.visible) visible.push_back(l);
  }
  ASSERT_FALSE(visible.empty());
  const double h = a.height;
  const double awayWith = MeanAwayFrom(a, visible, 0.25 * h, scene.farObject.y1);
  const double awayWithout = MeanAwayFrom(b, visible, 0.25 * h, scene.farObject.y1);
  ASSERT_GT(awayWithout, 1.0) << "nothing to compare away from the lights";
  double nearWith = 0, nearWithout = 0;
  for (const Light& l : visible) {
    nearWith += RingMean(a, l.x, l.y, 0.0, 0.1 * h);
    nearWithout += RingMean(b, l.x, l.y, 0.0, 0.1 * h);
  }
  std::printf("glare on/off: away from the lights %.2f / %.2f; within their reach %.2f / %.2f\n", awayWith,
              awayWithout, nearWith / visible.size(), nearWithout / visible.size());
  EXPECT_NEAR(awayWith / awayWithout, 1.0, 0.10) << "the glare changes the picture away from the lights";
  EXPECT_GT(nearWith, nearWithout + visible.size() * 1.0) << "no glare around the lights";
}

// ---- the focus in use ----

// Without auto focus the summary shows the host's focus, the subject's distance, on every frame
// the kit is set up for (not the kit's idle auto-focus distance).
TEST(HostEndToEnd, SummaryShowsTheHostsFocusWithoutAutoFocus) {
  fs::path out;
  ASSERT_EQ(RunHost("focus_manual", "--frames 4 --size 32x18 --no-glare --no-motion-blur", out), 0)
      << ReadText(out.string() + ".stderr");
  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "summary.csv", header);
  ASSERT_EQ(rows.size(), 4u);
  const size_t focus = Column(header, "focus_m"), subject = Column(header, "subject_m");
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_NEAR(rows[r][focus], rows[r][subject], 1e-3) << r;
  // While the camera holds still (the first three frames) the subject stands 5 m out.
  EXPECT_NEAR(rows[1][subject], 5.0, 0.1);
}

// The kit's auto focus looks at the picture's centre, where the camera holds the 5 m subject until
// the turn. It measures the depth there every nine frames and eases the focus toward it, so it
// settles in a number of frames, not of seconds: at 5 frames a second of game time (one frame in
// flight) the first measurement comes through at frame 12 and the focus has settled by frame 22
// (measured: 251 m until frame 11, 4.88 to 4.89 m on frames 27 to 29 with the centre's depth 4.84
// to 4.86 m). A run of 70 frames turns at frame 30, and the three frames before the turn are
// judged.
constexpr const char* kAutoFocusRun =
    "--frames 70 --size 32x18 --frame-rate 5 --auto-focus --no-glare --no-motion-blur --no-auto-exposure";
constexpr int kAutoFocusJudged = 3;
constexpr double kAutoFocusTolerance = 0.03;

// With --auto-focus the focus the kit's lens uses comes from the depth at the picture's centre: it
// starts far away (the kit's idle distance) and settles on the subject there, within a few per cent
// of the depth the centre shows, while the camera holds the subject at the centre.
// `lens` holds the lens options.
void CheckAutoFocusSettles(const std::string& name, const std::string& lens) {
  fs::path out;
  ASSERT_EQ(RunHost(name, std::string(kAutoFocusRun) + " " + lens, out), 0) << ReadText(out.string() + ".stderr");
  std::vector<std::string> header, sceneHeader;
  const auto rows = ReadSummary(out / "summary.csv", header);
  const auto scene = ReadSummary(out / "scene.csv", sceneHeader);
  ASSERT_EQ(rows.size(), 70u);
  ASSERT_EQ(scene.size(), rows.size());
  const size_t focus = Column(header, "focus_m"), subject = Column(header, "subject_m"),
               yaw = Column(header, "camera_yaw_deg");
  const size_t centre = Column(sceneHeader, "centre_depth"), x0 = Column(sceneHeader, "subject_x0"),
               x1 = Column(sceneHeader, "subject_x1"), y0 = Column(sceneHeader, "subject_y0"),
               y1 = Column(sceneHeader, "subject_y1");
  // The turn: the first frame whose yaw moves by more than a degree.
  size_t turn = 0;
  for (size_t i = 1; i < rows.size() && turn == 0; ++i) {
    if (std::fabs(rows[i][yaw] - rows[i - 1][yaw]) > 1.0) turn = i;
  }
  ASSERT_GT(turn, static_cast<size_t>(kAutoFocusJudged) + 12) << "the turn comes before the focus can settle";
  // Before its first measurement has come through the focus is nowhere near the subject: what
  // follows is the auto focus's doing, not a distance the host set.
  EXPECT_GT(rows[2][focus], 10.0 * rows[2][subject]);
  for (size_t i = turn - kAutoFocusJudged; i < turn; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const std::vector<double>& s = scene[i];
    // The picture's centre shows the subject, and its depth is the subject's.
    ASSERT_TRUE(s[x0] * 2 <= 32 && 32 < s[x1] * 2 && s[y0] * 2 <= 18 && 18 < s[y1] * 2) << "the centre is off the subject";
    ASSERT_NEAR(s[centre], rows[i][subject], 0.05 * rows[i][subject]);
    std::printf("frame %zu: focus %.3f m, centre %.3f m, subject %.3f m\n", i, rows[i][focus], s[centre],
                rows[i][subject]);
    EXPECT_NEAR(rows[i][focus] / s[centre], 1.0, kAutoFocusTolerance);
  }
}

// The demonstration's lens (45 mm, f/1.2; the auto focus's dynamics depend on the focal length, not
// on the aperture: f/2 and f/4 settle alike).
TEST(HostEndToEnd, AutoFocusSettlesOnTheSubjectAtThePicturesCentre) { CheckAutoFocusSettles("focus_auto", ""); }

// A 26 mm lens at f/2 and f/4, whose depth-factor scale t / (0.2 + t) is small (0.014 at f/2, 0.007
// at f/4): the host's depth-factor map then holds the subject within a few hundredths of 1, and
// the focus must read it back through the lens's own conversion (measured: 4.88 to 4.90 m on
// frames 27 to 29 at both apertures, as at 45 mm).
TEST(HostEndToEnd, AutoFocusSettlesOnTheSubjectWithAShortLens) {
  CheckAutoFocusSettles("focus_auto_26mm_f2", "--fov 50 --f-number 2");
  CheckAutoFocusSettles("focus_auto_26mm_f4", "--fov 50 --f-number 4");
}

// A camera's auto focus finds the subject within about half a second: at the default 60 frames a
// second the focus comes within a tenth of the depth at the picture's centre by frame 30 and stays
// there while the camera holds the subject. Measured: 251 m until frame 11, within a tenth from
// frame 26; with the kit's own slow settings, which the bridge hands it every frame, it stayed at
// 251 m until frame 21 and came within a tenth only after the turn.
TEST(HostEndToEnd, AutoFocusSettlesWithinHalfASecondAtTheDefaultFrameRate) {
  constexpr size_t kFrames = 80, kSettled = 30;
  fs::path out;
  ASSERT_EQ(RunHost("focus_auto_60", "--frames 80 --size 32x18 --auto-focus --no-glare --no-motion-blur "
                                     "--no-auto-exposure", out),
            0)
      << ReadText(out.string() + ".stderr");
  std::vector<std::string> header, sceneHeader;
  const auto rows = ReadSummary(out / "summary.csv", header);
  const auto scene = ReadSummary(out / "scene.csv", sceneHeader);
  ASSERT_EQ(rows.size(), kFrames);
  ASSERT_EQ(scene.size(), kFrames);
  const size_t focus = Column(header, "focus_m"), subject = Column(header, "subject_m"),
               yaw = Column(header, "camera_yaw_deg"), centre = Column(sceneHeader, "centre_depth");
  size_t turn = 0;
  for (size_t i = 1; i < rows.size() && turn == 0; ++i) {
    if (std::fabs(rows[i][yaw] - rows[i - 1][yaw]) > 1.0) turn = i;
  }
  ASSERT_GT(turn, kSettled + 2) << "the camera turns before the focus is judged";
  EXPECT_GT(rows[2][focus], 10.0 * rows[2][subject]) << "the focus starts on the subject: nothing to settle";
  for (size_t i = kSettled; i < turn; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_NEAR(scene[i][centre], rows[i][subject], 0.05 * rows[i][subject]) << "the centre is off the subject";
    EXPECT_NEAR(rows[i][focus] / scene[i][centre], 1.0, 0.1);
  }
}

// ---- eye adaptation ----

// The kit measures the picture over five strips, one a frame, and its exposure follows what it
// measured several measurements later (half a second of history), eased in and speed-limited;
// before its first measurement has come through, it follows the history its reset left. Its
// schedule and easing run in game time. The checks below need an exposure that has settled on the
// dim side before the turn: at 24 frames a second a run of 34 frames turned while the exposure was
// still rising toward the dim side's target, and it went on rising for four frames after the turn.
// At 12 frames a second a run of 60 frames (5 s of game time) turns between frames 26 and 32 with
// the exposure settled and leaves 27 frames after it. Measured at 32 x 18: the exposure holds within
// a fifth of 1 on the dim side and falls from 1.023 (frame 32) to 0.716, and the output mean comes
// back past its level before the turn, while without auto exposure it stays within 0.01.
constexpr const char* kAdaptationRun = "--frames 60 --size 32x18 --frame-rate 12";
// How far the output mean may rise from one frame to the next after the turn: the camera still
// drifts a little.
constexpr double kMeanWiggle = 0.001;

struct AdaptationRow {
  double yaw = 0, exposure = 0, mean = 0;
};

std::vector<AdaptationRow> ReadAdaptation(const fs::path& out) {
  std::vector<std::string> header;
  const auto rows = ReadSummary(out / "summary.csv", header);
  const size_t yaw = Column(header, "camera_yaw_deg"), exposure = Column(header, "exposure"),
               mean = Column(header, "out_mean");
  std::vector<AdaptationRow> result;
  for (const auto& row : rows) {
    if (row.size() != header.size()) return {};
    result.push_back({row[yaw], row[exposure], row[mean]});
  }
  return result;
}

// After the turn to the bright side the exposure moves down, frame by frame, toward the brighter
// scene's target, and the output mean comes back toward its level before the turn; without auto
// exposure the exposure stays 1 and the output mean stays where the turn left it.
TEST(HostEndToEnd, EyeAdaptationBringsTheOutputBackAfterTheTurn) {
  fs::path adapted, fixed;
  int statusAdapted = 0, statusFixed = 0;
  RunHostPair("adapt_on", kAdaptationRun, adapted, "adapt_off", std::string(kAdaptationRun) + " --no-auto-exposure",
              fixed, statusAdapted, statusFixed);
  ASSERT_EQ(statusAdapted, 0) << ReadText(adapted.string() + ".stderr");
  ASSERT_EQ(statusFixed, 0) << ReadText(fixed.string() + ".stderr");
  const std::vector<AdaptationRow> on = ReadAdaptation(adapted), off = ReadAdaptation(fixed);
  ASSERT_EQ(on.size(), 60u);
  ASSERT_EQ(off.size(), on.size());

  // The turn: the frames whose yaw moves by more than a degree from the previous frame.
  size_t turnStart = 0, turnEnd = 0;
  for (size_t i = 1; i < on.size(); ++i) {
    if (std::fabs(on[i].yaw - on[i - 1].yaw) > 1.0) {
      if (turnStart == 0) turnStart = i;
      turnEnd = i;
    }
  }
  ASSERT_GT(turnStart, 2u) << "no turn in the run";
  ASSERT_LT(turnEnd + 10, on.size()) << "too few frames after the turn";
  const double before = on[turnStart - 1].mean;
  // The scene this check needs: the turn brightens the picture by more than a seventh (measured:
  // from 0.499 to 0.599, 1.20 times; less than the scene's light, since the kit tone-maps the
  // encoded scene, which holds the bright side's sky near the top of its range; the depth of field's
  // bokeh moves both by a few ten-thousandths, which an absolute step of 0.05 did not leave room
  // for).
  ASSERT_GT(on[turnEnd].mean, before * 1.15) << "the turn does not brighten the picture";

  for (size_t i = turnEnd + 1; i < on.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_LT(on[i].exposure, on[i - 1].exposure) << "the exposure does not move toward the brighter target";
    EXPECT_EQ(off[i].exposure, 1.0) << "without auto exposure the exposure stays as the kit was reset";
  }
  for (size_t i = turnEnd + 3; i < on.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_LE(on[i].mean, on[i - 1].mean + kMeanWiggle);
  }
  double peak = 0, fixedLow = 1, fixedHigh = 0;
  for (size_t i = turnEnd; i < on.size(); ++i) {
    peak = std::max(peak, on[i].mean);
    fixedLow = std::min(fixedLow, off[i].mean);
    fixedHigh = std::max(fixedHigh, off[i].mean);
  }
  const double back = (peak - on.back().mean) / (peak - before);
  std::printf("exposure %.4f -> %.4f; output mean %.4f before the turn, %.4f at its peak, %.4f at the end (%.0f %% of the "
              "way back); without auto exposure %.4f to %.4f\n",
              on[turnEnd].exposure, on.back().exposure, before, peak, on.back().mean, back * 100.0, fixedLow, fixedHigh);
  EXPECT_LT(on.back().exposure, 0.9);
  EXPECT_GT(back, 0.15) << "the output mean does not come back toward its level before the turn";
  EXPECT_LT(on.back().mean, fixedLow - 0.005) << "auto exposure makes no difference to the bright side";
  EXPECT_LT(fixedHigh - fixedLow, 0.01) << "without auto exposure the output mean is expected to stay";
}

// A device loss after the turn, while the exposure comes down toward the bright side's target: the
// kit context set up again after the reset takes the exposure where it was, as the kit context
// itself does across a re-initialisation, and goes on down from there. Starting over from 1 made
// the first picture after the reset 16 % brighter than the last before the loss.
TEST(HostEndToEnd, DeviceLossKeepsTheAdaptedExposure) {
  constexpr size_t kLoss = 45;
  fs::path out;
  ASSERT_EQ(RunHost("lost_adapted", std::string(kAdaptationRun) + " --lose-device-at " + std::to_string(kLoss), out), 0)
      << ReadText(out.string() + ".stderr");
  const std::vector<AdaptationRow> rows = ReadAdaptation(out);
  ASSERT_EQ(rows.size(), 60u);
  const double before = rows[kLoss - 1].exposure;
  ASSERT_LT(before, 0.95) << "the exposure has not moved away from where a new context starts";
  for (size_t i = kLoss; i < kLoss + 3; ++i) {
    EXPECT_NEAR(rows[i].exposure / before, 1.0, 0.02) << "frame " << i;
  }
  // Frame kLoss sets the context up again and has no picture.
  EXPECT_NEAR(rows[kLoss + 1].mean / rows[kLoss - 1].mean, 1.0, 0.04) << "the picture jumps at the reset";
  EXPECT_LT(rows.back().exposure, rows[kLoss].exposure) << "the exposure no longer adapts after the reset";
}

// ---- last guard: a golden frame ----

// Frame 1 at 64 x 36 against the stored picture (tests/host_e2e/golden/README.md says how to make
// it again). Frame 0 would be black: the kit context is set up on the device during it. Small
// differences pass; what the effect checks do not catch and changes the picture does not.
TEST(HostEndToEnd, FirstPostEffectFrameMatchesTheGoldenImage) {
  fs::path out;
  ASSERT_EQ(RunHost("golden", "--frames 2 --size 64x36", out), 0) << ReadText(out.string() + ".stderr");
  Image got, golden;
  ASSERT_TRUE(ReadPng(out / FrameName(1), got));
  ASSERT_TRUE(ReadPng(fs::path(RP_HOST_GOLDEN_DIR) / "frame_0001_64x36.png", golden));
  ASSERT_EQ(got.width, golden.width);
  ASSERT_EQ(got.height, golden.height);
  ASSERT_FALSE(golden.Constant());
  double sum = 0;
  int largest = 0;
  for (size_t i = 0; i < got.rgba.size(); ++i) {
    const int d = std::abs(static_cast<int>(got.rgba[i]) - static_cast<int>(golden.rgba[i]));
    sum += d;
    largest = std::max(largest, d);
  }
  const double mean = sum / static_cast<double>(got.rgba.size());
  std::printf("golden frame: mean difference %.3f, largest %d\n", mean, largest);
  EXPECT_LE(mean, 1.0);
  EXPECT_LE(largest, 16);
}
// ---- (end of effect checks) ----

}  // namespace

// ---- the scatter's light counted once, at the demonstration's size ----

// The share of pixels of `blurred` whose luma exceeds the brightest luma of `sharp` within 8 pixels
// by more than 4 levels: a blur, a weighted mean of its neighbourhood, never does that.
double BrighterThanAnyNeighbourShare(const Image& sharp, const Image& blurred) {
  constexpr int32_t kReach = 8;
  const auto w = static_cast<int32_t>(sharp.width), h = static_cast<int32_t>(sharp.height);
  std::vector<double> luma(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) luma[static_cast<size_t>(y) * w + x] = Luma(sharp, x, y);
  }
  // rowMax[r][i]: the brightest of row pixels within r of pixel i along its row; the disc is the
  // rows dy = -8..8, each of half width floor(sqrt(64 - dy^2)).
  std::vector<std::vector<double>> rowMax(kReach + 1, std::vector<double>(luma.size()));
  for (int32_t r = 0; r <= kReach; ++r) {
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        double top = 0;
        for (int32_t sx = std::max(x - r, 0); sx <= std::min(x + r, w - 1); ++sx) {
          top = std::max(top, luma[static_cast<size_t>(y) * w + sx]);
        }
        rowMax[r][static_cast<size_t>(y) * w + x] = top;
      }
    }
  }
  size_t brighter = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double top = 0;
      for (int32_t dy = -kReach; dy <= kReach; ++dy) {
        const int32_t sy = y + dy;
        if (sy < 0 || sy >= h) continue;
        const auto r = static_cast<int32_t>(std::floor(std::sqrt(double(kReach * kReach - dy * dy))));
        top = std::max(top, rowMax[r][static_cast<size_t>(sy) * w + x]);
      }
      if (Luma(blurred, x, y) > top + 4.0) ++brighter;
    }
  }
  return static_cast<double>(brighter) / (static_cast<double>(w) * h);
}

// Mean luma and the RMS of luma minus its 3 x 3 mean over a rectangle: the fine detail left.
void MeanAndHighPass(const Image& image, const Rect& r, double& mean, double& rms) {
  double sum = 0, squares = 0;
  int count = 0;
  for (int32_t y = r.y0; y < r.y1; ++y) {
    for (int32_t x = r.x0; x < r.x1; ++x) {
      double local = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) local += Luma(image, x + dx, y + dy) / 9.0;
      }
      const double v = Luma(image, x, y);
      sum += v;
      squares += (v - local) * (v - local);
      ++count;
    }
  }
  mean = sum / count;
  rms = std::sqrt(squares / count);
}

constexpr const char* kOnceRun = "--size 1280x720 --no-glare --no-motion-blur --no-auto-exposure ";

// Pixels brighter than anything near them in the sharp picture are light counted twice.
void CheckNoLightFromNowhere(const fs::path& blurred, const fs::path& sharp, int frame, const std::string& when) {
  SCOPED_TRACE(when);
  Image a, b;
  ASSERT_TRUE(ReadPng(blurred / FrameName(frame), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(frame), b));
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  const double share = BrighterThanAnyNeighbourShare(b, a);
  std::printf("%s: %.4f %% of pixels brighter than the sharp picture near them\n", when.c_str(), 100 * share);
  EXPECT_LE(share, 0.001) << "light out of nowhere (counted twice)";
}

// At 1280 x 720 the far ground's blur reaches the scatter's first level, where a texel that both
// scattered and stayed in the gather turned the smooth ground into speckle. At the start of the
// walk, where the camera rests (frame 1 of a two-frame run sees what frames 1 and 2 of every run
// see, at a third of the cost of going on to frame 2): no pixel brighter than the sharp picture near it; the far
// ground between the horizon and the subject's lamps smooth and as bright as without the depth of
// field; the far lamp spreads its bokeh, and the frame's few sprites are nearly all at the lamps.
TEST(HostEndToEnd, ScatterCountsTheFarGroundsLightOnce) {
  constexpr int kFrame = 1;
  const std::string run = std::string(kOnceRun) + "--frames 2 ";
  fs::path blurred, sharp;
  int statusBlurred = 0, statusSharp = 0;
  RunHostPair("once_dof", run, blurred, "once_sharp", run + "--no-dof", sharp, statusBlurred, statusSharp);
  ASSERT_EQ(statusBlurred, 0) << ReadText(blurred.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << ReadText(sharp.string() + ".stderr");
  CheckNoLightFromNowhere(blurred, sharp, kFrame, "at rest");

  Image a, b;
  ASSERT_TRUE(ReadPng(blurred / FrameName(kFrame), a));
  ASSERT_TRUE(ReadPng(sharp / FrameName(kFrame), b));
  SceneRow scene;
  ASSERT_TRUE(ReadSceneRow(blurred, kFrame, scene));
  // The far ground left of the subject, from just below the horizon down to its upper lamp's
  // height: nothing but ground beyond the focus there.
  const Rect ground{110, 285, std::min(scene.subject.x0 - 20, 470), 335};
  ASSERT_GT(ground.x1 - ground.x0, 100);
  double meanBlurred = 0, rmsBlurred = 0, meanSharp = 0, rmsSharp = 0;
  MeanAndHighPass(a, ground, meanBlurred, rmsBlurred);
  MeanAndHighPass(b, ground, meanSharp, rmsSharp);
  std::printf("far ground: mean %.2f -> %.2f, high-pass RMS %.2f -> %.2f\n", meanSharp, meanBlurred, rmsSharp,
              rmsBlurred);
  ASSERT_GT(rmsSharp, 1.0) << "the sharp far ground has no detail to blur";
  EXPECT_LE(rmsBlurred, 0.5 * rmsSharp) << "the far ground is not smooth";
  EXPECT_NEAR(meanBlurred, meanSharp, 0.03 * meanSharp) << "the far ground's light changed";

  std::vector<std::string> header;
  const auto rows = ReadSummary(blurred / "summary.csv", header);
  ASSERT_EQ(rows.size(), 2u);
  const double sprites = rows[kFrame][Column(header, "scatter_corners")] / 4;
  double atLights = 0, farLamp = 0;
  for (size_t k = 0; k < scene.lights.size(); ++k) {
    const double n = rows[kFrame][Column(header, "light" + std::to_string(k) + "_sprites")];
    atLights += n;
    if (scene.lights[k].visible && !scene.lights[k].inFocus) farLamp = std::max(farLamp, n);
  }
  std::printf("at rest: %.0f sprites, %.0f at the lamps, %.0f at the far lamp\n", sprites, atLights, farLamp);
  EXPECT_GE(farLamp, 10.0) << "the far lamp lost its bokeh";
  EXPECT_LE(sprites, 300.0) << "sprites beyond the lamps";
  EXPECT_GE(atLights, 0.75 * sprites) << "most sprites are not at the lamps";
}

// The same later in the walk. The camera's walk is laid over the run's length, and its last frame
// ends the turn to the bright side in every run of six frames or more: frame 5 of a six-frame run
// sees what the last frame of the usual 120 sees, the ground's checker edges across the view;
// frame 4 is half way through the turn (the usual run's frame 60 is three quarters of the way, a
// few degrees further).
TEST(HostEndToEnd, ScatterAddsNoLightAlongTheGroundsEdgesLaterInTheWalk) {
  const std::string run = std::string(kOnceRun) + "--frames 6 ";
  fs::path blurred, sharp;
  int statusBlurred = 0, statusSharp = 0;
  RunHostPair("once_later_dof", run, blurred, "once_later_sharp", run + "--no-dof", sharp, statusBlurred, statusSharp);
  ASSERT_EQ(statusBlurred, 0) << ReadText(blurred.string() + ".stderr");
  ASSERT_EQ(statusSharp, 0) << ReadText(sharp.string() + ".stderr");
  CheckNoLightFromNowhere(blurred, sharp, 4, "half way through the turn");
  CheckNoLightFromNowhere(blurred, sharp, 5, "the turn's end");
}
