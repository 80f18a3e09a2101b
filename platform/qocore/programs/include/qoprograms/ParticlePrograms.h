// The engine's particle programs on the software device: four compute programs that emit and move
// particles between two append buffers, and the rectangle technique that draws them. Their record
// layout and model are written down in docs/qocore.md; the kernels, the tests' CPU references and
// the benchmark's baseline all follow that text.
//
// Bindings (what the particle system binds when it dispatches):
// - emit ("GPUParticleEmitSphere_CS", "GPUParticleEmitCylinder_CS"), 64 threads a group: the
//   particle buffer as append view 0, the 96-byte emit block as constant buffer 0;
// - setup ("GPUParticleSetupUpdateArg_CS"), one thread: the draw arguments as a shader view of
//   32-bit words on register 0, the dispatch arguments as a view of 32-bit words on unordered slot
//   0, the 16-byte setup block as constant buffer 0;
// - update ("GPUParticleUpdate_CS"), 64 threads a group: the draw arguments on register 0, the
//   previous buffer as consume view 0, the current buffer as append view 1, the 80-byte update
//   block as constant buffer 0;
// - "GPUParticleRenderRect": a strip of four vertices (position, texture coordinate) per
//   instance, the particle buffer as a structured shader view on vertex register 0, the camera
//   and world translation in vertex constant buffer 0 (kRect* registers below).
#pragma once

#include <cstdint>

#include "SwProgram.h"
#include "SwProgramContainer.h"
#include "d3dcommon.h"

namespace qoprograms {

// The 80-byte particle record.
struct ParticleRecord {
  float position[3];
  float age;  // seconds since emission
  float velocity[3];
  float lifetime;  // the particle dies once its age reaches this
  float colour[3];
  float glare;
  float size;
  float resistance;
  uint32_t seed;    // the emission's seed and thread: who the particle is
  uint32_t thread;
  float origin[3];  // where its emitter stood: base position plus emission position
  uint32_t reserved;
};
static_assert(sizeof(ParticleRecord) == 80);

// The constant blocks, byte for byte as the particle system fills them.
struct EmitBlock {
  float velocity[3];
  uint32_t count;
  float lifetime;
  float radius;
  float directionRange;
  uint32_t seed;
  float area[4];
  float colour[3];
  float glare;
  float position[3];
  float size;
  float basePosition[3];
  float resistance;
};
static_assert(sizeof(EmitBlock) == 96);

struct SetupBlock {
  uint32_t countOffset;  // byte offset of the particle count in the draw arguments
  uint32_t zero[3];
};
static_assert(sizeof(SetupBlock) == 16);

struct UpdateBlock {
  float gravity[3];
  float elapsed;
  uint32_t capacity;  // survivors appended at most: the buffer's size minus this step's emission
  float flowVelocity;
  float flowAttenuationStart;
  float flowAttenuationEnd;
  float curlScale[3];
  uint32_t curlOctavesWavelength;  // octaves << 16 | wavelength
  float curlOffset[3];
  float curlPersistence;
  uint32_t countOffset;
  uint32_t zero[3];
};
static_assert(sizeof(UpdateBlock) == 80);

inline constexpr uint32_t kParticleGroupSize = 64;

// Vertex registers of "GPUParticleRenderRect": c0 to c3 the view matrix rows, c4 to c7 the
// projection rows (row vectors: clip = (x, y, z, 1) V P), c8 the world translation.
inline constexpr uint32_t kRectViewRegister = 0;
inline constexpr uint32_t kRectProjectionRegister = 4;
inline constexpr uint32_t kRectTranslationRegister = 8;

// The counter-based hash of the emission: a uniform number in [0, 1) for (seed, thread, k), the
// same on every device and thread count.
uint32_t ParticleHash(uint32_t seed, uint32_t thread, uint32_t k);
float ParticleUniform(uint32_t seed, uint32_t thread, uint32_t k);

inline constexpr swprog::InputDecl kRectInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 3},
                                                    {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
inline constexpr swprog::ResourceDecl kRectResources[] = {
    {"ptcl_Buffer", D3D_SIT_STRUCTURED, 0, 1, D3D_SRV_DIMENSION_BUFFER}};

inline constexpr swprog::ProgramDecl kRectVertex{
    "qocore.vs.particle_rect", swprog::Stage::kVertex, kRectInputs, {}, kRectResources, 2, 0};
inline constexpr swprog::ProgramDecl kRectPixel{"qocore.ps.particle_rect", swprog::Stage::kPixel, {}, {}, {}, 2, 1};

// The compute programs: kernel name and threads a group (in x).
struct ComputeProgramDecl {
  const char* kernel;
  uint32_t threads;
};
inline constexpr ComputeProgramDecl kEmitSphere{"qocore.cs.particle_emit_sphere", kParticleGroupSize};
inline constexpr ComputeProgramDecl kEmitCylinder{"qocore.cs.particle_emit_cylinder", kParticleGroupSize};
inline constexpr ComputeProgramDecl kSetupUpdateArg{"qocore.cs.particle_setup_update_arg", 1};
inline constexpr ComputeProgramDecl kUpdate{"qocore.cs.particle_update", kParticleGroupSize};

inline swprog::ProgramInfo DescribeComputeProgram(const ComputeProgramDecl& decl) {
  swprog::ProgramInfo info;
  info.stage = swprog::Stage::kCompute;
  info.kernel = decl.kernel;
  info.groupSize[0] = decl.threads;
  return info;
}
inline swprog::ProgramInfo EmitSphereProgram() { return DescribeComputeProgram(kEmitSphere); }
inline swprog::ProgramInfo EmitCylinderProgram() { return DescribeComputeProgram(kEmitCylinder); }
inline swprog::ProgramInfo SetupUpdateArgProgram() { return DescribeComputeProgram(kSetupUpdateArg); }
inline swprog::ProgramInfo UpdateProgram() { return DescribeComputeProgram(kUpdate); }

using RegisterVertexFn = bool (*)(const char* name, swprog::VertexKernel kernel);
using RegisterPixelFn = bool (*)(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span);
using RegisterComputeFn = bool (*)(const char* name, swprog::ComputeKernel kernel);

// Registers the particle kernels (d3d11sw::RegisterVertexKernel, RegisterPixelKernel and
// RegisterComputeKernel); false when the registry refused one.
bool RegisterParticlePrograms(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel,
                              RegisterComputeFn registerCompute);

}  // namespace qoprograms
