// The scatter's point program (texutil.vs.PointR16G16) shades a run of sprites in one call,
// loading each texel once for its four corners. Held here against a one-vertex-at-a-time copy of
// the program, kept frozen in this file, and against itself on a device kept to its general paths
// (one call per vertex, single loads): all draw the same points over the same level and mask, and
// must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ProgramFixture.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using swprog::Constant;

constexpr Constant kPointBatchReads[] = {Constant::afParam_TexCoordScaler8, Constant::afUV_TexCoordOffsetV16,
                                         Constant::am44_TransformMatrix,
                                         Constant::fParam_DepthOfFieldFactorScaleOffset};
constexpr testprog::InputDecl kPointBatchInputs[] = {{"POSITION", 0, swprog::ComponentType::kSint32, 2}};
constexpr swprog::ResourceDecl kPointBatchTextures[] = {
    {"asamp2D_VertexTexture", D3D_SIT_SAMPLER, 0, 4, 0},
    {"asamp2D_VertexTexture", D3D_SIT_TEXTURE, 0, 4, D3D_SRV_DIMENSION_TEXTURE2D}};
constexpr swprog::ProgramDecl kPointReferenceDecl{"test.vs.scatter_point_reference", swprog::Stage::kVertex,
                                                  kPointBatchInputs,
                                                  kPointBatchReads,
                                                  kPointBatchTextures,
                                                  2,
                                                  0};

float PointSaturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

void PointReferenceCull(swprog::VertexOutput& out) {
  out.position[0] = out.position[1] = 2.0f;
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&v)[4] : out.varyings) v[0] = v[1] = v[2] = v[3] = 0.0f;
}

// The point program one vertex at a time, as it stood before its batch form, with the floor that
// splits a scattered footprint's light between the sprite and the gather. Its carried form (V4.x =
// 3) makes the masks' and floors' choice and hands the floor on over the texel's own footprint; its
// sprites (V4.x = 0) read the light the carried form worked out, in texture 0, and need no more.
void ReferencePointVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const swprog::ConstantView<kPointReferenceDecl> constants(env.resources);
  auto V = [&](uint32_t i) { return constants.Get<Constant::afUV_TexCoordOffsetV16>(i); };
  const float* C0 = constants.Get<Constant::afParam_TexCoordScaler8>(0);
  const float* rotation = constants.Get<Constant::am44_TransformMatrix>(0);
  const float* factor = constants.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
  const int32_t x = static_cast<int32_t>(std::fabs(in.attributes[0][0])) - 1;
  const int32_t y = static_cast<int32_t>(std::fabs(in.attributes[0][1])) - 1;
  const uint32_t corner = in.vertexId & 3u;
  int32_t xs[swprog::kLanes] = {x, x, x, x}, ys[swprog::kLanes] = {y, y, y, y};
  swprog::QuadFloat4 texel{};
  env.resources.Load(0, xs, ys, 0, texel);
  const float f = texel.w[0] * factor[2] + factor[3];
  const float R0 = std::fabs(f) * 2.0f * V(5)[0];
  const float rMax = V(13)[0], halfMax = V(13)[1], halfMin = V(13)[3];
  const bool last = V(12)[3] != 0.0f;
  const float rgbSum = texel.x[0] + texel.y[0] + texel.z[0];
  if (!(f != 0.0f) || !(R0 >= halfMin) || (!last && !(R0 < rMax)) || !(rgbSum > 0.0f) || !std::isfinite(rgbSum)) {
    PointReferenceCull(out);
    return;
  }
  const float W = 0.5f * C0[0], H = 0.5f * C0[1];
  if (!(W >= 1.0f && H >= 1.0f && W < 65536.0f && H < 65536.0f)) {
    PointReferenceCull(out);
    return;
  }
  const bool carried = V(4)[0] == 3.0f;
  // Below the level's lower bound the finer level's mask (texture 1, one texel per texel here)
  // decides, where V4.z says one is bound; the level draws no such texel otherwise.
  const bool finer = !(R0 >= 2.0f * halfMin);
  float floors[3] = {};
  if (carried) {
    if (finer && V(4)[2] == 0.0f) {
      PointReferenceCull(out);
      return;
    }
    const int32_t mx = finer ? x : static_cast<int32_t>((static_cast<float>(x) + 0.5f) * std::ceil(0.5f * W) / W);
    const int32_t my = finer ? y : static_cast<int32_t>((static_cast<float>(y) + 0.5f) * std::ceil(0.5f * H) / H);
    const int32_t mxs[swprog::kLanes] = {mx, mx, mx, mx}, mys[swprog::kLanes] = {my, my, my, my};
    swprog::QuadFloat4 mask{};
    env.resources.Load(finer ? 1 : 2, mxs, mys, 0, mask);
    if (!(mask.w[0] < 1.0f)) {
      PointReferenceCull(out);
      return;
    }
    // The floor: the darkest of the four texels the deciding mask covers (this level's own under its
    // mask texel, or the finer source's four this texel is the mean of), channel by channel and never
    // below black; the sprite carries the texel's light above it, and is none without any.
    float footprint[4][4] = {};
    const float* C1 = constants.Get<Constant::afParam_TexCoordScaler8>(1);
    const float fw = 0.5f * C1[0], fh = 0.5f * C1[1];
    const bool finerSize = fw >= 1.0f && fh >= 1.0f && fw < 65536.0f && fh < 65536.0f;
    if (!finer || finerSize) {
      for (int t = 0; t < 4; ++t) {
        const int32_t w = static_cast<int32_t>(finer ? fw : W), h = static_cast<int32_t>(finer ? fh : H);
        const int32_t fx = std::min(2 * (finer ? x : mx) + (t & 1), w - 1);
        const int32_t fy = std::min(2 * (finer ? y : my) + (t >> 1), h - 1);
        const int32_t fxs[swprog::kLanes] = {fx, fx, fx, fx}, fys[swprog::kLanes] = {fy, fy, fy, fy};
        swprog::QuadFloat4 f4{};
        env.resources.Load(finer ? 3 : 0, fxs, fys, 0, f4);
        footprint[t][0] = f4.x[0];
        footprint[t][1] = f4.y[0];
        footprint[t][2] = f4.z[0];
      }
    }
    const float own[3] = {texel.x[0], texel.y[0], texel.z[0]};
    float above[3];
    float aboveSum = 0.0f;
    for (int c = 0; c < 3; ++c) {
      float v = own[c];
      for (int t = 0; t < 4; ++t) {
        if (footprint[t][c] < v) v = footprint[t][c];
      }
      const float floor = v > 0.0f ? v : 0.0f;
      floors[c] = floor;
      const float a = own[c] - floor;
      above[c] = a > 0.0f ? a : 0.0f;
      aboveSum += above[c];
    }
    if (!(aboveSum > 0.0f)) {
      PointReferenceCull(out);
      return;
    }
  }
  float weight = halfMin > 0.0f ? PointSaturate((R0 - halfMin) / halfMin) : 1.0f;
  if (!last && rMax > halfMax) weight *= PointSaturate((rMax - R0) / (rMax - halfMax));
  const float R = last ? std::min(R0, std::max(rMax, 2.0f * halfMin)) : R0;
  const float inverseAspect = V(8)[2];
  const float rx = carried ? 0.5f : R * 0.5f * inverseAspect * W, ry = carried ? 0.5f : R * 0.5f * H;
  const float cx = (corner & 1u) != 0 ? 1.0f : -1.0f, cy = (corner & 2u) != 0 ? 1.0f : -1.0f;
  const float tx = carried ? cx : cx * rotation[0] + cy * rotation[1];
  const float ty = carried ? cy : cx * rotation[4] + cy * rotation[5];
  const float u = (static_cast<float>(x) + 0.5f + tx * rx) / W;
  const float v = (static_cast<float>(y) + 0.5f + ty * ry) / H;
  const float* viewport = f > 0.0f ? V(0) : V(2);
  out.position[0] = u * viewport[0] + viewport[2];
  out.position[1] = v * viewport[1] + viewport[3];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&w)[4] : out.varyings) w[0] = w[1] = w[2] = w[3] = 0.0f;
  out.varyings[0][0] = cx;
  out.varyings[0][1] = cy;
  out.varyings[0][2] = R;
  if (carried) {
    // The layer's tolerance: a quarter of the texel's blur and V4.y, in stored units.
    out.varyings[0][2] = 1.0f;
    out.varyings[0][3] = (0.25f * std::fabs(f) + V(4)[1]) / std::fabs(factor[2]);
    for (int c = 0; c < 3; ++c) out.varyings[1][c] = floors[c];
    out.varyings[1][3] = texel.w[0];
    return;
  }
  const float share = weight / std::max(4.0f * rx * ry, 1e-6f);
  out.varyings[1][0] = texel.x[0] * share;
  out.varyings[1][1] = texel.y[0] * share;
  out.varyings[1][2] = texel.z[0] * share;
  out.varyings[1][3] = share;
}

// The library's point program registered around its culling batch form, which is held vertex by
// vertex against the plain batch form on the same inputs: a flagged vertex is one the plain form
// sends to the culled output, every other one has the plain form's bytes.
constexpr const char* kPointCheckedKernel = "test.vs.scatter_point_checked";
swprog::VertexKernel gLibraryPoint = nullptr;
swprog::VertexBatchKernel gLibraryPoints = nullptr;
swprog::VertexCullBatchKernel gLibraryCulling = nullptr;
std::atomic<uint64_t> gCheckedFlagged{0}, gCheckedDrawn{0}, gCheckedWrong{0};

void CheckedPointsCulling(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out,
                          uint8_t* culled, uint32_t count) {
  gLibraryCulling(env, in, out, culled, count);
  std::vector<swprog::VertexOutput> plain(count);
  gLibraryPoints(env, in, plain.data(), count);
  swprog::VertexOutput culledOutput{};
  PointReferenceCull(culledOutput);
  for (uint32_t i = 0; i < count; ++i) {
    const bool flagged = culled[i] != 0;
    const swprog::VertexOutput& want = flagged ? culledOutput : out[i];
    gCheckedWrong += (culled[i] > 1 || std::memcmp(&want, &plain[i], sizeof(want)) != 0) ? 1 : 0;
    (flagged ? gCheckedFlagged : gCheckedDrawn) += 1;
  }
}
void CheckedPoints(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out, uint32_t count) {
  gLibraryPoints(env, in, out, count);
}
void CheckedPoint(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  gLibraryPoint(env, in, out);
  env.resources.OfferVertexBatch(&CheckedPoint, &CheckedPoints, &CheckedPointsCulling);
}

// Pixel: the sprite's light with its corner and radius folded in, so that every varying the
// points give reaches the target.
constexpr swprog::ProgramDecl kPointBatchPixel{"test.ps.scatter_point_batch", swprog::Stage::kPixel, {}, {}, {}, 2, 1};
void PointBatchPixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const swprog::QuadFloat4& corner = in.varyings[0];
  const swprog::QuadFloat4& light = in.varyings[1];
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = light.x[l] + 1.0e-3f * corner.x[l];
    out.colors[0].y[l] = light.y[l] + 1.0e-3f * corner.y[l];
    out.colors[0].z[l] = light.z[l] + 1.0e-4f * corner.z[l];
    out.colors[0].w[l] = light.w[l];
  }
}

struct ScatterPointBatchTest : DrawTest {
  static constexpr UINT kTarget = 64;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kPointReferenceDecl.kernel, &ReferencePointVertex));
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kPointBatchPixel.kernel, &PointBatchPixel));
    for (const texutil::Kernel& entry : texutil::Kernels()) {
      if (std::string(entry.name) != "texutil.vs.PointR16G16") continue;
      gLibraryPoint = entry.vertex;
      gLibraryPoints = entry.vertexBatch;
      gLibraryCulling = entry.vertexCullBatch;
    }
    ASSERT_NE(gLibraryPoint, nullptr);
    ASSERT_NE(gLibraryPoints, nullptr);
    ASSERT_NE(gLibraryCulling, nullptr);
    ASSERT_TRUE(d3d11sw::RegisterVertexKernel(kPointCheckedKernel, &CheckedPoint));
    SetPixelProgram(kPointBatchPixel);
    const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0,
                                 0};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &constants), S_OK);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->VSSetConstantBuffers(0, 1, buffers);
    additive = Blend(D3D11_BLEND_ONE, D3D11_BLEND_ONE);
    context->OMSetBlendState(additive.Get(), nullptr, 0xFFFFFFFF);
  }
  void TearDown() override {
    d3d11sw::SetGeneralPathsOnly(false);
    aids->SetThreadCount(0);
    DrawTest::TearDown();
  }

  // The level (RGBA16F: colour, and the depth the blur factor is made of in alpha; a tenth of the
  // texels black) and its gradient mask (RGBA8, half the size rounded up, alpha over the whole
  // range so that some footprints are kept whole).
  void MakeLevel(UINT w, UINT h, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> colour(0.0f, 4.0f), depth(0.0f, 1.0f);
    std::vector<uint16_t> texels(size_t{w} * h * 4);
    levelValues.assign(size_t{w} * h * 4, 0.0f);
    for (size_t i = 0; i < size_t{w} * h; ++i) {
      const bool black = random() % 10 == 0;
      for (int c = 0; c < 3; ++c) levelValues[i * 4 + c] = black ? 0.0f : colour(random);
      levelValues[i * 4 + 3] = depth(random);
      for (int c = 0; c < 4; ++c) texels[i * 4 + c] = FloatToHalfBits(levelValues[i * 4 + c]);
    }
    level = MakeTexture2D(w, h, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0,
                          1, 1);
    context->UpdateSubresource(level.Get(), 0, nullptr, texels.data(), w * 8, 0);
    const UINT mw = (w + 1) / 2, mh = (h + 1) / 2;
    std::vector<uint8_t> maskBytes(size_t{mw} * mh * 4);
    for (uint8_t& b : maskBytes) b = static_cast<uint8_t>(random());
    mask = MakeTexture2D(mw, mh, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, 1);
    context->UpdateSubresource(mask.Get(), 0, nullptr, maskBytes.data(), mw * 4, 0);
    levelView.Reset();
    maskView.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(level.Get(), nullptr, &levelView), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(mask.Get(), nullptr, &maskView), S_OK);
    // The finer level's mask and source are this level and its mask again: enough for the
    // programs to read the same texels.
    ID3D11ShaderResourceView* views[] = {levelView.Get(), maskView.Get(), maskView.Get(), levelView.Get()};
    context->VSSetShaderResources(0, 4, views);

    // The points as the kit lays them out: four vertices per texel carrying (x + 1, y + 1), the
    // top-left texel of every whole 2 x 2 block negated; two triangles per texel.
    std::vector<int16_t> vertices;
    for (UINT y = 0; y < h; ++y) {
      for (UINT x = 0; x < w; ++x) {
        const int s = x % 2 == 0 && y % 2 == 0 && x + 1 < w && y + 1 < h ? -1 : 1;
        for (int k = 0; k < 4; ++k) {
          vertices.push_back(static_cast<int16_t>(s * static_cast<int>(x + 1)));
          vertices.push_back(static_cast<int16_t>(s * static_cast<int>(y + 1)));
        }
      }
    }
    std::vector<uint32_t> indices;
    for (uint32_t k = 0; k < w * h; ++k) indices.insert(indices.end(), {4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 2, 4 * k + 1, 4 * k + 3});
    vertexBuffer = BindVertices(vertices.data(), static_cast<UINT>(vertices.size() * 2), 4);
    indexBuffer = BindIndices(indices, DXGI_FORMAT_R32_UINT);
    indexCount = static_cast<UINT>(indices.size());
  }

  static uint16_t FloatToHalfBits(float value) {
    // Values in [0, 4] with 10 bits of mantissa: exact enough for test data, and never denormal
    // except for zero.
    if (value < 1.0f / 16384.0f) return 0;
    int exponent;
    const float mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
    const int e = exponent - 1 + 15;
    const auto m = static_cast<uint32_t>((mantissa * 2.0f - 1.0f) * 1024.0f);
    return static_cast<uint16_t>((e << 10) | (m & 0x3FF));
  }

  struct Setting {
    UINT w, h;
    bool last;
    float angle, halfMin, rMax, halfMax, levelScale;
    bool finer = false;    // a finer level's mask and source are bound (V4.z, C1)
    bool carried = false;  // the carried form (V4.x = 3) rather than the sprites
    // The footprint forms' own: the form (V4.x), the target they cover, the frame lying over it
    // pixel for pixel, and whether one quad covers it all (V4.w) rather than one quad a texel.
    float form = 0.0f;
    UINT targetW = 0, targetH = 0;
    bool whole = false;
  };
  void UploadConstants(const Setting& s) {
    std::vector<float> bytes(swprog::kConstantBufferBytes / 4, 0.0f);
    auto put = [&](Constant c, uint32_t element, std::initializer_list<float> values) {
      const swprog::ConstantInfo info = swprog::InfoOf(c);
      const uint32_t stride = info.type == swprog::ConstantType::kFloat4x4 ? 64 : 16;
      std::copy(values.begin(), values.end(), bytes.begin() + (info.offset + element * stride) / 4);
    };
    put(Constant::afParam_TexCoordScaler8, 0, {2.0f * s.levelScale * static_cast<float>(s.w),
                                              2.0f * s.levelScale * static_cast<float>(s.h), 0.0f, 0.0f});
    // Back sprites on the upper half of the target, front sprites on the lower half.
    put(Constant::afUV_TexCoordOffsetV16, 0, {2.0f, -1.0f, -1.0f, 1.0f});
    put(Constant::afUV_TexCoordOffsetV16, 2, {2.0f, -1.0f, -1.0f, 0.0f});
    put(Constant::afUV_TexCoordOffsetV16, 5, {0.05f, 0.0f, 0.0f, 0.0f});
    put(Constant::afUV_TexCoordOffsetV16, 4, {s.carried ? 3.0f : 0.0f, 0.0f, s.finer ? 1.0f : 0.0f, 0.0f});
    if (s.finer) {
      put(Constant::afParam_TexCoordScaler8, 1,
          {2.0f * static_cast<float>(s.w), 2.0f * static_cast<float>(s.h), 0.0f, 0.0f});
    }
    put(Constant::afUV_TexCoordOffsetV16, 8, {0.0f, 0.0f, 0.75f, 0.0f});
    put(Constant::afUV_TexCoordOffsetV16, 12, {0.0f, 0.0f, 0.0f, s.last ? 1.0f : 0.0f});
    if (s.targetW != 0) {
      // Both sides over the whole target; a pixel of radius at the base wide enough that some
      // ground lies in focus before the texels behind it.
      const float tw = static_cast<float>(s.targetW), th = static_cast<float>(s.targetH);
      put(Constant::afUV_TexCoordOffsetV16, 0, {2.0f, -2.0f, -1.0f, 1.0f});
      put(Constant::afUV_TexCoordOffsetV16, 2, {2.0f, -2.0f, -1.0f, 1.0f});
      put(Constant::afUV_TexCoordOffsetV16, 4, {s.form, 0.05f, s.finer ? 1.0f : 0.0f, s.whole ? 1.0f : 0.0f});
      put(Constant::afUV_TexCoordOffsetV16, 12, {0.5f / tw, 0.5f / th, 0.0f, s.last ? 1.0f : 0.0f});
      put(Constant::afUV_TexCoordOffsetV16, 14, {1.0f, 1.0f, tw, th});
    }
    put(Constant::afUV_TexCoordOffsetV16, 13, {s.rMax, s.halfMax, 0.0f, s.halfMin});
    const float c = std::cos(s.angle), n = std::sin(s.angle);
    put(Constant::am44_TransformMatrix, 0, {c, -n, 0.0f, 0.0f, n, c, 0.0f, 0.0f, 0, 0, 1, 0, 0, 0, 0, 1});
    // The factor from the depth in alpha: f = 2 a - 1, so sprites go back and front and some have none.
    put(Constant::fParam_DepthOfFieldFactorScaleOffset, 0, {0.0f, 0.0f, 2.0f, -1.0f});
    context->UpdateSubresource(constants.Get(), 0, nullptr, bytes.data(), 0, 0);
  }

  std::vector<uint8_t> DrawPoints(const char* kernel) {
    swprog::ProgramDecl decl = texutil::VertexProgramOf(texutil::VertexProgram::kPointR16G16).decl;
    decl.kernel = kernel;
    const std::vector<uint8_t> vs = testprog::Blob(decl);
    Com<ID3D11VertexShader> shader;
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &shader), S_OK);
    const D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R16G16_SINT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    Com<ID3D11InputLayout> inputs;
    EXPECT_EQ(device->CreateInputLayout(&element, 1, vs.data(), vs.size(), &inputs), S_OK);
    context->VSSetShader(shader.Get(), nullptr, 0);
    context->IASetInputLayout(inputs.Get());
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Com<ID3D11Texture2D> target = MakeTarget(kTarget, kTarget);
    context->DrawIndexed(indexCount, 0, 0);
    return ReadBack(target.Get());
  }

  // A footprint form (`s`) drawn by the kit's programs into a zeroed target, additively, with the
  // frame in pixel texture 0 and the level's textures in 4 to 7 as the vertices have them.
  std::vector<uint8_t> DrawFootprints(const Setting& s) {
    UploadConstants(s);
    swprog::ProgramDecl decl = texutil::VertexProgramOf(texutil::VertexProgram::kPointR16G16).decl;
    const std::vector<uint8_t> vs = testprog::Blob(decl);
    Com<ID3D11VertexShader> vertex;
    EXPECT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertex), S_OK);
    const D3D11_INPUT_ELEMENT_DESC element{"POSITION", 0, DXGI_FORMAT_R16G16_SINT, 0, 0,
                                           D3D11_INPUT_PER_VERTEX_DATA, 0};
    Com<ID3D11InputLayout> inputs;
    EXPECT_EQ(device->CreateInputLayout(&element, 1, vs.data(), vs.size(), &inputs), S_OK);
    const swprog::ProgramDecl* pixel = nullptr;
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == "ScatterCoc") pixel = &f.pixel;
    }
    EXPECT_NE(pixel, nullptr);
    if (pixel == nullptr) return {};
    const std::vector<uint8_t> ps = testprog::Blob(*pixel, swprog::Variant{});
    Com<ID3D11PixelShader> shader;
    EXPECT_EQ(device->CreatePixelShader(ps.data(), ps.size(), nullptr, &shader), S_OK);
    context->VSSetShader(vertex.Get(), nullptr, 0);
    context->PSSetShader(shader.Get(), nullptr, 0);
    ID3D11Buffer* buffers[] = {constants.Get()};
    context->PSSetConstantBuffers(0, 1, buffers);
    ID3D11ShaderResourceView* views[] = {frameView.Get(), nullptr, nullptr, nullptr, levelView.Get(),
                                         maskView.Get(),  maskView.Get(), levelView.Get()};
    context->PSSetShaderResources(0, 8, views);
    context->IASetInputLayout(inputs.Get());
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Com<ID3D11Texture2D> target = MakeTarget(s.targetW, s.targetH);
    context->DrawIndexed(s.whole ? 6 : indexCount, 0, 0);
    ID3D11ShaderResourceView* none[8] = {};
    context->PSSetShaderResources(0, 8, none);
    return ReadBack(target.Get());
  }

  // The frame under a target of w x h: each pixel the level's texel under it in colour, brighter or
  // darker by up to a quarter, and in alpha the texel's blur factor for three pixels in four (the
  // texel's depth layer), a random one for the rest.
  void MakeFrame(UINT levelW, UINT levelH, UINT w, UINT h, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> texels(size_t{w} * h * 4);
    for (UINT y = 0; y < h; ++y) {
      for (UINT x = 0; x < w; ++x) {
        const float* under = &levelValues[(size_t{y * levelH / h} * levelW + x * levelW / w) * 4];
        float* pixel = &texels[(size_t{y} * w + x) * 4];
        for (int c = 0; c < 3; ++c) pixel[c] = under[c] * (0.75f + 0.5f * unit(random));
        pixel[3] = random() % 4 != 0 ? under[3] : unit(random);
      }
    }
    frame = MakeTexture2D(w, h, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT,
                          0, 1, 1);
    context->UpdateSubresource(frame.Get(), 0, nullptr, texels.data(), w * 16, 0);
    frameView.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(frame.Get(), nullptr, &frameView), S_OK);
  }

  Com<ID3D11Buffer> constants, vertexBuffer, indexBuffer;
  Com<ID3D11Texture2D> frame;
  Com<ID3D11ShaderResourceView> frameView;
  std::vector<float> levelValues;  // the level's texels before they are stored as half floats
  Com<ID3D11BlendState> additive;
  Com<ID3D11Texture2D> level, mask;
  Com<ID3D11ShaderResourceView> levelView, maskView;
  UINT indexCount = 0;
};

TEST_F(ScatterPointBatchTest, BatchedSpritesGiveTheBytesOfOneVertexAtATime) {
  struct Case {
    const char* name;
    Setting setting;
    UINT threads;
  };
  const Case cases[] = {
      {"a middle level", {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f}, 1},
      {"the last level, turned", {40, 30, true, 0.7f, 0.01f, 0.04f, 0.03f, 1.0f}, 1},
      {"no fade-in, odd sizes", {37, 23, false, -0.3f, 0.0f, 0.1f, 0.02f, 1.0f}, 1},
      {"a level size the program refuses", {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 0.01f}, 1},
      {"on the pool", {96, 96, false, 0.4f, 0.005f, 0.06f, 0.04f, 1.0f}, 8},
      {"on the pool, two threads", {99, 94, false, -0.9f, 0.005f, 0.07f, 0.03f, 1.0f}, 2},
      {"on the pool, three threads, the last level", {91, 97, true, 1.2f, 0.004f, 0.05f, 0.04f, 1.0f}, 3},
      {"a finer level bound", {40, 30, false, 0.3f, 0.01f, 0.08f, 0.05f, 1.0f, true}, 1},
      {"a finer level bound, on the pool", {96, 96, true, -0.5f, 0.005f, 0.06f, 0.04f, 1.0f, true}, 4},
      {"the carried form", {40, 30, false, 0.3f, 0.01f, 0.08f, 0.05f, 1.0f, false, true}, 1},
      {"the carried form, a finer level bound, on the pool",
       {96, 96, true, 0.5f, 0.005f, 0.06f, 0.04f, 1.0f, true, true},
       4},
  };
  std::vector<std::vector<uint8_t>> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLevel(c.setting.w, c.setting.h, c.setting.w * 131 + c.setting.h);
    UploadConstants(c.setting);
    // The reference one vertex at a time on the calling thread, the kit's program on the case's
    // threads: a pooled draw must give the same bytes as one that is not.
    aids->SetThreadCount(1);
    const std::vector<uint8_t> reference = DrawPoints(kPointReferenceDecl.kernel);
    aids->SetThreadCount(c.threads);
    const std::vector<uint8_t> batched = DrawPoints("texutil.vs.PointR16G16");
    d3d11sw::SetGeneralPathsOnly(true);
    const std::vector<uint8_t> general = DrawPoints("texutil.vs.PointR16G16");
    d3d11sw::SetGeneralPathsOnly(false);
    EXPECT_TRUE(batched == reference);
    EXPECT_TRUE(general == reference);
    size_t lit = 0;
    for (UINT y = 0; y < kTarget; ++y) {
      for (UINT x = 0; x < kTarget; ++x) lit += Pixel(batched, kTarget, x, y)[3] != 0.0f;
    }
    // The refused level size culls every sprite; every other case draws a picture of its own.
    if (c.setting.levelScale < 1.0f) {
      EXPECT_EQ(lit, 0u);
    } else {
      EXPECT_GT(lit, 200u);
      for (const std::vector<uint8_t>& earlier : results) EXPECT_FALSE(batched == earlier);
      results.push_back(batched);
    }
    testimage::WriteFloatPng("scatter_point_batch_" + std::to_string(results.size()), batched, kTarget, kTarget, 4.0f);
  }
}

// The culling form flags exactly the corners of the sprites the program does not draw, and gives
// every other corner the plain form's bytes, on the calling thread and on the pool.
TEST_F(ScatterPointBatchTest, TheCullingFormFlagsExactlyTheSpritesNotDrawn) {
  struct Case {
    const char* name;
    Setting setting;
    UINT threads;
  };
  const Case cases[] = {
      {"a middle level", {40, 30, false, 0.3f, 0.01f, 0.08f, 0.05f, 1.0f}, 1},
      {"the last level on the pool", {96, 96, true, -0.6f, 0.005f, 0.06f, 0.04f, 1.0f}, 8},
      {"the carried form on the pool", {96, 96, false, -0.6f, 0.005f, 0.06f, 0.04f, 1.0f, true, true}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLevel(c.setting.w, c.setting.h, c.setting.w * 7 + c.setting.h);
    UploadConstants(c.setting);
    aids->SetThreadCount(1);
    const std::vector<uint8_t> reference = DrawPoints(kPointReferenceDecl.kernel);
    aids->SetThreadCount(c.threads);
    const uint64_t flagged = gCheckedFlagged, drawn = gCheckedDrawn, wrong = gCheckedWrong;
    EXPECT_TRUE(DrawPoints(kPointCheckedKernel) == reference);
    EXPECT_EQ(gCheckedWrong, wrong);
    EXPECT_GT(gCheckedFlagged, flagged);
    EXPECT_GT(gCheckedDrawn, drawn);
    // Every corner comes through the form, but for the first one of each job, shaded alone.
    EXPECT_GE(gCheckedFlagged - flagged + gCheckedDrawn - drawn + c.threads, 4u * c.setting.w * c.setting.h);
  }
}

// The clearing, factor, carried and kept forms drawn as one quad over their whole target, each
// pixel choosing for its texel, give the bytes of the same forms drawn a quad a texel: over a
// target of the level's size and over a larger one (a pixel's texel then found at a ratio that is
// not whole), with a finer level bound or not, on the calling thread and on the pool.
TEST_F(ScatterPointBatchTest, WholeTargetFormsGiveTheBytesOfAQuadATexel) {
  struct Case {
    const char* name;
    Setting setting;
    UINT threads;
  };
  const Case cases[] = {
      {"the clearing", {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f, false, false, 1.0f, 40, 30}, 1},
      {"the clearing, a larger target",
       {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f, false, false, 1.0f, 50, 37},
       1},
      {"the clearing, a finer level", {40, 30, true, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f, true, false, 1.0f, 47, 33}, 1},
      {"the factor form", {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f, true, false, 2.0f, 40, 30}, 1},
      {"the carried form", {37, 23, false, 0.0f, 0.0f, 0.1f, 0.02f, 1.0f, false, false, 3.0f, 37, 23}, 1},
      {"the carried form, a finer level, on the pool",
       {96, 96, true, 0.0f, 0.005f, 0.06f, 0.04f, 1.0f, true, false, 3.0f, 96, 96},
       4},
      {"the kept form", {40, 30, false, 0.0f, 0.01f, 0.08f, 0.05f, 1.0f, false, false, 4.0f, 40, 30}, 1},
      {"the kept form, a larger target, on the pool",
       {96, 96, true, 0.0f, 0.005f, 0.06f, 0.04f, 1.0f, true, false, 4.0f, 120, 110},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeLevel(c.setting.w, c.setting.h, c.setting.w * 17 + c.setting.h);
    MakeFrame(c.setting.w, c.setting.h, c.setting.targetW, c.setting.targetH, c.setting.targetW);
    aids->SetThreadCount(c.threads);
    Setting whole = c.setting;
    whole.whole = true;
    const std::vector<uint8_t> points = DrawFootprints(c.setting);
    const std::vector<uint8_t> over = DrawFootprints(whole);
    EXPECT_TRUE(over == points);
    size_t drawn = 0, differ = 0;
    for (UINT y = 0; y < c.setting.targetH; ++y) {
      for (UINT x = 0; x < c.setting.targetW; ++x) {
        drawn += Pixel(points, c.setting.targetW, x, y)[3] != 0.0f;
        differ += Pixel(points, c.setting.targetW, x, y) != Pixel(over, c.setting.targetW, x, y);
      }
    }
    EXPECT_EQ(differ, 0u);
    // Every case draws some texels and leaves others.
    EXPECT_GT(drawn, 0u);
    EXPECT_LT(drawn, size_t{c.setting.targetW} * c.setting.targetH);
  }
}

}  // namespace
