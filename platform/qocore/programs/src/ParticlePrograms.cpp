#include "qoprograms/ParticlePrograms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qoprograms {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr uint32_t kMaxCurlOctaves = 16;

// A constant block read whole; zeros when the bound buffer is missing or too small, so a kernel
// never reads past what was bound.
template <class Block>
Block ReadBlock(const swprog::Resources& resources) {
  Block block{};
  const uint8_t* bytes = resources.Constants(0);
  if (bytes != nullptr && resources.ConstantBytes(0) >= sizeof(Block)) std::memcpy(&block, bytes, sizeof(Block));
  return block;
}

// The 32-bit word at a byte offset of the buffer view on shader-resource register 0; 0 when the
// view does not reach it.
uint32_t ArgumentWord(const swprog::Resources& resources, uint32_t byteOffset) {
  const uint8_t* element = resources.Record(0, byteOffset / 4);
  if (element == nullptr || byteOffset % 4 != 0) return 0;
  uint32_t value;
  std::memcpy(&value, element, 4);
  return value;
}

// A unit vector from two uniform numbers: cos(polar angle) = 2 u - 1, azimuth 2 pi v.
void UnitDirection(float u, float v, float out[3]) {
  const float cosTheta = 2.0f * u - 1.0f;
  const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
  const float phi = kTwoPi * v;
  out[0] = sinTheta * std::cos(phi);
  out[1] = cosTheta;
  out[2] = sinTheta * std::sin(phi);
}

enum class Shape { kSphere, kCylinder };

// Hash streams of an emitted particle: 0 to 2 its place in the shape, 3 and 4 its direction.
template <Shape shape>
void Emit(const swprog::ComputeEnv& env, const swprog::ComputeThread& thread) {
  const EmitBlock block = ReadBlock<EmitBlock>(env.resources);
  const uint32_t t = thread.dispatchThreadId[0];
  if (t >= block.count) return;
  uint8_t* at = env.views.Record(0, env.views.Append(0));
  if (at == nullptr) return;  // the buffer is full: the particle is lost

  ParticleRecord p{};
  float offset[3];
  if constexpr (shape == Shape::kSphere) {
    // Uniform in the ball: a direction and a radius growing with the cube root.
    float direction[3];
    UnitDirection(ParticleUniform(block.seed, t, 0), ParticleUniform(block.seed, t, 1), direction);
    const float r = block.radius * std::cbrt(ParticleUniform(block.seed, t, 2));
    for (int i = 0; i < 3; ++i) offset[i] = r * direction[i];
  } else {
    // Uniform in the upright cylinder: the disc by the square root, the height area.y centred.
    const float r = block.radius * std::sqrt(ParticleUniform(block.seed, t, 0));
    const float phi = kTwoPi * ParticleUniform(block.seed, t, 1);
    offset[0] = r * std::cos(phi);
    offset[1] = block.area[1] * (ParticleUniform(block.seed, t, 2) - 0.5f);
    offset[2] = r * std::sin(phi);
  }
  float direction[3];
  UnitDirection(ParticleUniform(block.seed, t, 3), ParticleUniform(block.seed, t, 4), direction);
  for (int i = 0; i < 3; ++i) {
    p.origin[i] = block.basePosition[i] + block.position[i];
    p.position[i] = p.origin[i] + offset[i];
    p.velocity[i] = block.velocity[i] + block.directionRange * direction[i];
    p.colour[i] = block.colour[i];
  }
  p.age = 0.0f;
  p.lifetime = block.lifetime;
  p.glare = block.glare;
  p.size = block.size;
  p.resistance = block.resistance;
  p.seed = block.seed;
  p.thread = t;
  std::memcpy(at, &p, sizeof p);
}

void SetupUpdateArg(const swprog::ComputeEnv& env, const swprog::ComputeThread& thread) {
  if (thread.dispatchThreadId[0] != 0) return;
  const SetupBlock block = ReadBlock<SetupBlock>(env.resources);
  const uint32_t count = ArgumentWord(env.resources, block.countOffset);
  const uint32_t groups[3] = {count / kParticleGroupSize + (count % kParticleGroupSize != 0 ? 1u : 0u), 1, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    if (uint8_t* word = env.views.Record(0, i)) std::memcpy(word, &groups[i], 4);
  }
}

// The flow's strength by age: full before the start, none after the end, linear between.
float FlowAttenuation(const UpdateBlock& block, float age) {
  if (age <= block.flowAttenuationStart) return 1.0f;
  if (age >= block.flowAttenuationEnd) return 0.0f;
  return (block.flowAttenuationEnd - age) / (block.flowAttenuationEnd - block.flowAttenuationStart);
}

// The flow field: the curl of (sin k q.y, sin k q.z, sin k q.x) over the octaves, each at twice
// the frequency and `persistence` times the weight of the one before, without the factor k, with
// q = position x curl scale + curl offset and k = 2 pi / wavelength; times the flow velocity and
// the attenuation by age. Divergence-free, so it stirs without gathering particles.
void ParticleFlow(const UpdateBlock& block, const float position[3], float age, float out[3]) {
  // Past 16 octaves the frequency outruns single precision (and at 2^128 becomes infinite, whose
  // cosine would poison every particle), so further octaves add nothing.
  const uint32_t octaves = std::min(block.curlOctavesWavelength >> 16, kMaxCurlOctaves);
  const uint32_t wavelength = block.curlOctavesWavelength & 0xFFFFu;
  out[0] = out[1] = out[2] = 0.0f;
  if (wavelength == 0) return;
  float q[3];
  for (int i = 0; i < 3; ++i) q[i] = position[i] * block.curlScale[i] + block.curlOffset[i];
  float k = kTwoPi / static_cast<float>(wavelength);
  float weight = 1.0f;
  for (uint32_t o = 0; o < octaves; ++o) {
    out[0] -= weight * std::cos(k * q[2]);
    out[1] -= weight * std::cos(k * q[0]);
    out[2] -= weight * std::cos(k * q[1]);
    weight *= block.curlPersistence;
    k *= 2.0f;
  }
  const float strength = block.flowVelocity * FlowAttenuation(block, age);
  for (int i = 0; i < 3; ++i) out[i] *= strength;
}

void Update(const swprog::ComputeEnv& env, const swprog::ComputeThread& thread) {
  const UpdateBlock block = ReadBlock<UpdateBlock>(env.resources);
  const uint32_t live = ArgumentWord(env.resources, block.countOffset);
  // Threads past the live count, or past what the current buffer still takes, do nothing: the
  // oldest records beyond the capacity are dropped with their thread.
  if (thread.dispatchThreadId[0] >= std::min(live, block.capacity)) return;
  const uint8_t* from = env.views.Record(0, env.views.Consume(0));
  if (from == nullptr) return;
  ParticleRecord p;
  std::memcpy(&p, from, sizeof p);

  const float dt = block.elapsed;
  const float age = p.age + dt;
  if (!(age < p.lifetime)) return;  // dies

  float flow[3];
  ParticleFlow(block, p.position, p.age, flow);
  float next[3];
  for (int i = 0; i < 3; ++i) {
    const float acceleration = block.gravity[i] + p.resistance * (flow[i] - p.velocity[i]);
    next[i] = p.velocity[i] + dt * acceleration;
    p.position[i] = p.position[i] + dt * p.velocity[i];
  }
  std::memcpy(p.velocity, next, sizeof next);
  p.age = age;
  if (uint8_t* to = env.views.Record(1, env.views.Append(1))) std::memcpy(to, &p, sizeof p);
}

// ---- the rectangle technique ----

void Register(const swprog::Resources& resources, uint32_t reg, float out[4]) {
  const uint8_t* bytes = resources.Constants(0);
  if (bytes == nullptr || resources.ConstantBytes(0) < (reg + 1) * 16) {
    std::memset(out, 0, 16);
    return;
  }
  std::memcpy(out, bytes + reg * 16, 16);
}

// Row vector times the 4 x 4 matrix in registers reg to reg + 3.
void TimesMatrix(const swprog::Resources& resources, uint32_t reg, const float in[4], float out[4]) {
  float rows[4][4];
  for (uint32_t r = 0; r < 4; ++r) Register(resources, reg + r, rows[r]);
  for (int c = 0; c < 4; ++c) out[c] = in[0] * rows[0][c] + in[1] * rows[1][c] + in[2] * rows[2][c] + in[3] * rows[3][c];
}

// Instance i is particle i: the corner of the quad, scaled by the particle's size, is added in
// view space, so the rectangle always faces the camera. Varying 0 the colour with alpha 1 - age /
// lifetime, varying 1 the texture coordinate.
void RectVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const uint8_t* record = env.resources.Record(0, in.instanceId);
  if (record == nullptr) {
    // No particle: a degenerate vertex outside the clip volume draws nothing.
    std::memset(&out, 0, sizeof out);
    out.position[3] = 1.0f;
    out.position[2] = 2.0f;
    return;
  }
  ParticleRecord p;
  std::memcpy(&p, record, sizeof p);
  float translation[4];
  Register(env.resources, kRectTranslationRegister, translation);
  const float world[4] = {p.position[0] + translation[0], p.position[1] + translation[1], p.position[2] + translation[2],
                          1.0f};
  float view[4];
  TimesMatrix(env.resources, kRectViewRegister, world, view);
  view[0] += in.attributes[0][0] * p.size;
  view[1] += in.attributes[0][1] * p.size;
  TimesMatrix(env.resources, kRectProjectionRegister, view, out.position);
  const float alpha = p.lifetime > 0.0f ? std::clamp(1.0f - p.age / p.lifetime, 0.0f, 1.0f) : 0.0f;
  out.varyings[0][0] = p.colour[0];
  out.varyings[0][1] = p.colour[1];
  out.varyings[0][2] = p.colour[2];
  out.varyings[0][3] = alpha;
  out.varyings[1][0] = in.attributes[1][0];
  out.varyings[1][1] = in.attributes[1][1];
  out.varyings[1][2] = 0.0f;
  out.varyings[1][3] = 0.0f;
}

void RectPixel(const swprog::Env&, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  out.colors[0] = in.varyings[0];
}

}  // namespace

// A murmur-style finaliser over the three words: every input bit reaches every output bit, so
// neighbouring threads and seeds give unrelated numbers.
uint32_t ParticleHash(uint32_t seed, uint32_t thread, uint32_t k) {
  uint32_t h = seed * 0x9E3779B1u ^ (thread + 0x7F4A7C15u) * 0x85EBCA77u ^ (k + 1u) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// The top 24 bits, so that every value is exact in single precision and below 1.
float ParticleUniform(uint32_t seed, uint32_t thread, uint32_t k) {
  return static_cast<float>(ParticleHash(seed, thread, k) >> 8) * (1.0f / 16777216.0f);
}

bool RegisterParticlePrograms(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel,
                              RegisterComputeFn registerCompute) {
  bool ok = registerCompute(kEmitSphere.kernel, &Emit<Shape::kSphere>);
  ok = registerCompute(kEmitCylinder.kernel, &Emit<Shape::kCylinder>) && ok;
  ok = registerCompute(kSetupUpdateArg.kernel, &SetupUpdateArg) && ok;
  ok = registerCompute(kUpdate.kernel, &Update) && ok;
  ok = registerVertex(kRectVertex.kernel, &RectVertex) && ok;
  ok = registerPixel(kRectPixel.kernel, &RectPixel, nullptr) && ok;
  return ok;
}

}  // namespace qoprograms
