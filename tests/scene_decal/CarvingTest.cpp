// The carving draw. In values: a depth buffer holding a plane, the scene-mask bit 0x80 in part of
// the stencil, a closed box crossing the plane; the stencil and depth after the carving equal a
// CPU reference of the draws, and the colour targets are untouched. In records: the states of the
// draws, the priorities, and every saved state given back in order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DecalFixture.h"
#include "TestImage.h"
#include "d3d11.h"
#include "d3d11sw.h"
#include "qocore/Canvas.h"
#include "qocore/Engine.h"
#include "qocore/GeDevice.h"
#include "qocore/Object.h"
#include "qocore/Technique.h"
#include "qocore/testing/Simulator.h"
#include "qoprograms/EnginePrograms.h"
#include "renderpass/framework/SceneMaskStencil.h"

namespace {

using decaltest::DecalFixture;
using Qo::Eva::CommandEntry;
using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmObject;
using Qo::Eva::EmObjectCompiled;
using Qo::Eva::EmObjectDesc;
using Qo::Eva::Opcode;

constexpr int kSize = 32;
constexpr double kNear = 1.0, kFar = 10.0;
constexpr float kA = static_cast<float>(kFar / (kFar - kNear)), kB = static_cast<float>(-kNear * kFar / (kFar - kNear));
// Vertex registers c0 to c3: clip = (x, y, A z + B, z), a 90-degree perspective looking down +z.
const float kPerspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, kA, kB, 0, 0, 1, 0};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Box {
  std::array<float, 3> lo, hi;
};
// Off-centre, so that two of its sides are seen as well as its near face.
constexpr Box kBox = {{-0.5f, -0.45f, 2.0f}, {0.4f, 0.35f, 3.2f}};

// A closed box: 8 corners, 12 triangles, each wound with (v1 - v0) x (v2 - v0) pointing into the
// box, which is counter-clockwise on screen seen from outside: the back-face cull keeps the faces
// turned away from the camera.
EmObjectDesc BoxMesh(const Box& box) {
  EmObjectDesc desc;
  for (int i = 0; i < 8; ++i) {
    desc.positions.push_back({(i & 1) ? box.hi[0] : box.lo[0], (i & 2) ? box.hi[1] : box.lo[1],
                              (i & 4) ? box.hi[2] : box.lo[2]});
  }
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  std::array<float, 3> centre{};
  for (int c = 0; c < 3; ++c) centre[c] = 0.5f * (box.lo[c] + box.hi[c]);
  for (const auto& face : faces) {
    for (const auto& tri : {std::array<int, 3>{face[0], face[1], face[2]}, {face[0], face[2], face[3]}}) {
      const auto& a = desc.positions[tri[0]];
      const auto& b = desc.positions[tri[1]];
      const auto& c = desc.positions[tri[2]];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      float outward = 0;
      for (int k = 0; k < 3; ++k) outward += n[k] * ((a[k] + b[k] + c[k]) / 3.0f - centre[k]);
      const bool flip = outward > 0;
      desc.indices.push_back(static_cast<uint16_t>(tri[0]));
      desc.indices.push_back(static_cast<uint16_t>(flip ? tri[2] : tri[1]));
      desc.indices.push_back(static_cast<uint16_t>(flip ? tri[1] : tri[2]));
    }
  }
  return desc;
}

// ---- the CPU reference ----

uint32_t Quantise(double depth) { return static_cast<uint32_t>(std::lround(std::clamp(depth, 0.0, 1.0) * 16777215.0)); }
double DeviceDepth(double viewZ) { return kA + kB / viewZ; }

// Where the ray through a point of the screen enters and leaves the box (view z).
struct Hit {
  bool hit = false;
  double enter = 0, exit = 0;
};
Hit Cast(double px, double py) {
  const double direction[3] = {2.0 * px / kSize - 1.0, 1.0 - 2.0 * py / kSize, 1.0};
  double t0 = 0.0, t1 = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis) {
    double a = kBox.lo[axis] / direction[axis], b = kBox.hi[axis] / direction[axis];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return {t0 < t1, t0, t1};
}

struct Pixel {
  uint32_t depth;  // quantised to the buffer's 24 bits
  uint8_t stencil;
};

// The four draws of the carving as the device runs them, on one pixel: the depth pass (the
// caller's back-face cull, compare less-equal, writing), the two counting draws (where bit 0x80
// is clear: +1 for the faces turned away, -1 for the faces turned to the camera, in the low seven
// bits, depth tested, not written) and the depth write (where the count is not zero, compare
// greater-equal, faces turned away, +1).
Pixel Carve(Pixel p, const Hit& hit) {
  if (!hit.hit) return p;
  const uint32_t enter = Quantise(DeviceDepth(hit.enter)), exit = Quantise(DeviceDepth(hit.exit));
  auto add = [](uint8_t s, int delta) { return static_cast<uint8_t>((s & 0x80) | ((s + delta) & 0x7F)); };
  if (exit <= p.depth) p.depth = exit;
  const bool open = (p.stencil & 0x80) == 0;
  if (open && exit <= p.depth) p.stencil = add(p.stencil, +1);
  if (open && enter <= p.depth) p.stencil = add(p.stencil, -1);
  if ((p.stencil & 0x7F) != 0 && exit >= p.depth) {
    p.depth = exit;
    p.stencil = add(p.stencil, +1);
  }
  return p;
}

// ---- the fixture ----

struct CarvingTest : DecalFixture {
  void SetUp() override {
    DecalFixture::SetUp();
    if (HasFatalFailure()) return;
    EmCanvasPortfolio::GetInstance()->Reset();
    ASSERT_EQ(D3D11SWCreateDevice(0, &d3dDevice, nullptr, &d3dContext), S_OK);
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Qo::GE::Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
    colour0 = CreateCanvas({0, 0, 0, kSize, kSize, {}});
    colour1 = CreateCanvas({0, 0, 0, kSize, kSize, {}});
    depth = CreateCanvas({2, 7, 0, kSize, kSize, {}});
  }
  void TearDown() override {
    Qo::GE::Engine::GetInstance()->DetachNativeDevice();
    EmCanvasPortfolio::GetInstance()->Reset();
    if (d3dContext != nullptr) d3dContext->Release();
    if (d3dDevice != nullptr) d3dDevice->Release();
    DecalFixture::TearDown();
  }

  uint32_t CreateCanvas(const Qo::Eva::EmCanvasDesc& desc) {
    Qo::Eva::EmResult result = 1;
    const uint32_t handle = EmCanvasPortfolio::GetInstance()->CreateAddCanvas(desc, result);
    EXPECT_EQ(result, 0);
    return handle;
  }
  void BindTargets() {
    Qo::Eva::EmDrawContext* context = Context();
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(context, 0, colour0);
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(context, 1, colour1);
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(context, depth);
    context->GetGDC()->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  }
  // Two triangles of clip-space positions through the depth-only program.
  void DrawClipQuad(float x0, float y0, float x1, float y1, float zLeft, float zRight) {
    Qo::Eva::EmDrawContext* context = Context();
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, EmObject::kDefaultTechnique);
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 0, 0);
    const float strip[12] = {x0, y0, zLeft, x1, y0, zRight, x0, y1, zLeft, x1, y1, zRight};
    context->GetGDC()->DrawPrimitiveDirect(5, 2, strip, 12);
  }
  std::vector<uint8_t> Read(uint32_t canvas) {
    ID3D11Texture2D* source = EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture();
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    std::vector<uint8_t> bytes;
    if (FAILED(d3dDevice->CreateTexture2D(&desc, nullptr, &staging))) return bytes;
    d3dContext->CopyResource(staging, source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(d3dContext->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      for (UINT y = 0; y < desc.Height; ++y) {
        const auto* row = static_cast<const uint8_t*>(mapped.pData) + static_cast<size_t>(y) * mapped.RowPitch;
        bytes.insert(bytes.end(), row, row + desc.Width * 4);
      }
      d3dContext->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
  }
  std::vector<Pixel> ReadDepthStencil() {
    const std::vector<uint8_t> bytes = Read(depth);
    std::vector<Pixel> pixels;
    for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
      pixels.push_back({static_cast<uint32_t>(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16), bytes[i + 3]});
    }
    return pixels;
  }
  void WritePictures(const std::string& name, const std::vector<Pixel>& pixels) {
    std::vector<uint8_t> rgba;
    for (const Pixel& p : pixels) {
      const auto grey = static_cast<uint8_t>(p.depth >> 16);
      rgba.insert(rgba.end(), {grey, static_cast<uint8_t>((p.stencil & 0x7F) * 64), static_cast<uint8_t>(p.stencil & 0x80), 255});
    }
    testimage::WritePng(name, rgba, kSize, kSize, 8);
  }

  ID3D11Device* d3dDevice = nullptr;
  ID3D11DeviceContext* d3dContext = nullptr;
  uint32_t colour0 = 0, colour1 = 0, depth = 0;
};

// The scene: a plane whose depth runs from 0.5 at the left edge to 0.8 at the right (in front of
// the box on the left, through it in the middle, behind it on the right) and the scene-mask bit
// 0x80 on pixels x 16..21, y 10..19. Then the box carved, plain and as a compiled object placed by
// its world matrix: stencil and depth as the reference gives them, the colour targets unchanged.
TEST_F(CarvingTest, CarvesTheVolumeIntoDepthAndStencil) {
  struct Case {
    const char* name;
    bool compiled;
  };
  for (const Case c : {Case{"carving_plain", false}, Case{"carving_compiled", true}}) {
    SCOPED_TRACE(c.name);
    Qo::Eva::EmDrawContext* context = Context();
    Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
    device->BeginCommandBuffer();
    BindTargets();
    device->ClearBuffer(0x33, 0x80402010u, 1.0f, 0);
    device->SetVertexShaderConstantF(0, kIdentity, 4);
    device->SetCullMode(0);
    device->SetZBufferState(1, 1);
    device->SetZTestFunc(8);
    DrawClipQuad(-1, 1, 1, -1, 0.5f, 0.8f);
    Qo::Game::Common::SceneMaskStencilApplyingMCbFunctor(1).Callback(context, 0);
    device->SetZBufferState(0, 0);
    DrawClipQuad(0.0f, 0.375f, 0.375f, -0.25f, 0.0f, 0.0f);
    Qo::Game::Common::SceneMaskStencilResetMCbFunctor().Callback(context, 0);
    device->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
    const std::vector<Pixel> scene = ReadDepthStencil();
    const std::vector<uint8_t> colourBefore0 = Read(colour0), colourBefore1 = Read(colour1);
    ASSERT_EQ(scene.size(), size_t{kSize * kSize});

    // The reference, and what the fixture must show: carved pixels, pixels the mask keeps, pixels
    // where the box lies in front of the plane; no pixel centre near a silhouette or near the
    // plane's crossing, where the device and the reference could round apart.
    // The device snaps vertices to 1/256 pixel, which moves the depth of a face seen edge-on
    // by far more than its rounding: the reference takes the depths of samples 1/128 pixel
    // around the centre as the range a pixel may hold, and its stencil must not depend on them.
    std::vector<Pixel> expected(scene.size());
    std::vector<std::pair<uint32_t, uint32_t>> depthRange(scene.size());
    int carved = 0, masked = 0, inFront = 0, doubtful = 0;
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const size_t i = static_cast<size_t>(y * kSize + x);
        const Hit hit = Cast(x + 0.5, y + 0.5);
        expected[i] = Carve(scene[i], hit);
        depthRange[i] = {expected[i].depth, expected[i].depth};
        for (double d : {-0.05, 0.05, -1.0 / 128, 1.0 / 128}) {
          for (double e : {-1.0, 1.0}) {
            const Hit near = Cast(x + 0.5 + d, y + 0.5 + e * d);
            doubtful += near.hit != hit.hit;
            if (std::abs(d) > 0.01) continue;
            const Pixel sample = Carve(scene[i], near);
            doubtful += sample.stencil != expected[i].stencil;
            depthRange[i].first = std::min(depthRange[i].first, sample.depth);
            depthRange[i].second = std::max(depthRange[i].second, sample.depth);
          }
        }
        if (!hit.hit) continue;
        const uint32_t plane = scene[i].depth;
        const bool inside = Quantise(DeviceDepth(hit.enter)) <= plane && plane < Quantise(DeviceDepth(hit.exit));
        carved += inside && (scene[i].stencil & 0x80) == 0;
        masked += inside && (scene[i].stencil & 0x80) != 0;
        inFront += Quantise(DeviceDepth(hit.exit)) < plane;
      }
    }
    ASSERT_EQ(doubtful, 0);
    ASSERT_GT(carved, 10);
    ASSERT_GT(masked, 5);
    ASSERT_GT(inFront, 10);

    const EmObjectDesc placedMesh = BoxMesh({{-0.45f, -0.4f, -0.6f}, {0.45f, 0.4f, 0.6f}});
    EmObject object(c.compiled ? placedMesh : BoxMesh(kBox));
    ASSERT_TRUE(object.IsValid());
    const Qo::Eva::EmMatrix world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.05f, -0.05f, 2.6f, 1}}};
    EmObjectCompiled compiled(object, world);
    manager->Initialize({29});
    const int handle = Create(0);
    RunUpdateTask();
    const auto before = Qo::StandIn::GetExecutionCounters();
    device->BeginCommandBuffer();
    BindTargets();
    device->SetVertexShaderConstantF(0, kPerspective, 4);
    device->SetZBufferState(1, 1);
    device->SetZTestFunc(4);
    device->SetCullMode(2);
    manager->BeginDrawCarvingDecal(context, 0);
    if (c.compiled) {
      manager->DrawCarvingDecal(context, &object, &compiled, handle);
    } else {
      manager->DrawCarvingDecal(context, &object, handle);
    }
    manager->EndDrawCarvingDecal(context, 0);
    device->EndCommandBuffer();
    Qo::GE::Engine::GetInstance()->Playback();
    EXPECT_EQ(Qo::StandIn::GetExecutionCounters().shadedDraws - before.shadedDraws, 4u);
    manager->Finalize();

    const std::vector<Pixel> result = ReadDepthStencil();
    ASSERT_EQ(result.size(), expected.size());
    WritePictures(c.name, result);
    int mismatches = 0;
    for (size_t i = 0; i < result.size() && mismatches < 10; ++i) {
      const bool same = result[i].stencil == expected[i].stencil && result[i].depth + 32 >= depthRange[i].first &&
                        result[i].depth <= depthRange[i].second + 32;
      mismatches += !same;
      EXPECT_TRUE(same) << "pixel " << i % kSize << "," << i / kSize << ": stencil " << int(result[i].stencil)
                        << " depth " << result[i].depth << ", expected stencil " << int(expected[i].stencil)
                        << " depth " << expected[i].depth << " (scene " << scene[i].depth << ")";
    }
    EXPECT_EQ(Read(colour0), colourBefore0);
    EXPECT_EQ(Read(colour1), colourBefore1);
  }
}

// A handle that was not chosen this frame records nothing at all; a chosen one that was released
// since still draws until the next update.
TEST_F(CarvingTest, OnlyChosenUnitsDraw) {
  EmObject object(BoxMesh(kBox));
  Qo::Eva::EmDrawContext* context = Context();
  const size_t logged = Log().size();
  manager->DrawCarvingDecal(context, &object, 0);  // not initialised: nothing chosen
  manager->Initialize({29});
  ASSERT_EQ(Create(0), 0);
  ASSERT_EQ(Create(0), 1);
  RunUpdateTask();
  ASSERT_EQ(Create(0), 2);
  for (int handle : {2, -1, 200}) manager->DrawCarvingDecal(context, &object, handle);
  manager->DrawCarvingDecal(context, nullptr, 0);
  manager->DrawCarvingDecal(nullptr, &object, 0);
  EXPECT_EQ(Log().size(), logged);
  manager->ReleaseDecalControlUnit(1);
  manager->DrawCarvingDecal(context, &object, 1);
  size_t draws = 0;
  for (const CommandEntry& entry : Log()) draws += entry.opcode == Opcode::DrawIndexedInstancedPrimitive;
  EXPECT_EQ(draws, 4u);
}

// Over a caller's state that differs from every value the carving sets: the four draws under
// their priorities and states, and every saved state given back in order (the caller's stencil
// test and operations included), the draw mode left at 5 and the caller's priority in force.
TEST_F(CarvingTest, DrawStatesAndTheSavedStatesGivenBackInOrder) {
  EmObject object(BoxMesh(kBox));
  Qo::Eva::EmDrawContext* context = Context();
  Qo::Eva::EmGeDeviceContext* device = context->GetGDC();
  manager->Initialize({29});
  const int handle = Create(0);
  RunUpdateTask();
  device->BeginCommandBuffer();
  context->SetModeBits(0x1 | 0x40, 1);
  context->SetStateWord(0, 11);
  context->SetStateWord(1, 22);
  context->SetDrawMode(1);
  device->SetStencilBufferState(1);
  device->SetStencilTestFunc(5, 3, 0xF0, 0x0F);
  device->SetStencilOperation(2, 3, 4);
  device->SetZBufferState(1, 0);
  device->SetZTestFunc(2);
  device->SetColorBufferMask(7);
  device->SetColorBufferMaskMrt(9, 1);
  device->SetCullMode(0);
  device->ApplyPrioritySet(0, 5, 1, 3);
  manager->BeginDrawCarvingDecal(context, 0);
  manager->DrawCarvingDecal(context, &object, handle);
  manager->EndDrawCarvingDecal(context, 0);
  device->EndCommandBuffer();

  EXPECT_EQ(device->GetAppliedPriority(), (Qo::Eva::Priority{0, 5, 1, 3}));
  EXPECT_EQ(device->GetPriorityStackDepth(), 0u);
  EXPECT_EQ(context->GetModeBits(), 0x41u);
  EXPECT_EQ(context->GetStateWord(0), 11u);
  EXPECT_EQ(context->GetStateWord(1), 22u);
  EXPECT_EQ(context->GetDrawMode(), 5);

  // Render state of each draw: priority, depth test / write / compare, cull, stencil enable,
  // test, operations, colour masks of targets 0 and 1.
  struct Expected {
    Qo::Eva::Priority priority;
    int32_t zTest, zWrite, zFunc, cull, stencil, ref, cmp;
    uint32_t maskA, maskB;
    std::array<int32_t, 3> ops;
    uint32_t colour, colour1;
  };
  const Expected expected[] = {
      {{0, 29, 2, 0}, 1, 1, 2, 0, 1, 5, 3, 0xF0, 0x0F, {2, 3, 4}, 7, 9},
      {{0, 29, 4, 0xFFFFF}, 1, 0, 2, 2, 1, 128, 6, 128, 127, {1, 1, 7}, 0, 0},
      {{0, 29, 4, 0xFFFFF}, 1, 0, 2, 1, 1, 128, 6, 128, 127, {1, 1, 8}, 0, 0},
      {{0, 29, 4, 0xFFFFF}, 1, 1, 7, 2, 1, 0, 6, 127, 127, {1, 1, 7}, 0, 0},
  };
  std::vector<Qo::StandIn::SimEvent> draws;
  for (const auto& event : Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0))) {
    if (event.kind == Qo::StandIn::SimEventKind::Draw) draws.push_back(event);
  }
  ASSERT_EQ(draws.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const Expected& e = expected[k];
    const Qo::Eva::EmRenderStateShadow& r = draws[k].state.render;
    EXPECT_EQ(draws[k].command.priority, e.priority);
    EXPECT_EQ(draws[k].state.drawTechnique, EmObject::kDefaultTechnique);
    EXPECT_EQ(std::vector<int64_t>({r.zTest, r.zWrite, r.zFunc, r.cull, r.stencilEnable, r.stencilRef, r.stencilCmp}),
              std::vector<int64_t>({e.zTest, e.zWrite, e.zFunc, e.cull, e.stencil, e.ref, e.cmp}));
    EXPECT_EQ(r.stencilMaskA, e.maskA);
    EXPECT_EQ(r.stencilMaskB, e.maskB);
    EXPECT_EQ(r.stencilOps, e.ops);
    EXPECT_EQ(r.colorMask, e.colour);
    EXPECT_EQ(r.colorMaskMrt[1], e.colour1);
  }

  // The engine words around the depth pass, and the restore after the last draw, in the log.
  using Call = std::pair<Opcode, std::vector<int64_t>>;
  std::vector<Call> words, restore;
  size_t drawsSeen = 0;
  for (const CommandEntry& entry : Log()) {
    const Call call{entry.opcode, std::vector<int64_t>(entry.i.begin(), entry.i.begin() + entry.intCount)};
    if (entry.opcode == Opcode::DrawIndexedInstancedPrimitive) {
      ++drawsSeen;
    } else if (drawsSeen == 4) {
      restore.push_back(call);
    } else if (drawsSeen <= 1 && (entry.opcode == Opcode::SetModeBits || entry.opcode == Opcode::SetDrawMode)) {
      words.push_back(call);
    }
  }
  EXPECT_EQ(words, (std::vector<Call>{{Opcode::SetModeBits, {0x41, 1}},
                                      {Opcode::SetDrawMode, {1}},
                                      {Opcode::SetModeBits, {0x400, 1}},
                                      {Opcode::SetModeBits, {0x400, 0}},
                                      {Opcode::SetModeBits, {0x1, 0}},
                                      {Opcode::SetModeBits, {0x2, 0}},
                                      {Opcode::SetModeBits, {0x40, 1}},
                                      {Opcode::SetDrawMode, {5}}}));
  EXPECT_EQ(restore, (std::vector<Call>{{Opcode::SetZTestFunc, {4}},
                                        {Opcode::SetCullMode, {2}},
                                        {Opcode::SetColorBufferMask, {7}},
                                        {Opcode::SetColorBufferMaskMrt, {9, 1}},
                                        {Opcode::SetZBufferState, {1, 0}},
                                        {Opcode::SetModeBits, {0x40, 1}},
                                        {Opcode::SetStencilBufferState, {1}},
                                        {Opcode::SetStencilTestFunc, {5, 3, 0xF0, 0x0F}},
                                        {Opcode::SetStencilOperation, {2, 3, 4}},
                                        {Opcode::SetModeBits, {0x1, 1}},
                                        {Opcode::SetStateWord, {0, 11}},
                                        {Opcode::SetStateWord, {1, 22}},
                                        {Opcode::SetModeBits, {0x2, 0}}}));
}

}  // namespace
