// The vertex programs of the texture utility. The rectangle programs take positions already in
// clip units with y pointing down (pixel rows), so fParam_ScreenSpaceScale (1, -1, 0, 0) flips y;
// its z and w offset the position. Texture-coordinate sets pass through unchanged.
#include <cstring>

#include "KernelLists.h"
#include "d3dcommon.h"
#include "texutil/TexUtilPrograms.h"

namespace texutil {
namespace {

using swprog::ComponentType;
using swprog::Constant;
using swprog::InputDecl;
using swprog::ProgramDecl;
using swprog::Stage;

// One table serves the six rectangle programs. RectDecl takes its first 1 + sets entries, so the
// position must stay first and the texture-coordinate sets must follow in rising order.
constexpr InputDecl kRectInputs[] = {{"POSITION", 0, ComponentType::kFloat32, 2}, {"TEXCOORD", 0, ComponentType::kFloat32, 2},
                                     {"TEXCOORD", 1, ComponentType::kFloat32, 2}, {"TEXCOORD", 2, ComponentType::kFloat32, 2},
                                     {"TEXCOORD", 3, ComponentType::kFloat32, 2}, {"TEXCOORD", 4, ComponentType::kFloat32, 2}};
constexpr Constant kRectConstants[] = {Constant::fParam_ScreenSpaceScale};

// The inputs are a prefix of kRectInputs: sets = 2 gives the position and TEXCOORD 0 and 1. The
// table has six entries, so sets may be at most 5. The same number is handed on in the declaration
// and matches the varyings that RectVertex writes.
constexpr ProgramDecl RectDecl(const char* kernel, uint32_t sets) {
  return {kernel, Stage::kVertex, std::span<const InputDecl>(kRectInputs, 1 + sets), kRectConstants, {}, sets, 0};
}

constexpr ProgramDecl kVs2D = RectDecl("texutil.vs.2D", 0);
constexpr ProgramDecl kVs2DTex2D1 = RectDecl("texutil.vs.2D_Tex2D1", 1);
constexpr ProgramDecl kVs2DTex2D2 = RectDecl("texutil.vs.2D_Tex2D2", 2);
constexpr ProgramDecl kVs2DTex2D3 = RectDecl("texutil.vs.2D_Tex2D3", 3);
constexpr ProgramDecl kVs2DTex2D4 = RectDecl("texutil.vs.2D_Tex2D4", 4);
constexpr ProgramDecl kVs2DTex2D5 = RectDecl("texutil.vs.2D_Tex2D5", 5);

// The scatter points: the kernel is in DofScatterKernels.cpp. Vertex textures 0, 1, 2 are the
// level's source, the next level's source and the gradient mask.
constexpr InputDecl kPointInputs[] = {{"POSITION", 0, ComponentType::kSint32, 2}};
constexpr Constant kPointConstants[] = {Constant::afParam_TexCoordScaler8, Constant::afUV_TexCoordOffsetV16,
                                        Constant::am44_TransformMatrix, Constant::fParam_DepthOfFieldFactorScaleOffset};
constexpr swprog::ResourceDecl kPointTextures[] = {
    {"asamp2D_VertexTexture", D3D_SIT_SAMPLER, 0, 4, 0},
    {"asamp2D_VertexTexture", D3D_SIT_TEXTURE, 0, 4, D3D_SRV_DIMENSION_TEXTURE2D}};
// This program has no row in the list that Kernels() starts from; its kernel has to arrive with
// one of the groups appended there.
constexpr ProgramDecl kVsPointR16G16{"texutil.vs.PointR16G16", Stage::kVertex, kPointInputs, kPointConstants,
                                     kPointTextures, 2, 0};

// ParticleVertex reads these by index: 0 is the position, 1 and 2 are the four-component sets. A
// new order here must be carried over there.
constexpr InputDecl kParticleInputs[] = {{"POSITION", 0, ComponentType::kFloat32, 3},
                                         {"TEXCOORD", 0, ComponentType::kFloat32, 4},
                                         {"TEXCOORD", 1, ComponentType::kFloat32, 4}};
// Particles arrive in view space: matrix 0 projects them, matrix 1 projects them onto the source
// rectangle's texture coordinates.
constexpr Constant kParticleConstants[] = {Constant::am44_TransformMatrix};
constexpr ProgramDecl kVsHeatShimmerParticle{
    "texutil.vs.HeatShimmerParticle", Stage::kVertex, kParticleInputs, kParticleConstants, {}, 3, 0};

// The rows must stand in the order of the VertexProgram values, because VertexProgramOf uses the
// id itself as the index.
constexpr VertexProgramDesc kVertexPrograms[] = {
    {VertexProgram::k2D, "vs_2D", kVs2D},
    {VertexProgram::k2DTex2D1, "vs_2D_Tex2D1", kVs2DTex2D1},
    {VertexProgram::k2DTex2D2, "vs_2D_Tex2D2", kVs2DTex2D2},
    {VertexProgram::k2DTex2D3, "vs_2D_Tex2D3", kVs2DTex2D3},
    {VertexProgram::k2DTex2D4, "vs_2D_Tex2D4", kVs2DTex2D4},
    {VertexProgram::k2DTex2D5, "vs_2D_Tex2D5", kVs2DTex2D5},
    {VertexProgram::kPointR16G16, "vs_PointR16G16", kVsPointR16G16},
    {VertexProgram::kHeatShimmerParticle, "vs_HeatShimmerParticle", kVsHeatShimmerParticle},
};
// Compares the number of rows only. Two swapped rows would still compile and make VertexProgramOf
// return the wrong description.
static_assert(std::size(kVertexPrograms) == kVertexProgramCount);

// Sets has to equal the count given to RectDecl for the same Decl, since the loop reads attributes
// 1 to Sets. With the scale (1, -1, 0, 0) the input corner (-1, -1) becomes (-1, 1), the top left
// in Direct3D clip space.
template <const ProgramDecl& Decl, uint32_t Sets>
void RectVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const swprog::ConstantView<Decl> constants(env.resources);
  const float* scale = constants.template Get<Constant::fParam_ScreenSpaceScale>();
  out.position[0] = in.attributes[0][0] * scale[0] + scale[2];
  out.position[1] = in.attributes[0][1] * scale[1] + scale[3];
  out.position[2] = 0.0f;
  // With w = 1 the perspective division leaves x and y as computed above.
  out.position[3] = 1.0f;
  for (uint32_t s = 0; s < Sets; ++s) {
    out.varyings[s][0] = in.attributes[1 + s][0];
    out.varyings[s][1] = in.attributes[1 + s][1];
    // The input sets have two components and a varying has four, so the other two get a defined
    // value.
    out.varyings[s][2] = 0.0f;
    out.varyings[s][3] = 0.0f;
  }
}

// Heat-shimmer particle: set 0 is the homogeneous source position (xy / w the source texture
// coordinates, w the view depth), sets 1 and 2 the particle's own two sets.
void ParticleVertex(const swprog::Env& env, const swprog::VertexInput& in, swprog::VertexOutput& out) {
  const swprog::ConstantView<kVsHeatShimmerParticle> constants(env.resources);
  const float* project = constants.Get<Constant::am44_TransformMatrix>(0);  // column by column
  const float* toSource = constants.Get<Constant::am44_TransformMatrix>(1);
  const float p[4] = {in.attributes[0][0], in.attributes[0][1], in.attributes[0][2], 1.0f};
  for (int i = 0; i < 4; ++i) {
    // Each run of four floats holds the coefficients of one output component, translation last: x
    // uses elements 0 to 3, w uses 12 to 15. The position's own w is 1, so the last element is
    // added unmultiplied.
    out.position[i] = p[0] * project[4 * i] + p[1] * project[4 * i + 1] + p[2] * project[4 * i + 2] + project[4 * i + 3];
    out.varyings[0][i] =
        p[0] * toSource[4 * i] + p[1] * toSource[4 * i + 1] + p[2] * toSource[4 * i + 2] + toSource[4 * i + 3];
    out.varyings[1][i] = in.attributes[1][i];
    out.varyings[2][i] = in.attributes[2][i];
  }
}

}  // namespace

std::span<const VertexProgramDesc> VertexPrograms() { return kVertexPrograms; }

// The id is not range-checked; it must be below kVertexProgramCount.
const VertexProgramDesc& VertexProgramOf(VertexProgram id) { return kVertexPrograms[static_cast<uint32_t>(id)]; }

// The list is built on the first call and kept in a function static, which C++ initialises once
// even if several threads arrive together. It is constant from then on, so the returned span stays
// valid for later use.
std::span<const Kernel> Kernels() {
  static const std::vector<Kernel> kKernels = [] {
    std::vector<Kernel> all = {
        {kVs2D.kernel, &RectVertex<kVs2D, 0>, nullptr, nullptr},
        {kVs2DTex2D1.kernel, &RectVertex<kVs2DTex2D1, 1>, nullptr, nullptr},
        {kVs2DTex2D2.kernel, &RectVertex<kVs2DTex2D2, 2>, nullptr, nullptr},
        {kVs2DTex2D3.kernel, &RectVertex<kVs2DTex2D3, 3>, nullptr, nullptr},
        {kVs2DTex2D4.kernel, &RectVertex<kVs2DTex2D4, 4>, nullptr, nullptr},
        {kVs2DTex2D5.kernel, &RectVertex<kVs2DTex2D5, 5>, nullptr, nullptr},
        {kVsHeatShimmerParticle.kernel, &ParticleVertex, nullptr, nullptr},
    };
    for (std::span<const Kernel> group :
         {MadKernelList(), ColourKernelList(), DofKernelList(), GlareKernelList(), ScreenKernelList(),
          MotionKernelList(), DofScatterKernelList(), BokehBlurKernelList()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return kKernels;
}

// Returns false before registering anything if either callback is null. Otherwise the result is
// true only if every registration succeeded.
bool RegisterKernels(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel) {
  if (registerVertex == nullptr || registerPixel == nullptr) return false;
  bool all = true;
  for (const Kernel& k : Kernels()) {
    // The call stands to the left of && so that it runs even after a failure: if the second of
    // three kernels is refused, the third is still registered and the result is false. A null
    // vertex pointer marks a pixel kernel.
    all = (k.vertex != nullptr ? registerVertex(k.name, k.vertex) : registerPixel(k.name, k.pixel, k.span)) && all;
  }
  return all;
}

// Swaps a leading "tech_" for "ps_": "tech_Blur" gives "ps_Blur". A name without the prefix is
// kept whole, so "Blur" gives the same result.
std::string PixelProgramName(const std::string& technique) {
  constexpr std::string_view kPrefix = "tech_";
  std::string_view rest(technique);
  // substr stops at the end of a shorter string, so a name of fewer than five characters, even an
  // empty one, simply fails the comparison.
  if (rest.substr(0, kPrefix.size()) == kPrefix) rest.remove_prefix(kPrefix.size());
  return "ps_" + std::string(rest);
}

}  // namespace texutil
