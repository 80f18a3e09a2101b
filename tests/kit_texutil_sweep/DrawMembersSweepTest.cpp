// The argument sweep of the texture utility's drawing members: every member, every argument, each
// degenerate value of its kind (SweepArgs.h). A call either refuses (an error code, nothing drawn,
// the viewport, blend mode, sampler modes and bound target as they were) or succeeds with every
// written texel finite. The member list is checked against the utility's header, so a member added
// there without a row here fails the sweep.
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DrawMemberCalls.h"
#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace draw_members_sweep_test {

using namespace PPFX;
using sweep::Args;
using sweep::draw::Member;
using sweep::draw::Members;

namespace {


// Every DrawRectGPU_ name the header declares.
std::set<std::string> DeclaredDrawMembers() {
  std::ifstream file(SWEEP_TEXUTIL_HEADER);
  std::stringstream text;
  text << file.rdbuf();
  const std::string s = text.str();
  std::set<std::string> names;
  const std::regex declaration(R"(HRESULT\s+(DrawRectGPU_\w+)\s*\()");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), declaration); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

struct DrawMembersSweepTest : TexUtilTargetTest {
  DrawMembersSweepTest() : TexUtilTargetTest("sweep") {}

  void SetUp() override {
    TexUtilTargetTest::SetUp();
    if (HasFatalFailure()) return;
    // A target that can also be read, so that the target itself can be offered as an input.
    target = MakeTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT,
                         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    targetView = {};
    ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &targetView), S_OK);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    targetTexture = Wrap(target.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT, "sweep target");
    std::vector<Color> texels(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const float v = static_cast<float>(i % 7) / 8.0f;
      texels[i] = {v, 0.5f - v * 0.25f, 0.25f + v * 0.5f, 0.5f};
    }
    input = UploadColour(texels);
    const std::vector<float> depths(kW * kH, 0.5f);
    D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, DXGI_FORMAT_R32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{depths.data(), kW * 4, 0};
    Com<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    depth = Wrap(texture.Get(), DXGI_FORMAT_R32_FLOAT, "sweep depth");
    ASSERT_NE(depth, nullptr);
  }

  // Puts the state the oracle compares back to its start: the target marked, the full viewport,
  // blend mode 0, both textures' sampler mode 3.
  void Prepare() {
    const float marker[4] = {0.125f, 0.25f, 0.375f, 0.5f};
    context->ClearRenderTargetView(targetView.Get(), marker);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const GPUViewport viewport{0, 0, kW, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&viewport), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
    input->SetSamplerStateMode(3);
    depth->SetSamplerStateMode(3);
    targetTexture->SetSamplerStateMode(3);
  }

  // The oracle: a refusal changed nothing; a success wrote only finite texels. What it found, or
  // an empty string.
  std::string Check(HRESULT hr) {
    std::ostringstream found;
    const std::vector<Color> pixels = ReadFloatPixels(target.Get());
    if (hr < 0) {
      const Color marker{0.125f, 0.25f, 0.375f, 0.5f};
      for (size_t i = 0; i < pixels.size(); ++i) {
        if (pixels[i] != marker) {
          found << "refused but drew texel " << i << "; ";
          break;
        }
      }
      GPUViewport viewport{};
      kit->GetViewport(&viewport);
      if (viewport.X != 0 || viewport.Y != 0 || viewport.Width != kW || viewport.Height != kH) {
        found << "refused but left the viewport " << viewport.X << "," << viewport.Y << " " << viewport.Width << "x"
              << viewport.Height << "; ";
      }
      if (kit->GetRenderStateMode_Blend() != 0) found << "refused but left blend mode " << kit->GetRenderStateMode_Blend() << "; ";
      if (input->GetSamplerStateMode() != 3 || depth->GetSamplerStateMode() != 3 ||
          targetTexture->GetSamplerStateMode() != 3) {
        found << "refused but left sampler modes " << input->GetSamplerStateMode() << ", " << depth->GetSamplerStateMode()
              << ", " << targetTexture->GetSamplerStateMode() << "; ";
      }
      Com<ID3D11RenderTargetView> bound;
      context->OMGetRenderTargets(1, &bound, nullptr);
      if (bound.Get() != targetView.Get()) found << "refused but changed the bound target; ";
      return found.str();
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        if (!std::isfinite(pixels[i][c])) {
          found << "answered 0x" << std::hex << static_cast<uint32_t>(hr) << std::dec << " and wrote " << pixels[i][c]
                << " at texel " << i << " channel " << c;
          return found.str();
        }
      }
    }
    return {};
  }

  void Sweep(const Member& member, sweep::Values values) {
    Args args(input, depth, targetTexture);
    // The chromatic pass reads its source clamped and its noise as the caller set it, and the
    // velocity blur cannot read one picture as both velocity and colour: each refuses one texture
    // for both, so the noise and the velocity are images of their own.
    args.Give({{"noise", depth}, {"velocity", depth}}, {}, {});
    Prepare();
    args.Begin(-1, 0);
    const HRESULT base = member.call(util, args);
    EXPECT_GE(base, 0) << member.name << ": the base call draws";
    std::vector<std::string> findings;
    if (std::string f = Check(base); !f.empty()) findings.push_back("base call: " + f);
    const size_t slots = args.Slots().size();
    for (size_t slot = 0; slot < slots; ++slot) {
      const size_t variants = sweep::VariantCount(args.Slots()[slot].kind, values);
      for (size_t variant = 0; variant < variants; ++variant) {
        Prepare();
        args.Begin(static_cast<int>(slot), variant);
        const HRESULT hr = member.call(util, args);
        if (std::string f = Check(hr); !f.empty()) findings.push_back(args.Describe() + ": " + f);
      }
    }
    std::ostringstream list;
    for (const std::string& f : findings) list << "\n  " << member.name << " " << f;
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << list.str();
  }

  IGPUTexture* targetTexture = nullptr;
  IGPUTexture* input = nullptr;
  IGPUTexture* depth = nullptr;
};

TEST(DrawMembersList, HoldsEveryDrawingMemberTheHeaderDeclares) {
  const std::set<std::string> declared = DeclaredDrawMembers();
  ASSERT_GT(declared.size(), 40u) << "the header was not read: " << SWEEP_TEXUTIL_HEADER;
  std::set<std::string> listed;
  for (const Member& m : Members()) EXPECT_TRUE(listed.insert(m.name).second) << m.name << " listed twice";
  for (const std::string& name : declared) EXPECT_EQ(listed.count(name), 1u) << name << " has no row in the sweep";
  for (const std::string& name : listed) EXPECT_EQ(declared.count(name), 1u) << name << " is not declared";
}

class DrawMemberSweep : public DrawMembersSweepTest, public testing::WithParamInterface<size_t> {};

// Finite values: zeros, negatives, a tiny value, counts past the tables, null pointers and the
// target as an input.
TEST_P(DrawMemberSweep, RefusesOrDrawsFiniteValuesFromFiniteArguments) {
  Sweep(Members()[GetParam()], sweep::Values::kFinite);
}

// NaN and the infinities in every float and array, and rectangles the drawing core cannot place.
TEST_P(DrawMemberSweep, RefusesOrDrawsFiniteValuesFromNonFiniteArguments) {
  Sweep(Members()[GetParam()], sweep::Values::kNotLargest);
}

// The largest floats too: finite, yet a tap colour, weight, matrix or scale of that size overflows
// a unit picture, and an offset, texel size or position of that size leaves no texel to read.
TEST_P(DrawMemberSweep, RefusesOrDrawsFiniteValuesFromAnyArguments) {
  Sweep(Members()[GetParam()], sweep::Values::kAll);
}

INSTANTIATE_TEST_SUITE_P(Members, DrawMemberSweep, testing::Range<size_t>(0, Members().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                           return std::string(Members()[param.param].name);
                         });

}  // namespace

}  // namespace draw_members_sweep_test
