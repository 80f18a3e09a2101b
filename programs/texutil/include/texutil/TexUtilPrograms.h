// The texture-utility program library: what the built-in effect pack "TexUtil_D3D11" holds and the
// kernels behind it.
//
// One family descriptor per kernel family says which techniques the family has (its name rule and
// existence rule), the declaration of its pixel kernel, and the vertex program and variant (taps,
// HDR pair, option bits) of each technique. That one table feeds the pack generator
// (pack/TexUtilPack.cpp), reflection (through the blobs written from the declarations) and the
// kernel registration (Kernels(), which a host or a test hands to the device's registry).
//
// Program names: "vs_2D", "vs_2D_Tex2D1" .. "vs_2D_Tex2D5", "vs_PointR16G16",
// "vs_HeatShimmerParticle", and "ps_" + the technique name without "tech_". Kernel names:
// "texutil.vs.<program>" and "texutil.ps.<family>". docs/texutil-programs.md describes the rules.
//
// Like every program library this depends on the program ABI headers only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "SwProgram.h"
#include "SwProgramContainer.h"

namespace texutil {

inline constexpr const char* kEffectName = "TexUtil_D3D11";

// The vertex programs, one per vertex layout the texture utility draws with.
enum class VertexProgram : uint8_t {
  k2D,        // POSITION xy
  k2DTex2D1,  // POSITION xy, TEXCOORD0 .. TEXCOORDn-1 xy
  k2DTex2D2,
  k2DTex2D3,
  k2DTex2D4,
  k2DTex2D5,
  kPointR16G16,         // POSITION as two signed 16-bit integers (the scatter points)
  kHeatShimmerParticle  // POSITION xyz, TEXCOORD0 xyzw, TEXCOORD1 xyzw
};
inline constexpr uint32_t kVertexProgramCount = 8;

struct VertexProgramDesc {
  VertexProgram id;
  const char* name;  // program name in the pack
  const swprog::ProgramDecl& decl;
};
std::span<const VertexProgramDesc> VertexPrograms();
const VertexProgramDesc& VertexProgramOf(VertexProgram id);

// The vertex program that draws with n texture-coordinate sets (0..5).
constexpr VertexProgram Tex2D(uint32_t sets) { return static_cast<VertexProgram>(sets); }

// One technique of the pack.
struct Technique {
  std::string name;
  swprog::Variant variant;
  VertexProgram vertex = VertexProgram::k2DTex2D1;
};

struct Family {
  const char* name;  // the family's key; its pixel kernel is "texutil.ps.<name>"
  const swprog::ProgramDecl& pixel;
  // False for families that no pass draws: their techniques are in the pack so that lookups find
  // them, and they need no kernel.
  bool drawn;
  // Appends the family's techniques (its name rule applied to its existence rule).
  void (*techniques)(std::vector<Technique>* out);
};
std::span<const Family> Families();

// The techniques of one family, or of the whole pack (family order, then each family's order).
std::vector<Technique> TechniquesOf(const Family& family);

// "ps_" + the technique name without its "tech_".
std::string PixelProgramName(const std::string& technique);

// A kernel of the library: a vertex kernel or a pixel kernel with its optional span kernel, and a
// vertex kernel's optional batch form (which the kernel offers the device itself; a caller that
// registers its own kernel around this one offers its own batch form around this).
struct Kernel {
  const char* name;
  swprog::VertexKernel vertex;
  swprog::PixelKernel pixel;
  swprog::PixelSpanKernel span;
  swprog::VertexBatchKernel vertexBatch = nullptr;
  // Its culling batch form, when it has one (offered with the batch form).
  swprog::VertexCullBatchKernel vertexCullBatch = nullptr;
};
std::span<const Kernel> Kernels();

// Registers every kernel with the registry entries the caller hands in (d3d11sw::RegisterVertexKernel
// and d3d11sw::RegisterPixelKernel); false when the registry refused one.
using RegisterVertexFn = bool (*)(const char* name, swprog::VertexKernel kernel);
using RegisterPixelFn = bool (*)(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span);
bool RegisterKernels(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel);

}  // namespace texutil
