// A fixed-seed sequence of flat-member calls with ordinary, boundary and non-finite arguments,
// with a frame on the software device every few calls: every frame stays finite, every call with
// a non-finite argument is refused, and no refused call changes the engine. Also the door's own
// bounds for the colour matrices and the one conversion helper every float-to-integer cast uses.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "FlatEngineFixture.h"
#include "GPURenderTexture.h"
#include "TestImage.h"
#include "d3d11sw.h"
#include "ppfxCheckedConversion.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"
#include "TextureReadBack.h"
#include "SanitizedBuild.h"

namespace {

using PPFX::CPostEffect;
using Ctx = PPFX::IPfxBaseContext;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The argument source of one run: mostly ordinary values, some at or past the edges of what a
// setting could mean, some that are no number at all. It remembers what it handed out.
class Arguments {
 public:
  explicit Arguments(uint32_t seed) : rng_(seed) {}

  void Begin() {
    nonFinite_ = false;
    text_.str("");
  }
  bool NonFinite() const { return nonFinite_; }
  std::string Text() const { return text_.str(); }

  float F() {
    static constexpr float ordinary[] = {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f, -0.5f, -1.0f, 3.0f, 0.1f};
    static constexpr float boundary[] = {FLT_MAX, -FLT_MAX, 1.0e4f, -1.0e4f, 1.0001e4f, 1.0e8f, FLT_MIN, -0.0f, 1.0e-30f};
    static constexpr float nonFinite[] = {kNaN, kInf, -kInf};
    const uint32_t k = rng_() % 20;
    float v;
    if (k < 14) {
      v = ordinary[rng_() % std::size(ordinary)];
    } else if (k < 17) {
      v = boundary[rng_() % std::size(boundary)];
    } else {
      v = nonFinite[rng_() % std::size(nonFinite)];
      nonFinite_ = true;
    }
    text_ << v << ' ';
    return v;
  }
  // An integer in [lowest, highest], now and then one just outside or at the type's ends.
  int32_t I(int32_t lowest, int32_t highest) {
    int32_t v;
    if (rng_() % 8 != 0) {
      v = lowest + static_cast<int32_t>(rng_() % static_cast<uint32_t>(highest - lowest + 1));
    } else {
      const int32_t edges[] = {INT_MIN, lowest - 1, highest + 1, INT_MAX};
      v = edges[rng_() % 4];
    }
    text_ << v << ' ';
    return v;
  }
  // n floats, drawn (and logged) first to last.
  template <size_t n>
  std::array<float, n> Fs() {
    std::array<float, n> v;
    for (float& x : v) x = F();
    return v;
  }
  bool B() {
    const bool v = (rng_() & 1u) != 0;
    text_ << (v ? "true" : "false") << ' ';
    return v;
  }
  // n floats that live until the run ends.
  const float* A(int n) {
    std::vector<float>& a = arrays_.emplace_back(static_cast<size_t>(n));
    text_ << '[';
    for (float& x : a) x = F();
    text_ << "] ";
    return a.data();
  }

 private:
  std::mt19937 rng_;
  bool nonFinite_ = false;
  std::ostringstream text_;
  std::deque<std::vector<float>> arrays_;
};

std::string ResultText(HRESULT result) {
  if (result == S_OK) return "S_OK";
  if (result == E_INVALIDARG) return "E_INVALIDARG";
  std::ostringstream text;
  text << "0x" << std::hex << static_cast<uint32_t>(result);
  return text.str();
}

struct Call {
  const char* name;
  std::function<HRESULT(Arguments&)> run;
};

// The settings a frame reads on its way from the scene to the tone-mapped picture. Each call draws
// its arguments into locals first: the arguments of a call are evaluated in an order of the
// compiler's choosing, and the failure log must read as the call was made.
std::vector<Call> Calls() {
  using A = Arguments;
  return {
      {"SetExposure", [](A& a) { return Ctx::SetExposure(a.F()); }},
      {"SetExposureBias",
       [](A& a) {
         const auto v = a.Fs<2>();
         return Ctx::SetExposureBias(v[0], v[1]);
       }},
      {"SetExposureParameters",
       [](A& a) {
         const auto v = a.Fs<2>();
         const int32_t curve = a.I(-1, 3);
         const auto w = a.Fs<2>();
         return Ctx::SetExposureParameters(v[0], v[1], curve, w[0], w[1]);
       }},
      {"SetOutputLevel", [](A& a) { return Ctx::SetOutputLevel(a.F()); }},
      {"SetTonemapTint", [](A& a) { return Ctx::SetTonemapTint(a.F()); }},
      {"SetTonemapTintParameters",
       [](A& a) {
         const auto v = a.Fs<5>();
         return Ctx::SetTonemapTintParameters(v[0], v[1], v[2], v[3], v[4]);
       }},
      {"SetTonemapViewportScale",
       [](A& a) {
         const auto v = a.Fs<4>();
         return Ctx::SetTonemapViewportScale(v[0], v[1], v[2], v[3]);
       }},
      {"SetRenderSceneLuminanceScale", [](A& a) { return Ctx::SetRenderSceneLuminanceScale(a.F()); }},
      {"SetRenderSceneLuminanceScaleFactor", [](A& a) { return Ctx::SetRenderSceneLuminanceScaleFactor(a.F()); }},
      {"SetRenderSceneFrameTime", [](A& a) { return Ctx::SetRenderSceneFrameTime(a.F()); }},
      {"SetGlareParameters",
       [](A& a) {
         const auto v = a.Fs<2>();
         const int32_t type = a.I(0, 3);
         const float w = a.F();
         return Ctx::SetGlareParameters(v[0], v[1], type, w);
       }},
      {"SetGlareUpsampleWeight", [](A& a) { return Ctx::SetGlareUpsampleWeight(a.F()); }},
      {"SetGlareStarSourceBlend", [](A& a) { return Ctx::SetGlareStarSourceBlend(a.F()); }},
      {"SetGlareRemapDivisor", [](A& a) { return Ctx::SetGlareRemapDivisor(a.F()); }},
      {"SetGlareBloomLuminanceGamma", [](A& a) { return Ctx::SetGlareBloomLuminanceGamma(a.F()); }},
      {"SetAnamorphicFlareParameters",
       [](A& a) {
         const auto v = a.Fs<3>();
         return Ctx::SetAnamorphicFlareParameters(v[0], v[1], v[2]);
       }},
      {"SetAnamorphicFlareColors",
       [](A& a) {
         const float* first = a.A(4);
         const float* second = a.A(4);
         return Ctx::SetAnamorphicFlareColors(first, second);
       }},
      {"MultiplyColorMatrixSaturation", [](A& a) { return Ctx::MultiplyColorMatrixSaturation(a.F()); }},
      {"MultiplyColorMatrixBrightness", [](A& a) { return Ctx::MultiplyColorMatrixBrightness(a.F()); }},
      {"MultiplyColorMatrixContrast", [](A& a) { return Ctx::MultiplyColorMatrixContrast(a.F()); }},
      {"MultiplyColorMatrixHueRotation", [](A& a) { return Ctx::MultiplyColorMatrixHueRotation(a.F()); }},
      {"MultiplyColorMatrixSepia", [](A& a) { return Ctx::MultiplyColorMatrixSepia(a.F()); }},
      {"MultiplyColorMatrixBrightnessRGBAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         const auto v = a.Fs<3>();
         return Ctx::MultiplyColorMatrixBrightnessRGBAt(at, v[0], v[1], v[2]);
       }},
      {"MultiplyColorMatrixSaturationAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         return Ctx::MultiplyColorMatrixSaturationAt(at, a.F());
       }},
      {"MultiplyColorMatrixScaleAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         return Ctx::MultiplyColorMatrixScaleAt(at, a.F());
       }},
      {"MultiplyColorMatrixOffsetAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         const auto v = a.Fs<3>();
         return Ctx::MultiplyColorMatrixOffsetAt(at, v[0], v[1], v[2]);
       }},
      {"MultiplyColorMatrixColorTemperatureAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         const auto v = a.Fs<2>();
         return Ctx::MultiplyColorMatrixColorTemperatureAt(at, v[0], v[1]);
       }},
      {"MultiplyColorMatrixHueTintAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         const auto v = a.Fs<4>();
         return Ctx::MultiplyColorMatrixHueTintAt(at, v[0], v[1], v[2], v[3]);
       }},
      {"SetColorMatrixAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         return Ctx::SetColorMatrixAt(at, a.A(16));
       }},
      {"MultiplyColorMatrixAt",
       [](A& a) {
         const int32_t at = a.I(0, 5);
         return Ctx::MultiplyColorMatrixAt(at, a.A(16));
       }},
      {"ResetColorMatrixAt", [](A& a) { return Ctx::ResetColorMatrixAt(a.I(0, 5)); }},
      {"SetInputColorMatrix",
       [](A& a) {
         const auto v = a.Fs<9>();
         return Ctx::SetInputColorMatrix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
       }},
      {"SetVignetteByLens",
       [](A& a) {
         const auto v = a.Fs<2>();
         return Ctx::SetVignetteByLens(v[0], v[1]);
       }},
      {"SetLensDistortionEnable", [](A& a) { return Ctx::SetLensDistortionEnable(a.B()); }},
      {"SetLensDistortionScale",
       [](A& a) {
         const auto v = a.Fs<2>();
         return Ctx::SetLensDistortionScale(v[0], v[1]);
       }},
      {"SetImageSensorNoiseEnable", [](A& a) { return Ctx::SetImageSensorNoiseEnable(a.B()); }},
      {"SetImageSensorNoiseParameters",
       [](A& a) {
         const auto v = a.Fs<5>();
         return Ctx::SetImageSensorNoiseParameters(v[0], v[1], v[2], v[3], v[4]);
       }},
      {"SetHeatShimmerColor",
       [](A& a) {
         const auto v = a.Fs<3>();
         return Ctx::SetHeatShimmerColor(v[0], v[1], v[2]);
       }},
      {"SetLightShaftScreenPosition",
       [](A& a) {
         const auto v = a.Fs<2>();
         return Ctx::SetLightShaftScreenPosition(v[0], v[1]);
       }},
  };
}

struct SeededFlatCalls : FlatEngineTest {
  static constexpr UINT kSize = 16;

  void SetUp() override {
    FlatEngineTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }
  void TearDown() override {
    if (PPFX::s_pSinglePostEffect != nullptr && Engine().m_pRenderBuffer != nullptr) {
      PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    }
    if (PPFX::s_pSinglePostEffect != nullptr) {
      Ctx::SetTonemapDestination(static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr));
      Ctx::UnregisterDeviceSurface(reinterpret_cast<uint64_t>(destinationView.Get()));
      Ctx::SetEffectSource(static_cast<PPFX::IPfxBaseRenderToTexture*>(nullptr), 0);
      Ctx::UnregisterDeviceTexture(reinterpret_cast<uint64_t>(sourceView.Get()));
    }
    sourceView.Reset();
    destinationView.Reset();
    destination.Reset();
    FlatEngineTest::TearDown();
  }

  // The engine at kSize x kSize with a half-float scene of soft colours up to 4 as its source and
  // a float destination (32-bit unless told), so that a non-finite result shows as such.
  void Prepare(const PPFX::PFX_INITPARAM* init = nullptr,
               DXGI_FORMAT destinationFormat = DXGI_FORMAT_R32G32B32A32_FLOAT) {
    ASSERT_TRUE(MakeEngine(0, 3, 3, init, kSize, kSize)) << Win32Testing::GetDebugOutput();
    std::vector<uint16_t> texels(size_t{kSize} * kSize * 4);
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        uint16_t* t = &texels[(size_t{y} * kSize + x) * 4];
        t[0] = PPFX::FloatToHalf(4.0f * static_cast<float>(x) / kSize);
        t[1] = PPFX::FloatToHalf(0.5f + static_cast<float>(y) / kSize);
        t[2] = PPFX::FloatToHalf(0.25f);
        t[3] = PPFX::FloatToHalf(1.0f);
      }
    }
    D3D11_TEXTURE2D_DESC desc{kSize, kSize, 1, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{texels.data(), kSize * 8, 0};
    Com<ID3D11Texture2D> source;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &source), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(source.Get(), nullptr, &sourceView), S_OK);
    ASSERT_EQ(Ctx::SetEffectSource(sourceView.Get(), kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT), S_OK);

    desc.Format = destinationFormat;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &destination), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(destination.Get(), nullptr, &destinationView), S_OK);
    ASSERT_EQ(Ctx::SetTonemapDestination(destinationView.Get(), kSize, kSize, destinationFormat, 1, 0), S_OK);
  }

  // A half float's value, from its sign, exponent and fraction fields.
  static float FromHalf(uint16_t h) {
    const float sign = (h & 0x8000u) != 0 ? -1.0f : 1.0f;
    const int exponent = (h >> 10) & 0x1F;
    const float fraction = static_cast<float>(h & 0x3FFu) / 1024.0f;
    if (exponent == 0x1F) return fraction == 0.0f ? sign * kInf : kNaN;
    if (exponent == 0) return sign * std::ldexp(fraction, -14);
    return sign * std::ldexp(1.0f + fraction, exponent - 15);
  }

  // One frame into the float destination, cleared to -1 first; its RGBA values.
  std::vector<float> Frame() {
    const float clear[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    context->ClearRenderTargetView(destinationView.Get(), clear);
    lastResult = Ctx::ApplyEffects(0);
    D3D11_TEXTURE2D_DESC desc;
    destination->GetDesc(&desc);
    const bool half = desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    const std::vector<uint8_t> bytes = readback::Bytes(context.Get(), destination.Get());
    std::vector<float> values(size_t{kSize} * kSize * 4);
    if (bytes.size() < values.size() * (half ? 2 : 4)) return values;
    for (size_t i = 0; i < values.size(); ++i) {
      if (half) {
        uint16_t h;
        std::memcpy(&h, bytes.data() + i * 2, 2);
        values[i] = FromHalf(h);
      } else {
        std::memcpy(&values[i], bytes.data() + i * 4, 4);
      }
    }
    return values;
  }


  std::vector<uint8_t> EngineBytes() {
    std::vector<uint8_t> bytes(sizeof(CPostEffect));
    std::memcpy(bytes.data(), static_cast<const void*>(PPFX::s_pSinglePostEffect), bytes.size());
    return bytes;
  }

  static void WriteFrame(const std::string& name, const std::vector<float>& values) {
    std::vector<uint8_t> rgba(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const float v = std::isfinite(values[i]) ? std::clamp(values[i], 0.0f, 1.0f) : 1.0f;
      rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
    testimage::WritePng(name, rgba, kSize, kSize, 8);
  }

  HRESULT lastResult = E_FAIL;
  Com<ID3D11ShaderResourceView> sourceView;
  Com<ID3D11Texture2D> destination;
  Com<ID3D11RenderTargetView> destinationView;
};

// What one run of the sequence came to.
struct SequenceRun {
  int refused = 0;
  int drawn = 0;  // whole frames that drew most of the destination
  std::vector<float> last;
};

// The sequence from one seed (arguments) and another (which call): 400 calls picked among the
// settings, a frame every eighth. Every call with a non-finite argument is refused, a refused call
// changes no byte of the engine, and every frame after accepted calls holds only finite values in
// the destination's format (the device writes a finite value beyond a half-float destination's
// range as its largest, so an infinity there comes from the engine's own arithmetic). The log lists every call since the previous frame, refused ones too, with its result.
SequenceRun RunSequence(SeededFlatCalls& t, uint32_t seed, uint32_t pickSeed, const char* failedPicture) {
  SequenceRun run;
  const std::vector<Call> calls = Calls();
  Arguments arguments(seed);
  std::mt19937 pick(pickSeed);
  std::vector<std::string> sinceFrame;
  for (int n = 1; n <= 400; ++n) {
    const Call& call = calls[pick() % calls.size()];
    arguments.Begin();
    const std::vector<uint8_t> before = t.EngineBytes();
    const HRESULT result = call.run(arguments);
    const std::string what = std::string(call.name) + "( " + arguments.Text() + ") -> " + ResultText(result);
    sinceFrame.push_back(what);
    if (arguments.NonFinite()) {
      EXPECT_EQ(result, E_INVALIDARG) << "seed " << seed << ", call " << n << ": " << what;
    }
    if (result == E_INVALIDARG) {
      ++run.refused;
      EXPECT_TRUE(t.EngineBytes() == before)
          << "seed " << seed << ", call " << n << " was refused but changed the engine: " << what;
    }
    if (n % 8 == 0) {
      // Every other frame draws over the whole destination, so that a sequence whose viewport
      // scale moved the picture off the destination still shows what the other settings make.
      const bool whole = n % 16 == 0;
      if (whole) {
        EXPECT_EQ(Ctx::SetTonemapViewportScale(1.0f, 1.0f, 0.0f, 0.0f), S_OK);
      }
      run.last = t.Frame();
      // A frame that drew wrote its colour over the clear value -1 (alpha may be left alone, and a
      // lens distortion may leave a border).
      size_t coloured = 0;
      for (size_t i = 0; i < run.last.size(); ++i) coloured += (i % 4 != 3 && run.last[i] != -1.0f) ? 1 : 0;
      if (whole && t.lastResult == S_OK && coloured > run.last.size() / 2) {
        ++run.drawn;
      }
      size_t bad = 0;
      for (float v : run.last) bad += std::isfinite(v) ? 0 : 1;
      if (bad != 0) {
        std::string log;
        for (const std::string& s : sinceFrame) log += "  " + s + "\n";
        ADD_FAILURE() << "seed " << seed << ": frame after call " << n << " has " << bad
                      << " non-finite values; calls since the previous frame:\n"
                      << log;
        SeededFlatCalls::WriteFrame(failedPicture, run.last);
        return run;
      }
      sinceFrame.clear();
    }
  }
  return run;
}

TEST_F(SeededFlatCalls, EveryFrameStaysFiniteAndEveryRefusedCallChangesNothing) {
  Prepare();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctx::SetExposureBias(1.0f, 0.0f), S_OK);  // no dither: a steady picture
  const std::vector<float> first = Frame();
  for (float v : first) ASSERT_TRUE(std::isfinite(v)) << "the untouched frame";
  WriteFrame("seeded_calls_first", first);

  const SequenceRun run = RunSequence(*this, 20261213u, 7u, "seeded_calls_failed");
  if (HasFailure()) return;
  WriteFrame("seeded_calls_last", run.last);
  EXPECT_GT(run.refused, 40) << "the sequence exercises the refusals";
  EXPECT_EQ(run.drawn, 25) << "every whole frame of the sequence is drawn";
}

// The same oracles over more seeds and into a half-float destination as well as a 32-bit one. The
// optimised build runs many seeds in a second or two; the sanitizer build, ten times slower, a few.

struct SeededFlatCallsPerSeed : SeededFlatCalls,
                                 ::testing::WithParamInterface<std::tuple<uint32_t, DXGI_FORMAT>> {};

TEST_P(SeededFlatCallsPerSeed, EveryFrameStaysFiniteInTheDestinationsFormat) {
  const auto [seed, format] = GetParam();
  Prepare(nullptr, format);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctx::SetExposureBias(1.0f, 0.0f), S_OK);
  const SequenceRun run = RunSequence(*this, seed, seed ^ 0x9E3779B9u, "seeded_calls_seed_failed");
  if (HasFailure()) return;
  EXPECT_GT(run.refused, 20) << "seed " << seed << ": the sequence exercises the refusals";
  EXPECT_GT(run.drawn, 12) << "seed " << seed << ": most whole frames draw";
}

std::vector<uint32_t> Seeds() {
  std::vector<uint32_t> seeds;
  const uint32_t count = kSanitizedBuild ? 2 : 16;
  for (uint32_t i = 0; i < count; ++i) seeds.push_back(1000u + 7919u * i);
  return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeededFlatCallsPerSeed,
                         ::testing::Combine(::testing::ValuesIn(Seeds()),
                                            ::testing::Values(DXGI_FORMAT_R32G32B32A32_FLOAT,
                                                              DXGI_FORMAT_R16G16B16A16_FLOAT)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, DXGI_FORMAT>>& run) {
                           return "seed" + std::to_string(std::get<0>(run.param)) +
                                  (std::get<1>(run.param) == DXGI_FORMAT_R16G16B16A16_FLOAT ? "_half" : "_float");
                         });

// The colour-matrix members are judged by the matrix they leave: a product that leaves the bound
// is undone and refused, whichever member made it and however many calls it took.
TEST_F(SeededFlatCalls, ColourMatrixProductsStayWithinTheirBound) {
  ASSERT_TRUE(MakeEngine(0, 3, 3, nullptr, kSize, kSize));
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    int allowed;  // how many times in a row it succeeds from the identity
  } rows[] = {
      {"saturation 1e8", [] { return Ctx::MultiplyColorMatrixSaturation(1.0e8f); }, 0},
      {"saturation 1e3", [] { return Ctx::MultiplyColorMatrixSaturation(1.0e3f); }, 1},
      {"brightness 10 at 2", [] { return Ctx::MultiplyColorMatrixBrightnessAt(2, 10.0f); }, 4},
      {"scale -100 at 5", [] { return Ctx::MultiplyColorMatrixScaleAt(5, -100.0f); }, 2},
      {"contrast 2", [] { return Ctx::MultiplyColorMatrixContrast(2.0f); }, 13},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Ctx::ResetColorMatrixAt(PPFX::PFXMTX_ALL), S_OK);
    int succeeded = 0;
    for (int i = 0; i < 40; ++i) {
      const std::vector<uint8_t> before = EngineBytes();
      const HRESULT result = row.call();
      if (result == S_OK) {
        ++succeeded;
        continue;
      }
      EXPECT_EQ(result, E_INVALIDARG);
      EXPECT_TRUE(EngineBytes() == before);
      break;
    }
    EXPECT_EQ(succeeded, row.allowed);
  }
  // The input colour matrix has the same bound; a matrix argument is checked before it is used.
  EXPECT_EQ(Ctx::SetInputColorMatrix(1, 0, 0, 0, 1, 0, 0, 0, 2.0e4f), E_INVALIDARG);
  EXPECT_EQ(Ctx::SetInputColorMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1.0e4f), S_OK);
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  matrix[5] = kNaN;
  EXPECT_EQ(Ctx::SetColorMatrixAt(1, matrix), E_INVALIDARG);
  matrix[5] = 1.0f;
  EXPECT_EQ(Ctx::SetColorMatrixAt(1, matrix), S_OK);
}

// The tint's fourth component is the alpha output's value, written to the destination as it is:
// the door keeps it inside the factor bound, so a half-float destination's alpha stays a number.
TEST_F(SeededFlatCalls, TheTintKeepsAHalfFloatAlphaFinite) {
  PPFX::PFX_INITPARAM init;
  init.m_eAlphaOutput = 1;
  Prepare(&init, DXGI_FORMAT_R16G16B16A16_FLOAT);
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctx::SetExposureBias(1.0f, 0.0f), S_OK);
  ASSERT_EQ(Ctx::SetAlphaOutputParameters(1, 1.0f), S_OK);
  const struct {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT result;
  } rows[] = {
      {"tint at the bound", [] { return Ctx::SetTonemapTint(1.0e4f); }, S_OK},
      {"tint past the bound", [] { return Ctx::SetTonemapTint(1.0e5f); }, E_INVALIDARG},
      {"tint far past the bound", [] { return Ctx::SetTonemapTint(-3.0e38f); }, E_INVALIDARG},
      {"parameters past the bound", [] { return Ctx::SetTonemapTintParameters(0, 0, 0, 7.0e4f, 0); }, E_INVALIDARG},
      {"parameters at the bound", [] { return Ctx::SetTonemapTintParameters(0, 0, 0, -1.0e4f, 0); }, S_OK},
  };
  float alpha = 1.0f;  // the scene's alpha (1) times the tint in force
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<uint8_t> before = EngineBytes();
    ASSERT_EQ(row.call(), row.result);
    if (row.result == S_OK) {
      alpha = row.what[0] == 't' ? 1.0e4f : -1.0e4f;
    } else {
      EXPECT_TRUE(EngineBytes() == before);
    }
    const std::vector<float> picture = Frame();
    ASSERT_EQ(lastResult, S_OK);
    for (size_t i = 3; i < picture.size(); i += 4) {
      ASSERT_TRUE(std::isfinite(picture[i])) << "texel " << i / 4;
      ASSERT_NEAR(picture[i], alpha, 8.0f) << "texel " << i / 4;  // a half float's step near 1e4 is 8
    }
  }
}

// Call sets the seeded sequence found to turn a whole frame infinite, each as small as it came: the
// door refuses the call that would do it and changes nothing, the rest are accepted, and the frame
// that follows is finite in a 32-bit and in a half-float destination.
TEST_F(SeededFlatCalls, CallSetsThatMadeFramesInfiniteNowLeaveThemFinite) {
  struct Step {
    std::function<HRESULT()> call;
    HRESULT result;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"a tint colour past the half-float range",
       {{[] { return Ctx::SetTonemapTintParameters(0.5f, 1.5f, -3.4e38f, 1.0e4f, 2.0f); }, E_INVALIDARG}}},
      {"a tint colour just past the bound",
       {{[] { return Ctx::SetTonemapTintParameters(1.0001e4f, 0.0f, 0.0f, 1.0f, 0.0f); }, E_INVALIDARG},
        {[] { return Ctx::SetTonemapTintParameters(0.0f, -1.0e8f, 0.0f, 1.0f, 0.0f); }, E_INVALIDARG}}},
      {"a tint colour at the bound",
       {{[] { return Ctx::SetTonemapTintParameters(1.0e4f, -1.0e4f, 1.0e4f, 1.0e4f, 2.0f); }, S_OK}}},
      {"sensor noise with a grain scale of 0",
       {{[] { return Ctx::SetImageSensorNoiseParameters(0.1f, 0.5f, 2.0f, 0.25f, 0.0f); }, E_INVALIDARG},
        {[] { return Ctx::SetImageSensorNoiseParameters(0.1f, 0.5f, 2.0f, 0.25f, 1.0e-30f); }, E_INVALIDARG},
        {[] { return Ctx::SetImageSensorNoiseEnable(true); }, S_OK}}},
      {"sensor noise at the grain scale's bounds and strong",
       {{[] { return Ctx::SetImageSensorNoiseEnable(true); }, S_OK},
        {[] { return Ctx::SetImageSensorNoiseParameters(1.0e4f, 1.0e4f, 2.0f, 0.25f, 1.0e-4f); }, S_OK},
        {[] { return Ctx::SetImageSensorNoiseParameters(0.1f, 0.5f, -3.0e38f, 3.0e38f, 1.0e4f); }, S_OK}}},
      {"a sensor noise intensity past the factor bound",
       {{[] { return Ctx::SetImageSensorNoiseEnable(true); }, S_OK},
        {[] { return Ctx::SetImageSensorNoiseParameters(1.0f, 3.4e38f, 0.0f, -1.0f, 0.1f); }, E_INVALIDARG},
        {[] { return Ctx::SetImageSensorNoiseParameters(-1.0e8f, 1.0f, 0.0f, -1.0f, 0.1f); }, E_INVALIDARG},
        {[] { return Ctx::SetImageSensorNoiseParameters(-1.0e4f, 1.0e4f, 0.0f, -1.0f, 0.1f); }, S_OK}}},
      {"a lens vignette past the factor bound",
       {{[] { return Ctx::SetVignetteByLens(3.4e38f, 0.5f); }, E_INVALIDARG},
        {[] { return Ctx::SetVignetteByLens(3.4e38f, 1.0e-30f); }, E_INVALIDARG}}},
      {"a lens vignette at the factor bound", {{[] { return Ctx::SetVignetteByLens(1.0e4f, 0.5f); }, S_OK}}},
      {"a lens vignette at the other bound", {{[] { return Ctx::SetVignetteByLens(-1.0e4f, 3.0f); }, S_OK}}},
      {"a remap divisor near 0 under a bloom gamma",
       {{[] { return Ctx::SetGlareRemapDivisor(1.0e-30f); }, E_INVALIDARG},
        {[] { return Ctx::SetGlareRemapDivisor(0.9e-4f); }, E_INVALIDARG},
        {[] { return Ctx::SetGlareRemapDivisor(1.0001e4f); }, E_INVALIDARG},
        {[] { return Ctx::SetGlareBloomLuminanceGamma(3.0f); }, S_OK}}},
      {"the smallest remap divisor under a steep bloom gamma",
       {{[] { return Ctx::SetGlareRemapDivisor(1.0e-4f); }, S_OK},
        {[] { return Ctx::SetGlareBloomLuminanceGamma(10.0f); }, S_OK}}},
      {"remap divisors that mean the default, and the largest",
       {{[] { return Ctx::SetGlareRemapDivisor(0.0f); }, S_OK},
        {[] { return Ctx::SetGlareRemapDivisor(-3.4e38f); }, S_OK},
        {[] { return Ctx::SetGlareBloomLuminanceGamma(3.0f); }, S_OK},
        {[] { return Ctx::SetGlareRemapDivisor(1.0e4f); }, S_OK}}},
      {"a scene luminance scale near 0",
       {{[] { return Ctx::SetRenderSceneLuminanceScale(FLT_MIN); }, E_INVALIDARG},
        {[] { return Ctx::SetRenderSceneLuminanceScale(0.9e-4f); }, E_INVALIDARG},
        {[] { return Ctx::SetRenderSceneLuminanceScaleFactor(1.0e-30f); }, E_INVALIDARG},
        {[] { return Ctx::MultiplyColorMatrixScaleAt(1, 0.0f); }, S_OK}}},
      {"the smallest scene luminance scale",
       {{[] { return Ctx::SetRenderSceneLuminanceScale(1.0e-4f); }, S_OK},
        {[] { return Ctx::MultiplyColorMatrixScaleAt(1, 0.0f); }, S_OK}}},
      {"a steep tone-map gamma on a bright colour matrix",
       {{[] { return Ctx::SetExposureBias(0.1f, 1.5f); }, S_OK},
        {[] { return Ctx::MultiplyColorMatrixBrightness(1.0e4f); }, S_OK}}},
      {"the steepest tone-map gamma on a scaled colour matrix",
       {{[] { return Ctx::MultiplyColorMatrixScaleAt(0, 1.0e4f); }, S_OK},
        {[] { return Ctx::SetExposureBias(1.0e-4f, 0.0f); }, S_OK}}},
      {"a bloom gamma near 0 on colours of opposite sign",
       {{[] { return Ctx::SetGlareBloomLuminanceGamma(1.0e-30f); }, S_OK},
        {[] { return Ctx::MultiplyColorMatrixBrightnessRGBAt(1, -1.0f, -0.5f, 1.5f); }, S_OK},
        {[] { return Ctx::SetGlareParameters(0.5f, 1.0f, 3, 2.0f); }, S_OK}}},
      {"a bloom gamma near 0 on negative input colours",
       {{[] { return Ctx::SetInputColorMatrix(-1.0f, 0.25f, -1.0f, -1.0f, 0.25f, 2.0f, -0.5f, 1.0f, 0.5f); }, S_OK},
        {[] { return Ctx::SetGlareBloomLuminanceGamma(1.0e-30f); }, S_OK},
        {[] { return Ctx::SetGlareParameters(0.1f, 1.0f, 3, FLT_MIN); }, S_OK}}},
      {"a steep bloom gamma on a magnified picture",
       {{[] { return Ctx::SetVignetteByLens(0.1f, 0.5f); }, S_OK},
        {[] { return Ctx::SetGlareBloomLuminanceGamma(0.1f); }, S_OK},
        {[] { return Ctx::SetTonemapViewportScale(3.0f, 3.0f, -0.5f, FLT_MIN); }, S_OK}}},
  };
  for (const DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (format == DXGI_FORMAT_R16G16B16A16_FLOAT ? ", half float" : ", float"));
      TearDown();
      SetUp();
      Prepare(nullptr, format);
      if (HasFatalFailure()) return;
      ASSERT_EQ(Ctx::SetExposureBias(1.0f, 0.0f), S_OK);
      for (const Step& step : row.steps) {
        const std::vector<uint8_t> before = EngineBytes();
        ASSERT_EQ(step.call(), step.result);
        if (step.result != S_OK) {
          EXPECT_TRUE(EngineBytes() == before);
        }
      }
      for (int frame = 0; frame < 2; ++frame) {
        const std::vector<float> picture = Frame();
        ASSERT_EQ(lastResult, S_OK);
        size_t bad = 0;
        for (float v : picture) bad += std::isfinite(v) ? 0 : 1;
        ASSERT_EQ(bad, 0u) << "frame " << frame;
      }
    }
  }
}

// The tone map's gamma is the exposure bias: at 1e-4 every colour the scaled colour matrix leaves
// above 1 is raised to the 10000th, past every float. The picture is the brightest value every
// float destination holds, in a half-float destination as in a 32-bit one, not an infinity (nor a
// black that would hide the light).
TEST_F(SeededFlatCalls, TheSteepestToneMapGammaHoldsTheLargestTargetValue) {
  for (const DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}) {
    SCOPED_TRACE(format == DXGI_FORMAT_R16G16B16A16_FLOAT ? "half float" : "float");
    TearDown();
    SetUp();
    Prepare(nullptr, format);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Ctx::MultiplyColorMatrixScaleAt(0, 1.0e4f), S_OK);
    ASSERT_EQ(Ctx::SetExposureBias(1.0e-4f, 0.0f), S_OK);
    const std::vector<float> picture = Frame();
    ASSERT_EQ(lastResult, S_OK);
    // Every scene colour, the glare's included, is above 1e-4 before the matrix's 1e4.
    for (size_t i = 0; i < picture.size(); ++i) {
      if (i % 4 != 3) {
        ASSERT_EQ(picture[i], 64512.0f) << "value " << i;
      }
    }
  }
}

// The vectors and matrices of the overloaded members (a render texture or a host handle) are
// checked at the door like every other array: one that is no number is refused in either form and
// changes nothing; numbers pass.
TEST_F(SeededFlatCalls, OverloadedMembersRefuseArraysThatAreNoNumber) {
  ASSERT_TRUE(MakeEngine(0, 3, 3, nullptr, kSize, kSize));
  using RT = PPFX::IPfxBaseRenderToTexture*;
  const DXGI_FORMAT f = DXGI_FORMAT_R16G16B16A16_FLOAT;
  float v0[4] = {1, 1, 1, 1};
  float v1[4] = {0, 0, 0, 0};
  float scale[2] = {1, 1};
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const struct {
    const char* what;
    float* array;
    int count;
    std::function<HRESULT()> call;
  } rows[] = {
      {"mask vector 0, texture form", v0, 4, [&] { return Ctx::SetAmbientOcclusionMaskSource(0, RT{}, v0, v1); }},
      {"mask vector 1, texture form", v1, 4, [&] { return Ctx::SetAmbientOcclusionMaskSource(0, RT{}, v0, v1); }},
      {"mask vector 0, handle form", v0, 4,
       [&] { return Ctx::SetAmbientOcclusionMaskSource(0, 0, kSize, kSize, f, v0, v1); }},
      {"mask vector 1, handle form", v1, 4,
       [&] { return Ctx::SetAmbientOcclusionMaskSource(0, 0, kSize, kSize, f, v0, v1); }},
      {"velocity scale, texture form", scale, 2, [&] { return Ctx::SetMotionBlurVelocitySource(0, RT{}, 0, scale, 0); }},
      {"velocity scale, handle form", scale, 2,
       [&] { return Ctx::SetMotionBlurVelocitySource(0, 0, kSize, kSize, f, 0, scale, 0); }},
      {"normal matrix, texture form", matrix, 16,
       [&] { return Ctx::SetAmbientOcclusionNormalSource(0, RT{}, 0, 0, 0, matrix); }},
      {"normal matrix, handle form", matrix, 16,
       [&] { return Ctx::SetAmbientOcclusionNormalSource(0, 0, kSize, kSize, f, 0, 0, 0, matrix); }},
  };
  for (const auto& row : rows) {
    for (int k = 0; k < row.count; ++k) {
      for (float bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(std::string(row.what) + ", entry " + std::to_string(k) + " = " + std::to_string(bad));
        const float kept = row.array[k];
        row.array[k] = bad;
        const std::vector<uint8_t> before = EngineBytes();
        EXPECT_EQ(row.call(), E_INVALIDARG);
        EXPECT_TRUE(EngineBytes() == before);
        row.array[k] = kept;
      }
    }
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.call(), S_OK) << "finite arrays pass";
  }
}

// A user glare definition is checked field by field at the door: a float that is no number or a
// count outside its meaning refuses the whole record and changes nothing.
TEST_F(SeededFlatCalls, UserGlareDefinitionFieldsAreCheckedAtTheDoor) {
  ASSERT_TRUE(MakeEngine(0, 3, 3, nullptr, kSize, kSize));
  using Def = CPostEffect::USERGLAREDEF;
  Def good{};
  good.fGlareLuminance = 1.0f;
  good.fBloomLuminance = 1.0f;
  good.fBloomChromaticSpread = 0.8f;
  good.nBloomChromaticLevel = 4;
  good.fStarLuminance = 1.0f;
  good.nStarLines = 6;
  good.fStreakLength = 0.5f;
  const struct {
    const char* what;
    std::function<void(Def&)> change;
    HRESULT result;
  } rows[] = {
      {"the plain record", [](Def&) {}, S_OK},
      {"tint from the last level", [](Def& d) { d.nBloomChromaticLevel = 16; }, S_OK},
      {"tint never", [](Def& d) { d.nBloomChromaticLevel = -16; }, S_OK},
      {"no star lines", [](Def& d) { d.nStarLines = 0; }, S_OK},
      {"tint level INT32_MAX", [](Def& d) { d.nBloomChromaticLevel = INT32_MAX; }, E_INVALIDARG},
      {"tint level INT32_MIN", [](Def& d) { d.nBloomChromaticLevel = INT32_MIN; }, E_INVALIDARG},
      {"tint level 17", [](Def& d) { d.nBloomChromaticLevel = 17; }, E_INVALIDARG},
      {"negative star lines", [](Def& d) { d.nStarLines = -1; }, E_INVALIDARG},
      {"bloom luminance NaN", [](Def& d) { d.fBloomLuminance = kNaN; }, E_INVALIDARG},
      {"afterimage time infinite", [](Def& d) { d.fAfterimageTime = kInf; }, E_INVALIDARG},
      {"star chromatic -inf", [](Def& d) { d.fStarChromatic = -kInf; }, E_INVALIDARG},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(Ctx::SetGlareType(0), S_OK);
    Def d = good;
    row.change(d);
    const std::vector<uint8_t> before = EngineBytes();
    EXPECT_EQ(Ctx::SetGlareUserDefinition(&d), row.result);
    if (row.result != S_OK) {
      EXPECT_TRUE(EngineBytes() == before);
    }
  }
}

// The tone mapping's rectangle from a viewport scale that is no number: refused at the door; and
// one whose scale and offset are finite but overflow when multiplied by the destination size
// still draws inside the destination.
TEST_F(SeededFlatCalls, TonemapViewportScaleFromTheApplication) {
  Prepare();
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ctx::SetExposureBias(1.0f, 0.0f), S_OK);
  const struct {
    float width, height, x, y;
    HRESULT result;
  } rows[] = {
      {1.0f, kNaN, kNaN, kNaN, E_INVALIDARG}, {kInf, 1.0f, 0.0f, 0.0f, E_INVALIDARG},
      {1.0f, 1.0f, -kInf, 0.0f, E_INVALIDARG}, {FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, S_OK},
      {-FLT_MAX, 1.0f, FLT_MAX, 0.0f, S_OK},  {0.5f, 0.5f, 0.25f, 0.25f, S_OK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " " + std::to_string(row.height) + " " + std::to_string(row.x) + " " +
                 std::to_string(row.y));
    const std::vector<uint8_t> before = EngineBytes();
    EXPECT_EQ(Ctx::SetTonemapViewportScale(row.width, row.height, row.x, row.y), row.result);
    if (row.result != S_OK) {
      EXPECT_TRUE(EngineBytes() == before);
    }
    for (float v : Frame()) ASSERT_TRUE(std::isfinite(v));
  }
}

// Every float-to-integer conversion of the kit goes through one helper, defined for every float.
TEST(CheckedConversion, SaturatesAndTruncatesEveryFloat) {
  const struct {
    float value;
    uint32_t u32;
    int32_t i32;
    uint8_t u8;
    int64_t i64;
  } rows[] = {
      {0.0f, 0, 0, 0, 0},
      {2.75f, 2, 2, 2, 2},
      {-2.75f, 0, -2, 0, -2},
      {255.5f, 255, 255, 255, 255},
      {256.0f, 256, 256, 255, 256},
      {4294967040.0f, 4294967040u, INT32_MAX, 255, 4294967040ll},
      {4294967296.0f, UINT32_MAX, INT32_MAX, 255, 4294967296ll},
      {-2147483648.0f, 0, INT32_MIN, 0, -2147483648ll},
      {-3.0e9f, 0, INT32_MIN, 0, -3000000000ll},
      {FLT_MAX, UINT32_MAX, INT32_MAX, 255, INT64_MAX},
      {-FLT_MAX, 0, INT32_MIN, 0, INT64_MIN},
      {kInf, UINT32_MAX, INT32_MAX, 255, INT64_MAX},
      {-kInf, 0, INT32_MIN, 0, INT64_MIN},
      {kNaN, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(PPFX::SaturatingCast<uint32_t>(r.value), r.u32);
    EXPECT_EQ(PPFX::SaturatingCast<int32_t>(r.value), r.i32);
    EXPECT_EQ(PPFX::SaturatingCast<uint8_t>(r.value), r.u8);
    EXPECT_EQ(PPFX::SaturatingCast<int64_t>(r.value), r.i64);
    EXPECT_EQ(PPFX::SaturatingCast<int64_t>(static_cast<double>(r.value)), r.i64);
  }
  EXPECT_EQ(PPFX::SaturatingCast<int32_t>(kNaN, -1), -1) << "the caller's neutral value for NaN";
  EXPECT_EQ(PPFX::SaturatingCast<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(PPFX::SaturatingCast<uint64_t>(1.8e19), 18000000000000000000ull);
}

}  // namespace
