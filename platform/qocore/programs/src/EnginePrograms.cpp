/*
 * Supplies the software device with vertex and pixel kernels for drawing in plain colour, copying
 * a texture with or without depth, and blending two textures with a tint per block of rows. Vertex
 * kernels place the vertex through registers 0 to 3 of constant buffer 0 and hand colours,
 * coordinates and flags on in varyings, whose numbering the pixel kernels rely on. Pixel kernels
 * write their colour first and then run the alpha test, which reads constant buffer 1. Two tables
 * pair the kernels with their declarations, and RegisterEnginePrograms passes both to the device's
 * registry.
 */
#include "qoprograms/EnginePrograms.h"

#include <algorithm>
#include <cstring>

namespace qoprograms {

namespace {

using swprog::kLanes;

// Register `reg` of a constant buffer; zeros when the buffer is missing or too small.
void Register(const swprog::Resources& resources, uint32_t slot, uint32_t reg, float out[4]) {
  const uint8_t* bytes = resources.Constants(slot);
  // The whole register must lie inside the buffer: register 2 occupies bytes 32 to 47, so it needs
  // at least 48 bytes.
  if (bytes == nullptr || resources.ConstantBytes(slot) < (reg + 1) * 16) {
    std::memset(out, 0, 16);
    return;
  }
  std::memcpy(out, bytes + reg * 16, 16);
}

void Transform(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const float p[4] = {in.attributes[0][0], in.attributes[0][1], in.attributes[0][2], 1.0f};
  for (uint32_t row = 0; row < 4; ++row) {
    // Each register is one matrix row, dotted with the column (x, y, z, 1), so the translation
    // sits in the fourth components. The particle programs use row vectors instead, so their
    // matrices are laid out the other way round.
    float c[4];
    Register(env.resources, 0, row, c);
    out.position[row] = c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3];
  }
}

// Writes no varyings, so it suits a pixel kernel that reads none, such as ConstantPixel.
void PositionVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  Transform(env, in, out);
}

void TexCoordVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  Transform(env, in, out);
  std::memcpy(out.varyings[0], in.attributes[1], sizeof(out.varyings[0]));
}

// The engine's packed colour lies in memory as blue, green, red, alpha; the engine reads it as
// four unsigned normalised bytes in memory order, so red and blue trade places here.
void ColourVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  Transform(env, in, out);
  // Bytes 0, 128, 255, 255 in memory arrive as about (0, 0.5, 1, 1) and leave as the orange (1,
  // 0.5, 0, 1).
  const float* bgra = in.attributes[1];
  out.varyings[0][0] = bgra[2];
  out.varyings[0][1] = bgra[1];
  out.varyings[0][2] = bgra[0];
  out.varyings[0][3] = bgra[3];
}

// Comparisons numbered as the engine's: never, less, equal, less-equal, greater, not-equal,
// greater-equal, always.
bool Passes(uint32_t comparison, float value, float reference) {
  switch (comparison) {
    case 1:
      return false;
    case 2:
      return value < reference;
    case 3:
      return value == reference;
    case 4:
      return value <= reference;
    case 5:
      return value > reference;
    case 6:
      return value != reference;
    case 7:
      return value >= reference;
    // Besides 8, the number for always, this takes 0 and anything above 8, so an unknown
    // comparison keeps the pixel.
    default:
      return true;
  }
}

// The alpha test's constants, read once for a quad or a span.
struct AlphaTestState {
  bool on = false;
  uint32_t comparison = 0;
  float reference = 0.0f;
};

AlphaTestState AlphaTestOf(const swprog::Env& env) {
  float test[4];
  Register(env.resources, 1, 0, test);
  // A missing buffer reads as zeros and so switches the test off. The comparison number is
  // converted from float only when the test is on, so whatever stands there otherwise is ignored.
  return {test[0] != 0.0f, static_cast<uint32_t>(test[0] != 0.0f ? test[1] : 0.0f), test[2]};
}

void ApplyAlphaTest(const AlphaTestState& test, swprog::PixelOutput& out) {
  if (!test.on) return;
  for (int l = 0; l < kLanes; ++l) {
    // Bit l drops lane l. Bits are only added here, so a discard set earlier stays, and colour 0
    // must be final before this runs because its alpha is what gets compared.
    if (!Passes(test.comparison, out.colors[0].w[l], test.reference)) out.discard |= 1u << l;
  }
}

void AlphaTest(const swprog::Env& env, swprog::PixelOutput& out) { ApplyAlphaTest(AlphaTestOf(env), out); }

void ColourPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  out.colors[0] = in.varyings[0];
  AlphaTest(env, out);
}

void CopyPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  std::memcpy(coords.u, in.varyings[0].x, sizeof(coords.u));
  std::memcpy(coords.v, in.varyings[0].y, sizeof(coords.v));
  env.resources.Sample(0, 0, coords, out.colors[0]);
  AlphaTest(env, out);
}

void CopyDepthPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadCoords coords{};
  std::memcpy(coords.u, in.varyings[0].x, sizeof(coords.u));
  std::memcpy(coords.v, in.varyings[0].y, sizeof(coords.v));
  env.resources.Sample(0, 0, coords, out.colors[0]);
  swprog::QuadFloat4 depth;
  env.resources.Sample(kCopyDepthStage, kCopyDepthStage, coords, depth);
  // Only the first component of the depth stage's sample is used, one depth per lane. The alpha
  // test still looks at the colour's alpha.
  std::memcpy(out.depth, depth.x, sizeof(out.depth));
  AlphaTest(env, out);
}

void ConstantPixel(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  float c[4];
  // The colour is register 0 of buffer 0 and the alpha test register 0 of buffer 1, so the two do
  // not overlap.
  Register(env.resources, 0, 0, c);
  for (int l = 0; l < kLanes; ++l) {
    out.colors[0].x[l] = c[0], out.colors[0].y[l] = c[1], out.colors[0].z[l] = c[2], out.colors[0].w[l] = c[3];
  }
  AlphaTest(env, out);
}

void ToonCustomVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  Transform(env, in, out);
  // The texture coordinate is attribute 2 here and the colour attribute 1, unlike TexCoordVertex,
  // which takes its coordinate from attribute 1.
  std::memcpy(out.varyings[0], in.attributes[2], sizeof(out.varyings[0]));
  const float* bgra = in.attributes[1];
  out.varyings[1][0] = bgra[2];
  out.varyings[1][1] = bgra[1];
  out.varyings[1][2] = bgra[0];
  out.varyings[1][3] = bgra[3];
  // Eight block flags travel to BlockEnabled in varyings 2 and 3. Register 244 needs a buffer of
  // at least 3920 bytes; in a shorter one its flags read as zero and blocks 4 to 7 stay off.
  Register(env.resources, 0, 243, out.varyings[2]);
  Register(env.resources, 0, 244, out.varyings[3]);
}

// Stage 0 and stage 1 at the texture coordinate, mixed by c110.x.
void ToonBlend(const swprog::Env& env, const swprog::PixelInput& in, swprog::QuadFloat4& out) {
  swprog::QuadCoords coords{};
  std::memcpy(coords.u, in.varyings[0].x, sizeof(coords.u));
  std::memcpy(coords.v, in.varyings[0].y, sizeof(coords.v));
  swprog::QuadFloat4 a{}, b{};
  env.resources.Sample(0, 0, coords, a);
  env.resources.Sample(1, 1, coords, b);
  float c110[4];
  Register(env.resources, 0, 110, c110);
  // The factor is not clamped: 0 gives stage 0, 1 gives stage 1, and values outside that range
  // extrapolate. If the buffer does not reach register 110 the factor is 0, which leaves stage 0
  // alone.
  const float t = c110[0];
  for (int l = 0; l < kLanes; ++l) {
    out.x[l] = a.x[l] + (b.x[l] - a.x[l]) * t;
    out.y[l] = a.y[l] + (b.y[l] - a.y[l]) * t;
    out.z[l] = a.z[l] + (b.z[l] - a.z[l]) * t;
    out.w[l] = a.w[l] + (b.w[l] - a.w[l]) * t;
  }
}

void ToonBlendPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  ToonBlend(env, in, out.colors[0]);
  AlphaTest(env, out);
}

// Whether the block of a lane's row is enabled: flags 0-3 in varying 2, 4-7 in varying 3.
bool BlockEnabled(const swprog::PixelInput& in, int lane) {
  const float v = in.varyings[0].y[lane];
  // Eight equal bands over v: 0.3 gives 2.4, block 2, the z of varying 2; 0.6 gives 4.8, block 4,
  // the x of varying 3. A v of exactly 1 would give 8, so the clamp below puts it in block 7.
  int block = static_cast<int>(v * 8.0f);
  block = block < 0 ? 0 : (block > 7 ? 7 : block);
  const swprog::QuadFloat4& flags = in.varyings[block < 4 ? 2 : 3];
  const float* component[4] = {flags.x, flags.y, flags.z, flags.w};
  // Every vertex of a draw carries the same flags, so interpolation leaves them constant up to
  // rounding, which the 0.5 threshold absorbs.
  return component[block % 4][lane] > 0.5f;
}

// Blends the two stages, then adds or multiplies the vertex colour in lanes whose block is
// enabled; the others keep the plain blend. Alpha is combined as well, so the alpha test on all
// lanes sees the tinted alpha.
template <bool kAdd>
void ToonCustomPixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  swprog::QuadFloat4& c = out.colors[0];
  ToonBlend(env, in, c);
  const swprog::QuadFloat4& colour = in.varyings[1];
  for (int l = 0; l < kLanes; ++l) {
    if (!BlockEnabled(in, l)) continue;
    if (kAdd) {
      // Sums are capped at 1, so 0.7 + 0.5 gives 1. There is no lower bound, and the multiplying
      // form has no cap.
      c.x[l] = std::min(c.x[l] + colour.x[l], 1.0f);
      c.y[l] = std::min(c.y[l] + colour.y[l], 1.0f);
      c.z[l] = std::min(c.z[l] + colour.z[l], 1.0f);
      c.w[l] = std::min(c.w[l] + colour.w[l], 1.0f);
    } else {
      c.x[l] *= colour.x[l];
      c.y[l] *= colour.y[l];
      c.z[l] *= colour.z[l];
      c.w[l] *= colour.w[l];
    }
  }
  AlphaTest(env, out);
}

// A pixel kernel over a span of quads, one quad after another: the device then gathers a
// primitive's quads eight at a time and interpolates them together instead of one quad per call.
template <swprog::PixelKernel kKernel>
void Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  for (uint32_t q = 0; q < quads; ++q) kKernel(env, in[q], out[q]);
}

// The span forms of the colour, copy and colour-and-depth copy programs: the alpha test's
// constants read once for the span and each stage's samples for all its quads in one call
// (Resources::SampleQuads gives each quad what Sample gives it), then every quad as its kernel
// makes it.
void ColourSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  const AlphaTestState test = AlphaTestOf(env);
  for (uint32_t q = 0; q < quads; ++q) {
    out[q].colors[0] = in[q].varyings[0];
    ApplyAlphaTest(test, out[q]);
  }
}

// Gathers the coordinates from varying 0 of each quad and samples one stage for all of them. The
// caller must keep quads within kMaxSpanQuads, the size of the local array, and give texels room
// for as many.
void StageSamples(const swprog::Env& env, uint32_t stage, const swprog::PixelInput* in, uint32_t quads,
                  swprog::QuadFloat4* texels) {
  swprog::QuadCoords coords[swprog::kMaxSpanQuads] = {};
  for (uint32_t q = 0; q < quads; ++q) {
    std::memcpy(coords[q].u, in[q].varyings[0].x, sizeof(coords[q].u));
    std::memcpy(coords[q].v, in[q].varyings[0].y, sizeof(coords[q].v));
  }
  env.resources.SampleQuads(stage, stage, coords, quads, texels);
}

void CopySpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  // The arrays below hold kMaxSpanQuads entries, so a longer span goes through the single-quad
  // kernel, with the same result.
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) CopyPixel(env, in[q], out[q]);
    return;
  }
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads];
  StageSamples(env, 0, in, quads, texels);
  const AlphaTestState test = AlphaTestOf(env);
  for (uint32_t q = 0; q < quads; ++q) {
    out[q].colors[0] = texels[q];
    ApplyAlphaTest(test, out[q]);
  }
}

void CopyDepthSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads) {
  if (quads > swprog::kMaxSpanQuads) {
    for (uint32_t q = 0; q < quads; ++q) CopyDepthPixel(env, in[q], out[q]);
    return;
  }
  swprog::QuadFloat4 texels[swprog::kMaxSpanQuads], depths[swprog::kMaxSpanQuads];
  StageSamples(env, 0, in, quads, texels);
  // Depth uses the same coordinates as the colour, taken from varying 0, but its own stage.
  StageSamples(env, kCopyDepthStage, in, quads, depths);
  const AlphaTestState test = AlphaTestOf(env);
  for (uint32_t q = 0; q < quads; ++q) {
    out[q].colors[0] = texels[q];
    std::memcpy(out[q].depth, depths[q].x, sizeof(out[q].depth));
    ApplyAlphaTest(test, out[q]);
  }
}

// Holds the declaration by reference, so the declaration must outlive the table.
struct VertexEntry {
  const swprog::ProgramDecl& decl;
  swprog::VertexKernel kernel;
};
struct PixelEntry {
  const swprog::ProgramDecl& decl;
  swprog::PixelKernel kernel;
  swprog::PixelSpanKernel span;
};

const VertexEntry kVertexKernels[] = {
    {kPositionVertex, &PositionVertex},
    {kColourVertex, &ColourVertex},
    {kTexCoordVertex, &TexCoordVertex},
    {kToonCustomVertex, &ToonCustomVertex},
};
// The span form must give the same pixels as the kernel beside it, so a change to one of the first
// three kernels has to be repeated in its span; the Span entries follow their kernel by
// themselves.
const PixelEntry kPixelKernels[] = {
    {kColourPixel, &ColourPixel, &ColourSpan},
    {kCopyPixel, &CopyPixel, &CopySpan},
    {kCopyDepthPixel, &CopyDepthPixel, &CopyDepthSpan},
    {kConstantPixel, &ConstantPixel, &Span<&ConstantPixel>},
    {kToonBlendPixel, &ToonBlendPixel, &Span<&ToonBlendPixel>},
    {kToonBlendAddPixel, &ToonCustomPixel<true>, &Span<&ToonCustomPixel<true>>},
    {kToonBlendMulPixel, &ToonCustomPixel<false>, &Span<&ToonCustomPixel<false>>},
};

}  // namespace

bool RegisterEnginePrograms(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel) {
  // With either callback missing nothing is registered at all, so no half-filled registry results
  // from this case.
  if (registerVertex == nullptr || registerPixel == nullptr) return false;
  bool all = true;
  // The call stands before the && so that it still runs after an earlier refusal: one refused
  // kernel makes the result false but does not stop the rest from being registered.
  for (const VertexEntry& entry : kVertexKernels) all = registerVertex(entry.decl.kernel, entry.kernel) && all;
  for (const PixelEntry& entry : kPixelKernels) all = registerPixel(entry.decl.kernel, entry.kernel, entry.span) && all;
  return all;
}

}  // namespace qoprograms
