// The lens ray-convergence texture: mappings, the CPU images against the table of the GPU maths,
// and the two textures read back from the device.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "../gpumath_lens/FocusModel.h"
#include "RefusingAllocator.h"
#include "TestImage.h"
#include "GPUUtil.h"
#include "TexUtilFixture.h"
#include "win32_testing.h"

namespace lens_texture_test {

using namespace PPFX;

namespace {

struct LensArgs {
  uint32_t width = 24, height = 8;
  int32_t count = 0;
  float lens[3] = {0.5f, 0.5f, 0.5f};
  float aperture = 0.5f, nearDistance = 0.0f, farDistance = 2.0f, maxRadius = 0.5f;
  float exponent = 1.0f, brightness = 1.0f;
  int32_t rays = 16, mode = 0;
  bool second = false;
  float hue = 0.0f;
  float extrapolation[2] = {0.5f, 0.5f};

  HRESULT Create(CTextureUtil* util, IGPUTexture** t16, IGPUTexture** t8, float* focus, float* forward,
                 float* inverse) const {
    return util->CreateLensRayConvergenceTexture(
        t16, t8, focus, forward, inverse, width, height, count, lens, aperture, nearDistance, farDistance, maxRadius,
        false, &FocusLensModel, nullptr, exponent, brightness, rays, mode, 1.0f, second, false, hue, extrapolation);
  }
  // The table of one run of the GPU maths.
  std::vector<double> Table(int32_t rayCount, bool secondPass, std::vector<LensRayColumnRecord>* records,
                            float* focus) const {
    std::vector<double> table(size_t{width} * height * 4);
    records->resize(width);
    *focus = GPUMath_ComputeLensRayConvergence(table.data(), records->data(), nullptr, nullptr, width, height, count,
                                               lens, aperture, nearDistance, farDistance, maxRadius, false,
                                               &FocusLensModel, nullptr, rayCount, 1.0f, mode, 1.0f, false, secondPass,
                                               false, hue, extrapolation);
    return table;
  }
};

uint64_t Half4(double r, double g, double b, double a) {
  const double values[4] = {r, g, b, a};
  uint64_t out = 0;
  for (int i = 0; i < 4; ++i) out |= uint64_t{FloatToHalf(static_cast<float>(values[i]))} << (16 * i);
  return out;
}

uint8_t Byte(double v) { return v >= 1.0 ? 255 : v <= 0.0 ? 0 : static_cast<uint8_t>(v * 255.99989318847656); }

}  // namespace

TEST(LensRayTexture, MappingsSpanTheTextureWhateverItsSize) {
  for (const auto& size : {std::pair<uint32_t, uint32_t>{16, 8}, {7, 3}, {1, 1}}) {
    float forward[4] = {9, 9, 9, 9}, inverse[4] = {9, 9, 9, 9};
    EXPECT_EQ(GPUTexUtil_CalcLensRayTexCoordMapping(forward, inverse, size.first, size.second, 0.5f, 1.5f, 2.0f), S_OK);
    const float expectedForward[4] = {1.0f, 0.5f, -0.5f, 0.0f}, expectedInverse[4] = {1.0f, 2.0f, 0.5f, 0.0f};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(forward[i], expectedForward[i]) << size.first << " " << i;
      EXPECT_FLOAT_EQ(inverse[i], expectedInverse[i]) << size.first << " " << i;
    }
  }
  EXPECT_EQ(GPUTexUtil_CalcLensRayTexCoordMapping(nullptr, nullptr, 4, 4, 0.0f, 1.0f, 1.0f), S_OK);
}

// A size of 0 used to write NaN (the texel steps times 0); it and distances or a radius without a
// finite mapping are refused with nothing written.
TEST(LensRayTexture, MappingsWithoutAFiniteSpanAreRefusedWithNothingWritten) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint32_t width, height;
    float nearDistance, farDistance, maxRadius;
  } cases[] = {
      {"no columns", 0, 8, 0.5f, 1.5f, 2.0f},      {"no rows", 16, 0, 0.5f, 1.5f, 2.0f},
      {"no texels", 0, 0, 0.5f, 1.5f, 2.0f},       {"near at far", 16, 8, 1.5f, 1.5f, 2.0f},
      {"radius 0", 16, 8, 0.5f, 1.5f, 0.0f},       {"infinite far", 16, 8, 0.5f, inf, 2.0f},
      {"infinite radius", 16, 8, 0.5f, 1.5f, inf}, {"span past the largest float", 16, 8, -FLT_MAX, FLT_MAX, 2.0f},
  };
  for (const Case& c : cases) {
    float forward[4] = {9, 9, 9, 9}, inverse[4] = {9, 9, 9, 9};
    EXPECT_EQ(GPUTexUtil_CalcLensRayTexCoordMapping(forward, inverse, c.width, c.height, c.nearDistance, c.farDistance,
                                                    c.maxRadius),
              E_INVALIDARG)
        << c.what;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(forward[i], 9.0f) << c.what;
      EXPECT_EQ(inverse[i], 9.0f) << c.what;
    }
  }
}

TEST_F(TexUtilTest, SinglePassTexturesHoldTheTableAndItsNormalisedColumns) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  const uint32_t before = kit->GetGPUAllocatedMemorySizeInBytes();

  LensArgs args;
  args.count = 1;  // three channels
  args.brightness = 7.0f;  // ignored in the single pass
  Kit<IGPUTexture> t16, t8;
  float focus = 0.0f, forward[4], inverse[4];
  ASSERT_EQ(args.Create(util, &t16, &t8, &focus, forward, inverse), S_OK);
  ASSERT_NE(t16.Get(), nullptr);
  ASSERT_NE(t8.Get(), nullptr);
  EXPECT_EQ(t16->GetPixels().Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  EXPECT_EQ(t8->GetPixels().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(t8->GetLevelCount(), 1u);
  EXPECT_GT(t16->GetLevelCount(), 1u);  // the full chain, only level 0 written
  EXPECT_FLOAT_EQ(forward[0], 0.5f);
  EXPECT_FLOAT_EQ(inverse[1], 0.5f);

  std::vector<LensRayColumnRecord> records;
  float expectedFocus = 0.0f;
  const std::vector<double> table = args.Table(args.rays, false, &records, &expectedFocus);
  EXPECT_EQ(focus, expectedFocus);
  EXPECT_GT(focus, 0.9f);

  // 16-bit: square roots of the colour, the alpha as it is.
  const std::vector<uint64_t> halves = ReadLevel<uint64_t>(t16.Get(), 0);
  ASSERT_EQ(halves.size(), table.size() / 4);
  for (size_t t = 0; t < halves.size(); ++t) {
    const double* e = &table[4 * t];
    ASSERT_EQ(halves[t], Half4(std::sqrt(e[0]), std::sqrt(e[1]), std::sqrt(e[2]), e[3])) << t;
  }
  // 8-bit: each column doubled and divided by its brightest value to the power 0.9, alpha the
  // square root of that power.
  const std::vector<uint32_t> bytes = ReadLevel<uint32_t>(t8.Get(), 0);
  ASSERT_EQ(bytes.size(), halves.size());
  uint32_t litColumns = 0;
  for (uint32_t j = 0; j < args.width; ++j) {
    double m = 0.0;
    for (uint32_t k = 0; k < args.height; ++k) {
      for (int i = 0; i < 3; ++i) m = std::max(m, 2.0 * table[(k * args.width + j) * 4 + i]);
    }
    litColumns += m > 0.0 ? 1 : 0;
    const double e = m > 0.0 ? std::pow(m, 0.9) : 1.0;
    for (uint32_t k = 0; k < args.height; ++k) {
      const double* v = &table[(k * args.width + j) * 4];
      uint32_t expected = 0;
      for (int i = 0; i < 4; ++i) {
        const double value = m > 0.0 ? (i < 3 ? std::max(0.0, 2.0 * v[i]) / e : std::sqrt(e)) : 2.0 * v[i];
        expected |= uint32_t{Byte(value)} << (8 * i);
      }
      EXPECT_EQ(bytes[k * args.width + j], expected) << j << " " << k;
    }
  }
  EXPECT_GT(litColumns, args.width / 2);
  std::vector<uint8_t> picture(bytes.size() * 4);
  std::memcpy(picture.data(), bytes.data(), picture.size());
  for (size_t t = 0; t < bytes.size(); ++t) picture[4 * t + 3] = 255;
  testimage::WritePng("lens_ray_convergence_8", picture, args.width, args.height, 8);

  // The brightness argument changes nothing in the single pass.
  Kit<IGPUTexture> again;
  args.brightness = 1.0f;
  ASSERT_EQ(args.Create(util, nullptr, &again, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(ReadLevel<uint32_t>(again.Get(), 0), bytes);

  t16.Reset();
  t8.Reset();
  again.Reset();
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), before);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, SecondPassPutsTheLargestRadiusFirstAndKeepsTheReferenceFocus) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  LensArgs args;
  args.second = true;
  args.brightness = 0.5f;
  args.exponent = 2.0f;
  Kit<IGPUTexture> t16, t8;
  float focus = 0.0f;
  ASSERT_EQ(args.Create(util, &t16, &t8, &focus, nullptr, nullptr), S_OK);

  std::vector<LensRayColumnRecord> records;
  float referenceFocus = 0.0f, mainFocus = 0.0f;
  args.Table(static_cast<int32_t>(args.height), false, &records, &referenceFocus);
  const std::vector<double> table = args.Table(args.rays, true, &records, &mainFocus);
  EXPECT_EQ(focus, referenceFocus);

  const std::vector<uint64_t> halves = ReadLevel<uint64_t>(t16.Get(), 0);
  const std::vector<uint32_t> bytes = ReadLevel<uint32_t>(t8.Get(), 0);
  ASSERT_EQ(halves.size(), table.size() / 4);
  ASSERT_EQ(bytes.size(), table.size() / 4);
  EXPECT_TRUE(std::any_of(halves.begin(), halves.end(), [](uint64_t h) { return (h & 0xFFFFFFFFFFFFull) != 0; }));
  const double g = 0.5;
  for (uint32_t k = 0; k < args.height; ++k) {
    for (uint32_t j = 0; j < args.width; ++j) {
      const double* e = &table[((args.height - 1 - k) * args.width + j) * 4];
      EXPECT_EQ(halves[k * args.width + j],
                Half4(std::sqrt(g * e[0]), std::sqrt(g * e[1]), std::sqrt(g * e[2]), std::sqrt(g * e[3])))
          << j << " " << k;
      uint32_t expected = 0;
      for (int i = 0; i < 4; ++i) {
        double v = g * e[i];
        if (v > 0.0) v = std::pow(v, 0.5);
        expected |= uint32_t{Byte(v)} << (8 * i);
      }
      EXPECT_EQ(bytes[k * args.width + j], expected) << j << " " << k;
    }
  }
  t16.Reset();
  t8.Reset();
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// Modes 2 and 3 without the second pass are neither single pass nor reversed: the brightness
// counts, the rows stay in table order, the 16-bit alpha is the scaled alpha itself (no root), and
// the 8-bit alpha takes the exponent's power with the colour. Mode 3 writes its distance ruler into
// alpha. In the single pass (mode 0, three channels) the 8-bit alpha, the root of the column's
// power, is left out of the exponent.
TEST_F(TexUtilTest, BrightnessAndTheExponentReachAlphaOnlyOutsideTheSinglePass) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  for (int32_t mode : {3, 0}) {
    LensArgs args;
    args.mode = mode;
    args.count = 1;
    args.brightness = 0.5f;
    args.exponent = 2.0f;
    const bool singlePass = mode < 2;
    Kit<IGPUTexture> t16, t8;
    float focus = 0.0f;
    ASSERT_EQ(args.Create(util, &t16, &t8, &focus, nullptr, nullptr), S_OK) << mode;
    std::vector<LensRayColumnRecord> records;
    float expectedFocus = 0.0f;
    const std::vector<double> table = args.Table(args.rays, false, &records, &expectedFocus);
    EXPECT_EQ(focus, expectedFocus) << mode;
    const double g = singlePass ? 1.0 : 0.5;

    const std::vector<uint64_t> halves = ReadLevel<uint64_t>(t16.Get(), 0);
    const std::vector<uint32_t> bytes = ReadLevel<uint32_t>(t8.Get(), 0);
    ASSERT_EQ(halves.size(), table.size() / 4);
    ASSERT_EQ(bytes.size(), table.size() / 4);
    uint32_t alphaSeen = 0;
    for (uint32_t j = 0; j < args.width; ++j) {
      // The single pass shows each column doubled and divided by its brightest value to the 0.9.
      double m = 0.0;
      for (uint32_t k = 0; k < args.height && singlePass; ++k) {
        for (int i = 0; i < 3; ++i) m = std::max(m, 2.0 * table[(k * args.width + j) * 4 + i]);
      }
      const double e = std::pow(m, 0.9);
      for (uint32_t k = 0; k < args.height; ++k) {
        const size_t t = size_t{k} * args.width + j;
        const double* v = &table[4 * t];
        EXPECT_EQ(halves[t], Half4(std::sqrt(g * v[0]), std::sqrt(g * v[1]), std::sqrt(g * v[2]), g * v[3]))
            << mode << ": " << j << " " << k;
        uint32_t expected = 0;
        for (int i = 0; i < 4; ++i) {
          double shown = g * v[i];
          if (singlePass) shown = m > 0.0 ? (i < 3 ? std::max(0.0, 2.0 * v[i]) / e : std::sqrt(e)) : 2.0 * v[i];
          const bool powered = shown > 0.0 && (i < 3 || !singlePass);
          expected |= uint32_t{Byte(powered ? std::sqrt(shown) : shown)} << (8 * i);
        }
        alphaSeen += (expected >> 24) > 0 && (expected >> 24) < 255 ? 1 : 0;
        EXPECT_EQ(bytes[t], expected) << mode << ": " << j << " " << k;
      }
    }
    EXPECT_GT(alphaSeen, 0u) << mode << ": no texel shows the alpha rule";
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// A hue rotation leaves channels of saturated light below zero. The 16-bit texture used to store
// their square roots as NaN (read back as -65504); it holds 0 there, the no light the 8-bit
// texture shows, and the square root of the light everywhere else.
TEST_F(TexUtilTest, HueRotatedLightBelowZeroIsStoredAsNoLight) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  for (int32_t mode : {0, 3}) {
    LensArgs args;
    args.mode = mode;
    args.count = 1;  // three channels
    args.hue = 2.0f;
    Kit<IGPUTexture> t16;
    ASSERT_EQ(args.Create(util, &t16, nullptr, nullptr, nullptr, nullptr), S_OK) << mode;
    std::vector<LensRayColumnRecord> records;
    float focus = 0.0f;
    const std::vector<double> table = args.Table(args.rays, false, &records, &focus);
    const std::vector<uint64_t> halves = ReadLevel<uint64_t>(t16.Get(), 0);
    ASSERT_EQ(halves.size(), table.size() / 4);
    size_t belowZero = 0;
    for (size_t t = 0; t < halves.size(); ++t) {
      const double* e = &table[4 * t];
      for (int i = 0; i < 3; ++i) belowZero += e[i] < 0.0 ? 1 : 0;
      const auto root = [](double v) { return v > 0.0 ? std::sqrt(v) : 0.0; };
      ASSERT_EQ(halves[t], Half4(root(e[0]), root(e[1]), root(e[2]), e[3])) << mode << ": texel " << t;
    }
    EXPECT_GT(belowZero, 0u) << mode << ": the hue left no light below zero";
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

TEST_F(TexUtilTest, LensTextureWithoutPointersCreatesNothingButWritesTheOutputs) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  const uint32_t before = kit->GetGPUAllocatedMemorySizeInBytes();
  LensArgs args;
  float focus = -5.0f, forward[4] = {}, inverse[4] = {};
  ASSERT_EQ(args.Create(util, nullptr, nullptr, &focus, forward, inverse), S_OK);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), before);
  EXPECT_GT(focus, 0.9f);
  EXPECT_FLOAT_EQ(forward[0], 0.5f);
  EXPECT_FLOAT_EQ(inverse[2], 0.0f);
  EXPECT_FLOAT_EQ(inverse[1], 0.5f);

  // An empty distance range is refused before anything is written.
  args.farDistance = args.nearDistance;
  focus = -5.0f;
  Kit<IGPUTexture> none;
  EXPECT_EQ(args.Create(util, nullptr, &none, &focus, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(focus, -5.0f);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

// A texture the device refuses (wider than any 2D texture may be) is logged with its own message
// and left out; the call still succeeds and writes the focus and the mappings.
TEST_F(TexUtilTest, ARefusedLensTextureIsLoggedAndTheOtherOutputsStillCome) {
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  ASSERT_NE(util, nullptr);
  ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  const uint32_t before = kit->GetGPUAllocatedMemorySizeInBytes();
  LensArgs args;
  args.width = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1;
  args.height = 1;
  args.rays = 2;
  Win32Testing::ClearDebugOutput();
  IGPUTexture* t16 = reinterpret_cast<IGPUTexture*>(0x1);
  IGPUTexture* t8 = reinterpret_cast<IGPUTexture*>(0x1);
  float focus = -5.0f, forward[4] = {9, 9, 9, 9};
  EXPECT_EQ(args.Create(util, &t16, &t8, &focus, forward, nullptr), S_OK);
  EXPECT_EQ(t16, nullptr);
  EXPECT_EQ(t8, nullptr);
  EXPECT_NE(focus, -5.0f);
  EXPECT_FLOAT_EQ(forward[0], 0.5f);
  EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), before);
  const std::string log = Win32Testing::GetDebugOutput();
  for (const char* which : {"ppOutGPUTexture_16F", "ppOutGPUTexture_8"}) {
    const std::string line =
        std::string("CTextureUtil::CreateLensRayConvergenceTexture(): m_pGPUDevice->CreateTexture(") + which +
        ") failed (0x";
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
}

namespace {

using testalloc::RefusingAllocator;

}  // namespace

TEST(LensRayTexture, MissingWorkingMemoryWritesNothing) {
  RefusingAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  {
    CTextureUtil util(nullptr);
    const int32_t allocations = s_iMemoryAllocationCount;
    LensArgs args;
    for (int allowed = 0; allowed < 5; ++allowed) {
      allocator.allowed = allowed;
      float focus = -5.0f, forward[4] = {9, 9, 9, 9};
      IGPUTexture* texture = reinterpret_cast<IGPUTexture*>(0x1);
      EXPECT_EQ(args.Create(&util, nullptr, &texture, &focus, forward, nullptr), E_OUTOFMEMORY) << allowed;
      allocator.allowed = -1;
      EXPECT_EQ(focus, -5.0f);
      EXPECT_EQ(forward[0], 9.0f);
      EXPECT_EQ(texture, nullptr);
      EXPECT_EQ(s_iMemoryAllocationCount, allocations) << allowed;
    }
  }
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
}

// Settings that would put NaN into the texels, and a table too large for the kit's 32-bit array
// counts, are refused before any output is written or any table is computed.
TEST(LensRayTexture, BadNumbersAndOversizedTablesAreRefusedWithoutOutput) {
  CTextureUtil util(nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint32_t width, height;
    float exponent, brightness;
    bool second;
    HRESULT expected;
  } cases[] = {
      {"NaN exponent", 24, 8, nan, 1.0f, false, E_INVALIDARG},
      {"infinite exponent", 24, 8, inf, 1.0f, true, E_INVALIDARG},
      {"NaN brightness, second pass", 24, 8, 1.0f, nan, true, E_INVALIDARG},
      {"infinite brightness, second pass", 24, 8, 2.0f, inf, true, E_INVALIDARG},
      {"negative brightness, second pass", 24, 8, 1.0f, -1.0f, true, E_INVALIDARG},
      // 2^30 entries of four channels: 2^32 elements, a count of 0 once cut to 32 bits.
      {"2^32 channel values", 1u << 16, 1u << 14, 1.0f, 1.0f, false, E_OUTOFMEMORY},
      {"2^34 channel values", 1u << 16, 1u << 16, 1.0f, 1.0f, false, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    LensArgs args;
    args.width = c.width;
    args.height = c.height;
    args.exponent = c.exponent;
    args.brightness = c.brightness;
    args.second = c.second;
    const int32_t allocations = s_iMemoryAllocationCount;
    float focus = -5.0f, forward[4] = {9, 9, 9, 9}, inverse[4] = {9, 9, 9, 9};
    EXPECT_EQ(args.Create(&util, nullptr, nullptr, &focus, forward, inverse), c.expected) << c.what;
    EXPECT_EQ(focus, -5.0f) << c.what;
    EXPECT_EQ(forward[0], 9.0f) << c.what;
    EXPECT_EQ(inverse[0], 9.0f) << c.what;
    EXPECT_EQ(s_iMemoryAllocationCount, allocations) << c.what;
  }
  // In the single pass the brightness is not used, so a NaN there is no reason to refuse.
  LensArgs single;
  single.brightness = nan;
  float focus = -5.0f;
  EXPECT_EQ(single.Create(&util, nullptr, nullptr, &focus, nullptr, nullptr), S_OK);
  EXPECT_GT(focus, 0.9f);
}

}  // namespace lens_texture_test
