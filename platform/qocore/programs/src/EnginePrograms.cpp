#include "qoprograms/EnginePrograms.h"

#include <cstring>

namespace qoprograms {

namespace {

using swprog::kLanes;

// Register `reg` of a constant buffer; zeros when the buffer is missing or too small.
void Register(const swprog::Resources& resources, uint32_t slot, uint32_t reg, float out[4]) {
  const uint8_t* bytes = resources.Constants(slot);
  if (bytes == nullptr || resources.ConstantBytes(slot) < (reg + 1) * 16) {
    std::memset(out, 0, 16);
    return;
  }
  std::memcpy(out, bytes + reg * 16, 16);
}

void Transform(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const float p[4] = {in.attributes[0][0], in.attributes[0][1], in.attributes[0][2], 1.0f};
  for (uint32_t row = 0; row < 4; ++row) {
    float c[4];
    Register(env.resources, 0, row, c);
    out.position[row] = c[0] * p[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3];
  }
}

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
    default:
      return true;
  }
}

void AlphaTest(const swprog::Env& env, swprog::PixelOutput& out) {
  float test[4];
  Register(env.resources, 1, 0, test);
  if (test[0] == 0.0f) return;
  const auto comparison = static_cast<uint32_t>(test[1]);
  for (int l = 0; l < kLanes; ++l) {
    if (!Passes(comparison, out.colors[0].w[l], test[2])) out.discard |= 1u << l;
  }
}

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

void ConstantPixel(const swprog::Env& env, const swprog::PixelInput&, swprog::PixelOutput& out) {
  float c[4];
  Register(env.resources, 0, 0, c);
  for (int l = 0; l < kLanes; ++l) {
    out.colors[0].x[l] = c[0], out.colors[0].y[l] = c[1], out.colors[0].z[l] = c[2], out.colors[0].w[l] = c[3];
  }
  AlphaTest(env, out);
}

struct VertexEntry {
  const swprog::ProgramDecl& decl;
  swprog::VertexKernel kernel;
};
struct PixelEntry {
  const swprog::ProgramDecl& decl;
  swprog::PixelKernel kernel;
};

const VertexEntry kVertexKernels[] = {
    {kPositionVertex, &PositionVertex},
    {kColourVertex, &ColourVertex},
    {kTexCoordVertex, &TexCoordVertex},
};
const PixelEntry kPixelKernels[] = {
    {kColourPixel, &ColourPixel},
    {kCopyPixel, &CopyPixel},
    {kConstantPixel, &ConstantPixel},
};

}  // namespace

bool RegisterEnginePrograms(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel) {
  if (registerVertex == nullptr || registerPixel == nullptr) return false;
  bool all = true;
  for (const VertexEntry& entry : kVertexKernels) all = registerVertex(entry.decl.kernel, entry.kernel) && all;
  for (const PixelEntry& entry : kPixelKernels) all = registerPixel(entry.decl.kernel, entry.kernel, nullptr) && all;
  return all;
}

}  // namespace qoprograms
