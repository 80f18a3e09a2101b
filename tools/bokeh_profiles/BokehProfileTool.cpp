// Writes the six built-in optical bokeh profiles as a C++ source, at build time:
//
//   bokeh_profile_tool <out.cpp>
//
// A profile is 128 columns x 64 rows of 0xAARRGGBB words. Row y stands for the disc radius
// r = (64 - y - 0.5) / 64 (row 0 the rim, row 63 the centre); the columns run over one further
// parameter of the lens (the side of the focus plane and how far from it). The colour bytes hold the
// square root of the linear intensity (the builders decode them with the power 2), so the whole
// model works in that amplitude domain, in byte units:
//
//   amplitude(x, y) = (1 - w(x)) * G(x) * M(y'(x, y)) + w(x) * core(y)
//
// - M is the radial amplitude of the middle column (64), per channel: a monotone cubic
//   (Fritsch-Carlson) through anchor rows. Where a profile has given middle-column texels they are
//   anchors, so column 64 reproduces them exactly (G(64) = 1, w(64) = 0, no warp there).
// - y' warps the radius: r' = r^k(x) with k(64) = 1. k > 1 widens the bright core, k < 1 pulls the
//   rim inwards and leaves a darker, more centre-heavy disc.
// - G is a gain over the columns; its single peak places the brightest texel (in the centre row,
//   since every M rises towards the centre).
// - core (profile 5 only) is a grey disc, bright out to about half the radius and dark at the rim,
//   peaking at one row close to the centre; its weight w grows from 0 at the middle column to 1 at
//   the last one, where it alone reaches 255, once. Those columns hold the most centre-heavy light
//   of the profile once every column carries the same disc energy, which the tool checks by
//   following the builder's minimum-size image, column normalisation and brightest-column search.
// - Row 0 is black in every column; alpha is constant down each column and V-shaped across
//   (piecewise linear between knots, lowest at one column).
//
// Every knot and anchor below is an integer or a ratio chosen by hand; G, k and w are piecewise
// linear between their knots. The tool checks every given value and property before it writes,
// and fails the build with a message if one does not hold.
//
// The tables are stored words, so their arithmetic is pinned: doubles throughout, evaluated in the
// written order (the target sets -ffp-contract=off), powers through the C library's pow (never
// folded into products), and round-half-to-even where an alpha knot value is rounded.
#include <math.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kW = 128;
constexpr int kH = 64;
constexpr int kMid = kW / 2;

// Through a pointer the compiler cannot see, so a power stays the library's pow and is never
// rewritten as products (which can round differently).
double (*volatile g_pow)(double, double) = ::pow;
double Pow(double x, double y) { return g_pow(x, y); }

using Knots = std::vector<std::pair<int, double>>;
using Rgb = std::array<int, 3>;
using Table = std::array<std::array<uint32_t, kW>, kH>;

// Piecewise-linear value at x of knots sorted by x, held at the ends.
double Linear(const Knots& knots, double x) {
  if (x <= knots.front().first) return knots.front().second;
  for (size_t i = 0; i + 1 < knots.size(); ++i) {
    const auto [x0, v0] = knots[i];
    const auto [x1, v1] = knots[i + 1];
    if (x <= x1) return v0 + (v1 - v0) * (x - x0) / (x1 - x0);
  }
  return knots.back().second;
}

// Fritsch-Carlson monotone cubic through (xs, ys), held at the ends.
class MonotoneCubic {
 public:
  MonotoneCubic(std::vector<int> xs, std::vector<int> ys) : m_xs(std::move(xs)), m_ys(std::move(ys)) {
    const size_t n = m_xs.size();
    std::vector<double> d(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
      d[i] = static_cast<double>(m_ys[i + 1] - m_ys[i]) / static_cast<double>(m_xs[i + 1] - m_xs[i]);
    }
    m_m.assign(n, 0.0);
    m_m[0] = d[0];
    m_m[n - 1] = d[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) m_m[i] = d[i - 1] * d[i] <= 0 ? 0.0 : (d[i - 1] + d[i]) / 2;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (d[i] == 0) {
        m_m[i] = m_m[i + 1] = 0.0;
        continue;
      }
      const double a = m_m[i] / d[i];
      const double b = m_m[i + 1] / d[i];
      const double s = a * a + b * b;
      if (s > 9) {
        const double t = 3 / sqrt(s);
        m_m[i] = t * a * d[i];
        m_m[i + 1] = t * b * d[i];
      }
    }
  }

  double operator()(double x) const {
    if (x <= m_xs.front()) return m_ys.front();
    if (x >= m_xs.back()) return m_ys.back();
    size_t i = 0;
    for (size_t j = 0; j + 1 < m_xs.size(); ++j) {
      if (m_xs[j] <= x) i = j;
    }
    const double h = m_xs[i + 1] - m_xs[i];
    const double t = (x - m_xs[i]) / h;
    const double h00 = 2 * Pow(t, 3) - 3 * Pow(t, 2) + 1;
    const double h10 = Pow(t, 3) - 2 * Pow(t, 2) + t;
    const double h01 = -2 * Pow(t, 3) + 3 * Pow(t, 2);
    const double h11 = Pow(t, 3) - Pow(t, 2);
    return h00 * m_ys[i] + h10 * h * m_m[i] + h01 * m_ys[i + 1] + h11 * h * m_m[i + 1];
  }

 private:
  std::vector<int> m_xs;
  std::vector<int> m_ys;
  std::vector<double> m_m;
};

struct Core {
  int row;
  double slope;
  int edge;
  Knots weight;
};

struct Profile {
  Knots alpha;
  std::map<int, Rgb> anchors;
  Knots gain;
  Knots warp;
  std::optional<Core> core;
};

// Values the tables must hold (the checks below); the rest of each profile is the tool's choice.
struct Given {
  std::map<int, int> alpha;                  // column -> alpha
  std::pair<int, int> lowest;                // the one column of lowest alpha, and its alpha
  std::map<int, Rgb> middle;                 // row of the middle column -> colour
  int brightestX, brightestY;                // the brightest texel
  std::optional<std::array<int, 4>> texel;   // its colour and alpha, where given
};

const Given kGiven[6] = {
    {{{0, 139}, {32, 87}, {64, 99}, {96, 148}, {127, 182}},
     {47, 57},
     {{8, {5, 1, 5}}, {32, {18, 32, 30}}, {56, {65, 60, 52}}},
     62, 63, std::nullopt},
    {{}, {62, 43}, {}, 60, 63, std::nullopt},
    {{}, {63, 39}, {}, 61, 63, std::nullopt},
    {{}, {62, 42}, {}, 63, 63, std::nullopt},
    {{}, {63, 29}, {}, 64, 63, std::nullopt},
    {{{0, 148}, {32, 104}, {64, 14}, {96, 106}, {127, 147}},
     {63, 13},
     {{8, {169, 169, 169}}, {32, {187, 187, 187}}, {56, {191, 191, 191}}},
     127, 58, std::array<int, 4>{255, 255, 255, 147}},
};

const Profile kProfiles[6] = {
    // Warm chromatic disc, darkest alpha left of the middle, bright core just left of the middle.
    {{{0, 139}, {32, 87}, {47, 57}, {64, 99}, {96, 148}, {127, 182}},
     {{0, {0, 0, 0}}, {8, {5, 1, 5}}, {32, {18, 32, 30}}, {56, {65, 60, 52}}, {63, {72, 66, 57}}},
     {{0, 0.55}, {40, 0.86}, {58, 1.0}, {62, 1.12}, {64, 1.0}, {90, 0.82}, {127, 0.6}},
     {{0, 0.45}, {64, 1.0}, {127, 1.8}},
     std::nullopt},
    {{{0, 150}, {32, 96}, {62, 43}, {96, 120}, {127, 170}},
     {{0, {0, 0, 0}}, {8, {10, 6, 4}}, {32, {40, 34, 26}}, {56, {88, 80, 66}}, {63, {96, 88, 73}}},
     {{0, 0.5}, {40, 0.85}, {60, 1.1}, {64, 1.0}, {127, 0.55}},
     {{0, 0.5}, {64, 1.0}, {127, 1.6}},
     std::nullopt},
    {{{0, 160}, {32, 100}, {63, 39}, {96, 110}, {127, 175}},
     {{0, {0, 0, 0}}, {8, {4, 8, 12}}, {32, {28, 38, 48}}, {56, {70, 82, 92}}, {63, {78, 90, 100}}},
     {{0, 0.6}, {40, 0.9}, {61, 1.1}, {64, 1.0}, {127, 0.6}},
     {{0, 0.55}, {64, 1.0}, {127, 1.7}},
     std::nullopt},
    {{{0, 140}, {32, 92}, {62, 42}, {96, 118}, {127, 165}},
     {{0, {0, 0, 0}}, {8, {8, 8, 8}}, {32, {36, 36, 36}}, {56, {84, 84, 84}}, {63, {92, 92, 92}}},
     {{0, 0.55}, {40, 0.85}, {63, 1.1}, {64, 1.0}, {127, 0.6}},
     {{0, 0.5}, {64, 1.0}, {127, 1.5}},
     std::nullopt},
    // The object's default shape, which the depth of field draws unless told otherwise: a nearly
    // even disc, as a thin lens with a round pupil gives, only a little darker towards the rim
    // (0.6 of the centre's intensity there, 0.9 at half the radius). A centre-heavy disc here
    // (0.01 at the rim, 0.1 at half the radius) kept most of the light well inside the blur
    // circle, and the background looked blurred by about half of it.
    {{{0, 130}, {32, 80}, {63, 29}, {96, 100}, {127, 160}},
     {{0, {0, 0, 0}}, {2, {150, 170, 145}}, {8, {170, 190, 165}}, {32, {190, 208, 184}},
      {56, {200, 216, 194}}, {63, {204, 220, 198}}},
     {{0, 0.5}, {40, 0.8}, {64, 1.1}, {66, 1.0}, {127, 0.6}},
     {{0, 0.5}, {64, 1.0}, {127, 1.6}},
     std::nullopt},
    // Nearly flat grey disc in the middle; towards the last columns a bright core takes over, so
    // those columns hold the most centre-heavy light.
    {{{0, 148}, {32, 104}, {63, 13}, {64, 14}, {96, 106}, {127, 147}},
     {{0, {0, 0, 0}}, {2, {150, 150, 150}}, {8, {169, 169, 169}}, {32, {187, 187, 187}},
      {56, {191, 191, 191}}, {63, {192, 192, 192}}},
     {{0, 0.7}, {64, 1.0}, {127, 1.0}},
     {{0, 0.6}, {64, 1.0}, {127, 1.0}},
     Core{58, 1.5, 28, {{0, 0.0}, {64, 0.0}, {127, 1.0}}}},
};

Table Build(const Profile& spec) {
  std::vector<int> rows;
  for (const auto& [row, rgb] : spec.anchors) rows.push_back(row);
  std::vector<MonotoneCubic> chans;
  for (int c = 0; c < 3; ++c) {
    std::vector<int> ys;
    for (const auto& [row, rgb] : spec.anchors) ys.push_back(rgb[c]);
    chans.emplace_back(rows, ys);
  }
  Table table{};
  for (int x = 0; x < kW; ++x) {
    // Round half to even (the default rounding mode), as the knots were first rounded.
    const int a = static_cast<int>(nearbyint(Linear(spec.alpha, x)));
    const double g = Linear(spec.gain, x);
    const double k = Linear(spec.warp, x);
    const double w = spec.core ? Linear(spec.core->weight, x) : 0.0;
    for (int y = 0; y < kH; ++y) {
      int rgb[3] = {0, 0, 0};
      if (y > 0) {
        const double r = (kH - y - 0.5) / kH;
        const double yw = kH - 0.5 - kH * Pow(r, k);
        double coreV = 0.0;
        if (spec.core) {
          const double t = std::min(1.0, static_cast<double>(y) / spec.core->edge);
          coreV = (255.0 - spec.core->slope * std::abs(y - spec.core->row)) * t * t * (3 - 2 * t);
        }
        for (int c = 0; c < 3; ++c) {
          const double v = (1 - w) * g * chans[c](std::min(std::max(yw, 0.0), static_cast<double>(kH - 1))) + w * coreV;
          rgb[c] = std::max(0, std::min(255, static_cast<int>(floor(v + 0.5))));
        }
      }
      table[y][x] = (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(rgb[0]) << 16) |
                    (static_cast<uint32_t>(rgb[1]) << 8) | static_cast<uint32_t>(rgb[2]);
    }
  }
  return table;
}

std::array<int, 4> Channels(uint32_t word) {
  return {static_cast<int>((word >> 16) & 255), static_cast<int>((word >> 8) & 255), static_cast<int>(word & 255),
          static_cast<int>(word >> 24)};
}

// The brightest column of the builder's normalised minimum-size image (defaults: no colour
// matrix, luminance exponent 1), followed step by step in double precision.
int PeakColumn(const Table& table) {
  const auto quantise = [](double v) { return v >= 1 ? 255 : v <= 0 ? 0 : static_cast<int>(v * 255.9999); };
  std::vector<std::array<double, 3>> lin(kH * kW);
  const auto at = [&](int y, int x) -> std::array<double, 3>& { return lin[y * kW + x]; };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 3; ++c) at(y, x)[c] = Pow(((table[y][x] >> (16 - 8 * c)) & 255) / 255.0, 2.0);
    }
  }
  const double pi = M_PI;
  double e[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kH; ++y) e[c] += (1.0 / kH) * 2 * pi * ((kH - y - 0.5) / kH) * at(y, kMid)[c];
  }
  const double least = std::min({e[0], e[1], e[2]});
  double k[3], top = 0;
  for (int c = 0; c < 3; ++c) {
    k[c] = least / e[c];
    double most = 0;
    for (const auto& texel : lin) most = std::max(most, texel[c]);
    top = std::max(top, most * k[c]);
  }
  double f[3], target[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    f[c] = k[c] / top;
    for (int y = 0; y < kH; ++y) target[c] += pi * ((kH - y - 0.5) / kH) / kH * at(y, kMid)[c] * f[c];
    target[c] *= 2 / pi;
  }
  constexpr int kHm = 16;
  constexpr int kRows = kH / kHm;
  int best = 0;
  double bestLum = 0.0;
  for (int x = 0; x < kW; ++x) {
    double col[kHm][3];
    for (int j = 0; j < kHm; ++j) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = kRows * j; y < kRows * j + kRows; ++y) {
          const double level0 = quantise(sqrt(at(y, x)[c] * f[c])) / 255.0;
          sum += level0 * level0;
        }
        col[j][c] = quantise(sqrt(sum / kRows)) / 255.0;
      }
    }
    double s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < kHm; ++i) s[c] += pi * (kHm - i - 0.5) / kHm * col[i][c] * col[i][c] / kHm;
    }
    for (int i = 0; i < kHm; ++i) {
      for (int c = 0; c < 3; ++c) {
        const double v =
            s[c] > 0 ? quantise(sqrt(col[i][c] * col[i][c] * target[c] / (s[c] * 2 / pi))) / 255.0 : 0.0;
        q[c] += v * v;
      }
    }
    const double lum = 0.7152 * q[1] + 0.2126 * q[0] + 0.0722 * q[2];
    if (lum > bestLum) {
      best = x;
      bestLum = lum;
    }
  }
  return best;
}

std::vector<std::string> Check(int index, const Table& table) {
  const Given& given = kGiven[index];
  std::vector<std::string> fail;
  const auto add = [&](const char* format, auto... values) {
    char line[160];
    std::snprintf(line, sizeof line, format, values...);
    fail.emplace_back(line);
  };
  int alpha[kW];
  for (int x = 0; x < kW; ++x) {
    alpha[x] = static_cast<int>(table[0][x] >> 24);
    for (int y = 0; y < kH; ++y) {
      if (static_cast<int>(table[y][x] >> 24) != alpha[x]) {
        add("alpha not constant in column %d", x);
        break;
      }
    }
    if ((table[0][x] & 0xffffffu) != 0) add("row 0 not black in column %d", x);
  }
  for (const auto& [x, a] : given.alpha) {
    if (alpha[x] != a) add("alpha %d at column %d, not %d", alpha[x], x, a);
  }
  const auto [lx, la] = given.lowest;
  bool lowestOnly = alpha[lx] == la;
  for (int x = 0; x < kW; ++x) lowestOnly = lowestOnly && (x == lx || alpha[x] > la);
  if (!lowestOnly) add("alpha lowest is not %d at column %d only", la, lx);
  bool vShaped = true;
  for (int x = 0; x < lx; ++x) vShaped = vShaped && alpha[x + 1] <= alpha[x];
  for (int x = lx; x < kW - 1; ++x) vShaped = vShaped && alpha[x + 1] >= alpha[x];
  if (!vShaped) fail.emplace_back("alpha not V-shaped");
  for (const auto& [y, rgb] : given.middle) {
    const auto ch = Channels(table[y][kMid]);
    if (ch[0] != rgb[0] || ch[1] != rgb[1] || ch[2] != rgb[2]) {
      add("middle column row %d is (%d, %d, %d), not (%d, %d, %d)", y, ch[0], ch[1], ch[2], rgb[0], rgb[1], rgb[2]);
    }
  }
  const int bx = given.brightestX, by = given.brightestY;
  const auto luma = [](uint32_t word) {
    const auto ch = Channels(word);
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
  };
  const auto sum = [](uint32_t word) {
    const auto ch = Channels(word);
    return ch[0] + ch[1] + ch[2];
  };
  const double top = luma(table[by][bx]);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if ((x != bx || y != by) && (luma(table[y][x]) >= top || sum(table[y][x]) >= sum(table[by][bx]))) {
        add("texel (%d, %d) is as bright as (%d, %d)", x, y, bx, by);
      }
    }
  }
  if (given.texel && Channels(table[by][bx]) != *given.texel) {
    const auto ch = Channels(table[by][bx]);
    add("brightest texel is (%d, %d, %d, %d)", ch[0], ch[1], ch[2], ch[3]);
  }
  const int peak = PeakColumn(table);
  if (index == 5 && peak < 115) add("the brightest normalised column is %d, not one of the last", peak);
  return fail;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <out.cpp>\n", argv[0]);
    return 2;
  }
  std::vector<Table> tables;
  for (int i = 0; i < 6; ++i) {
    tables.push_back(Build(kProfiles[i]));
    const std::vector<std::string> fail = Check(i, tables.back());
    if (!fail.empty()) {
      std::fprintf(stderr, "bokeh profile %d:", i);
      for (size_t f = 0; f < fail.size() && f < 5; ++f) std::fprintf(stderr, "%s %s", f ? ";" : "", fail[f].c_str());
      std::fprintf(stderr, "\n");
      return 1;
    }
  }
  std::string text =
      "// The six built-in optical bokeh profiles, 128 columns x 64 rows of 0xAARRGGBB each (row 0 the\n"
      "// rim, row 63 the centre; colour bytes hold the square root of the intensity). Written at build\n"
      "// time by tools/bokeh_profiles/BokehProfileTool.cpp, which documents the model.\n"
      "#include \"GPUDepthOfFieldBokeh.h\"\n"
      "\n"
      "namespace PPFX {\n"
      "\n"
      "// clang-format off\n"
      "const uint32_t g_aauiBokehOpticsProfile[kBokehOpticsProfiles]\n"
      "                                       [kBokehOpticsProfileWidth * kBokehOpticsProfileHeight] = {\n";
  for (const Table& table : tables) {
    text += "    {\n";
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; x += 8) {
        text += "       ";
        for (int i = 0; i < 8; ++i) {
          char word[16];
          std::snprintf(word, sizeof word, " 0x%08x,", table[y][x + i]);
          text += word;
        }
        text += "\n";
      }
    }
    text += "    },\n";
  }
  text += "};\n// clang-format on\n\n}  // namespace PPFX\n";
  // Written only when it changes, so a rebuild of the tool does not recompile the module.
  if (FILE* old = std::fopen(argv[1], "rb")) {
    std::string current;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, old)) > 0;) current.append(buffer, n);
    std::fclose(old);
    if (current == text) return 0;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "bokeh profiles: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
