// Kernels of the depth-of-field scatter sprites. docs/dof-scatter-programs.md gives what every
// constant means; in short, the vertex kernel turns each texel of a scatter level into a square
// sprite in the back or front viewport (by the sign of its blur factor) whose half-size is the
// texel's circle of confusion, and the pixel kernel shapes it with the bokeh picture or lookup
// texture, scaled so that the sprite's light is the texel's.
#include <algorithm>
#include <cmath>
#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "KernelLists.h"
#include "LaneTexels.h"

#include "SwProgramContainer.h"

namespace texutil {

namespace {

using swprog::Constant;
using swprog::QuadCoords;
using swprog::QuadFloat4;

// The constants the point program reads; its declaration in VertexPrograms.cpp lists the same
// (a test holds the two together).
constexpr Constant kPointReads[] = {Constant::afParam_TexCoordScaler8, Constant::afUV_TexCoordOffsetV16,
                                    Constant::am44_TransformMatrix, Constant::fParam_DepthOfFieldFactorScaleOffset};
constexpr swprog::ProgramDecl kPointDecl{"texutil.vs.PointR16G16", swprog::Stage::kVertex, {}, kPointReads, {}, 2, 0};

constexpr Constant kSpriteReads[] = {Constant::afRGBA_Modulate, Constant::afUV_TexCoordOffsetV16};
constexpr swprog::ProgramDecl kSpriteDecl{"texutil.ps.ScatterCoc", swprog::Stage::kPixel, {}, kSpriteReads, {}, 2, 1};

// A vertex that no pixel centre reaches: the sprite of a texel the level does not draw.
void Cull(swprog::VertexOutput& out) {
  out.position[0] = out.position[1] = 2.0f;
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&v)[4] : out.varyings) v[0] = v[1] = v[2] = v[3] = 0.0f;
}

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Variant options: ScatterCoc forms kind * 8 + bits, Lerp forms 32 + kind * 4 + bits.
struct SpriteForm {
  bool lens;     // optical image and lookup texture instead of the user picture
  bool optics;   // the eclipse texture is bound (texture 2)
  bool eclipse;  // the eclipse darkens the sprite's centre
  bool lerp;     // the lookup blends its level (R) with the next one (G)
};
SpriteForm FormOf(uint32_t options) {
  if (options >= 32) {
    const uint32_t bits = (options - 32) % 4;
    return {true, (bits & 2) != 0, (bits & 1) != 0, true};
  }
  const uint32_t bits = options % 8;
  return {(bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0, false};
}

// The light of a lens-shaped sprite: the mean over its square of the red channel of what
// ScatterSpriteQuad draws before normalising (lookup outline times optical intensity, 0 outside
// the disc). The constants carry only the lookup's coverage and the optical image's disc energy,
// and their product misses the light of the lookup's soft inside and of the radial profile under
// the blades by a quarter, so the kernel measures the shape it draws instead: the lookup at its
// 64 x 64 level (each texel the exact mean of four of the full level), the optical image along
// the column at full resolution.
float MeasureLensShape(const swprog::Resources& resources, float column, float blend, bool lerp) {
  constexpr int kSide = 64;
  constexpr float kStep = 2.0f / kSide;
  const float level[swprog::kLanes] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float top[swprog::kLanes] = {};
  double sum = 0.0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; x += swprog::kLanes) {
      QuadCoords square{}, radial{};
      float r[swprog::kLanes];
      for (int l = 0; l < swprog::kLanes; ++l) {
        const float cx = -1.0f + (static_cast<float>(x + l) + 0.5f) * kStep;
        const float cy = -1.0f + (static_cast<float>(y) + 0.5f) * kStep;
        square.u[l] = 0.5f + 0.5f * cx;
        square.v[l] = 0.5f + 0.5f * cy;
        r[l] = std::sqrt(cx * cx + cy * cy);
        radial.u[l] = column;
        radial.v[l] = 1.0f - std::min(r[l], 1.0f);
      }
      QuadFloat4 lookup{}, image{};
      resources.SampleLevel(1, 1, square, level, lookup);
      resources.SampleLevel(0, 0, radial, top, image);
      for (int l = 0; l < swprog::kLanes; ++l) {
        if (r[l] > 1.0f) continue;
        const float a = lookup.x[l];
        const float b = lerp ? lookup.y[l] : a;
        sum += static_cast<double>((a + (b - a) * blend) * image.x[l] * image.x[l]);
      }
    }
  }
  return static_cast<float>(sum / (kSide * kSide));
}

// 1 over the sprite shape's light; with a shape that holds no light, the constants' estimate (1
// over coverage times optical energy). Measured from what the draw binds, never kept across draws:
// the value depends on the whole lookup, the optical image and their samplers, which no small key
// holds, and a kept value would make a draw's bytes depend on what its thread drew before.
float LensNormalisation(const swprog::Resources& resources, float column, float blend, bool lerp, const float* V7) {
  const float light = MeasureLensShape(resources, column, blend, lerp);
  return light > 0.0f && std::isfinite(light) ? 1.0f / light : V7[0] * (0.87890625f * 0.87890625f / 0.7853982f);
}

// The normalisation depends only on the draw's constants and bound shape, so the device works it
// out once per draw (or per thread's share of it) instead of once per quad.
void PrepareLensNormalisation(const swprog::Env& env, void* block) {
  const swprog::ConstantView<kSpriteDecl> constants(env.resources);
  const float* V5 = constants.Get<Constant::afUV_TexCoordOffsetV16>(5);
  const float* V7 = constants.Get<Constant::afUV_TexCoordOffsetV16>(7);
  const float blend = constants.Get<Constant::afRGBA_Modulate>(0)[0];
  const SpriteForm form = FormOf(env.variant.options);
  *static_cast<float*>(block) = LensNormalisation(env.resources, V5[3], blend, form.lerp, V7);
}

// std::sqrt of four lanes in one instruction where there is one (both are correctly rounded, so
// the bits are the same): a lane at a time, the library's check for negative inputs and the lanes'
// round trip through memory cost more than the rest of the sprite's arithmetic.
swprog::Lane4 SquareRoot4(swprog::Lane4 v) {
#if defined(__SSE__)
  __m128 wide;
  __builtin_memcpy(&wide, &v, sizeof(wide));
  wide = _mm_sqrt_ps(wide);
  __builtin_memcpy(&v, &wide, sizeof(v));
  return v;
#else
  float lanes[swprog::kLanes];
  swprog::StoreLane4(lanes, v);
  for (float& lane : lanes) lane = std::sqrt(lane);
  return swprog::LoadLane4(lanes);
#endif
}

// What a sprite's quad needs before its samples: the texture coordinates of both reads, the
// radius from the sprite's centre, and the lanes beyond the disc's rim.
struct SpriteQuad {
  QuadCoords square{}, radial{};
  swprog::Lane4 r;
  uint32_t outside;
};

SpriteQuad SpriteQuadOf(const swprog::PixelInput& in, float column) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  using swprog::StoreLane4;
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const QuadFloat4& corner = in.varyings[0];
  SpriteQuad q;
  const Lane4 cx = LoadLane4(corner.x), cy = LoadLane4(corner.y);
  StoreLane4(q.square.u, 0.5f + 0.5f * cx);
  StoreLane4(q.square.v, 0.5f + 0.5f * cy);
  q.r = SquareRoot4(cx * cx + cy * cy);
  // The optical images run over the disc radius, rim first, along v; their column along u
  // (std::min(r, 1) as the compare below spells it, NaN passing through).
  StoreLane4(q.radial.u, Lane4{column, column, column, column});
  StoreLane4(q.radial.v, 1.0f - (one < q.r ? one : q.r));
  const auto beyond = q.r > one;
  q.outside = 0;
  for (int l = 0; l < swprog::kLanes; ++l) q.outside |= beyond[l] != 0 ? 1u << l : 0u;
  return q;
}

// What every quad of a draw shares: its constants and form.
struct SpriteDraw {
  explicit SpriteDraw(const swprog::Env& env)
      : constants(env.resources),
        V4(constants.Get<Constant::afUV_TexCoordOffsetV16>(4)),
        V5(constants.Get<Constant::afUV_TexCoordOffsetV16>(5)),
        V6(constants.Get<Constant::afUV_TexCoordOffsetV16>(6)),
        V7(constants.Get<Constant::afUV_TexCoordOffsetV16>(7)),
        blend(constants.Get<Constant::afRGBA_Modulate>(0)[0]),
        form(FormOf(env.variant.options)) {}
  // 1 over the shape's light (see LensNormalisation), from the device's block for the draw where
  // it keeps one.
  float LensNorm(const swprog::Env& env) const {
    const auto* prepared = static_cast<const float*>(env.resources.Prepared(&PrepareLensNormalisation, env));
    return prepared != nullptr ? *prepared
                               : LensNormalisation(env.resources, V5[3], blend, form.lerp, V7);
  }
  swprog::ConstantView<kSpriteDecl> constants;
  const float *V4, *V5, *V6, *V7;
  float blend;
  SpriteForm form;
};

// A lens-shaped quad's shape from its two samples: the lookup's outline (0 beyond the rim) times
// the optical image's intensity.
void LensShape(const SpriteDraw& d, const SpriteQuad& q, const QuadFloat4& image, const QuadFloat4& lookup,
               swprog::Lane4 (&shape)[3]) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lane4 a = LoadLane4(lookup.x);
  const Lane4 b = d.form.lerp ? LoadLane4(lookup.y) : a;
  const Lane4 outline = q.r <= one ? a + (b - a) * d.blend : zero;
  // The bokeh images hold the square root of their intensity.
  const Lane4 ix = LoadLane4(image.x), iy = LoadLane4(image.y), iz = LoadLane4(image.z);
  shape[0] = outline * ix * ix;
  shape[1] = outline * iy * iy;
  shape[2] = outline * iz * iz;
}

void PictureShape(const QuadFloat4& picture, swprog::Lane4 (&shape)[3]) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  const Lane4 px = LoadLane4(picture.x), py = LoadLane4(picture.y), pz = LoadLane4(picture.z);
  shape[0] = px * px;
  shape[1] = py * py;
  shape[2] = pz * pz;
}

// The quad's colours from its shape: the eclipse, the light scaled by the normalisation, and the
// lanes that add nothing discarded.
void FinishSpriteQuad(const SpriteDraw& d, const swprog::PixelInput& in, const SpriteQuad& q, float norm,
                      swprog::Lane4 (&shape)[3], swprog::PixelOutput& out) {
  using swprog::Lane4;
  using swprog::LoadLane4;
  using swprog::StoreLane4;
  const Lane4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Lane4 one = {1.0f, 1.0f, 1.0f, 1.0f};
  const QuadFloat4& light = in.varyings[1];
  if (d.form.optics && d.form.eclipse) {
    // A central obstruction: the disc out to half of E (E = 500 V6.w) stays dark, with a soft edge
    // a tenth of the sprite's radius wide (Saturate as the compares below spell it).
    const float e = 0.5f * Saturate(d.V6[3] * 500.0f);
    const Lane4 k = (q.r - e) * 10.0f + 0.5f;
    const Lane4 clamped = k < zero ? zero : (one < k ? one : k);
    for (Lane4& channel : shape) channel *= clamped;
  }
  const Lane4 w = LoadLane4(light.w) * norm;
  const Lane4 rgba[4] = {LoadLane4(light.x) * norm * shape[0], LoadLane4(light.y) * norm * shape[1],
                         LoadLane4(light.z) * norm * shape[2], w * (shape[0] + shape[1] + shape[2]) * (1.0f / 3.0f)};
  StoreLane4(out.colors[0].x, rgba[0]);
  StoreLane4(out.colors[0].y, rgba[1]);
  StoreLane4(out.colors[0].z, rgba[2]);
  StoreLane4(out.colors[0].w, rgba[3]);
  const auto none = (rgba[0] == zero) & (rgba[1] == zero) & (rgba[2] == zero) & (rgba[3] == zero);
  for (int l = 0; l < swprog::kLanes; ++l) out.discard |= none[l] != 0 ? 1u << l : 0u;
}

// The sprite's pixels, four lanes at a time: every lane goes through the operations (and their
// order) that a lane at a time would, so the bits are the same; only the loops are gone.
// The light of one target pixel (at px, py) above `level` of the frame's
// pixels it holds whose blur factor lies within `tolerance` of `f`, summed per channel and
// divided by the pixels read, times `z`; false when none of them is of the layer.
bool LayerLightAt(const float* V14, const swprog::Env& env, float px, float py, const float (&level)[3], float f,
                  float tolerance, float z, float (&rgb)[3]) {
  // Sizes held to what a texture can be (a NaN or a size past it reads as one texel). A ratio below
  // 1 is a target finer than the frame (a base larger than a tiny frame): each target pixel then
  // reads the one frame pixel it lies in.
  const auto size = [](float v) { return v >= 1.0f && v <= 65536.0f ? v : 1.0f; };
  const auto ratio = [](float v) { return v > 0.0f && v <= 65536.0f ? v : 1.0f; };
  const float rx = ratio(V14[0]), ry = ratio(V14[1]);
  const float fw = size(V14[2]), fh = size(V14[3]);
  // A pixel index along a side of n texels, as an integer within the side (n itself allowed).
  const auto index = [](float v, float n) { return static_cast<int32_t>(std::clamp(v, 0.0f, n)); };
  // A block wider than this is read at every step-th pixel, its mean taken from those: exact up to
  // 32 x 32 pixels (a coarsest level eight times below the frame), near enough beyond.
  constexpr int32_t kMaxBlock = 32;
  const float qx = std::clamp(std::floor(px), 0.0f, 65536.0f);
  const float qy = std::clamp(std::floor(py), 0.0f, 65536.0f);
  const int32_t x0 = index(qx * rx, fw - 1.0f), y0 = index(qy * ry, fh - 1.0f);
  const int32_t x1 = std::clamp(index((qx + 1.0f) * rx, fw), x0 + 1, index(fw, fw));
  const int32_t y1 = std::clamp(index((qy + 1.0f) * ry, fh), y0 + 1, index(fh, fh));
  const int32_t sx = (x1 - x0 + kMaxBlock - 1) / kMaxBlock, sy = (y1 - y0 + kMaxBlock - 1) / kMaxBlock;
  int32_t xs[kMaxBlock * kMaxBlock], ys[kMaxBlock * kMaxBlock];
  uint32_t n = 0;
  for (int32_t y = y0; y < y1; y += sy) {
    for (int32_t x = x0; x < x1; x += sx, ++n) {
      xs[n] = x;
      ys[n] = y;
    }
  }
  float texels[kMaxBlock * kMaxBlock][4];
  env.resources.LoadTexels(0, xs, ys, 0, n, texels);
  float sum[3] = {0.0f, 0.0f, 0.0f};
  bool any = false;
  for (uint32_t t = 0; t < n; ++t) {
    if (!(std::fabs(texels[t][3] - f) <= tolerance)) continue;
    for (int c = 0; c < 3; ++c) {
      const float above = texels[t][c] - level[c];
      if (above > 0.0f && std::isfinite(above)) sum[c] += above;
    }
    any = true;
  }
  const float scale = n > 0 ? z / static_cast<float>(n) : 0.0f;
  for (int c = 0; c < 3; ++c) rgb[c] = sum[c] * scale;
  return any;
}

// The light a carried texel's sprite takes from the frame's pixels under a target pixel (texture
// 0, V14.xy of them across, the frame V14.zw): of each pixel in the texel's depth layer (its blur
// factor, as stored, within the vertex's tolerance of the texel's) the light above the texel's
// floor, averaged over the pixels. The rest of the footprint (a sharp ground beside an
// out-of-focus light) keeps all its light, and the floor stays wherever the layer's light was, so
// that a lit plane keeps its level where a point on it left. The carried form (V4.x = 3) writes it
// into a texture of the level's size, one target pixel per texel, with the texel's blur factor;
// the clearing (V4.x = 1) draws it, times minus the sprite's fade, additively over the picture the
// gather starts from, so that the two levels sharing a texel's light each take their share. A
// pixel with nothing of the layer is discarded.
void LayerLightQuad(const SpriteDraw& d, const swprog::Env& env, const swprog::PixelInput& in,
                    swprog::PixelOutput& out) {
  const float* V14 = d.constants.Get<Constant::afUV_TexCoordOffsetV16>(14);
  const QuadFloat4& floor = in.varyings[1];   // w: the texel's blur factor as stored
  const QuadFloat4& corner = in.varyings[0];  // z: the sign and weight, w: the layer's tolerance
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float level[3] = {floor.x[l], floor.y[l], floor.z[l]};
    float rgb[3];
    const bool any =
        LayerLightAt(V14, env, in.position.x[l], in.position.y[l], level, floor.w[l], corner.w[l], corner.z[l], rgb);
    out.colors[0].x[l] = rgb[0];
    out.colors[0].y[l] = rgb[1];
    out.colors[0].z[l] = rgb[2];
    out.colors[0].w[l] = floor.w[l];
    if (!any) out.discard |= 1u << l;
  }
}

// The point program's other forms drawn over their whole target at once (V4.w set): each pixel
// finds its texel and makes the point program's choice for it itself (WholeTargetQuads).
void WholeTargetQuads(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads);

// The point program's other forms (V4.x set) draw each texel's own footprint: the factor form the
// vertex's colour (the blur factor a reduced scatter source takes), the clearing and the carried
// form what LayerLightQuad gives. The draw's write mask and blend pick the channels.
bool WriteFootprint(const SpriteDraw& d, const swprog::Env& env, const swprog::PixelInput& in,
                    swprog::PixelOutput& out) {
  if (d.V4[0] == 0.0f) return false;
  if (d.V4[0] == 1.0f || d.V4[0] == 3.0f || d.V4[0] == 4.0f) {
    if (d.V4[3] != 0.0f) {
      WholeTargetQuads(env, &in, &out, 1);
    } else {
      LayerLightQuad(d, env, in, out);
    }
    return true;
  }
  if (d.V4[3] != 0.0f) {
    WholeTargetQuads(env, &in, &out, 1);
    return true;
  }
  const QuadFloat4& colour = in.varyings[1];
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = colour.x[l];
    out.colors[0].y[l] = colour.y[l];
    out.colors[0].z[l] = colour.z[l];
    out.colors[0].w[l] = colour.w[l];
  }
  return true;
}

void ScatterSpriteQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const SpriteDraw d(env);
  if (WriteFootprint(d, env, in, out)) return;
  const SpriteQuad q = SpriteQuadOf(in, d.V5[3]);
  // Lanes that add nothing are discarded, so that the blender does not read and write the target
  // for them (adding 0 would leave it as it is anyway); a lens-shaped quad wholly outside the disc
  // samples nothing.
  constexpr uint32_t kAll = (1u << swprog::kLanes) - 1u;
  if (d.form.lens && q.outside == kAll) {
    out.discard = q.outside;
    return;
  }
  swprog::Lane4 shape[3];
  float norm;
  if (d.form.lens) {
    QuadFloat4 image{}, lookup{};
    env.resources.Sample(0, 0, q.radial, image);
    env.resources.Sample(1, 1, q.square, lookup);
    LensShape(d, q, image, lookup, shape);
    norm = d.LensNorm(env);
  } else {
    QuadFloat4 picture{};
    const float top[swprog::kLanes] = {};
    env.resources.SampleLevel(0, 0, q.square, top, picture);
    PictureShape(picture, shape);
    // V7.x is 1 over the picture's mean over its square.
    norm = d.V7[0];
  }
  FinishSpriteQuad(d, in, q, norm, shape, out);
}

// The span form: the constants read once, the quads wholly beyond the rim set aside before any
// sampling, and the others' samples asked for in one call per texture, so that the device settles
// each texture's fetch once for the span; each quad then comes out as the quad kernel gives it.
// The device hands the output merger the span's quads together.
void ScatterSpriteSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                       uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t i = 0; i < quads; ++i) ScatterSpriteQuad(env, in[i], out[i]);
    return;
  }
  constexpr uint32_t kAll = (1u << swprog::kLanes) - 1u;
  const SpriteDraw d(env);
  if (d.V4[0] != 0.0f) {
    if (d.V4[3] != 0.0f) {
      WholeTargetQuads(env, in, out, quads);
      return;
    }
    for (uint32_t i = 0; i < quads; ++i) WriteFootprint(d, env, in[i], out[i]);
    return;
  }
  SpriteQuad q[swprog::kMaxSpanQuads];
  QuadCoords coords[2][swprog::kMaxSpanQuads];
  uint32_t sampled[swprog::kMaxSpanQuads];
  uint32_t n = 0;
  for (uint32_t i = 0; i < quads; ++i) {
    q[i] = SpriteQuadOf(in[i], d.V5[3]);
    if (d.form.lens && q[i].outside == kAll) {
      out[i].discard = q[i].outside;
      continue;
    }
    coords[0][n] = d.form.lens ? q[i].radial : q[i].square;
    coords[1][n] = q[i].square;
    sampled[n++] = i;
  }
  if (n == 0) return;
  QuadFloat4 first[swprog::kMaxSpanQuads], second[swprog::kMaxSpanQuads];
  if (d.form.lens) {
    env.resources.SampleQuads(0, 0, coords[0], n, first);
  } else {
    env.resources.SampleLevelQuads(0, 0, coords[0], n, 0.0f, first);
  }
  if (d.form.lens) env.resources.SampleQuads(1, 1, coords[1], n, second);
  // V7.x is 1 over the picture's mean over its square.
  const float norm = d.form.lens ? d.LensNorm(env) : d.V7[0];
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t i = sampled[k];
    swprog::Lane4 shape[3];
    if (d.form.lens) {
      LensShape(d, q[i], first[k], second[k], shape);
    } else {
      PictureShape(first[k], shape);
    }
    FinishSpriteQuad(d, in[i], q[i], norm, shape, out[i]);
  }
}

// The constants every vertex of a scatter draw reads.
struct PointConstants {
  explicit PointConstants(const swprog::Resources& resources) : view(resources) {}
  const float* V(uint32_t i) const { return view.Get<Constant::afUV_TexCoordOffsetV16>(i); }
  swprog::ConstantView<kPointDecl> view;
  const float* C0 = view.Get<Constant::afParam_TexCoordScaler8>(0);
  const float* C1 = view.Get<Constant::afParam_TexCoordScaler8>(1);  // the finer source's size, doubled
  const float* rotation = view.Get<Constant::am44_TransformMatrix>(0);  // column by column
  const float* factor = view.Get<Constant::fParam_DepthOfFieldFactorScaleOffset>();
};

// The point program's forms, by V4.x: the sprites (0), the clearing of the light they carry from
// the gather's picture (1), the blur factors of a reduced scatter source (2), and the light each
// texel's sprite carries (3), which the sprites then read in place of the level's source, and the
// light kept at its own pixels (4) of a sprite behind the focus that surface in focus hides.
enum class PointForm { kSprites, kClearing, kFactor, kCarried, kKept };
PointForm FormOfPoints(const PointConstants& k) {
  const float v = k.V(4)[0];
  if (v == 0.0f) return PointForm::kSprites;
  if (v == 2.0f) return PointForm::kFactor;
  if (v == 4.0f) return PointForm::kKept;
  return v == 3.0f ? PointForm::kCarried : PointForm::kClearing;
}

// What the four corners of a texel's sprite share. No initialisers: a batch's array of them is
// filled sprite by sprite, and a call for one vertex should not clear a whole array.
struct PointSprite {
  int32_t x, y;
  bool drawn;
  bool byFiner;    // the finer level's mask decided for it
  int32_t mx, my;  // its own mask's texel
  float f, R0;
  float W, H, R, rx, ry, share;
  float hidden;  // the share of its light that surface in focus before it hides (HiddenShare)
  float texel[4];
  // What the vertex hands the pixel program: the light the sprite carries (above the floor), the
  // floor the clearing writes, or the blur factor the factor form writes.
  float paint[4];
};

// Every vertex of a pixel's quad carries (x + 1, y + 1), negated for some.
void TexelOf(const swprog::VertexInput& in, int32_t* x, int32_t* y) {
  *x = static_cast<int32_t>(std::fabs(in.attributes[0][0])) - 1;
  *y = static_cast<int32_t>(std::fabs(in.attributes[0][1])) - 1;
}

// A texture size handed over doubled in a constant (C0, C1), as whole texels; false unless usable.
bool LevelSize(const float* doubled, float* w, float* h) {
  const float W = 0.5f * doubled[0], H = 0.5f * doubled[1];
  if (!(W >= 1.0f && H >= 1.0f && W < 65536.0f && H < 65536.0f)) return false;
  *w = W;
  *h = H;
  return true;
}

// The texel's own tests: false when it is no sprite whatever the gradient mask holds. Sets
// sprite.drawn false then; else fills f, R0, W and H.
bool PassesTexelTests(const PointConstants& k, PointSprite& sprite) {
  const float* factor = k.factor;
  const float* texel = sprite.texel;
  const float f = texel[3] * factor[2] + factor[3];
  const float R0 = std::fabs(f) * 2.0f * k.V(5)[0];
  const float rMax = k.V(13)[0], halfMin = k.V(13)[3];
  const bool last = k.V(12)[3] != 0.0f;
  const float rgbSum = texel[0] + texel[1] + texel[2];
  sprite.drawn = false;
  if (!(f != 0.0f) || !(R0 >= halfMin) || (!last && !(R0 < rMax)) || !(rgbSum > 0.0f) || !std::isfinite(rgbSum)) {
    return false;
  }
  float W, H;  // the level's size
  if (!LevelSize(k.C0, &W, &H)) return false;
  sprite.f = f;
  sprite.R0 = R0;
  sprite.W = W;
  sprite.H = H;
  return true;
}

// The gradient mask holds, per 2 x 2 footprint, whether the gather keeps it (1: a flat or dim
// area, or one blurred too little or too much for this level) or its texels are sprites (0). A
// texel in the lower half of the level's range (below Rmin) shares its light with the finer level
// before it, whose mask decided for it: that mask's texel is this level's texel (x, y), since each
// footprint there is one texel here. The first level has no finer one and draws no such texel.
// (A mask that was never drawn reads 0: every texel scatters.)
void MaskTexelAt(int32_t x, int32_t y, float W, float H, int32_t* mx, int32_t* my) {
  *mx = static_cast<int32_t>((static_cast<float>(x) + 0.5f) * std::ceil(0.5f * W) / W);
  *my = static_cast<int32_t>((static_cast<float>(y) + 0.5f) * std::ceil(0.5f * H) / H);
}
void MaskTexelOf(const PointSprite& sprite, int32_t* mx, int32_t* my) {
  MaskTexelAt(sprite.x, sprite.y, sprite.W, sprite.H, mx, my);
}

// Whether the texel's share is decided by the finer level's mask (vertex texture 1).
bool DecidedByFinerLevel(const PointConstants& k, const PointSprite& sprite) {
  return !(sprite.R0 >= 2.0f * k.V(13)[3]);
}

// The sprite's size and light once its mask value is known. With V4.x set the draw clears the
// texels the sprites carry from the gather's picture instead: each drawn texel becomes a quad over
// its own footprint (the pixel program writes the floor there).
void FinishSprite(const PointConstants& k, float maskAlpha, PointSprite& sprite) {
  if (!(maskAlpha < 1.0f)) return;
  const float R0 = sprite.R0;
  const float rMax = k.V(13)[0], halfMax = k.V(13)[1], halfMin = k.V(13)[3];
  const bool last = k.V(12)[3] != 0.0f;
  // The smallest sprites fade in over the lower half of the level's range and hand over to the
  // next level over the upper half, so the two levels' shares always add up to 1.
  float weight = halfMin > 0.0f ? Saturate((R0 - halfMin) / halfMin) : 1.0f;
  if (!last && rMax > halfMax) weight *= Saturate((rMax - R0) / (rMax - halfMax));
  // The last level has no larger one to hand over to: its sprites stop growing at its range.
  const float R = last ? std::min(R0, std::max(rMax, 2.0f * halfMin)) : R0;
  const float inverseAspect = k.V(8)[2];
  const bool clearing = k.V(4)[0] != 0.0f;
  sprite.R = R;
  sprite.rx = clearing ? 0.5f : R * 0.5f * inverseAspect * sprite.W;  // half-size in level pixels
  sprite.ry = clearing ? 0.5f : R * 0.5f * sprite.H;
  // The square covers 4 rx ry pixels: its light spread over them, the pixel kernel dividing by
  // the shape's mean.
  sprite.share = weight / std::max(4.0f * sprite.rx * sprite.ry, 1e-6f);
  sprite.drawn = true;
}

// How far a blur factor may lie from a texel's (f) and still be of its depth layer, in the units
// the textures store it in: a quarter of the texel's own blur and V4.y, a pixel of radius at the
// base, so that a surface's gentle depth slope stays one layer while a sharp ground beside an
// out-of-focus light is another.
float LayerTolerance(const PointConstants& k, float f) {
  const float z = std::fabs(k.factor[2]);
  const float tolerance = 0.25f * std::fabs(f) + k.V(4)[1];
  return z > 0.0f && std::isfinite(tolerance) ? tolerance / z : 0.0f;
}

// A scattered footprint's light is split once between the sprites and the gather by its floor:
// the darkest of its four texels in each channel (never below black). The gather keeps the floor
// and the sprite carries the light above it of the frame's pixels in the texel's depth layer (the
// carried form and the clearing work it out from the frame, LayerLightQuad). On a lit plane the
// plane then stays whole in the gather and a bright point's sprite brings the point alone; on
// black the floor is black; a point before a ground at another depth leaves the ground's level
// where it was. The two levels that share a texel's light take their floors from one footprint:
// the finer level's is the four texels this level's texel is the mean of. A texel with nothing
// above its floor is no sprite, and is not cleared.
void FinishFloor(const float (*footprint)[4], PointSprite& sprite) {
  float floor[3];
  float sum = 0.0f;
  for (int c = 0; c < 3; ++c) {
    float v = sprite.texel[c];
    for (int t = 0; t < 4; ++t) {
      if (footprint[t][c] < v) v = footprint[t][c];
    }
    floor[c] = v > 0.0f ? v : 0.0f;  // a NaN takes black
    const float a = sprite.texel[c] - floor[c];
    sum += a > 0.0f ? a : 0.0f;
  }
  if (!(sum > 0.0f)) {
    sprite.drawn = false;
    return;
  }
  for (int c = 0; c < 3; ++c) sprite.paint[c] = floor[c];
  sprite.paint[3] = sprite.texel[3];
}

// The share of a sprite's light behind the focus that nearer surface in focus hides. The composite
// shows the sharp picture over pixels in focus and hides whatever lies behind them there, so a
// sprite spread over such a ground would lose that light, which the clearing already took from
// the sharp picture. Its circle is sampled on an 8 x 8 grid in the level's own source (texture 0),
// whose texels hold their footprint's blur factor: a sample in focus (within a pixel of radius at
// the base, fading out by two) and nearer than the sprite's depth layer hides its part. In front
// of the focus nothing is hidden.
float HiddenShare(const swprog::Env& env, const PointConstants& k, const PointSprite& sprite, uint32_t slot) {
  const float base = k.V(4)[1];
  if (!(sprite.f > 0.0f) || !(base > 0.0f) || !std::isfinite(base)) return 0.0f;
  const float rx = sprite.R * 0.5f * k.V(8)[2] * sprite.W, ry = sprite.R * 0.5f * sprite.H;
  if (!std::isfinite(rx) || !std::isfinite(ry)) return 0.0f;
  constexpr int32_t kGrid = 8;
  int32_t xs[kGrid * kGrid], ys[kGrid * kGrid];
  uint32_t n = 0;
  const float wMax = sprite.W - 1.0f, hMax = sprite.H - 1.0f;
  for (int32_t j = 0; j < kGrid; ++j) {
    for (int32_t i = 0; i < kGrid; ++i) {
      const float cx = (static_cast<float>(i) + 0.5f) * (2.0f / kGrid) - 1.0f;
      const float cy = (static_cast<float>(j) + 0.5f) * (2.0f / kGrid) - 1.0f;
      if (cx * cx + cy * cy > 1.0f) continue;
      const float x = std::floor(static_cast<float>(sprite.x) + 0.5f + cx * rx);
      const float y = std::floor(static_cast<float>(sprite.y) + 0.5f + cy * ry);
      xs[n] = static_cast<int32_t>(std::clamp(x, 0.0f, wMax));
      ys[n] = static_cast<int32_t>(std::clamp(y, 0.0f, hMax));
      ++n;
    }
  }
  float texels[kGrid * kGrid][4];
  env.resources.LoadTexels(slot, xs, ys, 0, n, texels);
  const float nearer = sprite.f - (0.25f * sprite.f + base);
  float hidden = 0.0f;
  for (uint32_t t = 0; t < n; ++t) {
    const float f = texels[t][3] * k.factor[2] + k.factor[3];
    if (!(f < nearer)) continue;  // of the sprite's layer or behind it; a NaN hides nothing
    hidden += Saturate(2.0f - std::fabs(f) / base);
  }
  return n > 0 ? hidden / static_cast<float>(n) : 0.0f;
}

// One corner of a drawn sprite.
void CornerOf(const PointConstants& k, PointForm form, const PointSprite& sprite, uint32_t vertexId,
              swprog::VertexOutput& out) {
  const uint32_t corner = vertexId & 3u;
  const float* rotation = k.rotation;
  const float cx = (corner & 1u) != 0 ? 1.0f : -1.0f, cy = (corner & 2u) != 0 ? 1.0f : -1.0f;
  // The sprite turns with the aperture: its corner is rotated, its texture corner is not.
  // A footprint of the other forms is the texel itself, not turned.
  const bool footprint = form != PointForm::kSprites;
  const float tx = footprint ? cx : cx * rotation[0] + cy * rotation[1];
  const float ty = footprint ? cy : cx * rotation[4] + cy * rotation[5];
  const float u = (static_cast<float>(sprite.x) + 0.5f + tx * sprite.rx) / sprite.W;
  const float v = (static_cast<float>(sprite.y) + 0.5f + ty * sprite.ry) / sprite.H;
  const float* viewport = sprite.f > 0.0f ? k.V(0) : k.V(2);
  out.position[0] = u * viewport[0] + viewport[2];
  out.position[1] = v * viewport[1] + viewport[3];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&w)[4] : out.varyings) w[0] = w[1] = w[2] = w[3] = 0.0f;
  out.varyings[0][0] = cx;
  out.varyings[0][1] = cy;
  out.varyings[0][2] = sprite.R;
  if (footprint) {
    for (int c = 0; c < 4; ++c) out.varyings[1][c] = sprite.paint[c];
    if (form != PointForm::kFactor) {
      // The clearing takes the sprite's faded share away and the carried form writes it whole; the
      // kept form puts the hidden part of it back at the texel's own pixels.
      out.varyings[0][2] = form == PointForm::kClearing
                               ? -sprite.share
                               : (form == PointForm::kKept ? sprite.share * sprite.hidden : 1.0f);
      out.varyings[0][3] = LayerTolerance(k, sprite.f);
    }
    return;
  }
  // The sprites read the light the carried form worked out for their texel (the level's source
  // being bound there in its place).
  out.varyings[1][0] = sprite.texel[0] * sprite.share;
  out.varyings[1][1] = sprite.texel[1] * sprite.share;
  out.varyings[1][2] = sprite.texel[2] * sprite.share;
  out.varyings[1][3] = sprite.share;
}

// The factor form: a reduced scatter source's texel, drawn over its own footprint in the source
// itself, takes the blur factor of the brightest of the finer texels it is the mean of (vertex
// texture 3: the four of the level before, or the block of the frame the first level is reduced
// from), in place of their mean. A lone light beside texels at another depth keeps its own blur in
// every level then, so that its sprite has its circle's size and its level's mask sees it blurred
// as it is. Texels whose factors are all but one (a quarter of a level pixel of radius apart) or
// that hold no light keep the mean, and are not drawn.
void FinishFactor(const PointConstants& k, const float (*children)[4], int32_t count, PointSprite& sprite) {
  sprite.drawn = false;
  float W, H;
  if (!LevelSize(k.C0, &W, &H) || count <= 0) return;
  int brightest = -1;
  float peak = 0.0f, mean = 0.0f;
  for (int t = 0; t < count; ++t) {
    float b = 0.0f;  // comparisons that hold: a NaN channel counts as dark
    for (int c = 0; c < 3; ++c) {
      if (children[t][c] > b) b = children[t][c];
    }
    if (b > peak) {
      peak = b;
      brightest = t;
    }
    mean += children[t][3];
  }
  if (brightest < 0) return;
  mean /= static_cast<float>(count);
  const float alpha = children[brightest][3];
  const float radiusStep = std::fabs((alpha - mean) * k.factor[2]) * k.V(5)[0] * H;
  if (!std::isfinite(alpha) || !(radiusStep >= 0.25f)) return;
  sprite.W = W;
  sprite.H = H;
  sprite.f = 1.0f;
  sprite.R = 0.0f;
  sprite.rx = sprite.ry = 0.5f;
  sprite.share = 0.0f;
  sprite.paint[0] = sprite.paint[1] = sprite.paint[2] = 0.0f;
  sprite.paint[3] = alpha;
  sprite.drawn = true;
}

// How many finer texels across a texel of the factor form reads: the sizes' ratio, 2 between the
// scatter levels, more where the first level is reduced from a larger frame (at most 8).
int32_t FactorBlock(const PointConstants& k) {
  float W, H, fw, fh;
  if (!LevelSize(k.C0, &W, &H) || !LevelSize(k.C1, &fw, &fh)) return 2;
  const float ratio = std::max(fw / W, fh / H);
  return std::clamp(static_cast<int32_t>(ratio + 0.5f), 2, 8);
}

// The block x block texels of the finer source (vertex texture 3) that texel (x, y) is the mean of,
// row by row and held to its size; none when no finer size is given.
int32_t FactorChildren(const PointConstants& k, int32_t x, int32_t y, int32_t block, int32_t* bx, int32_t* by) {
  float fw = 0.0f, fh = 0.0f;
  if (!LevelSize(k.C1, &fw, &fh)) return 0;
  const int32_t w = static_cast<int32_t>(fw), h = static_cast<int32_t>(fh);
  int32_t m = 0;
  for (int32_t j = 0; j < block; ++j) {
    for (int32_t i = 0; i < block; ++i, ++m) {
      bx[m] = std::min(block * x + i, w - 1);
      by[m] = std::min(block * y + j, h - 1);
    }
  }
  return m;
}

// The 2 x 2 block of a texture of w x h texels whose top-left texel is (2 x, 2 y), held to its size.
void BlockOf(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* cx, int32_t* cy) {
  for (int t = 0; t < 4; ++t) {
    cx[t] = std::min(2 * x + (t & 1), w - 1);
    cy[t] = std::min(2 * y + (t >> 1), h - 1);
  }
}

// The four texels of the finer source (vertex texture 3) that texel (x, y) of this level is the
// mean of; false when no finer size is given.
bool ChildrenOf(const PointConstants& k, int32_t x, int32_t y, int32_t* cx, int32_t* cy) {
  float fw, fh;
  if (!LevelSize(k.C1, &fw, &fh)) return false;
  BlockOf(x, y, static_cast<int32_t>(fw), static_cast<int32_t>(fh), cx, cy);
  return true;
}

// The four texels of this level (vertex texture 0) whose footprint the mask texel (mx, my) decides.
void FootprintOf(const PointSprite& sprite, int32_t* cx, int32_t* cy) {
  BlockOf(sprite.mx, sprite.my, static_cast<int32_t>(sprite.W), static_cast<int32_t>(sprite.H), cx, cy);
}

// The textures a carried texel is chosen from, by slot: the level's source, the finer level's
// mask, the level's own mask and the finer level's source. The point program binds them as its
// vertex textures; the whole-target forms read them in the pixel program, past its own.
struct SelectionSlots {
  uint32_t source, finerMask, mask, finerSource;
};
constexpr SelectionSlots kVertexSlots{0, 1, 2, 3};
constexpr SelectionSlots kPixelSlots{4, 5, 6, 7};

// Which of n texels (x, y, drawn and byFiner set false; at most kSelected) the clearing, carried and
// kept forms draw: the texel's own tests, then the gradient mask that decides for it (its own
// level's, or the finer level's below the level's lower bound), then the floor of its footprint,
// and for the kept form the share of it that surface in focus hides. Leaves drawn set on those,
// with their size, share, floor and hidden share.
constexpr uint32_t kSelected = 128;
void SelectCarried(const swprog::Env& env, const PointConstants& k, PointForm form, const SelectionSlots& slots,
                   PointSprite* sprites, uint32_t n, bool texelsLoaded = false) {
  int32_t xs[kSelected], ys[kSelected];
  uint32_t of[kSelected];     // the sprites whose own mask is read
  uint32_t finer[kSelected];  // the sprites whose finer level's mask is read
  int32_t fx[kSelected], fy[kSelected];
  float texels[kSelected][4];
  int32_t qx[2][4 * kSelected], qy[2][4 * kSelected];
  uint32_t quadOf[2][kSelected];
  float quads[4 * kSelected][4];
  const bool hasFiner = k.V(4)[2] != 0.0f;
  n = std::min(n, kSelected);
  for (uint32_t s = 0; s < n; ++s) {
    xs[s] = sprites[s].x;
    ys[s] = sprites[s].y;
  }
  if (!texelsLoaded) env.resources.LoadTexels(slots.source, xs, ys, 0, n, texels);
  uint32_t masked = 0, shared = 0;
  for (uint32_t s = 0; s < n; ++s) {
    if (!texelsLoaded) std::copy(texels[s], texels[s] + 4, sprites[s].texel);
    if (!PassesTexelTests(k, sprites[s])) continue;
    // Only a sprite behind the focus has light to keep.
    if (form == PointForm::kKept && !(sprites[s].f > 0.0f)) {
      sprites[s].drawn = false;
      continue;
    }
    if (DecidedByFinerLevel(k, sprites[s])) {
      if (!hasFiner) continue;
      sprites[s].byFiner = true;
      fx[shared] = sprites[s].x;
      fy[shared] = sprites[s].y;
      finer[shared++] = s;
      continue;
    }
    MaskTexelOf(sprites[s], &xs[masked], &ys[masked]);
    sprites[s].mx = xs[masked];
    sprites[s].my = ys[masked];
    of[masked++] = s;
  }
  // Neighbouring texels mostly share their mask texel (a footprint is 2 x 2 texels): each is
  // loaded once for a run of them.
  uint32_t loaded = 0;
  uint32_t maskOf[kSelected];
  for (uint32_t m = 0; m < masked; ++m) {
    if (loaded == 0 || xs[m] != xs[loaded - 1] || ys[m] != ys[loaded - 1]) {
      xs[loaded] = xs[m];
      ys[loaded] = ys[m];
      ++loaded;
    }
    maskOf[m] = loaded - 1;
  }
  env.resources.LoadTexels(slots.mask, xs, ys, 0, loaded, texels);
  for (uint32_t m = 0; m < masked; ++m) FinishSprite(k, texels[maskOf[m]][3], sprites[of[m]]);
  if (shared > 0) {
    env.resources.LoadTexels(slots.finerMask, fx, fy, 0, shared, texels);
    for (uint32_t m = 0; m < shared; ++m) FinishSprite(k, texels[m][3], sprites[finer[m]]);
  }
  // The floors of the drawn ones: a footprint of this level's own texels (texture 0) where its
  // own mask decided, the four finer texels it is the mean of (texture 3) where the finer
  // level's did. A finer level not given leaves the floor black.
  uint32_t own = 0, fine = 0;
  for (uint32_t s = 0; s < n; ++s) {
    PointSprite& sprite = sprites[s];
    if (!sprite.drawn) continue;
    if (!sprite.byFiner) {
      FootprintOf(sprite, &qx[0][4 * own], &qy[0][4 * own]);
      quadOf[0][own++] = s;
    } else if (ChildrenOf(k, sprite.x, sprite.y, &qx[1][4 * fine], &qy[1][4 * fine])) {
      quadOf[1][fine++] = s;
    } else {
      static constexpr float kBlack[4][4] = {};
      FinishFloor(kBlack, sprite);
    }
  }
  env.resources.LoadTexels(slots.source, qx[0], qy[0], 0, 4 * own, quads);
  for (uint32_t m = 0; m < own; ++m) FinishFloor(&quads[4 * m], sprites[quadOf[0][m]]);
  if (fine > 0) {
    env.resources.LoadTexels(slots.finerSource, qx[1], qy[1], 0, 4 * fine, quads);
    for (uint32_t m = 0; m < fine; ++m) FinishFloor(&quads[4 * m], sprites[quadOf[1][m]]);
  }
  // The sprite shows its light at its full strength wherever it is seen; the part of it that
  // nearer surface hides stays at the texel's own pixels instead.
  for (uint32_t s = 0; s < n && form == PointForm::kKept; ++s) {
    PointSprite& sprite = sprites[s];
    if (!sprite.drawn) continue;
    sprite.hidden = HiddenShare(env, k, sprite, slots.source);
    if (!(sprite.hidden > 0.0f)) sprite.drawn = false;
  }
}

// Whether a draw of a form other than the sprites covers its whole target with one quad (V4.w set), each
// pixel then making the choice for its own texel: the host draws it so where the target has about
// as many pixels as the level has texels, which spares the device a quad for every texel.
bool WholeTarget(const PointConstants& k, PointForm form) { return k.V(4)[3] != 0.0f && form != PointForm::kSprites; }

// A corner of the whole target (the viewport V0), for a vertex of any texel.
void WholeTargetCorner(const PointConstants& k, uint32_t vertexId, swprog::VertexOutput& out) {
  const uint32_t corner = vertexId & 3u;
  const float u = (corner & 1u) != 0 ? 1.0f : 0.0f, v = (corner & 2u) != 0 ? 1.0f : 0.0f;
  const float* viewport = k.V(0);
  out.position[0] = u * viewport[0] + viewport[2];
  out.position[1] = v * viewport[1] + viewport[3];
  out.position[2] = 0.0f;
  out.position[3] = 1.0f;
  for (float(&w)[4] : out.varyings) w[0] = w[1] = w[2] = w[3] = 0.0f;
}

// The texel of a level of W x H stretched over a target of tw x th whose footprint holds a pixel
// (its centre: all of it at least 0, so truncating is flooring; a NaN takes the first).
void TexelUnder(float x, float y, float W, float H, float tw, float th, int32_t* tx, int32_t* ty) {
  if (tw == W && th == H && x >= 0.0f && y >= 0.0f && x < W && y < H) {
    // A texel a pixel: the pixel's own.
    *tx = static_cast<int32_t>(x);
    *ty = static_cast<int32_t>(y);
    return;
  }
  const float px = std::clamp(std::floor(x) + 0.5f, 0.0f, tw);
  const float py = std::clamp(std::floor(y) + 0.5f, 0.0f, th);
  *tx = static_cast<int32_t>(tw == W ? std::min(px, W - 1.0f) : std::min(px * W / tw, W - 1.0f));
  *ty = static_cast<int32_t>(th == H ? std::min(py, H - 1.0f) : std::min(py * H / th, H - 1.0f));
}

// The factor form over its whole target, the level's source: each covered pixel is a texel, which
// takes the blur factor FinishFactor gives it from its finer texels (pixel texture 7), or is
// discarded where it keeps its own.
void WholeTargetFactor(const swprog::Env& env, const PointConstants& k, const swprog::PixelInput* in,
                       swprog::PixelOutput* out, uint32_t quads, float W, float H, float tw, float th) {
  const int32_t block = FactorBlock(k);
  // Between the scatter levels a texel is the mean of four: the span's are loaded together.
  constexpr uint32_t kSpan = swprog::kMaxSpanQuads * swprog::kLanes;
  int32_t qx[4 * kSpan], qy[4 * kSpan];
  int32_t count[kSpan] = {};
  uint32_t first[kSpan] = {};
  float quadTexels[4 * kSpan][4];
  const bool batched = block == 2 && quads <= swprog::kMaxSpanQuads;
  if (batched) {
    uint32_t loaded = 0;
    for (uint32_t i = 0; i < quads; ++i) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        if ((in[i].coverage & (1u << l)) == 0) continue;
        const uint32_t lane = i * swprog::kLanes + static_cast<uint32_t>(l);
        int32_t x, y;
        TexelUnder(in[i].position.x[l], in[i].position.y[l], W, H, tw, th, &x, &y);
        first[lane] = loaded;
        count[lane] = FactorChildren(k, x, y, block, &qx[loaded], &qy[loaded]);
        loaded += static_cast<uint32_t>(count[lane]);
      }
    }
    env.resources.LoadTexels(kPixelSlots.finerSource, qx, qy, 0, loaded, quadTexels);
  }
  for (uint32_t i = 0; i < quads; ++i) {
    for (int l = 0; l < swprog::kLanes; ++l) {
      const uint32_t lane = i * swprog::kLanes + static_cast<uint32_t>(l);
      PointSprite sprite;
      sprite.drawn = false;
      if (batched) {
        if (count[lane] > 0) FinishFactor(k, &quadTexels[first[lane]], count[lane], sprite);
      } else if ((in[i].coverage & (1u << l)) != 0) {
        int32_t bx[64], by[64];
        float children[64][4];
        TexelUnder(in[i].position.x[l], in[i].position.y[l], W, H, tw, th, &sprite.x, &sprite.y);
        const int32_t m = FactorChildren(k, sprite.x, sprite.y, block, bx, by);
        env.resources.LoadTexels(kPixelSlots.finerSource, bx, by, 0, static_cast<uint32_t>(m), children);
        if (m > 0) FinishFactor(k, children, m, sprite);
      }
      if (!sprite.drawn) {
        out[i].discard |= 1u << l;
        continue;
      }
      out[i].colors[0].x[l] = sprite.paint[0];
      out[i].colors[0].y[l] = sprite.paint[1];
      out[i].colors[0].z[l] = sprite.paint[2];
      out[i].colors[0].w[l] = sprite.paint[3];
    }
  }
}

// Each covered pixel of the span finds the texel of the level whose footprint holds it (the level
// W x H stretched over the target, whose size V12.xy gives as half a pixel), makes the choice of
// SelectCarried for it from the pixel textures 4 to 7, and writes what LayerLightQuad writes for a
// drawn texel's footprint; the others are discarded. Lanes on one texel share its choice.
void WholeTargetQuads(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                      uint32_t quads) {
  const PointConstants k(env.resources);
  const PointForm form = FormOfPoints(k);
  constexpr uint32_t kAll = (1u << swprog::kLanes) - 1u;
  float W, H;
  const float* V12 = k.V(12);
  const float tw = V12[0] > 0.0f ? std::round(0.5f / V12[0]) : 0.0f;
  const float th = V12[1] > 0.0f ? std::round(0.5f / V12[1]) : 0.0f;
  if (!LevelSize(k.C0, &W, &H) || !(tw >= 1.0f && th >= 1.0f && tw <= 65536.0f && th <= 65536.0f)) {
    for (uint32_t i = 0; i < quads; ++i) out[i].discard = kAll;
    return;
  }
  const float* V14 = k.V(14);
  if (form == PointForm::kFactor) {
    WholeTargetFactor(env, k, in, out, quads, W, H, tw, th);
    return;
  }
  const bool hasFiner = k.V(4)[2] != 0.0f;
  constexpr uint32_t kNone = ~0u;
  PointSprite sprites[kSelected];
  while (quads > 0) {
    const uint32_t batch = std::min(quads, kSelected / swprog::kLanes);
    uint32_t spriteOf[kSelected];
    // The covered lanes' texels, loaded together: most of them fail their own tests and are done.
    int32_t xs[kSelected], ys[kSelected];
    uint32_t laneOf[kSelected];
    uint32_t m = 0;
    for (uint32_t i = 0; i < batch; ++i) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        const uint32_t lane = i * swprog::kLanes + static_cast<uint32_t>(l);
        spriteOf[lane] = kNone;
        if ((in[i].coverage & (1u << l)) == 0) continue;
        TexelUnder(in[i].position.x[l], in[i].position.y[l], W, H, tw, th, &xs[m], &ys[m]);
        laneOf[m++] = lane;
      }
    }
    float texels[kSelected][4];
    if (!hasFiner) {
      // Without a finer level only the texel's own mask decides, and it gives most footprints to
      // the gather: a pixel whose footprint it gives is done before its texel is read, the four
      // pixels of a footprint with one load.
      int32_t mx[kSelected], my[kSelected];
      uint32_t maskOf[kSelected];
      uint32_t loaded = 0;
      for (uint32_t t = 0; t < m; ++t) {
        int32_t x, y;
        MaskTexelAt(xs[t], ys[t], W, H, &x, &y);
        if (loaded == 0 || x != mx[loaded - 1] || y != my[loaded - 1]) {
          mx[loaded] = x;
          my[loaded] = y;
          ++loaded;
        }
        maskOf[t] = loaded - 1;
      }
      env.resources.LoadTexels(kPixelSlots.mask, mx, my, 0, loaded, texels);
      uint32_t kept = 0;
      for (uint32_t t = 0; t < m; ++t) {
        if (!(texels[maskOf[t]][3] < 1.0f)) continue;
        xs[kept] = xs[t];
        ys[kept] = ys[t];
        laneOf[kept++] = laneOf[t];
      }
      m = kept;
    }
    env.resources.LoadTexels(kPixelSlots.source, xs, ys, 0, m, texels);
    uint32_t n = 0;
    for (uint32_t t = 0; t < m; ++t) {
      PointSprite probe;
      std::copy(texels[t], texels[t] + 4, probe.texel);
      if (!PassesTexelTests(k, probe)) continue;
      if (form == PointForm::kKept && !(probe.f > 0.0f)) continue;
      // A texel larger than a pixel is chosen once for neighbouring lanes on it; elsewhere it is
      // chosen again, to the same end.
      if (n > 0 && sprites[n - 1].x == xs[t] && sprites[n - 1].y == ys[t]) {
        spriteOf[laneOf[t]] = n - 1;
        continue;
      }
      PointSprite& sprite = sprites[n];
      sprite.drawn = false;
      sprite.byFiner = false;
      sprite.x = xs[t];
      sprite.y = ys[t];
      std::copy(texels[t], texels[t] + 4, sprite.texel);
      spriteOf[laneOf[t]] = n++;
    }
    SelectCarried(env, k, form, kPixelSlots, sprites, n, true);
    for (uint32_t i = 0; i < batch; ++i) {
      for (int l = 0; l < swprog::kLanes; ++l) {
        const uint32_t of = spriteOf[i * swprog::kLanes + l];
        if (of == kNone || !sprites[of].drawn) {
          out[i].discard |= 1u << l;
          continue;
        }
        const PointSprite& sprite = sprites[of];
        // The weights the point forms hand their pixels (CornerOf).
        const float z = form == PointForm::kClearing ? -sprite.share
                                                     : (form == PointForm::kKept ? sprite.share * sprite.hidden : 1.0f);
        const float level[3] = {sprite.paint[0], sprite.paint[1], sprite.paint[2]};
        float rgb[3];
        const bool any = LayerLightAt(V14, env, in[i].position.x[l], in[i].position.y[l], level, sprite.paint[3],
                                      LayerTolerance(k, sprite.f), z, rgb);
        out[i].colors[0].x[l] = rgb[0];
        out[i].colors[0].y[l] = rgb[1];
        out[i].colors[0].z[l] = rgb[2];
        out[i].colors[0].w[l] = sprite.paint[3];
        if (!any) out[i].discard |= 1u << l;
      }
    }
    in += batch;
    out += batch;
    quads -= batch;
  }
}

// The point program over many vertices. Consecutive vertices of one texel (a sprite's corners)
// share the texel's loads and tests; the texels of a run of sprites are loaded in one call, then
// the masks of those that pass their own tests in another, then the footprints that give the drawn
// ones their floors. Each vertex comes out as the one-vertex call would give it: the same
// operations on the same values. With `culled`, a vertex of a sprite not drawn is only flagged
// there (its output, Cull's, is left unwritten): most of a level's texels are no sprite, and their
// corners then cost the device a byte each instead of a whole output.
void ShadePoints(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out, uint8_t* culled,
                 uint32_t count) {
  const PointConstants k(env.resources);
  const PointForm form = FormOfPoints(k);
  constexpr uint32_t kSprites = 128;
  PointSprite sprites[kSprites];
  int32_t xs[kSprites], ys[kSprites];
  float texels[kSprites][4];
  // Four texels a sprite: the children of the factor form.
  int32_t qx[2][4 * kSprites], qy[2][4 * kSprites];
  uint32_t quadOf[2][kSprites];
  float quads[4 * kSprites][4];
  if (WholeTarget(k, form)) {
    for (uint32_t i = 0; i < count; ++i) {
      if (culled != nullptr) culled[i] = 0;
      WholeTargetCorner(k, in[i].vertexId, out[i]);
    }
    return;
  }
  const int32_t block = form == PointForm::kFactor ? FactorBlock(k) : 2;
  uint32_t first = 0;
  while (first < count) {
    // The run's sprites: vertices first .. end - 1, a new sprite wherever the texel changes.
    uint32_t n = 0, end = first;
    uint32_t spriteOf[kSprites * 4];
    while (end < count && end - first < kSprites * 4) {
      int32_t x, y;
      TexelOf(in[end], &x, &y);
      if (n == 0 || x != sprites[n - 1].x || y != sprites[n - 1].y) {
        if (n == kSprites) break;
        // Only what every path reads before writing it: most texels fail their first test.
        sprites[n].drawn = false;
        sprites[n].byFiner = false;
        sprites[n].x = x;
        sprites[n].y = y;
        xs[n] = x;
        ys[n] = y;
        ++n;
      }
      spriteOf[end - first] = n - 1;
      ++end;
    }
    if (form == PointForm::kFactor && block == 2) {
      // Every texel reads its four children; the source itself is the target and is not read.
      uint32_t asked = 0;
      for (uint32_t s = 0; s < n; ++s) {
        if (!ChildrenOf(k, sprites[s].x, sprites[s].y, &qx[0][4 * asked], &qy[0][4 * asked])) continue;
        quadOf[0][asked++] = s;
      }
      env.resources.LoadTexels(3, qx[0], qy[0], 0, 4 * asked, quads);
      for (uint32_t m = 0; m < asked; ++m) FinishFactor(k, &quads[4 * m], 4, sprites[quadOf[0][m]]);
    } else if (form == PointForm::kFactor) {
      // A larger block, texel by texel.
      for (uint32_t s = 0; s < n; ++s) {
        int32_t bx[64], by[64];
        float children[64][4];
        const int32_t m = FactorChildren(k, sprites[s].x, sprites[s].y, block, bx, by);
        env.resources.LoadTexels(3, bx, by, 0, static_cast<uint32_t>(m), children);
        FinishFactor(k, children, m, sprites[s]);
      }
    } else if (form == PointForm::kSprites) {
      // Texture 0 holds the light each texel's sprite carries (the carried form's), its masks and
      // floors already applied: a texel with light is a sprite.
      env.resources.LoadTexels(0, xs, ys, 0, n, texels);
      for (uint32_t s = 0; s < n; ++s) {
        std::copy(texels[s], texels[s] + 4, sprites[s].texel);
        if (PassesTexelTests(k, sprites[s])) FinishSprite(k, 0.0f, sprites[s]);
      }
    } else {
      SelectCarried(env, k, form, kVertexSlots, sprites, n);
    }
    if (culled != nullptr) {
      for (uint32_t i = first; i < end; ++i) {
        const PointSprite& sprite = sprites[spriteOf[i - first]];
        culled[i] = sprite.drawn ? 0 : 1;
        if (sprite.drawn) CornerOf(k, form, sprite, in[i].vertexId, out[i]);
      }
    } else {
      for (uint32_t i = first; i < end; ++i) {
        const PointSprite& sprite = sprites[spriteOf[i - first]];
        if (sprite.drawn) {
          CornerOf(k, form, sprite, in[i].vertexId, out[i]);
        } else {
          Cull(out[i]);
        }
      }
    }
    first = end;
  }
}

void ScatterPointVertices(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out,
                          uint32_t count) {
  ShadePoints(env, in, out, nullptr, count);
}

void ScatterPointVerticesCulling(const swprog::Env& env, const swprog::VertexInput* in, swprog::VertexOutput* out,
                                 uint8_t* culled, uint32_t count) {
  ShadePoints(env, in, out, culled, count);
}

void ScatterPointVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  env.resources.OfferVertexBatch(&ScatterPointVertex, &ScatterPointVertices, &ScatterPointVerticesCulling);
  ScatterPointVertices(env, &in, &out, 1);
}

}  // namespace

std::span<const Kernel> DofScatterKernelList() {
  static const Kernel kKernels[] = {
      {"texutil.vs.PointR16G16", &ScatterPointVertex, nullptr, nullptr, &ScatterPointVertices,
       &ScatterPointVerticesCulling},
      {"texutil.ps.ScatterCoc", nullptr, &ScatterSpriteQuad, &ScatterSpriteSpan},
  };
  return kKernels;
}

}  // namespace texutil
