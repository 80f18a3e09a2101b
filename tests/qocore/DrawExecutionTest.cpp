/*
 * Draws are recorded into a command buffer, played back on a software Direct3D 11 device, and the
 * resulting canvases are compared texel by texel with values worked out on the CPU. The fixture
 * registers the shader kernels, then attaches the device to the engine; a test creates canvases,
 * begins a command buffer, sets target and state, picks a technique with a vertex declaration,
 * draws, and calls Play. Pixels and execution counters mean something only after Play, because
 * nothing has been drawn before it. The counters run on across draws, so most tests take a
 * snapshot first and compare differences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "DeviceReadBack.h"
#include "DeviceFixture.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"
#include "qocore/Sampler.h"
#include "qocore/Technique.h"
#include "qoprograms/EnginePrograms.h"

namespace draw_execution_test {

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::GE::Engine;
using Qo::StandIn::ExecutionCounters;
using qotest::ReadBack;
using qotest::Texel;

// Technique indices handed to Use. kCopyA also serves as a common material index, because both
// name the same entry.
constexpr int32_t kConstantColour = 1, kDepthOnly = 5, kCopyA = 22, kVertexColour = 50;

// Vertex layout for declaration 1. The field order and the 16-byte size matter, since the struct
// is passed raw with sizeof as the stride.
struct ColourVertex {
  float x, y, z;
  uint32_t colour;  // alpha << 24 | red << 16 | green << 8 | blue
};
// Vertex layout for declaration 2: a position followed by texture coordinates running from 0 to 1
// over the source.
struct TexVertex {
  float x, y, z, u, v;
};
// Vertex layout for declaration 0, for techniques that need no more than a position.
struct PositionVertex {
  float x, y, z;
};

// An engine colour as an RGBA8 texel reads back (a little-endian word: A, B, G, R from the top).
uint32_t AsTexel(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) << 0 | (argb & 0xFFu) << 16; }

// Splits a read-back texel into red, green, blue and alpha from 0 to 1, red being the lowest byte.
// 0x40FFFFFF gives 1, 1, 1 and 64 / 255, about 0.251. An engine colour has red and blue the other
// way round and must go through AsTexel first.
std::array<float, 4> Channels(uint32_t texel) {
  return {(texel & 0xFF) / 255.0f, ((texel >> 8) & 0xFF) / 255.0f, ((texel >> 16) & 0xFF) / 255.0f,
          (texel >> 24) / 255.0f};
}

// Inside test of a pixel centre; the fixtures keep centres off the edges.
bool Inside(const std::array<float, 6>& t, float px, float py) {
  // Cross product of the edge from a to b with the vector from a to the point; its sign tells on
  // which side of the edge the point lies.
  auto edge = [&](int a, int b) {
    return (t[2 * b] - t[2 * a]) * (py - t[2 * a + 1]) - (t[2 * b + 1] - t[2 * a + 1]) * (px - t[2 * a]);
  };
  const float e0 = edge(0, 1), e1 = edge(1, 2), e2 = edge(2, 0);
  // Three equal signs mean inside, whichever way the triangle winds. A zero, a point exactly on an
  // edge, counts as outside.
  return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
}

// Shared steps of the draw tests: attaching the device, setting targets and techniques, drawing
// strips, playing back and reading pixels.
struct DrawExecutionTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a missing device.
    if (HasFatalFailure()) return;
    if (registerPrograms) {
      // The kernels go into the device's registry before the engine is attached, so that they are
      // there when the engine makes its programs.
      ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    }
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }

  // Returns tightly packed rows of four bytes a texel, ready for Texel with the canvas width. Call
  // it after Play, as it reads what the texture holds at that moment.
  std::vector<uint8_t> Pixels(uint32_t canvas) {
    return ReadBack(d3dContext, EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }

  // Targets, viewport and the pixel-to-clip rows in VS c0 to c3, as the frame's rectangles set them.
  void Target(uint32_t colour, uint32_t depthCanvas, int w, int h) {
    // A test that draws into a canvas and then samples it calls this with the next target before
    // binding the first as a texture, because Direct3D 11 does not let a resource be render target
    // and shader input at once.
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, colour);
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, depthCanvas);
    device->SetViewport({0, 0, w, h, 0.0f, 1.0f});
    // Each row is multiplied with (x, y, z, 1), giving x * 2 / w - 1 and 1 - y * 2 / h, while z
    // passes through and w is 1. With w = h = 8, pixel position (0, 0) becomes (-1, 1), the top
    // left corner, and (8, 8) becomes (1, -1).
    const float rows[16] = {2.0f / w, 0, 0, -1, 0, -2.0f / h, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
  }
  // A colour canvas without depth as the only target, cleared to `clear`, with neither depth test
  // nor culling.
  void FlatTarget(uint32_t canvas, int w, int h, uint32_t clear) {
    // Depth canvas 0 means none, so a depth canvas from an earlier Target call does not stay
    // bound.
    Target(canvas, 0, w, h);
    // The tests clear with 0x0F where there is just colour and with 0x3F where depth and stencil
    // must be reset too.
    device->ClearBuffer(0x0F, clear, 1.0f, 0);
    device->SetZBufferState(0, 0);
    device->SetCullMode(0);
  }
  // Records the technique and its vertex declaration together; the declaration must match the
  // vertex struct passed to the draw. A failing ASSERT here ends this helper but not the test that
  // called it.
  void Use(int32_t technique, int32_t declaration) {
    ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, technique), 0);
    ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, declaration, -1), 0);
  }
  template <class Vertex>
  void Strip(const std::array<Vertex, 4>& v) {
    // Type 5 is a strip, and 2 counts triangles, not vertices. The corners come as top left,
    // bottom left, top right, bottom right. Callers pass temporaries that are gone before Play, so
    // the tests rely on the vertices being taken during this call.
    device->DrawPrimitiveDirect(5, 2, v.data(), sizeof(Vertex));
  }
  // Recording has to be closed before playback. Each recording is played once, so a test with
  // several cases begins a new command buffer for each.
  void Play() {
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
  }

  // Read by SetUp, so a derived fixture must change it before calling the SetUp of this one.
  bool registerPrograms = true;
};

// Holds what the user command read during playback. It is a global because the command is
// registered as a plain function, which cannot capture the test's variables.
std::vector<uint8_t> g_seen;
uint32_t ReadCanvasOnDevice(const uint64_t* command) {
  uint32_t handle = 0;
  // The payload starts two 64-bit words into the command; the test has stored the canvas handle
  // there as its first four bytes.
  std::memcpy(&handle, command + 2, sizeof(handle));
  const Qo::Eva::EmCanvas* canvas = EmCanvasPortfolio::GetInstance()->GetCanvas(handle);
  ID3D11DeviceContext* context = Engine::GetInstance()->GetNativeDevice().immediateContext;
  // With no canvas or no device context g_seen is left as it was, and the size check in the test
  // then catches an empty result.
  if (canvas == nullptr || context == nullptr) return 1;
  g_seen = ReadBack(context, canvas->GetTexture());
  return 0;
}

// A frame on draw context 0: clear, two depth-tested vertex-colour triangles (the nearer drawn
// first, so the later one must lose where they overlap), a copy of the result into a second
// canvas, and a user command recorded first but played last that reads the copy through the
// native device context.
TEST_F(DrawExecutionTest, AFramePlaysBackIntoTheExpectedPixels) {
  constexpr int kSize = 8;
  const uint32_t scene = Create({0, 0, 0, kSize, kSize, {}});
  const uint32_t depth = Create({2, 9, 0, kSize, kSize, {}});
  const uint32_t copy = Create({0, 0, 0, kSize, kSize, {}});
  const uint32_t id = Engine::GetInstance()->RegisterUserCommand(ReadCanvasOnDevice);
  ASSERT_LT(id, Engine::kMaxUserCommands);
  const ExecutionCounters before = Qo::StandIn::GetExecutionCounters();

  constexpr uint32_t kClear = 0xFF102030u, kNear = 0xFFFF0000u, kFar = 0x8000FF00u;
  // Corner coordinates as x, y pairs in pixels, used both for the vertices and for the Inside
  // test. Their odd fractions keep pixel centres off the edges, where the rasteriser's tie rule
  // would decide.
  const std::array<float, 6> nearTri = {0.3f, 0.2f, 7.6f, 1.3f, 1.4f, 7.7f};
  const std::array<float, 6> farTri = {7.8f, 0.4f, 7.7f, 7.9f, 0.2f, 6.6f};
  device->BeginCommandBuffer();
  // The second argument orders playback: the user command gets 60 and the draws below get 29, so
  // the draws play first although they are recorded later.
  device->ApplyPrioritySet(0, 60, 0, 0);
  // SetUserCommand hands back room for four payload bytes. The handle is written there now and
  // read when the command plays.
  std::memcpy(device->GetGeDevice()->SetUserCommand(id, 4), &copy, sizeof(copy));
  device->ApplyPrioritySet(0, 29, 0, 0);
  Target(scene, depth, kSize, kSize);
  device->ClearBuffer(0x3F, kClear, 1.0f, 0);
  Use(kVertexColour, 1);
  device->SetCullMode(0);
  device->SetZBufferState(1, 1);
  // Comparison 4 passes the near triangle at 0.25 against the cleared 1.0 and rejects the far one
  // at 0.75 wherever 0.25 is already stored.
  device->SetZTestFunc(4);
  const ColourVertex nearVertices[3] = {{nearTri[0], nearTri[1], 0.25f, kNear},
                                        {nearTri[2], nearTri[3], 0.25f, kNear},
                                        {nearTri[4], nearTri[5], 0.25f, kNear}};
  const ColourVertex farVertices[3] = {
      {farTri[0], farTri[1], 0.75f, kFar}, {farTri[2], farTri[3], 0.75f, kFar}, {farTri[4], farTri[5], 0.75f, kFar}};
  device->DrawPrimitiveDirect(4, 1, nearVertices, sizeof(ColourVertex));
  device->DrawPrimitiveDirect(4, 1, farVertices, sizeof(ColourVertex));
  // Moving the target to the second canvas releases the scene, which the next draw samples.
  Target(copy, 0, kSize, kSize);
  device->SetZBufferState(0, 0);
  EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, scene);
  Use(kCopyA, 2);
  // Source and target have the same size, so the centre of pixel x samples at (x + 0.5) / 8, the
  // centre of texel x, and the copy is exact.
  Strip<TexVertex>({{{0, 0, 0, 0, 0}, {0, kSize, 0, 0, 1}, {kSize, 0, 0, 1, 0}, {kSize, kSize, 0, 1, 1}}});
  Play();
  // Removed only after playback, since the recorded command still refers to this id.
  Engine::GetInstance()->RemoveUserCommand(id);

  const std::vector<uint8_t> sceneTexels = Pixels(scene);
  const std::vector<uint8_t> depthTexels = Pixels(depth);
  ASSERT_EQ(g_seen.size(), size_t{kSize * kSize * 4});
  int nearCount = 0, farCount = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const bool inNear = Inside(nearTri, px, py), inFar = Inside(farTri, px, py);
      nearCount += inNear;
      // Counts only pixels where the far triangle stays visible, so overlap pixels go to the near
      // count alone.
      farCount += inFar && !inNear;
      const uint32_t expected = AsTexel(inNear ? kNear : inFar ? kFar : kClear);
      const float expectedDepth = inNear ? 0.25f : inFar ? 0.75f : 1.0f;
      EXPECT_EQ(Texel(sceneTexels, kSize, x, y), expected) << x << "," << y;
      EXPECT_EQ(Texel(g_seen, kSize, x, y), expected) << x << "," << y;
      float stored = 0;
      // This depth canvas stores one 32-bit float per texel, so the four bytes are copied into a
      // float as they are.
      std::memcpy(&stored, &depthTexels[(y * kSize + x) * 4], 4);
      EXPECT_NEAR(stored, expectedDepth, 1e-6f) << x << "," << y;
    }
  }
  // The fixture covers all three outcomes, overlap included.
  EXPECT_GT(nearCount, 10);
  EXPECT_GT(farCount, 3);
  const ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
  // Two triangles and the copy strip. Clears and the user command do not count as draws.
  EXPECT_EQ(after.shadedDraws - before.shadedDraws, 3u);
  EXPECT_EQ(after.refusedDraws, before.refusedDraws);
}

// After ResetRenderTarget draws land in the back buffer of screen 0, tested against its depth.
TEST_F(DrawExecutionTest, AfterResetRenderTargetDrawsReachTheBackBuffer) {
  // The fixture has already attached the device. The client size is changed while it is detached,
  // so that the back buffer belonging to the new attachment is 8 by 8.
  Engine::GetInstance()->DetachNativeDevice();
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  ASSERT_TRUE(framework->SetClientSize(8, 8));
  ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;
  device->BeginCommandBuffer();
  device->ResetRenderTarget();
  device->SetViewport({0, 0, 8, 8, 0.0f, 1.0f});
  const float rows[16] = {2.0f / 8, 0, 0, -1, 0, -2.0f / 8, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetVertexShaderConstantF(0, rows, 4);
  device->ClearBuffer(0x3F, 0xFF000000u, 1.0f, 0);
  device->SetCullMode(0);
  device->SetZBufferState(1, 1);
  Use(kVertexColour, 1);
  // The nearer left half first; the farther full rectangle after it shows on the right only.
  Strip<ColourVertex>({{{0, 0, 0.25f, kRed}, {0, 8, 0.25f, kRed}, {4, 0, 0.25f, kRed}, {4, 8, 0.25f, kRed}}});
  // The full rectangle at 0.5 fails against 0.25 for x below 4 and passes against the cleared 1.0
  // elsewhere.
  Strip<ColourVertex>({{{0, 0, 0.5f, kGreen}, {0, 8, 0.5f, kGreen}, {8, 0, 0.5f, kGreen}, {8, 8, 0.5f, kGreen}}});
  Play();
  const std::vector<uint8_t> back = ReadBack(d3dContext, Engine::GetInstance()->GetBackBufferTexture());
  // The framework is shared by the whole process, so its size is put back before the ASSERT below
  // could leave the test early.
  framework->SetClientSize(1280, 720);
  ASSERT_EQ(back.size(), 8u * 8u * 4u);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Texel(back, 8, x, y), AsTexel(x < 4 ? kRed : kGreen)) << x << "," << y;
  }
}

// Blend words: colour half high, alpha half low; per half source factor, operation, destination
// factor. A constant colour over a cleared canvas, against the blend computed here.
TEST_F(DrawExecutionTest, BlendWordsAndColourMasksMatchAReferenceBlend) {
  // As channels this is about 0.251 red, 0.125 green, 0.063 blue and 0.502 alpha. All four differ,
  // so a swapped channel or factor shows up.
  constexpr uint32_t kDestination = 0x80402010u;
  const std::array<float, 4> s = {0.5f, 0.25f, 1.0f, 0.5f};
  const std::array<float, 4> d = Channels(AsTexel(kDestination));
  using Channels4 = std::array<float, 4>;
  // In 0x0625 the digits 6, 2 and 5 are source alpha, add, and one minus source alpha; red becomes
  // 0.5 * 0.5 + 0.251 * 0.5, about 0.376. The word 0x02210129 has different halves, so colour and
  // alpha must be handled apart. Mask 5 sets bits 0 and 2, which lets red and blue through and
  // keeps green and alpha of the destination.
  const struct {
    uint32_t word;
    uint32_t mask;
    Channels4 expected;
  } cases[] = {
      {0x01220122u, 15, s},
      {0x06250625u,
       15,
       {s[0] * s[3] + d[0] * (1 - s[3]), s[1] * s[3] + d[1] * (1 - s[3]), s[2] * s[3] + d[2] * (1 - s[3]),
        s[3] * s[3] + d[3] * (1 - s[3])}},
      {0x06210621u,
       15,
       {std::min(1.0f, s[0] * s[3] + d[0]), std::min(1.0f, s[1] * s[3] + d[1]), std::min(1.0f, s[2] * s[3] + d[2]),
        std::min(1.0f, s[3] * s[3] + d[3])}},
      {0x02210129u, 15, {d[0], d[1], d[2], std::min(1.0f, s[3] + d[3] * d[3])}},
      {0x02650265u, 15, {std::max(s[0], d[0]), std::max(s[1], d[1]), std::max(s[2], d[2]), std::max(s[3], d[3])}},
      {0x02250225u, 15, {d[0] * (1 - s[3]), d[1] * (1 - s[3]), d[2] * (1 - s[3]), d[3] * (1 - s[3])}},
      {0x01220122u, 5, {s[0], d[1], s[2], d[3]}},
  };
  for (const auto& c : cases) {
    const uint32_t canvas = Create({0, 0, 0, 4, 4, {}});
    device->BeginCommandBuffer();
    FlatTarget(canvas, 4, 4, kDestination);
    device->SetBlendState(0, c.word);
    device->SetColorBufferMask(c.mask);
    // The constant-colour technique takes its output from pixel constant 0, which makes s the
    // blend source.
    device->SetPixelShaderConstantF(0, s.data(), 1);
    Use(kConstantColour, 0);
    Strip<PositionVertex>({{{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {4, 4, 0}}});
    Play();
    const Channels4 got = Channels(Texel(Pixels(canvas), 4, 1, 2));
    for (int ch = 0; ch < 4; ++ch) {
      // Allows one step of an 8-bit channel, since rounding may differ between the device and the
      // float reference.
      EXPECT_NEAR(got[ch], c.expected[ch], 1.01f / 255.0f) << std::hex << c.word << " mask " << c.mask << " ch " << ch;
    }
  }
}

// The alpha test discards the pixels whose alpha fails the comparison with reference / 255.
TEST_F(DrawExecutionTest, TheAlphaTestDiscardsFailingPixels) {
  // The comparison uses the value before rounding: 63.75 is not greater than 64 but is greater
  // than 63. Stored in the canvas it rounds to 64, hence the 0x40 expected below.
  const float colour[4] = {1.0f, 1.0f, 1.0f, 0.25f};  // alpha 63.75 / 255
  const struct {
    int32_t enable, comparison, reference;
    bool drawn;
  } cases[] = {{0, 1, 0, true},  {1, 5, 64, false}, {1, 5, 63, true}, {1, 2, 64, true},
               {1, 1, 0, false}, {1, 8, 255, true}, {1, 6, 0, true}};
  for (const auto& c : cases) {
    const uint32_t canvas = Create({0, 0, 0, 4, 4, {}});
    device->BeginCommandBuffer();
    FlatTarget(canvas, 4, 4, 0xFF000000u);
    device->SetAlphaTestState(c.enable);
    device->SetAlphaTestFunc(c.comparison, c.reference);
    device->SetPixelShaderConstantF(0, colour, 1);
    Use(kConstantColour, 0);
    Strip<PositionVertex>({{{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {4, 4, 0}}});
    Play();
    // White and black read the same in either channel order, so these values need no AsTexel.
    EXPECT_EQ(Texel(Pixels(canvas), 4, 2, 2), c.drawn ? 0x40FFFFFFu : 0xFF000000u)
        << "enable " << c.enable << " comparison " << c.comparison << " reference " << c.reference;
  }
}

// A depth-only draw marks the left half in depth and stencil; a vertex-colour draw over the whole
// canvas then lands only where the stencil equals the reference.
TEST_F(DrawExecutionTest, DepthOnlyDrawsWriteDepthAndStencilThatLaterDrawsTest) {
  const uint32_t canvas = Create({0, 0, 0, 8, 8, {}});
  const uint32_t depth = Create({2, 7, 0, 8, 8, {}});
  device->BeginCommandBuffer();
  Target(canvas, depth, 8, 8);
  device->ClearBuffer(0x3F, 0xFF000000u, 1.0f, 0);
  device->SetCullMode(0);
  device->SetStencilBufferState(1);
  // Reference 1 with comparison 8 lets every pixel pass, and the full write mask lets the replace
  // operation store the 1.
  device->SetStencilTestFunc(1, 8, 0xFF, 0xFF);
  device->SetStencilOperation(1, 1, 3);  // replace on pass
  device->SetZBufferState(1, 1);
  // Comparison 8 accepts any depth, so 0.5 is written over the left half whatever was there.
  device->SetZTestFunc(8);
  Use(kDepthOnly, 0);
  Strip<PositionVertex>({{{0, 0, 0.5f}, {0, 8, 0.5f}, {4, 0, 0.5f}, {4, 8, 0.5f}}});
  // The second rectangle lies at depth 0 and covers everything; with depth testing and writing off
  // it leaves the 0.5 and 1.0 for the checks below.
  device->SetZBufferState(0, 0);
  device->SetStencilTestFunc(1, 3, 0xFF, 0x00);  // equal, no writes
  device->SetStencilOperation(1, 1, 1);
  Use(kVertexColour, 1);
  constexpr uint32_t kRed = 0xFFFF0000u;
  Strip<ColourVertex>({{{0, 0, 0, kRed}, {0, 8, 0, kRed}, {8, 0, 0, kRed}, {8, 8, 0, kRed}}});
  Play();

  const std::vector<uint8_t> colour = Pixels(canvas), depthStencil = Pixels(depth);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool marked = x < 4;
      EXPECT_EQ(Texel(colour, 8, x, y), marked ? AsTexel(kRed) : 0xFF000000u) << x << "," << y;
      const uint32_t texel = Texel(depthStencil, 8, x, y);
      // This depth canvas packs 24 bits of depth below 8 bits of stencil, so the low part is
      // divided by 2^24 - 1 and the top byte is the stencil.
      EXPECT_NEAR((texel & 0xFFFFFF) / 16777215.0, marked ? 0.5 : 1.0, 1e-6) << x << "," << y;
      EXPECT_EQ(texel >> 24, marked ? 1u : 0u) << x << "," << y;
    }
  }
}

// Clockwise on screen is the front: cull mode 1 drops it, 2 the other winding, 0 neither.
TEST_F(DrawExecutionTest, CullModesDropTheFacesTheyName) {
  const struct {
    int32_t cull;
    bool clockwise;
    bool drawn;
  } cases[] = {{0, true, true},  {0, false, true}, {1, true, false},
               {1, false, true}, {2, true, true},  {2, false, false}};
  constexpr uint32_t kGreen = 0xFF00FF00u;
  for (const auto& c : cases) {
    const uint32_t canvas = Create({0, 0, 0, 4, 4, {}});
    device->BeginCommandBuffer();
    Target(canvas, 0, 4, 4);
    device->ClearBuffer(0x0F, 0xFF000000u, 1.0f, 0);
    device->SetZBufferState(0, 0);
    device->SetCullMode(c.cull);
    Use(kVertexColour, 1);
    // With y pointing down, going from top left to top right to bottom left turns clockwise.
    // Swapping the last two corners reverses the winding and covers the same pixels.
    const ColourVertex clockwise[3] = {{0, 0, 0, kGreen}, {4, 0, 0, kGreen}, {0, 4, 0, kGreen}};
    const ColourVertex other[3] = {clockwise[0], clockwise[2], clockwise[1]};
    device->DrawPrimitiveDirect(4, 1, c.clockwise ? clockwise : other, sizeof(ColourVertex));
    Play();
    // The centre (1.5, 1.5) is inside the triangle, as 1.5 + 1.5 is below 4.
    EXPECT_EQ(Texel(Pixels(canvas), 4, 1, 1), c.drawn ? AsTexel(kGreen) : 0xFF000000u)
        << "cull " << c.cull << (c.clockwise ? " clockwise" : " counter-clockwise");
  }
}

// Lists, strips and fans of the same rectangle cover the same pixels.
TEST_F(DrawExecutionTest, ListsStripsAndFansCoverTheSameRectangle) {
  constexpr uint32_t kBlue = 0xFF0000FFu;
  const ColourVertex a{2, 2, 0, kBlue}, b{6, 2, 0, kBlue}, c{6, 6, 0, kBlue}, d{2, 6, 0, kBlue};
  const struct {
    int32_t type;
    // Each shape makes two triangles from its own vertex order. The strip needs a, b, d, c,
    // because its second triangle reuses the last two corners of the first; the fan goes round the
    // outline from a.
    std::vector<ColourVertex> vertices;
  } cases[] = {{4, {a, b, c, a, c, d}}, {5, {a, b, d, c}}, {6, {a, b, c, d}}};
  for (const auto& shape : cases) {
    const uint32_t canvas = Create({0, 0, 0, 8, 8, {}});
    device->BeginCommandBuffer();
    FlatTarget(canvas, 8, 8, 0xFF000000u);
    Use(kVertexColour, 1);
    device->DrawPrimitiveDirect(shape.type, 2, shape.vertices.data(), sizeof(ColourVertex));
    Play();
    const std::vector<uint8_t> texels = Pixels(canvas);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
        EXPECT_EQ(Texel(texels, 8, x, y), inside ? AsTexel(kBlue) : 0xFF000000u)
            << "type " << shape.type << " at " << x << "," << y;
      }
    }
  }
}

// Stage 0 samples with the engine sampler bound to pixel register 0, else with the stage's own
// filter words: a 2 x 2 source with one white texel stretched over 4 x 4, point and bilinear.
TEST_F(DrawExecutionTest, CopiesSampleStageZeroWithTheSamplerInForce) {
  const uint32_t source = Create({0, 0, 0, 2, 2, {}});
  Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance();
  const uint32_t linear = pool->CreateAddSampler({2, 2, 0, 0, 3, 3, 1, 0.0f, 1, 1, 0xFFFFFFFFu, -3.4e38f, 3.4e38f});
  ASSERT_NE(linear, Qo::Eva::EmSamplerMemoryPool::kNone);
  // Bilinear over the source with clamped addressing, at the centre of target pixel (x, y).
  auto bilinear = [](int x, int y) {
    // Maps a target pixel centre to a position between the two source texel centres. For i from 0
    // to 3 this gives -0.25, 0.25, 0.75 and 1.25, clamped to 0, 0.25, 0.75 and 1, so pixel (1, 1)
    // expects 0.75 * 0.75 = 0.5625.
    auto weight = [](int i) { return std::clamp((i + 0.5f) / 4.0f * 2.0f - 0.5f, 0.0f, 1.0f); };
    return (1 - weight(x)) * (1 - weight(y));  // only texel (0, 0) is white
  };
  for (const bool useSampler : {false, true}) {
    const uint32_t target = Create({0, 0, 0, 4, 4, {}});
    device->BeginCommandBuffer();
    Target(source, 0, 2, 2);
    device->ClearBuffer(0x0F, 0xFF000000u, 1.0f, 0);
    // Clears are limited to the viewport, so shrinking it to one pixel makes the white clear reach
    // texel (0, 0) alone.
    device->SetViewport({0, 0, 1, 1, 0.0f, 1.0f});
    device->ClearBuffer(0x0F, 0xFFFFFFFFu, 1.0f, 0);
    Target(target, 0, 4, 4);
    device->SetZBufferState(0, 0);
    device->SetCullMode(0);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    // kNone takes away any engine sampler, so the stage's own filter words apply, which here means
    // point sampling.
    pool->SetSampler(draw, Qo::GE::kPixelStage, 0, useSampler ? linear : Qo::Eva::EmSamplerMemoryPool::kNone);
    Use(kCopyA, 2);
    Strip<TexVertex>({{{0, 0, 0, 0, 0}, {0, 4, 0, 0, 1}, {4, 0, 0, 1, 0}, {4, 4, 0, 1, 1}}});
    Play();
    const std::vector<uint8_t> texels = Pixels(target);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // With point sampling two target pixels fall on each source texel per axis, so the white
        // one fills the top left 2 by 2 block.
        const float expected = useSampler ? bilinear(x, y) : (x < 2 && y < 2 ? 1.0f : 0.0f);
        EXPECT_NEAR(Channels(Texel(texels, 4, x, y))[0], expected, 1.01f / 255.0f)
            << (useSampler ? "bilinear " : "point ") << x << "," << y;
      }
    }
  }
}

// The frame's capture applies the copy technique as a common material: the draw is made with
// whichever came last, the technique or the applied common material; setting a common material
// without applying it changes nothing.
TEST_F(DrawExecutionTest, AnAppliedCommonMaterialIsTheTechniqueOfLaterDraws) {
  using Counter = uint64_t ExecutionCounters::*;
  Qo::Eva::EmTechniqueContainer* techniques = Qo::Eva::EmTechniqueContainer::GetInstance();
  // An index obtained by name for which no shader program exists; draws made with it count as
  // unshaded.
  const int32_t named = techniques->GetIndex("Some Scene Material");
  // Setting and applying are separate calls, and the last case below uses the first one alone.
  auto material = [&](int32_t index, int32_t mode) {
    draw->SetCommonMaterial(index);
    draw->ApplyCommonMaterial(mode);
  };
  const struct {
    const char* name;
    std::function<void()> apply;
    Counter counter;
  } cases[] = {
      {"common material 22 applied", [&] { material(kCopyA, 0); }, &ExecutionCounters::shadedDraws},
      {"applied after a named technique",
       [&] {
         techniques->ApplyTechnique(draw, named);
         material(kCopyA, 3);
       },
       &ExecutionCounters::shadedDraws},
      {"a named material applied after the copy technique",
       [&] {
         techniques->ApplyTechnique(draw, kCopyA);
         material(named, 3);
       },
       &ExecutionCounters::unshadedDraws},
      {"a technique applied after the material",
       [&] {
         material(kCopyA, 0);
         techniques->ApplyTechnique(draw, named);
       },
       &ExecutionCounters::unshadedDraws},
      {"set but not applied", [&] { draw->SetCommonMaterial(kCopyA); }, &ExecutionCounters::unshadedDraws},
  };
  constexpr uint32_t kSourceColour = 0xFF20C040u;
  for (const auto& c : cases) {
    const uint32_t source = Create({0, 0, 0, 4, 4, {}});
    const uint32_t target = Create({0, 0, 0, 4, 4, {}});
    const ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
    device->BeginCommandBuffer();
    Target(source, 0, 4, 4);
    device->ClearBuffer(0x0F, kSourceColour, 1.0f, 0);
    FlatTarget(target, 4, 4, 0xFF000000u);
    EmCanvasPortfolio::GetInstance()->SetTexture(draw, 0, source);
    // Only the declaration is set here, not through Use, because Use would also apply a technique
    // and decide the outcome under test.
    ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1), 0);
    c.apply();
    Strip<TexVertex>({{{0, 0, 0, 0, 0}, {0, 4, 0, 0, 1}, {4, 0, 0, 1, 0}, {4, 4, 0, 1, 1}}});
    Play();
    const ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
    const bool shaded = c.counter == &ExecutionCounters::shadedDraws;
    // The counter is chosen by pointer to member, so one loop checks both outcomes.
    EXPECT_EQ(after.*c.counter - before.*c.counter, 1u) << c.name;
    EXPECT_EQ(Texel(Pixels(target), 4, 1, 1), shaded ? AsTexel(kSourceColour) : 0xFF000000u) << c.name;
  }
}

// What cannot be drawn is counted and changes no pixel.
TEST_F(DrawExecutionTest, DrawsThatCannotRunLeaveThePixelsAndAreCounted) {
  using Counter = uint64_t ExecutionCounters::*;
  const ColourVertex triangle[3] = {{0, 0, 0, 0xFFFFFFFFu}, {4, 0, 0, 0xFFFFFFFFu}, {0, 4, 0, 0xFFFFFFFFu}};
  // Applied after the state each case has set. The vertices carry colours even with declaration 0,
  // which does not describe them.
  auto drawTriangle = [&](int32_t type, int32_t declaration, int32_t technique) {
    Use(technique, declaration);
    device->DrawPrimitiveDirect(type, 1, triangle, sizeof(ColourVertex));
  };
  const struct {
    const char* name;
    std::function<void()> record;
    Counter counter;
  } cases[] = {
      {"blend word outside the tables",
       [&] {
         // The colour half has F where the operation stands, while the alpha half is an ordinary
         // word.
         device->SetBlendState(0, 0x01F20122u);
         drawTriangle(4, 1, kVertexColour);
       },
       &ExecutionCounters::refusedDraws},
      {"blend word with a high nibble",
       [&] {
         device->SetBlendState(1, 0x11220122u);
         drawTriangle(4, 1, kVertexColour);
       },
       &ExecutionCounters::refusedDraws},
      {"depth comparison 9",
       [&] {
         // FlatTarget has switched the depth test off, yet a comparison outside 1 to 8 still makes
         // the draw refused.
         device->SetZTestFunc(9);
         drawTriangle(4, 1, kVertexColour);
       },
       &ExecutionCounters::refusedDraws},
      {"stencil operation 0",
       [&] {
         device->SetStencilOperation(1, 0, 1);
         drawTriangle(4, 1, kVertexColour);
       },
       &ExecutionCounters::refusedDraws},
      {"cull mode 3",
       [&] {
         // Overrides the 0 from FlatTarget, because each case is recorded after it.
         device->SetCullMode(3);
         drawTriangle(4, 1, kVertexColour);
       },
       &ExecutionCounters::refusedDraws},
      {"vertex colour without colours", [&] { drawTriangle(4, 0, kVertexColour); }, &ExecutionCounters::refusedDraws},
      {"lines", [&] { drawTriangle(2, 1, kVertexColour); }, &ExecutionCounters::refusedDraws},
      {"named technique",
       [&] {
         const int32_t named = Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex("Some Scene Technique");
         drawTriangle(4, 1, named);
       },
       &ExecutionCounters::unshadedDraws},
      {"engine texture on stage 0",
       [&] {
         // The address belongs to no object, so the texture has to be recognised as unknown
         // without being read through.
         device->SetTexture(0, reinterpret_cast<Qo::GE::Texture*>(uintptr_t{0x1000}));
         const TexVertex textured[3] = {{0, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {0, 4, 0, 0, 1}};
         Use(kCopyA, 2);
         device->DrawPrimitiveDirect(4, 1, textured, sizeof(TexVertex));
       },
       &ExecutionCounters::drawsWithUnknownResources},
  };
  for (const auto& c : cases) {
    const uint32_t canvas = Create({0, 0, 0, 4, 4, {}});
    const ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
    device->BeginCommandBuffer();
    FlatTarget(canvas, 4, 4, 0xFF000000u);
    c.record();
    Play();
    const ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
    EXPECT_EQ(after.*c.counter - before.*c.counter, 1u) << c.name;
    // The draw must land in its own counter and not be counted as shaded as well.
    EXPECT_EQ(after.shadedDraws, before.shadedDraws) << c.name;
    EXPECT_EQ(Texel(Pixels(canvas), 4, 1, 1), 0xFF000000u) << c.name;
  }
}

// Without the kernels in the device's registry the engine cannot make its programs. The registry is
// the process's: it is emptied for the test and given back after it, whatever ran before.
struct DrawWithoutKernelsTest : DrawExecutionTest {
  void SetUp() override {
    // Has to come before the base SetUp, which reads the flag and would otherwise fill the
    // registry again.
    registerPrograms = false;
    DrawExecutionTest::SetUp();
  }
  // As a member it is constructed before SetUp and destroyed after TearDown, so the registry stays
  // empty while the engine is attached.
  d3d11sw::EmptyKernelRegistry emptyRegistry;
};

TEST_F(DrawWithoutKernelsTest, DrawsAreCountedAsWithoutPrograms) {
  const uint32_t canvas = Create({0, 0, 0, 4, 4, {}});
  device->BeginCommandBuffer();
  Target(canvas, 0, 4, 4);
  // The clear needs no shader program, so the canvas still turns black and the check below can
  // tell that the white strip was not drawn.
  device->ClearBuffer(0x0F, 0xFF000000u, 1.0f, 0);
  device->SetCullMode(0);
  Use(kVertexColour, 1);
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  Strip<ColourVertex>({{{0, 0, 0, kWhite}, {0, 4, 0, kWhite}, {4, 0, 0, kWhite}, {4, 4, 0, kWhite}}});
  Play();
  // Compared as an absolute value, without a snapshot, so the counter must stand at 0 when this
  // test starts.
  EXPECT_EQ(Qo::StandIn::GetExecutionCounters().drawsWithoutPrograms, 1u);
  EXPECT_EQ(Texel(Pixels(canvas), 4, 1, 1), 0xFF000000u);
}

}  // namespace

}  // namespace draw_execution_test
