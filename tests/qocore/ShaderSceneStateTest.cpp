// The shader context's scene state (camera matrices of this and the previous frame, light
// matrices, shadow map, fade, elapsed time, named pixel constants, the address forms of fog and
// glare) and the full-screen rectangle of the draw utility, down to the pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "qocore/Camera.h"
#include "qocore/DrawUtil.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"
#include "qoprograms/EnginePrograms.h"

namespace {

using Qo::Eva::CommandEntry;
using Qo::Eva::EmColor;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmShaderStateShadow;
using Qo::Eva::EmVector;
using Qo::Eva::Opcode;

using ShaderSceneStateTest = qotest::EngineFixture;

// Fills sixteen consecutive values row by row: base 1 gives 1 to 16, base 100 gives 100 to 115. No
// two elements are equal, so a transposed, shifted or swapped matrix fails the comparison.
EmMatrix Numbered(float base) {
  EmMatrix m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = base + static_cast<float>(4 * r + c);
  return m;
}

// Reads a matrix back from an entry's payload. EXPECT does not stop the function, so the size is
// tested again before the copy; on a mismatch the caller gets a zero matrix, which equals neither
// numbered one.
EmMatrix DataMatrix(const CommandEntry& entry) {
  EmMatrix m{};
  EXPECT_EQ(entry.data.size(), sizeof m);
  if (entry.data.size() == sizeof m) std::memcpy(&m, entry.data.data(), sizeof m);
  return m;
}

// Each setter records its own opcode with its arguments and keeps its values for the getters
// and for CopyContext.
TEST_F(ShaderSceneStateTest, SceneSettersAreRecordedAndKeptInTheShadowState) {
  const EmMatrix a = Numbered(1.0f), b = Numbered(100.0f);
  const EmVector v{0.25f, 0.5f, 0.75f, 1.0f};
  // Each row holds its call as a lambda, so the loop can note the log's length before making it.
  // The rows share one shader context and run in order, and some checks rely on values that
  // earlier rows left behind.
  const struct {
    const char* name;
    std::function<void()> call;
    Opcode opcode;
    std::function<void(const EmShaderStateShadow&, const CommandEntry&)> check;
  } cases[] = {
      {"view prev", [&] { shader->SetViewMatrixPrev(a); }, Opcode::SetViewMatrixPrev,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.viewPrev, a);
         EXPECT_EQ(DataMatrix(e), a);
       }},
      {"projection prev", [&] { shader->SetProjectionMatrixPrev(b); }, Opcode::SetProjectionMatrixPrev,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.projectionPrev, b);
         EXPECT_EQ(DataMatrix(e), b);
       }},
      {"light projection SM", [&] { shader->SetLightProjectionMatrix_SM(a); }, Opcode::SetLightProjectionMatrix_SM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightProjectionSM, a);
         EXPECT_EQ(DataMatrix(e), a);
       }},
      {"light view SM", [&] { shader->SetLightViewMatrix_SM(b); }, Opcode::SetLightViewMatrix_SM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightViewSM, b);
         EXPECT_EQ(DataMatrix(e), b);
       }},
      {"light projection PM", [&] { shader->SetLightProjectionMatrix_PM(b); }, Opcode::SetLightProjectionMatrix_PM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightProjectionPM, b);
         // The shadow map's projection still holds a from its own row, so this fails if the two
         // light projections share storage.
         EXPECT_NE(s.lightProjectionSM, b);
         EXPECT_EQ(DataMatrix(e), b);
       }},
      {"light view PM", [&] { shader->SetLightViewMatrix_PM(a); }, Opcode::SetLightViewMatrix_PM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightViewPM, a);
         EXPECT_EQ(DataMatrix(e), a);
       }},
      {"scale-bias SM", [&] { shader->SetLightScaleBiasMatrix_SM(2048.0f, 1024.0f); },
       Opcode::SetLightScaleBiasMatrix_SM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightScaleBiasSM[0], 2048.0f);
         EXPECT_EQ(s.lightScaleBiasSM[1], 1024.0f);
         EXPECT_EQ(e.f[0], 2048.0f);
         EXPECT_EQ(e.f[1], 1024.0f);
       }},
      {"scale-bias PM", [&] { shader->SetLightScaleBiasMatrix_PM(512.0f, 256.0f); }, Opcode::SetLightScaleBiasMatrix_PM,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.lightScaleBiasPM[0], 512.0f);
         EXPECT_EQ(s.lightScaleBiasPM[1], 256.0f);
         EXPECT_EQ(s.lightScaleBiasSM[0], 2048.0f);  // the shadow map's stays
         EXPECT_EQ(e.f[1], 256.0f);
       }},
      {"shadow-map parameter", [&] { shader->SetShadowMapParameter(4096.0f, 0.003f, 1.5f, 1); },
       Opcode::SetShadowMapParameter,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.shadowMapSize, 4096.0f);
         EXPECT_EQ(s.shadowMapDepthBias, 0.003f);
         EXPECT_EQ(s.shadowMapDepthBiasScale, 1.5f);
         EXPECT_EQ(s.shadowMapFlag, 1);
         // The flag is recorded among the integer arguments, while the depth bias is the second
         // float, after the size.
         EXPECT_EQ(e.i[0], 1);
         EXPECT_EQ(e.f[1], 0.003f);
       }},
      {"shadow-map colour", [&] { shader->SetShadowMapColor({0.5f, 0.25f, 0.125f, 0.0f}, 0); },
       Opcode::SetShadowMapColor,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.shadowMapColor, (EmColor{0.5f, 0.25f, 0.125f, 0.0f}));
         EXPECT_EQ(e.f[2], 0.125f);
       }},
      {"elapsed time", [&] { shader->SetElapsedTime(v); }, Opcode::SetElapsedTime,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.elapsedTime, v);
         EXPECT_EQ(e.f[3], 1.0f);
       }},
      {"fade colour", [&] { shader->SetFadeColor(v, {0, 0, 0, 1}, {1, 0, 0, 1}, 0.5f, 2); }, Opcode::SetFadeColor,
       [&](const EmShaderStateShadow& s, const CommandEntry& e) {
         EXPECT_EQ(s.fadeColor[0], v);
         EXPECT_EQ(s.fadeColor[2], (EmVector{1, 0, 0, 1}));
         EXPECT_EQ(s.fadeValue, 0.5f);
         EXPECT_EQ(s.fadeFlag, 2);
         // The three colours travel as one payload. ASSERT leaves the lambda here if it is too
         // short, before the copy below reads the third vector at an offset of two vectors.
         ASSERT_EQ(e.data.size(), 3 * sizeof(EmVector));
         EmVector third{};
         std::memcpy(&third, e.data.data() + 2 * sizeof(EmVector), sizeof third);
         EXPECT_EQ(third, (EmVector{1, 0, 0, 1}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = Log().size();
    c.call();
    // Exactly one new entry is required, so back() below is sure to be the entry this call
    // recorded.
    ASSERT_EQ(Log().size(), before + 1);
    EXPECT_EQ(Log().back().opcode, c.opcode);
    EXPECT_EQ(Log().back().source, Qo::Eva::CommandSource::Shader);
    c.check(shader->GetStateShadow(), Log().back());
  }
  // The other contexts take all of it over.
  Qo::Eva::EmDrawContext* other = Qo::Eva::EmDraw::GetInstance()->GetContext(1);
  // Copying after all rows have run lets one comparison of the whole shadow state cover every
  // value set above.
  other->CopyContext(draw);
  EXPECT_EQ(other->GetShaderContext()->GetStateShadow(), shader->GetStateShadow());
}

// Near and far follow a perspective projection; a matrix that is none leaves them.
TEST_F(ShaderSceneStateTest, ProjectionSetsNearAndFarOfAPerspective) {
  EmMatrix perspective{};
  // The last two numbers are the near and far distances, 0.5 and 300, which the getter has to give
  // back below.
  ASSERT_TRUE(Qo::Eva::EmCamera::BuildPerspectiveFovLH(1.0f, 1.5f, 0.5f, 300.0f, perspective));
  shader->SetProjectionMatrix(perspective);
  EmMatrix read{};
  shader->GetProjectionMatrix(read);
  EXPECT_EQ(read, perspective);
  EXPECT_EQ(DataMatrix(Log().back()), perspective);
  float nearClip = 0.0f, farClip = 0.0f;
  shader->GetNearFar(nearClip, farClip);
  EXPECT_NEAR(nearClip, 0.5f, 1e-5f);
  // The setter receives just the matrix, so the distances have to be worked out from it. In the
  // usual left-handed form the depth scale is 300 / 299.5, about 1.00167; so close to 1, float
  // rounding costs the far distance much more precision than the near one, hence the wider
  // tolerance.
  EXPECT_NEAR(farClip, 300.0f, 0.05f);

  // The identity has no perspective to derive distances from: the stored matrix is replaced, but
  // 0.5 and 300 stay in force.
  shader->SetProjectionMatrix(Qo::Eva::EmMathConst::mIdentity);
  shader->GetProjectionMatrix(read);
  EXPECT_EQ(read, Qo::Eva::EmMathConst::mIdentity);
  shader->GetNearFar(nearClip, farClip);
  EXPECT_NEAR(nearClip, 0.5f, 1e-5f);
  EXPECT_NEAR(farClip, 300.0f, 0.05f);
}

// The address forms of fog and glare take the values behind the addresses; a null address keeps
// the value in force, and the null-only form of glare still switches it.
TEST_F(ShaderSceneStateTest, AddressFormsOfFogAndGlareTakeTheValuesBehindTheAddresses) {
  const float start = 10.0f, end = 20.0f;
  const EmVector colour{1, 0.5f, 0.25f, 1}, colour2{0, 0, 0, 1};
  shader->SetFogEnable(1, &start, &end, &colour, &colour2, 0);
  EXPECT_EQ(Log().back().opcode, Opcode::SetFogEnable);
  float n = 0, f = 0;
  EmVector c{}, p{};
  shader->GetFogInfo(n, f, c, p);
  EXPECT_EQ(shader->GetFogEnable(), 1);
  EXPECT_EQ(n, 10.0f);
  EXPECT_EQ(f, 20.0f);
  EXPECT_EQ(c, colour);
  EXPECT_EQ(p, colour2);
  const float farther = 2000.0f;
  // Only the far address is given, so far becomes 2000 while near stays 10 and the first colour is
  // kept. The enable flag is passed by value and changes regardless; switching fog off does not
  // clear its values.
  shader->SetFogEnable(0, nullptr, &farther, nullptr, nullptr, 0);
  shader->GetFogInfo(n, f, c, p);
  EXPECT_EQ(shader->GetFogEnable(), 0);
  EXPECT_EQ(n, 10.0f);
  EXPECT_EQ(f, 2000.0f);
  EXPECT_EQ(c, colour);

  const float scalar0 = 0.5f, scalar1 = 2.0f;
  const EmColor glare{0.1f, 0.2f, 0.3f, 0.4f};
  shader->SetMrtGlareEnable(1, &scalar0, &glare, &scalar1, 0);
  // This is a reference to the live state, not a copy, so the checks after the second call see the
  // new flag through it.
  const EmShaderStateShadow& s = shader->GetStateShadow();
  EXPECT_EQ(s.mrtGlareEnable, 1);
  EXPECT_EQ(s.mrtGlareScalar0, 0.5f);
  EXPECT_EQ(s.mrtGlareColor, glare);
  EXPECT_EQ(s.mrtGlareScalar1, 2.0f);
  const CommandEntry& on = Log().back();
  EXPECT_EQ(on.opcode, Opcode::SetMrtGlareEnable);
  EXPECT_EQ(on.i[0], 1);
  EXPECT_EQ(on.f[0], 0.5f);
  // The floats are laid out as first scalar, four colour components, second scalar: index 4 is the
  // colour's last component, 0.4, and index 5 the scalar 2.0.
  EXPECT_EQ(on.f[4], 0.4f);
  EXPECT_EQ(on.f[5], 2.0f);
  shader->SetMrtGlareEnable(0, nullptr, nullptr, nullptr, 0);
  // The log is asked again because the newest entry is now the one from the call with null
  // addresses.
  EXPECT_EQ(Log().back().i[0], 0);
  EXPECT_EQ(s.mrtGlareEnable, 0);
  EXPECT_EQ(s.mrtGlareColor, glare);
}

// A named constant lands in the pixel register of its id as the simulator shows it; an id
// outside the register file is refused and records nothing.
TEST_F(ShaderSceneStateTest, NamedPixelConstantsLandInTheirRegister) {
  device->BeginCommandBuffer();
  shader->SetPixelShaderConstant(117, {1, 2, 3, 4});
  shader->SetPixelShaderConstant(4, {0.5f, 0, 0, 0});
  // Both marks are taken after the two valid constants, so any growth of the log could come only
  // from the refused ids.
  const size_t recorded = Log().size();
  const uint64_t refused = Refused();
  // The two ids miss the range at either end, one above and one below; each adds one to the
  // refusal count.
  shader->SetPixelShaderConstant(256, {9, 9, 9, 9});
  shader->SetPixelShaderConstant(-1, {9, 9, 9, 9});
  EXPECT_EQ(Log().size(), recorded);
  EXPECT_EQ(Refused(), refused + 2);
  // Setting a constant makes no simulator event of its own. The clear supplies the single event
  // whose state snapshot shows the registers.
  device->ClearBuffer(1, 0, 1.0f, 0);
  EXPECT_EQ(shader->GetPixelShaderConstant(117), (EmVector{1, 2, 3, 4}));
  // Reading an id out of range yields a zero vector.
  EXPECT_EQ(shader->GetPixelShaderConstant(300), (EmVector{}));
  const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].state.psConstants[117], (EmVector{1, 2, 3, 4}));
  EXPECT_EQ(events[0].state.psConstants[4], (EmVector{0.5f, 0, 0, 0}));
}

// Adds the engine's programs and a native device to the device fixture, so that Playback can
// produce real pixels for the test to read back.
struct FullScreenRectTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // lines below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }
  void TearDown() override {
    // The test shrinks the client size to 8 by 8 on a singleton, so the size is put back for
    // whatever runs next.
    Qo::Afx::IFramework::GetInstance()->SetClientSize(1280, 720);
    qotest::DeviceFixture::TearDown();
  }
};

// The full-screen rectangle covers the 2D screen (the helpers' size, else the client size) with
// the vertex-colour shader whatever technique is applied, and blends under the blend in force.
TEST_F(FullScreenRectTest, FillsTheWholeScreenLikeAFilledRectangle) {
  // The colour drawn is 0x80102030, alpha first. Under replace, the texel holds the bytes 10 20 30
  // 80 in memory, which read as a little-endian word give 0x80302010. Under darkening, the source
  // colour adds nothing and only its alpha of 128 counts, leaving 127, or 0x7F, in every channel.
  const struct {
    const char* name;
    uint32_t utilWidth, utilHeight;  // 0: not set
    uint32_t blend, clear;
    uint32_t expected;  // the texel read back as a little-endian word
  } cases[] = {
      {"client size, replace", 0, 0, 0x01220122u, 0xFF000000u, 0x80302010u},
      // destination x (1 - source alpha) over white: 255 x 127 / 255 everywhere
      {"helpers' size, darkening", 16, 4, 0x02250225u, 0xFFFFFFFFu, 0x7F7F7F7Fu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from reset contexts, so a 2D screen size or state from the row before cannot
    // leak in. The fixture's draw and device are then fetched again before anything is recorded.
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = draw->GetGDC();
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetClientSize(8, 8));
    const uint32_t target = Create({0, 0, 0, 8, 8, {}});
    device->BeginCommandBuffer();
    Qo::Eva::EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, target);
    Qo::Eva::EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, 0);
    device->SetViewport({0, 0, 8, 8, 0.0f, 1.0f});
    device->ClearBuffer(0x0F, c.clear, 1.0f, 0);
    device->SetZBufferState(0, 0);
    // With culling off, the result does not depend on the winding of the rectangle's triangles.
    device->SetCullMode(0);
    device->SetBlendState(0, c.blend);
    device->SetBlendState(1, c.blend);
    // A scene technique is applied on purpose: the event below must still report the vertex-colour
    // technique for the rectangle.
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(
        draw, Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex("Some Scene Material"));
    // The 16 by 4 size differs from the 8 by 8 target in both directions. The rectangle is
    // measured in units of the 2D screen, so it must still cover all 64 texels.
    if (c.utilWidth != 0) Qo::Eva::EmDrawUtil::SetScreenSize(draw, c.utilWidth, c.utilHeight);
    Qo::Eva::EmDrawUtil::DrawFullScreenRect2D(draw, 0x80102030u, 0.0f);
    // Simulation has to come before Playback, which releases the frame's memory.
    const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
    // The clear is event 0 and the rectangle event 1; the state calls between them produce none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].command.opcode, Opcode::DrawFullScreenRect2D);
    EXPECT_EQ(events[1].state.drawTechnique, Qo::Eva::kGenericVertexColour);
    // x, y, width, height: the whole 2D screen
    EXPECT_EQ(events[1].command.f[2], c.utilWidth == 0 ? 8.0f : static_cast<float>(c.utilWidth));
    EXPECT_EQ(events[1].command.f[3], c.utilWidth == 0 ? 8.0f : static_cast<float>(c.utilHeight));
    device->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
    // The texture holds the result only after the recorded commands have been played back, so the
    // read comes last.
    const std::vector<uint8_t> texels =
        qotest::ReadBack(d3dContext, Qo::Eva::EmCanvasPortfolio::GetInstance()->GetCanvas(target)->GetTexture());
    // ASSERT stops at the first wrong texel and prints its position, instead of reporting up to 64
    // failures.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(qotest::Texel(texels, 8, x, y), c.expected) << x << "," << y;
  }
  Qo::Eva::EmDrawUtil::DrawFullScreenRect2D(nullptr, 0, 0.0f);  // nothing to draw on: nothing happens
}

}  // namespace
