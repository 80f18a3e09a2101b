// The program library: its vertex kernels on the software device and in pixels, and the kernels
// still to come.
#include <cmath>
#include <set>

#include "../kit_effect/EffectFixture.h"
#include "EffectPackWriter.h"
#include "TestImage.h"
#include "texutil/TexUtilPrograms.h"

namespace {

using texutil::VertexProgram;

// Registers the library's kernels with the software device, then asks the device for a shader from
// each vertex program declaration. The kernel table decides which answer is right: S_OK for a
// listed kernel name, E_INVALIDARG for one that is not. The final count keeps the test from
// passing on an empty program list.
TEST_F(KitDeviceTest, EveryVertexProgramWithAKernelIsCreated) {
  ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  std::set<std::string> kernels;
  for (const texutil::Kernel& k : texutil::Kernels()) kernels.insert(k.name);
  int created = 0;
  for (const texutil::VertexProgramDesc& vs : texutil::VertexPrograms()) {
    const std::vector<uint8_t> blob = effectpack::ProgramBlob(vs.decl);
    Com<ID3D11VertexShader> shader;
    const HRESULT hr = device->CreateVertexShader(blob.data(), blob.size(), nullptr, &shader);
    if (kernels.count(vs.decl.kernel) != 0) {
      EXPECT_EQ(hr, S_OK) << vs.name;
      ++created;
    } else {
      EXPECT_EQ(hr, E_INVALIDARG) << vs.name;  // declared only: its kernel comes with its pass
    }
  }
  EXPECT_EQ(created, 8);  // every declared vertex program now has its kernel
}

// Every drawn family has its pixel kernel: a family added without one shows up here.
const std::set<std::string> kPendingPixelKernels = {};
// Families no pass draws: in the pack by name, without a kernel.
const std::set<std::string> kUndrawnFamilies = {"MadAlphaT1_Sn", "CompositeScatteredLevels", "ValidatePixelPlain",
                                                "LensDistortionUnselected"};

// Sorts the library's families into undrawn ones and drawn ones that lack a kernel, then compares
// both groups with the fixed lists above. The comparison is exact, so a list must change together
// with the family table, whether a name is added or removed.
TEST(TexUtilPrograms, PendingPixelKernelsAreListed) {
  std::set<std::string> kernels;
  for (const texutil::Kernel& k : texutil::Kernels()) kernels.insert(k.name);
  std::set<std::string> pending, undrawn;
  for (const texutil::Family& f : texutil::Families()) {
    // Unselected names share the kernel of the family whose pass would draw them.
    const std::string family = f.name;
    // The two unselected names are the exceptions to the rule that a kernel is called after its
    // family: LensDistortionUnselected must name texutil.ps.LensDistortion.
    const std::string kernelFamily = family == "ValidatePixelPlain"         ? "ValidatePixel"
                                     : family == "LensDistortionUnselected" ? "LensDistortion"
                                                                            : family;
    EXPECT_EQ(f.pixel.kernel, "texutil.ps." + kernelFamily);
    EXPECT_EQ(f.pixel.stage, swprog::Stage::kPixel) << f.name;
    // The drawn flag is tested first, so a family that no pass draws never counts as pending,
    // whether its kernel exists or not.
    if (!f.drawn) {
      undrawn.insert(f.name);
    } else if (kernels.count(f.pixel.kernel) == 0) {
      pending.insert(f.name);
    }
  }
  EXPECT_EQ(pending, kPendingPixelKernels);
  EXPECT_EQ(undrawn, kUndrawnFamilies);
}

// Pins the naming rules: a pixel program takes its technique's name with ps_ in place of tech_,
// and the vertex programs keep this exact order.
TEST(TexUtilPrograms, ProgramNames) {
  EXPECT_EQ(texutil::PixelProgramName("tech_MadT1_S12_ALHA_RGB"), "ps_MadT1_S12_ALHA_RGB");
  const char* names[] = {"vs_2D", "vs_2D_Tex2D1", "vs_2D_Tex2D2", "vs_2D_Tex2D3", "vs_2D_Tex2D4", "vs_2D_Tex2D5",
                         "vs_PointR16G16", "vs_HeatShimmerParticle"};
  ASSERT_EQ(texutil::VertexPrograms().size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(std::string(texutil::VertexPrograms()[i].name), names[i]);
    // Adding 3 steps over "vs_", so vs_2D_Tex2D1 must name the kernel texutil.vs.2D_Tex2D1.
    EXPECT_EQ(std::string(texutil::VertexPrograms()[i].decl.kernel), "texutil.vs." + std::string(names[i] + 3));
  }
}

// Probe: writes varying (variant taps) as (x, y, 0, 1).
constexpr swprog::ProgramDecl kProbePixel{"texshaderset_test.ps.varying", swprog::Stage::kPixel, {}, {}, {}, 3, 1};
// The variant's taps value serves here as the index of the varying to show, so one kernel can
// stand behind three pixel programs. Each lane of the quad is written on its own, with blue 0 and
// alpha 1.
void ProbePixel(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out) {
  const swprog::QuadFloat4& v = in.varyings[env.variant.taps];
  for (int l = 0; l < swprog::kLanes; ++l) {
    out.colors[0].x[l] = v.x[l];
    out.colors[0].y[l] = v.y[l];
    out.colors[0].z[l] = 0.0f;
    out.colors[0].w[l] = 1.0f;
  }
}

// Builds a pack whose three techniques share one vertex program and differ only in the varying
// their pixel program shows. The same quad is drawn once per technique into a float target, and
// each pixel is compared with the coordinates worked out by hand.
TEST_F(KitDeviceTest, TheThreeSetVertexProgramInterpolatesEverySetWithYFlipped) {
  ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kProbePixel.kernel, &ProbePixel));
  effectpack::PackDesc desc;
  desc.effectName = "VertexProbe";
  desc.globals = effectpack::SharedGlobalParameters();
  const uint32_t vs = effectpack::AddProgram(&desc, "vs_2D_Tex2D3", texutil::VertexProgramOf(VertexProgram::k2DTex2D3).decl);
  for (uint32_t set = 0; set < 3; ++set) {
    const uint32_t ps = effectpack::AddProgram(&desc, "ps_V" + std::to_string(set), kProbePixel, {set, 0, 0});
    desc.techniques.push_back({"tech_V" + std::to_string(set), vs, ps});
  }
  std::vector<uint8_t> pack;
  std::string error;
  ASSERT_TRUE(effectpack::WritePack(desc, &pack, &error)) << error;
  Kit<PPFX::IGPUEffect> effect;
  ASSERT_EQ(PPFX::IGPUEffect::CreateEffect(kit, pack.data(), pack.size(), 0, &effect, nullptr, false), S_OK);
  // Scales y by -1 with no offset. The vertices have y growing downwards while clip space has it
  // growing upwards, so the vertex at y = -1 lands at the top of the target.
  const float flip[4] = {1.0f, -1.0f, 0.0f, 0.0f};
  ASSERT_EQ(effect->SetVector(effect->GetParameterByName(0, "fParam_ScreenSpaceScale"), flip), S_OK);

  constexpr int kSize = 4;
  Kit<PPFX::IGPUSurface> target;
  ASSERT_EQ(kit->CreateRenderTarget(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, PPFX::GPUMULTISAMPLE_NONE, 0, &target, 0),
            S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
  // Corners in the primitives' convention (y grows downwards): top-left, top-right, bottom-left,
  // bottom-right, each with three coordinate sets that are affine in the position.
  const float corners[3][3][2] = {{{0, 0}, {1, 0}, {0, 1}}, {{2, 3}, {4, 3}, {2, 7}}, {{-1, 0.5f}, {0.5f, 0.25f}, {-0.5f, 2.5f}}};
  // Eight floats per vertex: two for the position, then two for each of the three coordinate sets.
  float vertices[4][8];
  const float positions[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  for (int v = 0; v < 4; ++v) {
    const float s = (positions[v][0] + 1) / 2, t = (positions[v][1] + 1) / 2;
    vertices[v][0] = positions[v][0];
    vertices[v][1] = positions[v][1];
    for (int k = 0; k < 3; ++k) {
      for (int c = 0; c < 2; ++c) {
        // The fourth corner follows from the other three. For set 1 at the bottom right, s = t = 1
        // gives 2 + 2 + 0 = 4 and 3 + 0 + 4 = 7. Being affine, the sets interpolate without a kink
        // along the strip's diagonal.
        vertices[v][2 + 2 * k + c] =
            corners[k][0][c] + s * (corners[k][1][c] - corners[k][0][c]) + t * (corners[k][2][c] - corners[k][0][c]);
      }
    }
  }
  Kit<PPFX::IGPUVertexBuffer> buffer;
  ASSERT_EQ(kit->CreateVertexBuffer(sizeof(vertices), 1, PPFX::GPUUSAGE_IMMUTABLE, &buffer, 0, vertices), S_OK);
  const uint16_t strip[4] = {0, 1, 2, 3};
  Kit<PPFX::IGPUIndexBuffer> indices;
  ASSERT_EQ(kit->CreateIndexBuffer(sizeof(strip), 1, DXGI_FORMAT_R16_UINT, PPFX::GPUUSAGE_IMMUTABLE, &indices, 0, strip),
            S_OK);
  Kit<PPFX::IGPUInputAttribute> attribute;
  for (uint32_t set = 0; set < 3; ++set) {
    SCOPED_TRACE(set);
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName(("tech_V" + std::to_string(set)).c_str())), S_OK);
    // The layout is made against the vertex program's blob, which is read from the effect after a
    // technique is set. The three techniques share that program, so the layout from the first turn
    // serves the other two.
    if (attribute.Get() == nullptr) {
      const PPFX::GPUINPUTELEMENT elements[] = {{PPFX::GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
                                                {PPFX::GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
                                                {PPFX::GPUSEMANTIC_TEXCOORD, 1, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0},
                                                {PPFX::GPUSEMANTIC_TEXCOORD, 2, DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0}};
      ASSERT_EQ(kit->CreateInputAttribute(elements, 4, effect->GetVertexProgramBlob(0), effect->GetVertexProgramBlobSize(0),
                                          &attribute),
                S_OK);
    }
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(effect->BeginPass(0), S_OK);
    ASSERT_EQ(effect->ApplyVertexInput(attribute.Get(), buffer.Get(), 0, 0, 0, 0), S_OK);
    ASSERT_EQ(kit->SetIndexBuffer(indices.Get(), 0), S_OK);
    ASSERT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 0), S_OK);
    ASSERT_EQ(effect->EndPass(), S_OK);
    ASSERT_EQ(effect->End(), S_OK);
    const std::vector<Color> pixels = ReadFloatPixels(target->GetD3DResource());
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kSize * kSize));
    // The picture: the set's coordinates scaled from their corners' range into red and green.
    std::vector<uint8_t> rgba;
    for (const Color& p : pixels) {
      for (int c = 0; c < 2; ++c) {
        float lo = corners[set][0][c], hi = corners[set][0][c];
        for (const auto& corner : corners[set]) lo = std::min(lo, corner[c]), hi = std::max(hi, corner[c]);
        // A range of zero width gives 0 instead of a division by zero. In set 1 green runs from 3
        // to 7, so a value of 5 becomes 0.5 and is stored as 128.
        const float unit = hi > lo ? (p[c] - lo) / (hi - lo) : 0.0f;
        // The range comes from three corners only, and the fourth can lie beyond it: in set 2 its
        // first coordinate is 1.0 against a maximum of 0.5. The clamp keeps such pixels within a
        // byte.
        rgba.push_back(static_cast<uint8_t>(std::clamp(unit, 0.0f, 1.0f) * 255.0f + 0.5f));
      }
      rgba.push_back(0);
      rgba.push_back(255);
    }
    EXPECT_TRUE(testimage::WritePng("vs_2D_Tex2D3_set" + std::to_string(set), rgba, kSize, kSize));
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        // Pixel rows count downwards, as the primitives' positions do: row 0 is the top corners.
        const float s = (x + 0.5f) / kSize, t = (y + 0.5f) / kSize;
        for (int c = 0; c < 2; ++c) {
          const float expected = corners[set][0][c] + s * (corners[set][1][c] - corners[set][0][c]) +
                                 t * (corners[set][2][c] - corners[set][0][c]);
          EXPECT_NEAR(pixels[y * kSize + x][c], expected, 1e-5f) << x << ", " << y;
        }
      }
    }
  }
  // Unbinds the target, the indices and the rest of the context state before the local holders
  // release their resources.
  kit->SetRenderTarget(0, nullptr);
  kit->SetIndexBuffer(nullptr, 0);
  context->ClearState();
}

}  // namespace
