// The image-based bokeh blur fetching and summing its taps in one loop over the levels' rows, held
// byte for byte against the same kernel with the rows hidden from it (every tap through the level
// batch) and against a lane-at-a-time reference written here (every tap a general sampling call,
// the sums in tap order): every kind and form, tap counts up to the largest, the frame's RGBA8
// source mirrored at the edges and its mask point-sampled, and the bindings the wide loop leaves to
// the batch (a bilinear mask, a point-sampled source, a half-float source).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "BokehDrawFixture.h"
#include "ProgramFixture.h"
#include "SwSimd.h"
#include "TestImage.h"
#include "texutil/BokehDecodedRows.h"
#include "texutil/TexUtilPrograms.h"

namespace {

std::atomic<uint32_t> g_rowsAsked{0}, g_rowsLaidOut{0};
using RowsFn = bool (*)(const void*, uint32_t, uint32_t, float, swprog::LevelRows*);
std::atomic<RowsFn> g_deviceRows{nullptr};

// The device's rows, counted: a comparison of the two paths means something only if the rows were
// laid out for the draw.
bool CountedRows(const void* state, uint32_t texture, uint32_t sampler, float level, swprog::LevelRows* out) {
  g_rowsAsked.fetch_add(1);
  const RowsFn device = g_deviceRows.load();
  const bool laidOut = device != nullptr && device(state, texture, sampler, level, out);
  if (laidOut && texture == 0) g_rowsLaidOut.fetch_add(1);
  return laidOut;
}

void BokehWithRows(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::Resources resources = env.resources;
  g_deviceRows.store(resources.m_levelRows);
  resources.m_levelRows = &CountedRows;
  const swprog::Env own{env.variant, resources};
  bokehdraw::g_kitBokeh(own, in, out);
}

// The library's kernel in its span form, counted (registered with its quad form alone beside it):
// spans of several quads must come out as the quads do one at a time.
swprog::PixelSpanKernel g_spanBokeh = nullptr;
std::atomic<uint32_t> g_spanCalls{0}, g_spanQuads{0};

void BokehSpanCounted(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  g_spanCalls.fetch_add(1);
  g_spanQuads.fetch_add(quads);
  g_spanBokeh(env, in, out, quads);
}

// The blur worked out a lane and a tap at a time from the constants' meaning
// (docs/dof-bokeh-blur-programs.md): tap weights from the bokeh picture (or the optical profile),
// the radius from the stored factor, the taps' source and mask samples through the general call at
// level 0, the sums normalised by the weights.
const float* RefConstant(const swprog::Env& env, swprog::Constant constant, uint32_t element = 0) {
  return reinterpret_cast<const float*>(env.resources.Constants(0) + swprog::InfoOf(constant).offset + element * 16);
}

float RefAmount(uint32_t kind, float f) {
  if (kind <= 1) return std::max(f, 0.0f);
  if (kind <= 3) return std::max(-f, 0.0f);
  return std::fabs(f);
}

swprog::QuadFloat4 RefSample(const swprog::Env& env, uint32_t slot, const float (&u)[4], const float (&v)[4]) {
  swprog::QuadCoords coords{};
  for (int l = 0; l < swprog::kLanes; ++l) coords.u[l] = u[l], coords.v[l] = v[l];
  const float level[swprog::kLanes] = {};
  swprog::QuadFloat4 out;
  env.resources.SampleLevel(slot, slot, coords, level, out);
  return out;
}

void BokehLaneReference(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  using C = swprog::Constant;
  const uint32_t n = std::min(env.variant.taps, 91u);
  const uint32_t kind = env.variant.options / 8, form = env.variant.options % 8;
  const bool masked = kind == 1 || kind == 3 || kind == 4, optics = (form & 2) != 0, shaped = (form & 4) != 0;
  const float* offset0 = RefConstant(env, C::afRGBA_Offset, 0);
  const float* modulate0 = RefConstant(env, C::afRGBA_Modulate, 0);
  const float* ramp = RefConstant(env, C::afRGBA_Modulate, 1);
  const float* colour = RefConstant(env, C::afRGBA_Modulate, 2);
  const float* unstore = RefConstant(env, C::fParam_DepthOfFieldFactorScaleOffset);
  const float growth = (form & 1) != 0 ? RefConstant(env, C::afRGBA_Offset, 1)[3] : 0.0f;
  std::vector<std::array<float, 3>> shape(n);
  float shapeSum = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float* tap = RefConstant(env, C::afUV_TexCoordOffsetP32, i);
    const float su = shaped ? offset0[3] : tap[2];
    const swprog::QuadFloat4 s = RefSample(env, shaped ? 3 : 2, {su, su, su, su}, {tap[3], tap[3], tap[3], tap[3]});
    shape[i] = {std::max(s.x[0], 0.0f), std::max(s.y[0], 0.0f), std::max(s.z[0], 0.0f)};
    shapeSum += shape[i][0] + shape[i][1] + shape[i][2];
  }
  if (!(shapeSum > 1e-8f)) std::fill(shape.begin(), shape.end(), std::array<float, 3>{1.0f, 1.0f, 1.0f});
  float u[4], v[4];
  for (int l = 0; l < swprog::kLanes; ++l) u[l] = in.varyings[0].x[l], v[l] = in.varyings[0].y[l];
  const swprog::QuadFloat4 stored = RefSample(env, 1, u, v), centre = RefSample(env, 0, u, v);
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float factor = stored.w[l] * unstore[2] + unstore[3];
    const float radius = std::min(std::max(RefAmount(kind, factor) * offset0[0] + growth, modulate0[3]), modulate0[0]);
    float shiftX = 0.0f, shiftY = 0.0f;
    if (optics) {
      const float k = 0.5f * RefConstant(env, C::afParam_TexCoordScaler8, 4)[0] *
                      RefConstant(env, C::afParam_TexCoordScaler8, 0)[2];
      shiftX = k * in.varyings[2].x[l] * 2.0f * RefConstant(env, C::afParam_TexCoordScaler8, 3)[0];
      shiftY = k * in.varyings[2].y[l];
    }
    float sum[4] = {}, weight[4] = {};
    for (uint32_t i = 0; i < n; ++i) {
      const float* tap = RefConstant(env, C::afUV_TexCoordOffsetP32, i);
      float tu[4], tv[4];
      for (int k = 0; k < 4; ++k) tu[k] = u[l] + tap[0] * radius, tv[k] = v[l] + tap[1] * radius;
      const swprog::QuadFloat4 texel = RefSample(env, 0, tu, tv);
      float m = 1.0f;
      if (masked) {
        const float f = RefSample(env, 1, tu, tv).w[0];
        m = 1.0f - std::clamp(ramp[0] * RefAmount(kind, f) + ramp[1], 0.0f, 1.0f);
      }
      if (optics) {
        const float dx = tap[0] * radius + shiftX, dy = tap[1] * radius + shiftY;
        if (dx * dx + dy * dy > radius * radius * 1.0001f) m = 0.0f;
      }
      const float total = shape[i][0] + shape[i][1] + shape[i][2];
      const float w[4] = {shape[i][0] * m, shape[i][1] * m, shape[i][2] * m, total * m / 3.0f};
      const float t[4] = {texel.x[0], texel.y[0], texel.z[0], texel.w[0]};
      for (int ch = 0; ch < 4; ++ch) {
        sum[ch] += w[ch] * t[ch];
        weight[ch] += w[ch];
      }
    }
    const float own[4] = {centre.x[l], centre.y[l], centre.z[l], centre.w[l]};
    float result[4];
    for (int ch = 0; ch < 4; ++ch) result[ch] = weight[ch] > 1e-8f ? sum[ch] / weight[ch] : own[ch];
    for (int ch = 0; ch < 3; ++ch) result[ch] *= colour[ch];
    if (kind == 4) result[3] = own[3];
    out.colors[0].x[l] = result[0];
    out.colors[0].y[l] = result[1];
    out.colors[0].z[l] = result[2];
    out.colors[0].w[l] = result[3];
  }
}

constexpr const char* kWithRowsName = "test.ps.bokeh_with_rows";
constexpr const char* kWithoutRowsName = "test.ps.bokeh_without_rows";
constexpr const char* kLaneReferenceName = "test.ps.bokeh_lane_reference";
constexpr const char* kSpanCountedName = "test.ps.bokeh_span_counted";
constexpr const char* kQuadsOnlyName = "test.ps.bokeh_quads_only";

struct BokehRows : bokehdraw::BokehDrawTest<36, 20> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    g_spanBokeh = kit->span;
    ASSERT_NE(g_spanBokeh, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kSpanCountedName, &bokehdraw::BokehAsIs, &BokehSpanCounted));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kQuadsOnlyName, &bokehdraw::BokehAsIs));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kWithRowsName, &BokehWithRows));
    ASSERT_TRUE(
        d3d11sw::RegisterPixelKernel(kWithoutRowsName, &bokehdraw::BokehWithout<&swprog::Resources::m_levelRows>));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kLaneReferenceName, &BokehLaneReference));
  }

  // The source's own view at register 1 as well (a pass without a mask of its own).
  void BindSourceAsMask() {
    ID3D11ShaderResourceView* bound[] = {views[0].Get()};
    context->PSSetShaderResources(1, 1, bound);
  }

  // New random RGBA8 texels written in place into the picture at register `slot` (the same texture
  // and view), over the whole picture or one texel (the middle one unless `x`, `y` are given).
  void RewritePicture(UINT slot, UINT width, UINT height, uint32_t seed, bool oneTexel, UINT x = ~0u, UINT y = ~0u) {
    std::mt19937 random(seed);
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    for (uint8_t& t : texels) t = static_cast<uint8_t>(random());
    if (x == ~0u) x = width / 2;
    if (y == ~0u) y = height / 2;
    if (oneTexel) {
      const D3D11_BOX box{x, y, 0, x + 1, y + 1, 1};
      const uint8_t texel[4] = {static_cast<uint8_t>(texels[0] ^ 0x5A), 255, 3, 200};
      context->UpdateSubresource(pictures[slot].Get(), 0, &box, texel, 4, 0);
    } else {
      context->UpdateSubresource(pictures[slot].Get(), 0, nullptr, texels.data(), width * 4, 0);
    }
  }

  // The blur's constants with the stored factor's map spread over both signs and the mask's ramp
  // and largest radius as given.
  void UploadConstants(uint32_t seed, float rampScale = 4.0f, float radiusLimit = 0.2f) {
    WriteConstants(BokehWords(seed, 91, [&](auto at, std::mt19937&) {
      at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.15f;
      at(swprog::Constant::afRGBA_Offset, 1)[3] = 0.02f;
      at(swprog::Constant::afRGBA_Modulate, 0)[0] = radiusLimit;
      at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.02f;
      at(swprog::Constant::afRGBA_Modulate, 1)[0] = rampScale;
      at(swprog::Constant::afRGBA_Modulate, 1)[1] = -0.5f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[2] = 2.0f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[3] = -1.0f;
    }));
  }
};

// The three kernels' pictures of one draw; each must be the same bytes, and the rows must have been
// laid out for the source where `rowsExpected`.
void ExpectAllAlike(BokehRows& t, const swprog::Variant& variant, bool rowsExpected, std::vector<uint8_t>* picture) {
  g_rowsAsked = 0;
  g_rowsLaidOut = 0;
  const std::vector<uint8_t> rows = t.DrawFull(kWithRowsName, variant);
  // The device lays rows out only where its quad fetches run (AVX with F16C).
  if (rowsExpected && swsimd::Has(swsimd::Width::kAvx)) {
    EXPECT_GT(g_rowsLaidOut.load(), 0u) << "the device laid out no rows for the source";
  }
  EXPECT_GT(g_rowsAsked.load(), 0u);
  const std::vector<uint8_t> batch = t.DrawFull(kWithoutRowsName, variant);
  const std::vector<uint8_t> lanes = t.DrawFull(kLaneReferenceName, variant);
  ASSERT_EQ(rows.size(), batch.size());
  ASSERT_EQ(rows.size(), lanes.size());
  for (size_t i = 0; i < rows.size(); i += 16) {
    ASSERT_EQ(std::memcmp(&rows[i], &batch[i], 16), 0) << "rows against batch, pixel " << i / 16;
    ASSERT_EQ(std::memcmp(&rows[i], &lanes[i], 16), 0) << "rows against lanes, pixel " << i / 16;
  }
  *picture = rows;
}

TEST_F(BokehRows, RowsGiveTheBatchAndLaneBytesForEveryKindAndForm) {
  struct Case {
    const char* what;
    uint32_t taps, kind, form;
  };
  // Kinds: 0 background, 1 background masked, 2 foreground, 3 foreground masked, 4 composite.
  // Form bits: 1 eclipse, 2 optics, 4 shaped (the optical profile instead of the user picture).
  const Case cases[] = {
      {"background, picture, 19 taps", 19, 0, 0},
      {"background masked, profile, 19 taps", 19, 1, 4},
      {"background masked, eclipse, 37 taps", 37, 1, 1},
      {"foreground, optics, 61 taps", 61, 2, 2},
      {"foreground masked, optics and profile, 19 taps", 19, 3, 6},
      {"composite, eclipse, 37 taps", 37, 4, 1},
      {"composite, every form bit, 91 taps", 91, 4, 7},
  };
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(0, kW, kH, 11);  // colour, alpha the blur factor
  BindPicture(1, kW, kH, 12);  // mask and stored factor
  BindPicture(2, 8, 8, 13);    // the user's bokeh picture
  BindPicture(3, 8, 8, 14);    // the optical profile
  std::vector<std::vector<uint8_t>> drawn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadConstants(101 + c.taps + c.kind * 7 + c.form);
    std::vector<uint8_t> picture;
    ExpectAllAlike(*this, {c.taps, 0, c.kind * 8 + c.form}, true, &picture);
    if (HasFatalFailure()) return;
    // Each case blurs differently: a kernel that wrote nothing would pass the comparisons.
    for (const std::vector<uint8_t>& earlier : drawn) EXPECT_NE(picture, earlier);
    drawn.push_back(picture);
    testimage::WriteFloatPng("bokeh_rows_kind" + std::to_string(c.kind) + "_form" + std::to_string(c.form), picture,
                             kW, kH);
  }
}

// Bindings the wide loop does not read itself (a bilinear mask, a point-sampled or half-float
// source): the kernel takes the level batch for them and gives the same bytes.
TEST_F(BokehRows, BindingsLeftToTheBatchGiveTheSameBytes) {
  struct Case {
    const char* what;
    D3D11_FILTER source, mask;
    DXGI_FORMAT sourceFormat;
    bool rows;  // the source's rows are laid out
  };
  const Case cases[] = {
      {"bilinear mask", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_LINEAR, DXGI_FORMAT_R8G8B8A8_UNORM,
       true},
      {"point-sampled source", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R8G8B8A8_UNORM, true},
      {"half-float source", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT,
       DXGI_FORMAT_R16G16B16A16_FLOAT, false},
  };
  BindPicture(1, kW, kH, 22);
  BindPicture(2, 8, 8, 23);
  BindPicture(3, 8, 8, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BindBokehSamplers(c.source, c.mask);
    BindPicture(0, kW, kH, 21, c.sourceFormat);
    UploadConstants(7);
    std::vector<uint8_t> picture;
    ExpectAllAlike(*this, {37, 0, 4 * 8 + 1}, c.rows, &picture);
    ExpectAllAlike(*this, {19, 0, 1 * 8 + 0}, c.rows, &picture);
  }
}

// The decoded rows switched on for the rest of a scope, and back to what they were after it.
struct DecodedRowsSwitch {
  explicit DecodedRowsSwitch(bool on) : was(texutil::BokehDecodedRows()) { texutil::SetBokehDecodedRows(on); }
  ~DecodedRowsSwitch() { texutil::SetBokehDecodedRows(was); }
  bool was;
};

// The tap loop's AVX-512 form switched on or off for the rest of a scope.
struct Avx512Switch {
  explicit Avx512Switch(bool on) : was(texutil::BokehAvx512()) { texutil::SetBokehAvx512(on); }
  ~Avx512Switch() { texutil::SetBokehAvx512(was); }
  bool was;
};

constexpr const char* kBokehKernelName = "texutil.ps.BokehBlur";

// One draw of a w x h target with the taps read from the decoded rows (the tap loop's AVX-512 form
// where the processor has it, and its AVX2 form), the same draw with them off (the wide loop
// converting each tap's bytes) and the lane reference: the same bytes, and the decoded rows read
// by the first.
std::vector<uint8_t> ExpectDecodedAlike(BokehRows& t, const swprog::Variant& variant, UINT w, UINT h) {
  const uint64_t runs = texutil::BokehDecodedRuns();
  const uint64_t runs512 = texutil::BokehAvx512Runs();
  std::vector<uint8_t> decoded, bytes, avx2;
  {
    const DecodedRowsSwitch on(true);
    decoded = t.DrawFull(kBokehKernelName, variant, w, h);
    // The tap loop's AVX2 form on the same rows (the AVX-512 form serves the draw above where the
    // processor has it).
    const Avx512Switch off(false);
    const uint64_t offRuns512 = texutil::BokehAvx512Runs();
    avx2 = t.DrawFull(kBokehKernelName, variant, w, h);
    EXPECT_EQ(texutil::BokehAvx512Runs(), offRuns512) << "the AVX-512 form ran while switched off";
  }
  // The decoded rows serve the wide tap loops only (AVX2 and up).
  if (swsimd::Has(swsimd::Width::kAvx2)) {
    EXPECT_GT(texutil::BokehDecodedRuns(), runs) << "no quad read the decoded rows";
  }
  if (swsimd::Has(swsimd::Width::kAvx512)) {
    EXPECT_GT(texutil::BokehAvx512Runs(), runs512) << "the processor has AVX-512 but its form summed no quad";
  }
  EXPECT_EQ(decoded, avx2) << "the tap loop's AVX-512 and AVX2 forms differ";
  // The whole draw at each narrower width the process may be set to (the device's reads and the
  // kernel's loops both follow it, down to the baseline's lane loops): the widest width's bytes.
  for (const swsimd::Width width : {swsimd::Width::kAvx2, swsimd::Width::kAvx, swsimd::Width::kBaseline}) {
    if (width >= swsimd::Detected()) continue;
    std::vector<uint8_t> narrow;
    {
      const swsimd::ScopedWidthForTests scope(width);
      narrow = t.DrawFull(kBokehKernelName, variant, w, h);
    }
    EXPECT_TRUE(narrow == decoded) << "width " << swsimd::NameOf(width) << " gives other bytes";
  }
  {
    const DecodedRowsSwitch off(false);
    const uint64_t offRuns = texutil::BokehDecodedRuns();
    bytes = t.DrawFull(kBokehKernelName, variant, w, h);
    EXPECT_EQ(texutil::BokehDecodedRuns(), offRuns) << "the decoded rows were read while switched off";
  }
  const std::vector<uint8_t> lanes = t.DrawFull(kLaneReferenceName, variant, w, h);
  EXPECT_EQ(decoded.size(), static_cast<size_t>(w) * h * 16);
  if (decoded.size() != bytes.size() || decoded.size() != lanes.size()) {
    ADD_FAILURE() << "pictures of different sizes";
    return decoded;
  }
  for (size_t i = 0; i < decoded.size(); i += 16) {
    if (std::memcmp(&decoded[i], &bytes[i], 16) != 0 || std::memcmp(&decoded[i], &lanes[i], 16) != 0) {
      ADD_FAILURE() << "decoded rows against " << (std::memcmp(&decoded[i], &bytes[i], 16) != 0 ? "bytes" : "lanes")
                    << ", pixel (" << i / 16 % w << ", " << i / 16 / w << ")";
      break;
    }
  }
  return decoded;
}

// A picture larger than the taps' reach, so that most quads read every tap from the rows, on one
// and on eight device threads (each thread decodes the rows its shares need).
TEST_F(BokehRows, DecodedRowsGiveTheBytesAndLaneResultsForEveryKindAndForm) {
  constexpr UINT kWide = 72, kTall = 40;
  struct Case {
    const char* what;
    uint32_t taps, kind, form;
    UINT threads;
  };
  const Case cases[] = {
      {"background, picture, 19 taps, one thread", 19, 0, 0, 1},
      {"background masked, profile, 37 taps, eight threads", 37, 1, 4, 8},
      {"foreground, optics, 61 taps, one thread", 61, 2, 2, 1},
      {"foreground masked, optics and eclipse, 19 taps, eight threads", 19, 3, 3, 8},
      {"composite, eclipse, 37 taps, one thread", 37, 4, 1, 1},
      {"composite, every form bit, 91 taps, eight threads", 91, 4, 7, 8},
  };
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(0, kWide, kTall, 31);
  BindPicture(1, kWide, kTall, 32);
  BindPicture(2, 8, 8, 33);
  BindPicture(3, 8, 8, 34);
  std::vector<std::vector<uint8_t>> drawn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    UploadConstants(301 + c.taps + c.kind * 7 + c.form);
    const std::vector<uint8_t> picture = ExpectDecodedAlike(*this, {c.taps, 0, c.kind * 8 + c.form}, kWide, kTall);
    if (HasFailure()) return;
    for (const std::vector<uint8_t>& earlier : drawn) EXPECT_NE(picture, earlier);
    drawn.push_back(picture);
  }
  aids->SetThreadCount(0);
}

// What a thread decoded for one draw must not serve the next where the draw reads something else:
// the source or mask written in place (the same texture, so the same rows' address), one texel of
// it, the mask's weight constants, the kind's side of the blur, a source of another size. Each
// second draw gives the bytes the wide loop and the lane reference give for it, and differs from
// the first.
TEST_F(BokehRows, DecodedRowsFollowWhatChangesBetweenDraws) {
  constexpr UINT kWide = 64, kTall = 36;
  enum class Change { kSourceWritten, kSourceTexel, kMaskWritten, kMaskTexel, kRamp, kKind, kSourceSize };
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"source rewritten in place", Change::kSourceWritten}, {"one source texel rewritten", Change::kSourceTexel},
      {"mask rewritten in place", Change::kMaskWritten},     {"one mask texel rewritten", Change::kMaskTexel},
      {"the mask's ramp", Change::kRamp},                    {"background to foreground", Change::kKind},
      {"a source of another size", Change::kSourceSize},
  };
  aids->SetThreadCount(1);
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(2, 8, 8, 43);
  BindPicture(3, 8, 8, 44);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BindPicture(0, kWide, kTall, 41);
    BindPicture(1, kWide, kTall, 42);
    UploadConstants(55);
    const swprog::Variant first{37, 0, 1 * 8 + 1};
    const std::vector<uint8_t> before = ExpectDecodedAlike(*this, first, kWide, kTall);
    swprog::Variant second = first;
    switch (c.change) {
      case Change::kSourceWritten: RewritePicture(0, kWide, kTall, 45, false); break;
      case Change::kSourceTexel: RewritePicture(0, kWide, kTall, 46, true); break;
      case Change::kMaskWritten: RewritePicture(1, kWide, kTall, 47, false); break;
      case Change::kMaskTexel: RewritePicture(1, kWide, kTall, 48, true); break;
      case Change::kRamp: UploadConstants(55, 9.0f); break;
      case Change::kKind: second.options = 3 * 8 + 1; break;
      case Change::kSourceSize: BindPicture(0, kWide - 6, kTall + 4, 41); break;
    }
    const std::vector<uint8_t> after = ExpectDecodedAlike(*this, second, kWide, kTall);
    if (HasFailure()) return;
    EXPECT_NE(after, before);
  }
  aids->SetThreadCount(0);
}

// A level taller than the band of rows a thread keeps decoded: the rows wrap around the band as
// the quads go down (a footprint's two rows across the band's end included), and taps spanning
// more rows than the band holds are left to the wide loop. Radius limits as fractions of the
// height (200 rows): a tenth (taps over about 40 rows) and a half (about 200).
TEST_F(BokehRows, DecodedRowsWrapAroundTheirBandOnTallLevels) {
  constexpr UINT kNarrow = 24, kTallest = 200;
  struct Case {
    const char* what;
    float radiusLimit;
    uint32_t taps, kind, form;
  };
  const Case cases[] = {
      {"taps within the band, masked", 0.1f, 37, 1, 1},
      {"taps within the band, optics", 0.1f, 19, 2, 2},
      {"taps past the band", 0.5f, 19, 4, 1},
  };
  aids->SetThreadCount(1);
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(0, kNarrow, kTallest, 61);
  BindPicture(1, kNarrow, kTallest, 62);
  BindPicture(2, 8, 8, 63);
  BindPicture(3, 8, 8, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UploadConstants(71 + c.taps, 4.0f, c.radiusLimit);
    ExpectDecodedAlike(*this, {c.taps, 0, c.kind * 8 + c.form}, kNarrow, kTallest);
    if (HasFailure()) return;
  }
  aids->SetThreadCount(0);
}

// A pass that binds its source as its mask too (the composite pre-pass): where texture 1 reads the
// source's level bilinear as texture 0 does, the taps take the mask's alpha from their own source
// samples. Past the edges texture 1's own sampler still decides (a clamped mask beside the
// mirrored source), and a point-sampled view of the source stays an ordinary mask. Every kind that
// reads a mask, with the decoded rows and with the bytes, on one and eight threads.
TEST_F(BokehRows, SourceBoundAsItsOwnMaskGivesTheBytesAndLaneResults) {
  constexpr UINT kWide = 72, kTall = 40;
  struct Case {
    const char* what;
    D3D11_FILTER maskFilter;
    D3D11_TEXTURE_ADDRESS_MODE maskMode;
    uint32_t taps, kind, form;
    UINT threads;
  };
  const Case cases[] = {
      {"composite, profile, mirrored like the source, 19 taps", D3D11_FILTER_MIN_MAG_MIP_LINEAR,
       D3D11_TEXTURE_ADDRESS_MIRROR, 19, 4, 4, 1},
      {"composite, every form bit, mirrored, eight threads", D3D11_FILTER_MIN_MAG_MIP_LINEAR,
       D3D11_TEXTURE_ADDRESS_MIRROR, 37, 4, 7, 8},
      {"background masked, eclipse, clamped mask", D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP, 37,
       1, 1, 1},
      {"foreground masked, optics, clamped mask, eight threads", D3D11_FILTER_MIN_MAG_MIP_LINEAR,
       D3D11_TEXTURE_ADDRESS_CLAMP, 19, 3, 2, 8},
      {"composite, point-sampled view of the source", D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_MIRROR, 19,
       4, 4, 1},
  };
  BindPicture(0, kWide, kTall, 81);
  BindSourceAsMask();
  BindPicture(2, 8, 8, 83);
  BindPicture(3, 8, 8, 84);
  std::vector<std::vector<uint8_t>> drawn;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, c.maskFilter, c.maskMode);
    UploadConstants(401 + c.taps + c.kind * 7 + c.form);
    const std::vector<uint8_t> picture = ExpectDecodedAlike(*this, {c.taps, 0, c.kind * 8 + c.form}, kWide, kTall);
    if (HasFailure()) break;
    for (const std::vector<uint8_t>& earlier : drawn) EXPECT_NE(picture, earlier);
    drawn.push_back(picture);
  }
  aids->SetThreadCount(0);
}

// The span form (several quads a call, two at a time through the float loop where both quads may
// take it) against the quad form alone and the lane reference, on slanted triangles whose edges
// break the spans at odd places and leave single quads and odd counts, on one and eight threads,
// with the decoded rows and without, in the tap loop's AVX-512 and AVX2 forms.
TEST_F(BokehRows, SpanFormGivesTheQuadAndLaneBytesOnSlantedTriangles) {
  constexpr UINT kWide = 72, kTall = 40;
  const std::vector<std::array<float, 2>> corners = {
      {1.3f, 0.7f},   {70.2f, 5.1f},  {9.6f, 38.4f},   // a wide slanted triangle
      {70.2f, 5.1f},  {71.5f, 39.2f}, {9.6f, 38.4f},   // its neighbour across a slanted edge
      {30.4f, 2.2f},  {33.9f, 37.7f}, {31.1f, 37.9f},  // a sliver a few pixels wide, drawn over both
  };
  struct Case {
    const char* what;
    uint32_t taps, kind, form;
    UINT threads;
    bool decoded, avx512;
  };
  const Case cases[] = {
      {"background, picture, 19 taps", 19, 0, 0, 1, true, true},
      {"background masked, profile, 37 taps, eight threads", 37, 1, 4, 8, true, true},
      {"foreground masked, optics and eclipse, AVX2 form", 19, 3, 3, 1, true, false},
      {"composite, every form bit, 61 taps, eight threads", 61, 4, 7, 8, true, true},
      {"composite, profile, rows not decoded", 19, 4, 4, 1, false, true},
  };
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(0, kWide, kTall, 91);
  BindPicture(1, kWide, kTall, 92);
  BindPicture(2, 8, 8, 93);
  BindPicture(3, 8, 8, 94);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    UploadConstants(501 + c.taps + c.kind * 7 + c.form, 4.0f, 0.08f);
    const DecodedRowsSwitch rows(c.decoded);
    const Avx512Switch form(c.avx512);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    g_spanCalls = 0;
    g_spanQuads = 0;
    const std::vector<uint8_t> spans = DrawTriangles(kSpanCountedName, variant, kWide, kTall, corners);
    EXPECT_GT(g_spanQuads.load(), g_spanCalls.load()) << "the device gave the span form no span of several quads";
    const std::vector<uint8_t> quads = DrawTriangles(kQuadsOnlyName, variant, kWide, kTall, corners);
    const std::vector<uint8_t> lanes = DrawTriangles(kLaneReferenceName, variant, kWide, kTall, corners);
    ASSERT_EQ(spans.size(), static_cast<size_t>(kWide) * kTall * 16);
    ASSERT_EQ(spans.size(), quads.size());
    ASSERT_EQ(spans.size(), lanes.size());
    size_t drawn = 0;
    for (size_t i = 0; i < spans.size(); i += 16) {
      drawn += std::memcmp(&spans[i], std::vector<uint8_t>(16, 0).data(), 16) != 0 ? 1 : 0;
      if (std::memcmp(&spans[i], &quads[i], 16) != 0 || std::memcmp(&spans[i], &lanes[i], 16) != 0) {
        ADD_FAILURE() << "spans against " << (std::memcmp(&spans[i], &quads[i], 16) != 0 ? "quads" : "lanes")
                      << ", pixel (" << i / 16 % kWide << ", " << i / 16 / kWide << ")";
        break;
      }
    }
    // Most of the target lies under the triangles.
    EXPECT_GT(drawn, static_cast<size_t>(kWide) * kTall / 2);
  }
  aids->SetThreadCount(0);
}

}  // namespace

namespace {

// The span form's row form switched on or off for the rest of a scope.
struct RowFormSwitch {
  explicit RowFormSwitch(bool on) : was(texutil::BokehRowForm()) { texutil::SetBokehRowForm(on); }
  ~RowFormSwitch() { texutil::SetBokehRowForm(was); }
  bool was;
};

// A level several tiles wide, where the threads' shares and the quads drawn decide which of the
// rows' texels a thread has decoded when its taps come to read them. Whole targets, a band of rows across every tile,
// a sliver narrower than the taps' reach, a rectangle at the right edge (in the last, partial tile)
// and slanted triangles, on one, three and eight threads, in the row form, the quad loop's AVX-512
// and AVX2 forms, masked and not: the bytes of the wide loop and of the lane reference. Then a
// texel rewritten in place far from where the next draw starts: that draw meets it in columns the
// thread decoded before but has not checked yet.
TEST_F(BokehRows, DecodedColumnsFollowTheQuadsOfWideLevels) {
  constexpr UINT kWide = 300, kTall = 40;
  using Corners = std::vector<std::array<float, 2>>;
  const auto rectangle = [](float x0, float y0, float x1, float y1) {
    return Corners{{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
  };
  const Corners whole = rectangle(0, 0, kWide, kTall), band = rectangle(0, 17, kWide, 21);
  const Corners sliver = rectangle(141.3f, 0, 144.7f, kTall), rightEdge = rectangle(250, 5, kWide, 35);
  const Corners slanted = {{1.3f, 0.7f}, {298.2f, 5.1f}, {9.6f, 38.4f}, {298.2f, 5.1f}, {299.5f, 39.2f}, {9.6f, 38.4f}};
  enum class Form { kRows, kQuads512, kQuads2 };
  enum class Rewrite { kNone, kSourceTexel, kMaskTexel };
  struct Case {
    const char* what;
    const Corners* shape;
    uint32_t taps, kind, form;
    Form loop;
    UINT threads;
    Rewrite rewrite;
  };
  const Case cases[] = {
      {"whole target, background, row form", &whole, 19, 0, 0, Form::kRows, 1, Rewrite::kNone},
      {"whole target, background masked, row form, eight threads", &whole, 37, 1, 4, Form::kRows, 8, Rewrite::kNone},
      {"whole target, composite, AVX2 quads, three threads", &whole, 19, 4, 1, Form::kQuads2, 3, Rewrite::kNone},
      {"band of rows, foreground masked, row form, eight threads", &band, 19, 3, 0, Form::kRows, 8, Rewrite::kNone},
      {"band of rows, background masked, AVX-512 quads", &band, 37, 1, 1, Form::kQuads512, 1, Rewrite::kNone},
      {"sliver, background masked, row form", &sliver, 61, 1, 4, Form::kRows, 1, Rewrite::kNone},
      {"sliver, composite, AVX2 quads, eight threads", &sliver, 19, 4, 4, Form::kQuads2, 8, Rewrite::kNone},
      {"right edge, background masked, row form, three threads", &rightEdge, 37, 1, 0, Form::kRows, 3,
       Rewrite::kNone},
      {"right edge, foreground masked, AVX-512 quads", &rightEdge, 19, 3, 4, Form::kQuads512, 1, Rewrite::kNone},
      {"slanted, background masked, row form, eight threads", &slanted, 19, 1, 0, Form::kRows, 8, Rewrite::kNone},
      {"source texel rewritten, row form", &whole, 19, 1, 4, Form::kRows, 1, Rewrite::kSourceTexel},
      {"mask texel rewritten, row form", &whole, 19, 1, 4, Form::kRows, 1, Rewrite::kMaskTexel},
      {"source texel rewritten, AVX2 quads", &whole, 19, 1, 4, Form::kQuads2, 1, Rewrite::kSourceTexel},
      {"mask texel rewritten, AVX-512 quads", &whole, 19, 1, 4, Form::kQuads512, 1, Rewrite::kMaskTexel},
  };
  BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
  BindPicture(2, 8, 8, 703);
  BindPicture(3, 8, 8, 704);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    BindPicture(0, kWide, kTall, 701);
    BindPicture(1, kWide, kTall, 702);
    UploadConstants(711 + c.taps + c.kind * 7 + c.form, 4.0f, 0.1f);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    const Avx512Switch avx512(c.loop != Form::kQuads2);
    const RowFormSwitch rowForm(c.loop == Form::kRows);
    const auto decodedDraw = [&] {
      const DecodedRowsSwitch on(true);
      const uint64_t runs = texutil::BokehDecodedRuns();
      std::vector<uint8_t> picture = DrawTriangles(kBokehKernelName, variant, kWide, kTall, *c.shape);
      // The decoded rows serve the wide tap loops only (AVX2 and up).
  if (swsimd::Has(swsimd::Width::kAvx2)) {
    EXPECT_GT(texutil::BokehDecodedRuns(), runs) << "no quad read the decoded rows";
  }
      return picture;
    };
    std::vector<uint8_t> before;
    if (c.rewrite != Rewrite::kNone) {
      before = decodedDraw();
      // Far right, a row down the middle: the next draw starts at the top left.
      const bool source = c.rewrite == Rewrite::kSourceTexel;
      RewritePicture(source ? 0 : 1, kWide, kTall, 705, true, 262, 21);
    }
    const uint64_t rowQuads = texutil::BokehRowFormQuads();
    const std::vector<uint8_t> decoded = decodedDraw();
    if (c.loop == Form::kRows && swsimd::Has(swsimd::Width::kAvx512)) {
      EXPECT_GT(texutil::BokehRowFormQuads(), rowQuads) << "the row form summed no quad";
    }
    std::vector<uint8_t> bytes;
    {
      const DecodedRowsSwitch off(false);
      bytes = DrawTriangles(kBokehKernelName, variant, kWide, kTall, *c.shape);
    }
    const std::vector<uint8_t> lanes = DrawTriangles(kLaneReferenceName, variant, kWide, kTall, *c.shape);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(kWide) * kTall * 16);
    ASSERT_EQ(decoded.size(), bytes.size());
    ASSERT_EQ(decoded.size(), lanes.size());
    for (size_t i = 0; i < decoded.size(); i += 16) {
      if (std::memcmp(&decoded[i], &bytes[i], 16) != 0 || std::memcmp(&decoded[i], &lanes[i], 16) != 0) {
        ADD_FAILURE() << "decoded rows against " << (std::memcmp(&decoded[i], &bytes[i], 16) != 0 ? "bytes" : "lanes")
                      << ", pixel (" << i / 16 % kWide << ", " << i / 16 / kWide << ")";
        break;
      }
    }
    if (c.rewrite != Rewrite::kNone) {
      EXPECT_NE(decoded, before) << "the rewritten texel changed nothing";
    }
  }
  aids->SetThreadCount(0);
}


// The span form's row form (a span's pixels as rows of sixteen lanes, the source decoded a channel
// at a time) against the quad loops on the same spans and the lane reference. The radius limit
// decides which reading its taps take: at the pass's smallest radius every lane has the same
// radius and a row's footprints are neighbouring texels; a little above it the lanes' radii
// differ, so the footprints stray over a window of columns and two rows; far above it they stray
// past the window and are gathered. Masks of the source's size, of half its
// size (two lanes a texel) and the source itself; a source narrower than a window's 32 columns;
// slanted triangles that break the spans at odd places; one and eight threads.
TEST_F(BokehRows, RowFormGivesTheQuadLoopAndLaneBytes) {
  enum class Mask { kSameSize, kHalfSize, kDoubleSize, kSource };
  struct Case {
    const char* what;
    UINT w, h;
    Mask mask;
    uint32_t taps, kind, form;
    float radiusLimit;
    bool triangles;
    UINT threads;
    bool rowsServe;  // most spans are expected to take the row form
  };
  const Case cases[] = {
      {"foreground, one radius, neighbouring footprints", 72, 40, Mask::kSameSize, 19, 2, 4, 0.02f, false, 1, true},
      {"background, radii a little apart, 37 taps, eight threads", 72, 40, Mask::kSameSize, 37, 0, 5, 0.03f, false,
       8, true},
      {"background masked, radii a little apart", 72, 40, Mask::kSameSize, 19, 1, 4, 0.03f, false, 1, true},
      {"foreground masked, half-size mask, eclipse", 72, 40, Mask::kHalfSize, 19, 3, 1, 0.03f, false, 1, true},
      {"composite, the source as its mask, 61 taps", 72, 40, Mask::kSource, 61, 4, 4, 0.03f, false, 8, true},
      {"background masked, the source as its mask, one radius", 72, 40, Mask::kSource, 19, 1, 0, 0.02f, false, 1,
       true},
      {"foreground, radii far apart", 72, 40, Mask::kSameSize, 19, 2, 0, 0.2f, false, 1, true},
      // The stored factor read at every other texel of a larger level: the lanes' texels are no
      // run of neighbours.
      {"foreground, stored factors twice the source's size", 72, 40, Mask::kDoubleSize, 19, 2, 4, 0.03f, false, 1,
       true},
      {"background masked, a mask twice the source's size", 72, 40, Mask::kDoubleSize, 19, 1, 4, 0.03f, false, 1,
       true},
      {"background masked, half-size mask, radii far apart", 72, 40, Mask::kHalfSize, 19, 1, 0, 0.2f, false, 1,
       true},
      {"composite, a source narrower than a window", 20, 40, Mask::kSource, 19, 4, 4, 0.03f, false, 1, true},
      {"background masked, slanted triangles, eight threads", 72, 40, Mask::kSameSize, 37, 1, 4, 0.03f, true, 8,
       true},
      {"composite, slanted triangles, one radius", 72, 40, Mask::kSource, 19, 4, 0, 0.02f, true, 1, true},
  };
  const std::vector<std::array<float, 2>> corners = {
      {1.3f, 0.7f},  {70.2f, 5.1f},  {9.6f, 38.4f},   // a wide slanted triangle
      {70.2f, 5.1f}, {71.5f, 39.2f}, {9.6f, 38.4f},   // its neighbour across a slanted edge
      {30.4f, 2.2f}, {33.9f, 37.7f}, {31.1f, 37.9f},  // a sliver a few pixels wide, drawn over both
  };
  const bool avx512 = swsimd::Has(swsimd::Width::kAvx512);
  BindPicture(2, 8, 8, 603);
  BindPicture(3, 8, 8, 604);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    aids->SetThreadCount(c.threads);
    BindPicture(0, c.w, c.h, 601);
    if (c.mask == Mask::kSource) {
      BindSourceAsMask();
      BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_MIRROR);
    } else {
      const UINT scale2 = c.mask == Mask::kHalfSize ? 1 : c.mask == Mask::kDoubleSize ? 4 : 2;
      BindPicture(1, c.w * scale2 / 2, c.h * scale2 / 2, 602);
      BindBokehSamplers(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_MIN_MAG_MIP_POINT);
    }
    UploadConstants(611 + c.taps + c.kind * 7 + c.form, 4.0f, c.radiusLimit);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    const auto draw = [&](const char* kernel) {
      return c.triangles ? DrawTriangles(kernel, variant, c.w, c.h, corners) : DrawFull(kernel, variant, c.w, c.h);
    };
    const DecodedRowsSwitch decoded(true);
    const Avx512Switch form(true);
    std::vector<uint8_t> rows, quads;
    const uint64_t before = texutil::BokehRowFormQuads();
    g_spanCalls = 0;
    g_spanQuads = 0;
    {
      const RowFormSwitch on(true);
      rows = draw(kSpanCountedName);
    }
    const uint64_t served = texutil::BokehRowFormQuads() - before;
    EXPECT_GT(g_spanQuads.load(), g_spanCalls.load()) << "the device gave the span form no span of several quads";
    if (avx512 && c.rowsServe) {
      EXPECT_GT(served * 2, static_cast<uint64_t>(g_spanQuads.load())) << "the row form summed too few quads";
    }
    {
      const RowFormSwitch off(false);
      const uint64_t offBefore = texutil::BokehRowFormQuads();
      quads = draw(kSpanCountedName);
      EXPECT_EQ(texutil::BokehRowFormQuads(), offBefore) << "the row form ran while switched off";
    }
    const std::vector<uint8_t> lanes = draw(kLaneReferenceName);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.w) * c.h * 16);
    ASSERT_EQ(rows.size(), quads.size());
    ASSERT_EQ(rows.size(), lanes.size());
    for (size_t i = 0; i < rows.size(); i += 16) {
      if (std::memcmp(&rows[i], &quads[i], 16) != 0 || std::memcmp(&rows[i], &lanes[i], 16) != 0) {
        ADD_FAILURE() << "row form against " << (std::memcmp(&rows[i], &quads[i], 16) != 0 ? "quad loops" : "lanes")
                      << ", pixel (" << i / 16 % c.w << ", " << i / 16 / c.w << ")";
        break;
      }
    }
  }
  aids->SetThreadCount(0);
}

}  // namespace
