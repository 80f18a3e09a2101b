// Texture containers made from blobs, the draw utility's vertex-colour shader as a draw's
// technique, and its filled rectangles, down to the pixels.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "DebugReports.h"
#include "DeviceFixture.h"
#include "DeviceReadBack.h"
#include "qocore/DrawUtil.h"
#include "qocore/Framework.h"
#include "qocore/Heap.h"
#include "qocore/Technique.h"
#include "qocore/Texture.h"
#include "qocore/testing/Simulator.h"
#include "qoprograms/EnginePrograms.h"

namespace {

using Qo::Eva::EmCanvasPortfolio;
using Qo::Eva::EmDrawUtil;
using Qo::Eva::EmTextureContainer;
using Qo::GE::Engine;
using Qo::StandIn::ExecutionCounters;
using Qo::StandIn::TextureBinding;
using qotest::ReadBack;
using qotest::Texel;

// Containers come from Instantiate and go back through Release, not delete, because their memory
// belongs to the engine heap.
struct ContainerDeleter {
  void operator()(EmTextureContainer* container) const { container->Release(); }
};
using ContainerPtr = std::unique_ptr<EmTextureContainer, ContainerDeleter>;

// May hold null when Instantiate fails; unique_ptr then skips the deleter.
ContainerPtr NewContainer() { return ContainerPtr(EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr)); }

EmTextureContainer::BlobImage Image(uint32_t width, uint32_t height, uint8_t seed) {
  EmTextureContainer::BlobImage image{width, height, {}};
  // The bytes step by 7 and wrap at 256. As 7 and 256 share no factor, no value repeats within 256
  // bytes, so a shifted or swapped texel shows. Image(1, 1, 40) holds 40, 47, 54, 61.
  for (uint32_t i = 0; i < width * height * 4; ++i) image.texels.push_back(static_cast<uint8_t>(seed + 7 * i));
  return image;
}

struct TextureAndDrawUtilTest : qotest::DeviceFixture {
  void SetUp() override {
    qotest::DeviceFixture::SetUp();
    // A fatal assertion in the base SetUp merely returns from that function; without this check
    // the code below would go on without a device.
    if (HasFatalFailure()) return;
    // The shaded draws need the engine's programs registered with d3d11sw, and Playback needs the
    // native device attached. Both have to be in place before a test plays a frame.
    ASSERT_TRUE(qoprograms::RegisterEnginePrograms(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
    ASSERT_TRUE(Engine::GetInstance()->AttachNativeDevice(d3dDevice, d3dContext));
  }
  void TearDown() override {
    // The client size lives in the framework singleton and outlasts the test. The rectangle test
    // changes it, so it is set back here for the tests that follow.
    Qo::Afx::IFramework::GetInstance()->SetClientSize(1280, 720);
    qotest::DeviceFixture::TearDown();
  }
  // Reads what the device has drawn, so it is meaningful after playback; recorded commands alone
  // do not change the texture.
  std::vector<uint8_t> Pixels(uint32_t canvas) {
    return ReadBack(d3dContext, EmCanvasPortfolio::GetInstance()->GetCanvas(canvas)->GetTexture());
  }
  // A colour canvas as the only target, cleared, without depth test or culling.
  void FlatTarget(uint32_t canvas, int w, int h, uint32_t clear) {
    EmCanvasPortfolio::GetInstance()->SetRenderTarget(draw, 0, canvas);
    // Canvas 0 stands for no depth target here.
    EmCanvasPortfolio::GetInstance()->SetDepthStencil(draw, 0);
    device->SetViewport({0, 0, w, h, 0.0f, 1.0f});
    device->ClearBuffer(0x0F, clear, 1.0f, 0);
    device->SetZBufferState(0, 0);
    device->SetCullMode(0);
  }
  // Closes the recording and then runs it on the attached device. Tests that also want the
  // simulator's events fetch them first, while the frame is still the current one.
  void Play() {
    device->EndCommandBuffer();
    Engine::GetInstance()->Playback();
  }
};

TEST_F(TextureAndDrawUtilTest, ContainersReadTheBlobFormatAndRefuseMalformedBlobs) {
  const std::vector<uint8_t> two = EmTextureContainer::EncodeBlob({Image(2, 3, 1), Image(4, 1, 9)});
  const std::vector<uint8_t> one = EmTextureContainer::EncodeBlob({Image(1, 1, 40)});
  ContainerPtr container = NewContainer();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->IsCreated(), 0);
  EXPECT_EQ(container->Create(two.data(), 0, 0, 0), 0);
  EXPECT_EQ(container->IsCreated(), 1);
  // Appends to the two images already there, so the new one becomes index 2.
  EXPECT_EQ(container->CreateAdd(one.data(), 0, 0), 0);
  ASSERT_EQ(container->GetTextureNum(), 3u);
  uint32_t w = 0, h = 0;
  // Index 1 is the 4 by 1 image, whose unequal sides would expose swapped dimensions.
  ASSERT_TRUE(container->GetTextureSize(1, w, h));
  EXPECT_EQ(w, 4u);
  EXPECT_EQ(h, 1u);
  // The device textures hold the blob's texels.
  for (uint32_t index = 0; index < 3; ++index) {
    ID3D11ShaderResourceView* view = container->GetTextureBuffer(index);
    ASSERT_NE(view, nullptr);
    ID3D11Resource* resource = nullptr;
    // GetResource adds a reference, which the Release at the end of the loop body gives back.
    view->GetResource(&resource);
    EXPECT_EQ(ReadBack(d3dContext, static_cast<ID3D11Texture2D*>(resource)), *container->GetTexels(index)) << index;
    resource->Release();
  }
  EXPECT_EQ(*container->GetTexels(2), Image(1, 1, 40).texels);

  // Overwrites one 32-bit field in a copy of the valid one-image blob. Offset 0 is the magic, 4
  // the image count, 8 and 12 the first image's width and height.
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> blob = one;
    std::memcpy(blob.data() + offset, &value, 4);
    return blob;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> blob;
  } malformed[] = {
      {"wrong magic", patched(0, 0x12345678u)},
      {"no image", patched(4, 0)},
      {"too many images", patched(4, EmTextureContainer::kMaxBlobImages + 1)},
      {"zero width", patched(8, 0)},
      {"zero height", patched(12, 0)},
      {"width above the bound", patched(8, EmTextureContainer::kMaxBlobSize + 1)},
  };
  for (const auto& c : malformed) {
    // Each bad blob goes to an empty container and to the filled one: the first must stay
    // uncreated, the second must keep its three textures.
    ContainerPtr fresh = NewContainer();
    EXPECT_EQ(fresh->Create(c.blob.data(), 0, 0, 0), EmTextureContainer::kInvalidBlob) << c.name;
    EXPECT_EQ(fresh->CreateAdd(c.blob.data(), 0, 0), EmTextureContainer::kInvalidBlob) << c.name;
    EXPECT_EQ(fresh->IsCreated(), 0) << c.name;
    // A created container keeps what it holds.
    EXPECT_EQ(container->Create(c.blob.data(), 0, 0, 0), EmTextureContainer::kInvalidBlob) << c.name;
    EXPECT_EQ(container->GetTextureNum(), 3u) << c.name;
  }
  EXPECT_EQ(container->Create(nullptr, 0, 0, 0), EmTextureContainer::kInvalidBlob);
  // Create replaces the set.
  EXPECT_EQ(container->Create(one.data(), 0, 0, 0), 0);
  EXPECT_EQ(container->GetTextureNum(), 1u);
}

TEST_F(TextureAndDrawUtilTest, ReleaseGivesTheBlockBackToTheEngineHeap) {
  // Other objects may be alive in the process, so the test compares with these starting values and
  // not with zero.
  const size_t containers = EmTextureContainer::GetLiveCount();
  const uint64_t blocks = Qo::HeapDebug::GetLiveBlockCount();
  EmTextureContainer* container = EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr);
  ASSERT_NE(container, nullptr);
  // The container takes one block from the engine heap; the count must return to its start after
  // Release.
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks + 1);
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers + 1);
  container->Release();
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), blocks);
  EXPECT_EQ(EmTextureContainer::GetLiveCount(), containers);
  // Makes the next allocation fail; Instantiate must then report null.
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(EmTextureContainer::Instantiate(nullptr, -1, nullptr, nullptr), nullptr);
}

TEST_F(TextureAndDrawUtilTest, BoundContainerTexturesShowInTheSimulatorAndAreSampled) {
  const std::vector<uint8_t> blob = EmTextureContainer::EncodeBlob({Image(2, 2, 3), Image(2, 2, 100)});
  ContainerPtr container = NewContainer();
  // CreateAdd also works on a container that holds nothing yet.
  ASSERT_EQ(container->CreateAdd(blob.data(), 0, 0), 0);
  const uint32_t target = Create({0, 0, 0, 2, 2, {}});
  device->BeginCommandBuffer();
  // Three of the calls below are counted: stage 16, texture 2 and vertex stage -1. The null
  // context is refused without a count.
  const uint64_t refusedBefore = Refused();
  // Stages run from 0 to 15, so 16 is the first one out of range.
  EXPECT_EQ(container->SetTexture(draw, 16, 0), -1);
  {
    // The container holds textures 0 and 1 only.
    debugchecks::ExpectDebugReports dead(debugchecks::kDeadHandle, 1);
    EXPECT_EQ(container->SetTexture(draw, 3, 2), -1);
  }
  EXPECT_EQ(container->SetVertexTexture(draw, -1, 0), -1);
  EXPECT_EQ(container->SetTexture(nullptr, 0, 0), -1);
  EXPECT_EQ(Refused(), refusedBefore + 3);
  // Image 0 goes to a vertex stage and image 1 to the pixel stages, so a mix-up between the two
  // kinds of stage would show in the snapshot and in the pixels.
  EXPECT_EQ(container->SetVertexTexture(draw, 15, 0), 0);
  EXPECT_EQ(container->SetTexture(draw, 13, 1), 0);
  EXPECT_EQ(container->SetTexture(draw, 0, 1), 0);
  FlatTarget(target, 2, 2, 0xFF000000u);
  // An identity matrix in c0 to c3, so the strip's corners at -1 and 1 are already clip-space
  // positions and cover the whole target.
  const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetVertexShaderConstantF(0, rows, 4);
  // Technique 22 copies what is bound at stage 0.
  ASSERT_EQ(Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(draw, 22), 0);
  // Declaration 2 expects 20 bytes per vertex with texture coordinates at 12, which is how
  // TexVertex is laid out.
  ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 2, -1), 0);
  struct TexVertex {
    float x, y, z, u, v;
  };
  // The top-left corner gets texture coordinate 0, 0. On the 2 by 2 target the first pixel's
  // centre falls at u = 0.25, the centre of the first texel, so the copy is exact.
  const TexVertex strip[4] = {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}};
  device->DrawPrimitiveDirect(5, 2, strip, sizeof(TexVertex));
  // Taken before Play, while the recorded frame is still the current one.
  const std::vector<Qo::StandIn::SimEvent> events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  Play();
  ASSERT_EQ(events.size(), 2u);  // the clear and the draw
  const Qo::StandIn::StateSnapshot& state = events[1].state;
  // The simulator identifies a bound container by its address together with the texture index.
  const uint64_t address = reinterpret_cast<uintptr_t>(container.get());
  EXPECT_EQ(state.vertexTextures[15], (TextureBinding{TextureBinding::Container, address, 0}));
  EXPECT_EQ(state.stages[13].texture, (TextureBinding{TextureBinding::Container, address, 1}));
  // The refused call on stage 3 must not have bound anything.
  EXPECT_EQ(state.stages[3].texture, TextureBinding{});
  // The copy program samples texture 1 of the container, texel for texel.
  EXPECT_EQ(Pixels(target), *container->GetTexels(1));
}

TEST_F(TextureAndDrawUtilTest, TheVertexColourShaderIsTheTechniqueWhenItCameLast) {
  using Counter = uint64_t ExecutionCounters::*;
  Qo::Eva::EmTechniqueContainer* techniques = Qo::Eva::EmTechniqueContainer::GetInstance();
  // A name without a program of its own: draws under it are counted as unshaded and leave the
  // target at its clear colour.
  const int32_t named = techniques->GetIndex("Some Scene Material");
  // Shader 1 and a technique compete for the next draw, and the later of them wins, whether the
  // technique came directly or through a common material. Shader 2 does not take part: the named
  // technique stays in force.
  const struct {
    const char* name;
    std::function<void()> apply;
    // Points to the counter that the case's single draw has to raise by one.
    Counter counter;
    int32_t drawTechnique;
  } cases[] = {
      {"shader 1 after a named technique",
       [&] {
         techniques->ApplyTechnique(draw, named);
         EmDrawUtil::SetShader(draw, 1);
       },
       &ExecutionCounters::shadedDraws, Qo::Eva::kGenericVertexColour},
      {"shader 1 after an applied common material",
       [&] {
         draw->SetCommonMaterial(named);
         draw->ApplyCommonMaterial(3);
         EmDrawUtil::SetShader(draw, 1);
       },
       &ExecutionCounters::shadedDraws, Qo::Eva::kGenericVertexColour},
      {"a named technique after shader 1",
       [&] {
         EmDrawUtil::SetShader(draw, 1);
         techniques->ApplyTechnique(draw, named);
       },
       &ExecutionCounters::unshadedDraws, named},
      {"a common material applied after shader 1",
       [&] {
         EmDrawUtil::SetShader(draw, 1);
         draw->SetCommonMaterial(named);
         draw->ApplyCommonMaterial(0);
       },
       &ExecutionCounters::unshadedDraws, named},
      {"shader 2 after a named technique",
       [&] {
         techniques->ApplyTechnique(draw, named);
         EmDrawUtil::SetShader(draw, 2);
       },
       &ExecutionCounters::unshadedDraws, named},
  };
  constexpr uint32_t kColour = 0xFF20C040u;
  for (const auto& c : cases) {
    // A new canvas for each case, so an unshaded draw cannot pass or fail because of pixels left
    // by the case before.
    const uint32_t target = Create({0, 0, 0, 4, 4, {}});
    // The counters run on across cases, so the difference is what gets checked.
    const ExecutionCounters before = Qo::StandIn::GetExecutionCounters();
    device->BeginCommandBuffer();
    FlatTarget(target, 4, 4, 0xFF000000u);
    const float rows[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
    // Declaration 1 is 16 bytes with the colour at 12, matching ColourVertex.
    ASSERT_EQ(Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(draw, 1, -1), 0);
    // Runs last before the draw, so nothing but the order inside the case decides the technique.
    c.apply();
    struct ColourVertex {
      float x, y, z;
      uint32_t colour;
    };
    // All corners have the same colour, so interpolation changes nothing and checking one texel is
    // enough.
    const ColourVertex strip[4] = {{-1, 1, 0, kColour}, {1, 1, 0, kColour}, {-1, -1, 0, kColour}, {1, -1, 0, kColour}};
    device->DrawPrimitiveDirect(5, 2, strip, sizeof(ColourVertex));
    const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
    ASSERT_EQ(events.size(), 2u) << c.name;
    // The simulator's view of the draw; the counters and the texel below check the same decision
    // on the device side.
    EXPECT_EQ(events[1].state.drawTechnique, c.drawTechnique) << c.name;
    Play();
    const ExecutionCounters after = Qo::StandIn::GetExecutionCounters();
    EXPECT_EQ(after.*c.counter - before.*c.counter, 1u) << c.name;
    const bool shaded = c.counter == &ExecutionCounters::shadedDraws;
    // R8G8B8A8 read back as a little-endian word: A, B, G, R from the top byte.
    EXPECT_EQ(Texel(Pixels(target), 4, 2, 1), shaded ? 0xFF40C020u : 0xFF000000u) << c.name;
  }
}

// The rectangle maps its pixels by the helpers' screen size, else the client size, and ignores
// VS c0 to c3 and the applied technique.
TEST_F(TextureAndDrawUtilTest, FilledRectanglesCoverTheirPixelsWithTheVertexColourShader) {
  const struct {
    const char* name;
    uint32_t utilWidth, utilHeight;  // 0: not set
    uint32_t clientWidth, clientHeight;
    float x, y, w, h;
    // Bounds follow from position / screen size * 8. In the second case x runs from 4 / 16 * 8 = 2
    // to 12 / 16 * 8 = 6, and the 640 by 480 client size must have no influence.
    int left, top, right, bottom;  // covered texels of the 8 x 8 target, right and bottom excluded
  } cases[] = {
      {"client size", 0, 0, 8, 8, 2, 1, 4, 3, 2, 1, 6, 4},
      {"helpers' screen size", 16, 16, 640, 480, 4, 4, 8, 4, 2, 2, 6, 4},
      {"client size twice the target", 0, 0, 16, 16, 0, 0, 16, 8, 0, 0, 8, 4},
  };
  // All four corners share this colour. Its alpha of 0x80 must arrive unchanged, which also shows
  // that the fill is written without blending.
  constexpr uint32_t kFill = 0x80102030u;
  for (const auto& c : cases) {
    // Removes the helpers' screen size left by the previous case, so that the client size counts
    // again. The context pointers are fetched anew after the reset.
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = draw->GetGDC();
    ASSERT_TRUE(Qo::Afx::IFramework::GetInstance()->SetClientSize(c.clientWidth, c.clientHeight));
    const uint32_t target = Create({0, 0, 0, 8, 8, {}});
    device->BeginCommandBuffer();
    FlatTarget(target, 8, 8, 0xFF000000u);
    // With zeroes in c0 to c3 the rectangle would collapse to nothing if it used them.
    const float garbage[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    device->SetVertexShaderConstantF(0, garbage, 4);
    // A technique without a program: if the rectangle drew with it, the target would stay at the
    // clear colour.
    Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(
        draw, Qo::Eva::EmTechniqueContainer::GetInstance()->GetIndex("Some Scene Material"));
    if (c.utilWidth != 0) EmDrawUtil::SetScreenSize(draw, c.utilWidth, c.utilHeight);
    EmDrawUtil::DrawFillRect2D(draw, c.x, c.y, c.w, c.h, kFill, kFill, kFill, kFill, 0.0f);
    Play();
    const std::vector<uint8_t> texels = Pixels(target);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // 0x80102030 is red 10, green 20, blue 30, alpha 80, which reads back as 0x80302010.
        // Texels outside must still hold the clear colour, so an edge one texel off fails.
        EXPECT_EQ(Texel(texels, 8, x, y), inside ? 0x80302010u : 0xFF000000u) << c.name << " " << x << "," << y;
      }
    }
  }
  const uint64_t refused = Refused();
  // No width and a negative height are each refused and counted.
  EmDrawUtil::DrawFillRect2D(draw, 0, 0, 0, 4, 0, 0, 0, 0, 0);
  EmDrawUtil::DrawFillRect2D(draw, 0, 0, 4, -1, 0, 0, 0, 0, 0);
  EXPECT_EQ(Refused(), refused + 2);
}

// DrawFillRect2DBase goes through c0 to c3 as ApplyMatrix2D loads them, with the technique in
// force: "DTMAP_BLEND" mixes stages 0 and 1 by pixel-shader c110.x.
TEST_F(TextureAndDrawUtilTest, RectangleBaseDrawsWithTheBlendTechniqueThroughThe2DMatrix) {
  auto container = NewContainer();
  const std::vector<uint8_t> blob = EmTextureContainer::EncodeBlob({Image(4, 4, 10), Image(4, 4, 200)});
  ASSERT_EQ(container->Create(blob.data(), 0, 0, 0), 0);
  const uint32_t target = Create({0, 0, 0, 8, 8, {}});
  device->BeginCommandBuffer();
  FlatTarget(target, 8, 8, 0xFF000000u);
  // Must come before ApplyMatrix2D, which builds its scale from this size: 2 / 8 = 0.25 per pixel.
  EmDrawUtil::SetScreenSize(draw, 8, 8);
  container->SetTexture(draw, 0, 0);
  container->SetTexture(draw, 1, 1);
  // Takes a quarter of stage 1 and three quarters of stage 0.
  const float ratio[4] = {0.25f, 0, 0, 0};
  device->SetPixelShaderConstantF(110, ratio, 1);
  auto* techniques = Qo::Eva::EmTechniqueContainer::GetInstance();
  techniques->ApplyTechnique(draw, techniques->GetIndex("DTMAP_BLEND"));
  // Position and texture coordinates, 20 bytes per vertex; the recorded draw is checked for both
  // the declaration and the stride.
  EmDrawUtil::SetVertexDeclaration(draw, 2);
  EmDrawUtil::ApplyMatrix2D(draw);
  draw->GetShaderContext()->SetFixProjectionXEnable(1, nullptr, 1);
  draw->GetShaderContext()->ApplyFixProjXEnable();
  // Four pixels across for four texels, so each pixel samples exactly one texel.
  EmDrawUtil::DrawFillRect2DBase(draw, 4, 4, 4, 4, 0, 0, 1, 1, 0.0f);  // the bottom-right quarter

  device->EndCommandBuffer();
  const auto events = Qo::StandIn::SimulateFrame(0, Qo::StandIn::GetCurrentFrame(0));
  // Ends up at the last draw of the frame. It points into events, which therefore has to stay
  // alive and unchanged.
  const Qo::StandIn::SimEvent* rect = nullptr;
  for (const auto& e : events) {
    if (e.kind == Qo::StandIn::SimEventKind::Draw) rect = &e;
  }
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->command.i[0], 5);
  EXPECT_EQ(rect->command.i[2], 20);
  EXPECT_EQ(rect->state.render.vertexDeclaration, 2);
  // Maps pixels to clip space with y turned over: x = 4 gives 4 * 0.25 - 1 = 0 and x = 8 gives 1,
  // while y = 4 gives 0 and y = 8 gives -1. That is the bottom-right quarter.
  const Qo::Eva::EmVector rows[4] = {{0.25f, 0, 0, -1}, {0, -0.25f, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r) EXPECT_EQ(rect->state.vsConstants[r], rows[r]) << r;
  bool applied = false;
  for (const auto& entry : Qo::StandIn::GetCommandLog(0)) {
    // Later entries overwrite earlier ones, so the last command of this kind decides.
    if (entry.opcode == Qo::Eva::Opcode::ApplyFixProjXEnable) applied = entry.i[0] == 1;
  }
  EXPECT_TRUE(applied);
  // Called directly, because the command buffer was already closed above.
  Engine::GetInstance()->Playback();

  const std::vector<uint8_t> texels = Pixels(target);
  const std::vector<uint8_t>& a = *container->GetTexels(0);
  const std::vector<uint8_t>& b = *container->GetTexels(1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* got = &texels[(y * 8 + x) * 4];
      if (x < 4 || y < 4) {
        EXPECT_EQ(Texel(texels, 8, x, y), 0xFF000000u) << x << "," << y;
        continue;
      }
      // Byte offset of the matching texel in the 4 by 4 images. Pixel 5, 6 is texel 1, 2: (2 * 4 +
      // 1) * 4 = 36.
      const size_t t = ((y - 4) * 4 + (x - 4)) * 4;
      for (int c = 0; c < 4; ++c) {
        // The first byte is 10 in one image and 200 in the other, giving 10 + 190 * 0.25 = 57.5.
        // The difference may be negative where the pattern has wrapped; the subtraction is done in
        // int, so that works.
        const float want = a[t + c] + (b[t + c] - a[t + c]) * 0.25f;
        // One step of tolerance covers the rounding to 8 bits.
        EXPECT_NEAR(got[c], want, 1.0) << x << "," << y << " channel " << c;
      }
    }
  }

  // An empty rectangle and declaration 3, which has no layout, each add one refusal.
  const uint64_t refused = Refused();
  EmDrawUtil::DrawFillRect2DBase(draw, 0, 0, 0, 4, 0, 0, 1, 1, 0);
  EmDrawUtil::SetVertexDeclaration(draw, 3);
  EXPECT_EQ(Refused(), refused + 2);
}

}  // namespace
