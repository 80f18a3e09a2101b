// The host's command line at the edges of what it accepts: every run it takes draws its pictures and
// finishes, whatever the frame's shape, lens, frame rate or thread count. Each row is an argument set
// the host accepts; none may hang, fail the run or end "result: ok" without a picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// A namespace of its own: the area's sources are compiled in one unit in the sanitizer build.
namespace host_command_line_sweep {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunHost(const fs::path& out, const std::string& arguments) {
  std::error_code error;
  fs::remove_all(out, error);
  fs::create_directories(out.parent_path(), error);
  // Under the stand-ins' debug checks, as every end-to-end run: a hazard in any frame fails it.
  const std::string command = "RP_DEBUG_CHECKS=1 '" + std::string(RP_HOST_PATH) + "' --out '" + out.string() + "' " +
                              arguments + " 2>'" + out.string() + ".stderr'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number of the run's frames with a picture, from summary.csv's `picture` column; every number
// in the summary must be finite (an empty cell, a set-up frame's output, is allowed).
int PicturesInSummary(const fs::path& summary, std::string& fault) {
  std::ifstream in(summary);
  std::string line;
  if (!std::getline(in, line)) {
    fault = "no summary";
    return 0;
  }
  std::vector<std::string> header;
  std::stringstream names(line);
  for (std::string name; std::getline(names, name, ',');) header.push_back(name);
  size_t pictureColumn = header.size();
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i] == "picture") pictureColumn = i;
  }
  int pictures = 0;
  while (std::getline(in, line)) {
    std::stringstream cells(line);
    size_t column = 0;
    for (std::string cell; std::getline(cells, cell, ','); ++column) {
      if (cell.empty()) continue;
      char* end = nullptr;
      const double value = std::strtod(cell.c_str(), &end);
      if (end == cell.c_str() || !std::isfinite(value)) fault = "summary cell '" + cell + "' in: " + line;
      if (column == pictureColumn && value == 1.0) ++pictures;
    }
  }
  return pictures;
}

TEST(HostCommandLineSweep, EveryAcceptedRunDrawsItsPicturesAndFinishes) {
  const char* const rows[] = {
      // A frame of one or two texels a side at the widest aperture and the narrowest view: the scatter's
      // level search once made no progress here and the run never finished.
      "--frames 3 --size 2x7 --f-number 0.5 --fov 5",
      "--frames 3 --size 7x2 --f-number 0.5 --fov 5",
      "--frames 2 --size 1x1",
      "--frames 2 --size 1x2 --f-number 0.5",
      "--frames 2 --size 2x1 --f-number 0.5",
      // Frames far wider than tall, or taller than wide: the exposure measurement, the glare and the
      // scatter plan their textures within the device's largest side.
      "--frames 2 --size 8192x9 --f-number 0.5",
      "--frames 2 --size 8192x1",
      "--frames 2 --size 2048x2 --f-number 0.5",
      "--frames 2 --size 1x8192 --f-number 0.5",
      // The lens and the view at both ends, the auto focus at the slowest and fastest frame rates.
      "--frames 3 --size 48x27 --f-number 64 --fov 120",
      "--frames 3 --size 48x27 --f-number 0.5 --fov 120",
      "--frames 3 --size 48x27 --f-number 64 --fov 5 --auto-focus",
      "--frames 4 --size 48x27 --frame-rate 1 --auto-focus",
      "--frames 4 --size 48x27 --frame-rate 240 --auto-focus",
      "--frames 3 --size 48x27 --threads 1 --no-dof --no-glare --no-motion-blur --no-auto-exposure",
      "--frames 3 --size 48x27 --threads 256",
      // A device loss as early and as late as the host takes it.
      "--frames 3 --size 32x18 --lose-device-at 0",
      "--frames 4 --size 32x18 --lose-device-at 3 --auto-focus",
  };
  constexpr size_t kRows = std::size(rows), kAtOnce = 4;
  std::vector<fs::path> outs(kRows);
  std::vector<int> statuses(kRows, -1);
  for (size_t first = 0; first < kRows; first += kAtOnce) {
    std::vector<std::future<int>> running;
    for (size_t i = first; i < std::min(first + kAtOnce, kRows); ++i) {
      outs[i] = testimage::Folder() / ("sweep_" + std::to_string(i));
      running.push_back(std::async(std::launch::async, [&outs, &rows, i] { return RunHost(outs[i], rows[i]); }));
    }
    for (size_t k = 0; k < running.size(); ++k) statuses[first + k] = running[k].get();
  }
  for (size_t i = 0; i < kRows; ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(statuses[i], 0) << ReadText(outs[i].string() + ".stderr") << ReadText(outs[i] / "run.txt");
    const std::string run = ReadText(outs[i] / "run.txt");
    EXPECT_NE(run.find("result: ok"), std::string::npos) << run;
    std::string fault;
    const int pictures = PicturesInSummary(outs[i] / "summary.csv", fault);
    EXPECT_TRUE(fault.empty()) << fault;
    EXPECT_GE(pictures, 1) << "a run that ends well without a picture";
    int files = 0;
    for (int frame = 0; frame < 8; ++frame) {
      char name[32];
      std::snprintf(name, sizeof(name), "frame_%04d.png", frame);
      files += fs::exists(outs[i] / name) ? 1 : 0;
    }
    EXPECT_EQ(files, pictures) << "the summary's pictures and the frames written differ";
  }
}

}  // namespace host_command_line_sweep
