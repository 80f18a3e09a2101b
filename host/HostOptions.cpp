/*
 * Turns the command line into a HostOptions and builds the help text from the same struct's
 * defaults. Parsing works on a copy of the caller's options: each argument is matched by name, its
 * value is range-checked by one of two strict number parsers, and the copy is handed back once the
 * whole line has passed. The first bad argument stops the parse with a message in `error`. The one
 * check between two options runs after the loop, so the order of arguments does not matter to it.
 */
#include "HostOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "scene/HostScene.h"

namespace host {
namespace {

// Whole decimal numbers only: "12x" or an overflow is an error, never a silent 12.
bool ParseInt(const char* text, long low, long high, int32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise fail a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // `end == text` means no digits were found, and a character left at `end` means trailing text.
  // The range test comes before the cast, so the bounds passed in must themselves fit in int32_t.
  // `out` is written only on success, which lets callers pass an option field directly.
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// A finite decimal number inside [low, high]; trailing characters are an error.
bool ParseFloat(const char* text, float low, float high, float& out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text, &end);
  // The range test is written as a negated "inside" because strtof accepts "nan": every comparison
  // with NaN is false, so `value < low || value > high` would let it through. "inf" fails against
  // the finite upper limit.
  if (errno != 0 || end == text || *end != '\0' || !(value >= low && value <= high)) return false;
  out = value;
  return true;
}

}  // namespace

std::string HostUsage() {
  // A default-constructed HostOptions supplies the defaults shown, so changing one in the struct
  // changes the text too.
  const HostOptions d;
  const auto number = [](float v) {
    // std::to_string prints six decimals: 1.2 comes as "1.200000" and is cut to "1.2"; 30 comes as
    // "30.000000", is cut to "30." and then loses the point.
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  };
  // The ranges for threads, f-number and frame rate are literal text here, so they must be edited
  // by hand along with the limits the parser uses.
  return "usage: rp_host [options]\n"
         "Draws the host's scene through the render-pass module on the software device and writes\n"
         "the frames as PNG files, with summary.csv, scene.csv, run.txt and kit.log, into the output folder.\n"
         "\n"
         "  --frames N          frames to draw, at least 2 (default " + std::to_string(d.frames) + ")\n"
         "  --size WxH          frame size in pixels, each side 1 to " + std::to_string(kMaxSize) + " (default " +
         std::to_string(d.width) + "x" + std::to_string(d.height) + ")\n"
         "  --out DIR           output folder, made when missing (default " + d.out + ")\n"
         "  --threads N         device threads, 1 to 256 (default: the processor count)\n"
         "  --pfx-result        write the post-effect result canvas instead of the final frame\n"
         "  --fov DEGREES       vertical field of view (default " + number(d.fovDegrees) + "; the scene is framed for it)\n"
         "  --f-number N        aperture, 0.5 to 64 (default " + number(d.fNumber) + ")\n"
         "  --auto-focus        the kit's auto focus at the picture's centre (default: focus on the subject)\n"
         "  --frame-rate N      frames a second of game time, 1 to 240 (default " + std::to_string(d.frameRate) + ")\n"
         "  --no-dof            depth of field off (default on)\n"
         "  --no-glare          glare off (default on)\n"
         "  --no-motion-blur    motion blur off (default on)\n"
         "  --no-auto-exposure  auto exposure off: the exposure stays 1 (default on)\n"
         "  --lose-device-at K  lose and reset the device before frame K, one of the run's (default: never)\n"
         "  --debug-checks      the device's and the engine's debug checks: every hazard, released object,\n"
         "                      dead handle, mismatched payload or object held twice is printed to stderr\n"
         "                      after its frame, and the run exits with 1 if there was any (default off;\n"
         "                      RP_DEBUG_CHECKS=1 in the environment turns them on too)\n"
         "  --help              print this and exit\n";
}

bool ParseHostOptions(int argc, const char* const* argv, HostOptions& options, std::string& error) {
  // Starts from what the caller holds, so options not named on the command line keep those values.
  HostOptions parsed = options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Must succeed before `value` is used. It steps `i` past the value so the loop does not read
    // it as an option; `value` itself was fetched earlier and stays valid. The next argument is
    // taken whatever it looks like: "--out --no-dof" names a folder "--no-dof".
    auto needValue = [&]() {
      if (value == nullptr) {
        error = arg + " needs a value";
        return false;
      }
      ++i;
      return true;
    };
    if (arg == "--frames") {
      if (!needValue()) return false;
      // Frame 0 sets the kit up and has no picture: a run of one frame would write none.
      if (!ParseInt(value, 2, 1000000, parsed.frames)) {
        error = "--frames takes a whole number from 2 to 1000000 (frame 0 has no picture), not '" + std::string(value) +
                "'";
        return false;
      }
    } else if (arg == "--size") {
      if (!needValue()) return false;
      const std::string size = value;
      const size_t x = size.find('x');
      int32_t w = 0, h = 0;
      // "1280x720" splits at index 4 into "1280" and "720". A missing side leaves an empty string,
      // and "640x480x2" leaves "480x2"; ParseInt refuses both.
      if (x == std::string::npos || !ParseInt(size.substr(0, x).c_str(), 1, kMaxSize, w) ||
          !ParseInt(size.substr(x + 1).c_str(), 1, kMaxSize, h)) {
        error = "--size takes WxH with each side from 1 to " + std::to_string(kMaxSize) + ", not '" + size + "'";
        return false;
      }
      parsed.width = w;
      parsed.height = h;
    } else if (arg == "--out") {
      if (!needValue()) return false;
      if (*value == '\0') {
        error = "--out needs a folder";
        return false;
      }
      parsed.out = value;
    } else if (arg == "--threads") {
      if (!needValue()) return false;
      // ParseInt fills an int32_t while the field is unsigned, hence the temporary. The lower
      // bound of 1 keeps the cast exact and leaves 0 to mean the processor count.
      int32_t threads = 0;
      if (!ParseInt(value, 1, 256, threads)) {
        error = "--threads takes a whole number from 1 to 256, not '" + std::string(value) + "'";
        return false;
      }
      parsed.threads = static_cast<uint32_t>(threads);
    } else if (arg == "--lose-device-at") {
      if (!needValue()) return false;
      // Only the broad range is checked here, since a later --frames may still change the run's
      // length.
      if (!ParseInt(value, 0, 1000000, parsed.loseDeviceAt)) {
        error = "--lose-device-at takes a frame index, not '" + std::string(value) + "'";
        return false;
      }
    } else if (arg == "--fov") {
      if (!needValue()) return false;
      if (!ParseFloat(value, kMinFovYDegrees, kMaxFovYDegrees, parsed.fovDegrees)) {
        // The int casts keep std::to_string from printing six decimals, but would drop the
        // fraction of a limit that had one.
        error = "--fov takes the vertical field of view in degrees, from " + std::to_string(int(kMinFovYDegrees)) +
                " to " + std::to_string(int(kMaxFovYDegrees)) + ", not '" + std::string(value) + "'";
        return false;
      }
    } else if (arg == "--f-number") {
      if (!needValue()) return false;
      if (!ParseFloat(value, kMinFNumber, kMaxFNumber, parsed.fNumber)) {
        error = "--f-number takes a number from 0.5 to 64, not '" + std::string(value) + "'";
        return false;
      }
    } else if (arg == "--frame-rate") {
      if (!needValue()) return false;
      if (!ParseInt(value, kMinFrameRate, kMaxFrameRate, parsed.frameRate)) {
        error = "--frame-rate takes frames per second from " + std::to_string(kMinFrameRate) + " to " +
                std::to_string(kMaxFrameRate) + ", not '" + std::string(value) + "'";
        return false;
      }
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a bad argument later in the line still makes the call fail.
      parsed.help = true;
    } else if (arg == "--debug-checks") {
      parsed.debugChecks = true;
    } else if (arg == "--auto-focus") {
      parsed.autoFocus = true;
    } else if (arg == "--pfx-result") {
      parsed.pfxResult = true;
    } else if (arg == "--no-dof") {
      parsed.dof = false;
    } else if (arg == "--no-glare") {
      parsed.glare = false;
    } else if (arg == "--no-motion-blur") {
      parsed.motionBlur = false;
    } else if (arg == "--no-auto-exposure") {
      parsed.autoExposure = false;
    } else {
      // Values have been consumed by their options, so a stray word ends up here, as does the
      // "--frames=10" form.
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // A loss at or past the last frame would never happen, and the run would not say so.
  if (parsed.loseDeviceAt >= parsed.frames) {
    error = "--lose-device-at " + std::to_string(parsed.loseDeviceAt) + " is not a frame of the run (frames 0 to " +
            std::to_string(parsed.frames - 1) + ")";
    return false;
  }
  // The only write to the caller's options: every failure returns earlier and leaves them
  // untouched.
  options = parsed;
  return true;
}

}  // namespace host
