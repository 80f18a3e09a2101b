/*
 * Binds render textures to device slots, draws into them with a plain Clear and ends the bindings,
 * checking what lands in each texture. SetRenderTarget records the texture in the shared
 * CurrentRenderTextureTable and puts its alternate surface on the device;
 * ResolveCurrentRenderTarget or a later binding moves the drawing into the texture and frees the
 * slot. The table and the device keep separate records, so the tests compare both and sometimes
 * make them disagree by calling kit directly. The rest covers refused resolves, viewport
 * rectangles, the depth slot, tiling and the question whether a format can be resolved.
 */
#include "RenderTextureFixture.h"

using namespace PPFX;

namespace {

// On an 8-bit UNORM target this reads back as Rgba8(255, 0, 0, 255). An 8-bit UINT target takes
// the floats as whole numbers and stores Rgba8(1, 0, 0, 1).
constexpr float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr float kBlue[4] = {0.0f, 0.0f, 1.0f, 0.25f};

}  // namespace

TEST_F(RenderTextureTest, EndingTheBindingCopiesTheRenderedSurfaceIntoTheTexture) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint32_t samples;
    DXGI_FORMAT viewFormat;
  };
  // Each row gives the texture a rendered surface apart from its own level, by sample count, by
  // flag or by view format. A count of 1 still makes that separate surface, but with a single
  // sample there is nothing to average, so it is copied and not resolved.
  const Case cases[] = {
      {"multisampled: resolved", 0, 4, DXGI_FORMAT_UNKNOWN},
      {"count of one: copied", 0, 1, DXGI_FORMAT_UNKNOWN},
      {"separate asked: copied", RENDERTEXTURE_FLAG_SEPARATE_SURFACE, 0, DXGI_FORMAT_UNKNOWN},
      {"typed view of the family: copied", 0, 0, DXGI_FORMAT_R8G8B8A8_UINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8, c.flags, DXGI_FORMAT_R8G8B8A8_UNORM, 1, c.samples, c.viewFormat)), S_OK);
    ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
    // The device gets the alternate surface, not the texture's level. That is why the level can
    // still be zero after the drawing below.
    EXPECT_EQ(BoundTarget(0), texture.GetAlternateSurface(0));
    // What a pass would draw: the bound surface is filled; the texture does not have it yet.
    const uint32_t drawn = c.viewFormat == DXGI_FORMAT_R8G8B8A8_UINT ? Rgba8(1, 0, 0, 1) : Rgba8(255, 0, 0, 255);
    // With the UINT view red is stored as the integers 1, 0, 0, 1. The copy within one format
    // family moves bits without converting, so the UNORM texture must then hold those same small
    // values and not 255.
    ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kRed, 1.0f, 0), S_OK);
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(0), 0));

    // Slot 0 with no flags: the drawing moves into the texture and the table entry is emptied.
    // Both effects are checked below.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
    EXPECT_TRUE(AllTexels(texture.GetLevelSurface(0), drawn));
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
}

// R8G8B8A8 and B8G8R8A8 belong to different typeless families, and a Direct3D copy does not
// convert between them. Initialize, SetRenderTarget and drawing all succeed with such a pair; the
// mismatch comes out as an error only when the binding ends.
TEST_F(RenderTextureTest, RenderedSurfaceOfAnotherFormatFamilyIsReportedNotCopied) {
  CRenderTexture texture("Mismatch");
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  Win32Testing::ClearDebugOutput();
  ASSERT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, DXGI_FORMAT_B8G8R8A8_UNORM)), S_OK);
  ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kRed, 1.0f, 0), S_OK);
  // Empties the output again so that the counts below cover the resolve alone, not what creation
  // or binding may have written.
  Win32Testing::ClearDebugOutput();
  const uint32_t refused = aids->GetRefusedCallCount();
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), E_INVALIDARG);
  // Two messages are expected for one failure. The inner ResolveMultisampleLevels names the cause,
  // then ResolveCurrentRenderTarget names the slot and passes the same error code on.
  EXPECT_EQ(CountOutput("CRenderTexture::ResolveMultisampleLevels(): CRenderTexture Mismatch: the rendered surface"),
            1u);
  EXPECT_EQ(CountOutput("CRenderTexture::ResolveCurrentRenderTarget(): CRenderTexture Mismatch in slot 0 could not be "
                        "resolved"),
            1u);
  EXPECT_EQ(aids->GetRefusedCallCount(), refused);  // nothing was tried on the device
  EXPECT_TRUE(AllTexels(texture.GetLevelSurface(0), 0));
  // The binding is over all the same: the slot is free for the next target.
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  CRenderTexture next("Next");
  ASSERT_EQ(next.InitializeDevice(kit), S_OK);
  ASSERT_EQ(next.Initialize(Desc(16, 8)), S_OK);
  EXPECT_EQ(next.SetRenderTarget(0), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &next);
  ASSERT_EQ(next.UninitializeDevice(), S_OK);
  ASSERT_EQ(texture.UninitializeDevice(), S_OK);
}

// Both textures have 4 samples, so a drawing stays in the multisampled surface until a resolve.
// The texture's level therefore tells whether the resolve ran.
TEST_F(RenderTextureTest, BindingASlotResolvesWhatItHeldFirst) {
  CRenderTexture first("First"), second("Second");
  ASSERT_EQ(first.InitializeDevice(kit), S_OK);
  ASSERT_EQ(second.InitializeDevice(kit), S_OK);
  ASSERT_EQ(first.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  ASSERT_EQ(second.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);

  ASSERT_EQ(first.SetRenderTarget(0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kRed, 1.0f, 0), S_OK);
  // No resolve is called here. Taking over the occupied slot must first end the binding of the
  // texture in it, which brings red into first.
  ASSERT_EQ(second.SetRenderTarget(0), S_OK);
  EXPECT_TRUE(AllTexels(first.GetLevelSurface(0), Rgba8(255, 0, 0, 255)));
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &second);
  EXPECT_EQ(BoundTarget(0), second.GetAlternateSurface(0));

  // Keeping the previous binding skips its resolve.
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kBlue, 1.0f, 0), S_OK);
  // The flag replaces second in the slot without resolving it. Its blue stays in the multisampled
  // surface, and its level still shows the zero it had from creation.
  ASSERT_EQ(first.SetRenderTarget(0, RENDERTEXTURE_BIND_KEEP_PREVIOUS), S_OK);
  EXPECT_TRUE(AllTexels(second.GetLevelSurface(0), 0));
  // The first argument is a mask with one bit per slot, so 1 ends slot 0 only.
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(1, 0, 0, nullptr), S_OK);
}

TEST_F(RenderTextureTest, SetRenderTargetsEndsThePreviousTargetsInSlotOrder) {
  CRenderTexture a("A"), b("B"), c("C");
  for (CRenderTexture* texture : {&a, &b, &c}) {
    ASSERT_EQ(texture->InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture->Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  }
  ASSERT_EQ(a.SetRenderTarget(0), S_OK);
  ASSERT_EQ(b.SetRenderTarget(1), S_OK);

  // Started only after the two bindings, so the journal holds just the calls made by
  // SetRenderTargets.
  StartJournal();
  CRenderTexture* targets[] = {&c};
  // One target is passed while two slots are in use. Slot 1 gets no successor but must still be
  // resolved and emptied, or b would stay bound beside c.
  ASSERT_EQ(CRenderTexture::SetRenderTargets(1, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0), S_OK);
  const std::vector<std::string> resolves = Calls("ResolveSubresource");
  ASSERT_EQ(resolves.size(), 2u);
  // ResolveSubresource takes its destination first, so the text before the first comma is the id
  // of the texture written. Entry 0 must be a from slot 0 and entry 1 must be b from slot 1.
  EXPECT_EQ(resolves[0].substr(0, resolves[0].find(',')), Id(a.GetTexture()->GetD3DResource()));
  EXPECT_EQ(resolves[1].substr(0, resolves[1].find(',')), Id(b.GetTexture()->GetD3DResource()));
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &c);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[1], nullptr);
  EXPECT_EQ(BoundTarget(0), c.GetAlternateSurface(0));
  EXPECT_EQ(BoundTarget(1), nullptr);
}

TEST_F(RenderTextureTest, SetRenderTargetsClearsDepthAndStencilAsTheDepthFormatHas) {
  struct Case {
    DXGI_FORMAT depthFormat;
    uint32_t clearFlags;
    std::string depthClear;  // flags of ClearDepthStencilView, empty for none
    bool colourCleared;
  };
  // In the expected text 1 is Direct3D's depth clear flag, 2 the stencil one and 3 both. Asking
  // for either part of a combined format clears both: depth alone on D24S8 gives 3, and so does
  // stencil alone on D32S8X24. D32_FLOAT has no stencil, so asking for both gives 1. Without a
  // depth surface the depth request is dropped while colour is still cleared.
  const Case cases[] = {
      {DXGI_FORMAT_D24_UNORM_S8_UINT, GPUCLEAR_DEPTH, "3", false},
      {DXGI_FORMAT_D32_FLOAT, GPUCLEAR_DEPTH | GPUCLEAR_STENCIL, "1", false},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, GPUCLEAR_STENCIL | GPUCLEAR_COLOR, "3", true},
      {DXGI_FORMAT_UNKNOWN, GPUCLEAR_DEPTH | GPUCLEAR_COLOR, "", true},
  };
  for (const Case& c : cases) {
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(16, 8)), S_OK);
    Kit<IGPUSurface> depth;
    if (c.depthFormat != DXGI_FORMAT_UNKNOWN) {
      ASSERT_EQ(kit->CreateDepthStencilSurface(16, 8, c.depthFormat, GPUMULTISAMPLE_NONE, 0, &depth, 0), S_OK);
      // The depth surface is attached to the very colour surface that SetRenderTargets will bind.
      // It is detached again at the end of the round, before the texture gives up the device.
      ASSERT_EQ(texture.GetAlternateSurface(0)->AttachFramebuffer(GPUFRAMEBUFFER_DEPTH, depth.Get()), S_OK);
    }
    StartJournal();
    CRenderTexture* targets[] = {&texture};
    ASSERT_EQ(CRenderTexture::SetRenderTargets(1, targets, depth.Get(), nullptr, c.clearFlags, kRed, 0.5f, 3, 0, 0),
              S_OK);
    const std::vector<std::string> depthClears = Calls("ClearDepthStencilView");
    if (c.depthClear.empty()) {
      EXPECT_TRUE(depthClears.empty());
    } else {
      ASSERT_EQ(depthClears.size(), 1u) << c.depthFormat;
      // The entry lists view, flags, depth and stencil, so it also shows that the caller's 0.5 and
      // 3 arrive unchanged.
      EXPECT_EQ(depthClears[0], Id(depth->GetD3DDepthStencilView()) + ", " + c.depthClear + ", 0.5, 3");
    }
    EXPECT_EQ(Calls("ClearRenderTargetView").size(), c.colourCleared ? 1u : 0u);
    aids->SetJournalEnabled(false);
    if (depth.Get() != nullptr) texture.GetAlternateSurface(0)->DetachFramebuffer(GPUFRAMEBUFFER_DEPTH);
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
}

TEST_F(RenderTextureTest, SetRenderTargetSetsTheViewportOfTheRectangleAtTheLevel) {
  struct Case {
    int32_t width, height, x, y;
    uint32_t level;
    float minZ, maxZ;
    GPUViewport expected;
  };
  // The rectangle is given in texels of level 0 and halved once per level. At level 2, 512 x 256
  // at (64, 32) becomes 128 x 64 at (16, 8). A size of 0 means the whole 1024 x 512 texture, which
  // is 256 x 128 at level 2 and 512 x 256 at level 1. The depth range does not depend on the
  // level.
  const Case cases[] = {
      {512, 256, 64, 32, 2, 0.0f, 1.0f, {16, 8, 128, 64, 0.0f, 1.0f}},
      {512, 256, 64, 32, 0, 0.0f, 1.0f, {64, 32, 512, 256, 0.0f, 1.0f}},
      {0, 0, 0, 0, 2, 0.0f, 1.0f, {0, 0, 256, 128, 0.0f, 1.0f}},
      {0, 0, 0, 0, 1, 0.25f, 0.75f, {0, 0, 512, 256, 0.25f, 0.75f}},
  };
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(1024, 512, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 3)), S_OK);
  for (const Case& c : cases) {
    // Rectangle and depth range are set before the binding, because SetRenderTarget is what turns
    // them into the device's viewport.
    ASSERT_EQ(texture.SetViewportRect(c.width, c.height, c.x, c.y), S_OK);
    ASSERT_EQ(texture.SetViewportDepthRange(c.minZ, c.maxZ), S_OK);
    ASSERT_EQ(texture.SetRenderTarget(0, 0, true, c.level), S_OK);
    EXPECT_EQ(CurrentRenderTextureTable.aiLevel[0], static_cast<int32_t>(c.level));
    GPUViewport viewport{};
    ASSERT_EQ(kit->GetViewport(&viewport), S_OK);
    EXPECT_EQ(viewport.X, c.expected.X) << c.level;
    EXPECT_EQ(viewport.Y, c.expected.Y) << c.level;
    EXPECT_EQ(viewport.Width, c.expected.Width) << c.level;
    EXPECT_EQ(viewport.Height, c.expected.Height) << c.level;
    EXPECT_EQ(viewport.MinZ, c.expected.MinZ);
    EXPECT_EQ(viewport.MaxZ, c.expected.MaxZ);
    // The binding has to end before the next round, since SetViewportRect refuses a new rectangle
    // while the texture is bound.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
  }
}

TEST_F(RenderTextureTest, ViewportRectangleMustFitAndCannotChangeWhileBound) {
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(512, 512)), S_OK);
  ASSERT_EQ(texture.SetViewportRect(256, 128, 128, 64), S_OK);
  // The origin is the rectangle's corner as a fraction of the texture: 128 / 512 = 0.25 and 64 /
  // 512 = 0.125.
  EXPECT_FLOAT_EQ(texture.GetViewportOriginU(), 0.25f);
  EXPECT_FLOAT_EQ(texture.GetViewportOriginV(), 0.125f);
  // Negative keeps, 0 means the whole texture.
  ASSERT_EQ(texture.SetViewportRect(-1, 0, -1, 0), S_OK);
  // From 256 x 128 at (128, 64), the arguments (-1, 0, -1, 0) keep width 256 and x 128, make the
  // height the full 512 and move y to 0. The result still fits, as 128 + 256 = 384.
  EXPECT_EQ(texture.GetViewportWidth(), 256);
  EXPECT_EQ(texture.GetViewportHeight(), 512);
  EXPECT_EQ(texture.GetViewportX(), 128);
  EXPECT_EQ(texture.GetViewportY(), 0);
  ASSERT_EQ(texture.SetViewportRect(0, 0, 0, 0), S_OK);
  // The kept offsets are the zeros of the call before, so the full width of 512 fits. With the
  // earlier x of 128 it would reach 640.
  ASSERT_EQ(texture.SetViewportRect(0, 0, -1, -1), S_OK);
  EXPECT_EQ(texture.GetViewportWidth(), 512);
  EXPECT_FLOAT_EQ(texture.GetViewportOriginU(), 0.0f);

  // 200 + 400 = 600 goes past the width of 512.
  EXPECT_EQ(texture.SetViewportRect(400, 400, 200, 0), E_NOTIMPL);
  // Added as signed 32-bit numbers, x and width would overflow, and a wrapped sum of -2 would look
  // as if it fitted. The range check must hold for such values too.
  EXPECT_EQ(texture.SetViewportRect(0x7FFFFFFF, 1, 0x7FFFFFFF, 0), E_NOTIMPL);
  ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
  // The fit is checked before the binding. The same oversized rectangle still gives E_NOTIMPL
  // while bound, and only one that fits gets as far as E_UNEXPECTED. The refused call leaves the
  // width at 512.
  EXPECT_EQ(texture.SetViewportRect(400, 400, 200, 0), E_NOTIMPL);
  EXPECT_EQ(texture.SetViewportRect(256, 256, 0, 0), E_UNEXPECTED);
  EXPECT_EQ(texture.GetViewportWidth(), 512);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
}

TEST_F(RenderTextureTest, UnforcedResolveRefusesATargetThatIsNotBoundThere) {
  CRenderTexture texture, other;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(other.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  ASSERT_EQ(other.Initialize(Desc(16, 8)), S_OK);

  EXPECT_EQ(texture.ResolveMultisampleLevels(0, 0), E_INVALIDARG);  // slot 0 holds nothing of it
  ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
  // Direct3D 11 has render target slots 0 to 7, so 8 is the first index out of range.
  EXPECT_EQ(texture.ResolveMultisampleLevels(8), E_INVALIDARG);
  EXPECT_EQ(texture.ResolveMultisampleLevels(0, 1), E_INVALIDARG);  // no such level

  // Somebody bound another surface behind the table's back.
  ASSERT_EQ(kit->SetRenderTarget(0, other.GetSurface()), S_OK);
  // The last argument forces the resolve. It works from the texture's own surface and skips the
  // comparison with what the device has bound, so it succeeds although slot 0 now shows other's
  // surface.
  EXPECT_EQ(texture.ResolveMultisampleLevels(0, -1, true), S_OK);
  // Preset to 1 so that a 0 afterwards proves the call wrote the byte even though it failed.
  uint8_t result = 1;
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, RENDERTEXTURE_RESOLVE_KEEP_BINDING, nullptr, 1.0f, 0, &result),
            E_INVALIDARG);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &texture);  // kept, as asked
  result = 1;
  // The same refusal without the keep flag. The error is still returned, but the table entry goes,
  // so a failed resolve cannot hold the slot.
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0, nullptr, 1.0f, 0, &result), E_INVALIDARG);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);

  // Binding over such a slot reports the refusal and binds nothing, but frees the slot: the next
  // try binds.
  ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
  ASSERT_EQ(kit->SetRenderTarget(0, other.GetSurface()), S_OK);
  // The error belongs to the texture bound before, not to other, which is itself fine to bind. A
  // caller has to call again after such a failure, as the lines below do.
  EXPECT_EQ(other.SetRenderTarget(0), E_INVALIDARG);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  ASSERT_EQ(other.SetRenderTarget(0), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &other);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
}

// The locked slot: a 4-sample integer render texture is made, drawn and bound like any other, but
// its resolve is refused. Ending its binding still frees the slot, and ending several bindings
// goes on past it.
TEST_F(RenderTextureTest, RefusedResolveNeverLocksTheSlot) {
  CRenderTexture integer("Integer"), colour("Colour"), next("Next");
  for (CRenderTexture* texture : {&integer, &colour, &next}) ASSERT_EQ(texture->InitializeDevice(kit), S_OK);
  // Direct3D averages samples only for formats that allow it, and integer formats do not. The
  // function predicts the refusal that the resolve below returns.
  EXPECT_FALSE(IsMultisampleResolvable(4, 0, DXGI_FORMAT_R8G8B8A8_UINT, true));
  ASSERT_EQ(integer.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UINT, 1, 4)), S_OK);
  ASSERT_EQ(colour.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  ASSERT_EQ(next.Initialize(Desc(16, 8)), S_OK);

  ASSERT_EQ(integer.SetRenderTarget(0), S_OK);
  Win32Testing::ClearDebugOutput();
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), E_INVALIDARG);
  EXPECT_EQ(CountOutput("CRenderTexture::ResolveCurrentRenderTarget(): CRenderTexture Integer in slot 0 could not be "
                        "resolved (0x80070057: E_INVALIDARG)"),
            1u);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  ASSERT_EQ(next.SetRenderTarget(0), S_OK);
  EXPECT_EQ(BoundTarget(0), next.GetAlternateSurface(0));

  // Mask 3 with the refused one in slot 0: slot 1 is still resolved and both slots are freed; the
  // clear values and the result byte of the caller are taken.
  ASSERT_EQ(integer.SetRenderTarget(0), S_OK);
  ASSERT_EQ(colour.SetRenderTarget(1, 0, false), S_OK);
  // Puts colour's surface on device slot 0 just long enough for Clear to draw red into it. These
  // calls go through kit, so the table still has integer in slot 0 and colour in slot 1.
  ASSERT_EQ(kit->SetRenderTarget(0, colour.GetAlternateSurface(0)), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kRed, 1.0f, 0), S_OK);
  // Integer's surface must be back before the resolve. Otherwise slot 0 would be refused for
  // holding a foreign surface, and not for its format, which is the case meant here.
  ASSERT_EQ(kit->SetRenderTarget(0, integer.GetAlternateSurface(0)), S_OK);
  uint8_t result = 1;
  // The failure of slot 0 is what the call returns, although slot 1 succeeds after it. The texture
  // still receives the drawn red: the blue passed here as clear colour does not show up in it.
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(3, 0, 0, nullptr, kBlue, 0.5f, 7, &result), E_INVALIDARG);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(AllTexels(colour.GetLevelSurface(0), Rgba8(255, 0, 0, 255)));
  for (CRenderTexture* slot : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(slot, nullptr);

  // Binding several targets over it reports the refusal once; the next call binds them.
  ASSERT_EQ(integer.SetRenderTarget(0), S_OK);
  CRenderTexture* targets[] = {&next, &colour};
  // Here the old binding fails to resolve, so neither new target is bound. The slot is freed all
  // the same, which is why the identical call on the next line succeeds.
  EXPECT_EQ(CRenderTexture::SetRenderTargets(2, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0), E_INVALIDARG);
  ASSERT_EQ(CRenderTexture::SetRenderTargets(2, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], &next);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[1], &colour);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
  for (CRenderTexture* texture : {&integer, &colour, &next}) ASSERT_EQ(texture->UninitializeDevice(), S_OK);
}

TEST_F(RenderTextureTest, DepthSlotRecordsAndForgetsItsTexture) {
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(16, 8)), S_OK);
  Kit<IGPUTexture> ownDepth;
  ASSERT_EQ(kit->CreateTexture(16, 8, 1, GPUUSAGE_DEPTHSTENCIL, DXGI_FORMAT_D24_UNORM_S8_UINT, GPUMULTISAMPLE_NONE, 0,
                               &ownDepth, 0),
            S_OK);
  Kit<IGPUSurface> depthSurface;
  ASSERT_EQ(ownDepth->GetSurfaceLevel(0, &depthSurface), S_OK);

  // One call feeds two records: the surface goes to the device and the texture that owns it goes
  // to the table. Both are read back below.
  ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(depthSurface.Get(), ownDepth.Get()), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, ownDepth.Get());
  Kit<IGPUSurface> recorded;
  ASSERT_EQ(kit->GetDepthStencilSurface(&recorded), S_OK);
  EXPECT_EQ(recorded.Get(), depthSurface.Get());
  recorded.Reset();

  // Keeping the binding leaves it recorded; without a colour target it is forgotten.
  ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
  // The keep flag has effect here because slot 0 holds a colour target. The same call near the end
  // of the test finds no colour target and empties the entry.
  ASSERT_EQ(CRenderTexture::ResolveCurrentDepthStencilTexture(RENDERTEXTURE_RESOLVE_KEEP_BINDING, nullptr), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, ownDepth.Get());
  // Mask 31 ends the depth target and slots 0 to 4; the depth target alone takes the same values.
  uint8_t result = 1;
  ASSERT_EQ(CRenderTexture::ResolveCurrentDepthStencilTexture(RENDERTEXTURE_RESOLVE_KEEP_BINDING, &texture, kRed, 1.0f,
                                                              0, &result),
            S_OK);
  // The byte is 0 although the call returned S_OK, so for the depth slot it does not mirror the
  // return code.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, ownDepth.Get());
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(31), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, nullptr);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);

  // Records the depth texture again, now with the colour slots empty, to show the other outcome of
  // the keep flag.
  ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(depthSurface.Get(), ownDepth.Get()), S_OK);
  ASSERT_EQ(CRenderTexture::ResolveCurrentDepthStencilTexture(RENDERTEXTURE_RESOLVE_KEEP_BINDING, nullptr), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.pDepthTexture, nullptr);
  // Takes the depth surface off the device before the local surface and texture are released.
  ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(nullptr, nullptr), S_OK);
}

TEST_F(RenderTextureTest, TakingTheDeviceBackEndsEveryBindingAndRestoresTheBackBuffer) {
  CRenderTexture bound("Bound"), other("Other");
  ASSERT_EQ(bound.InitializeDevice(kit), S_OK);
  ASSERT_EQ(other.InitializeDevice(kit), S_OK);
  ASSERT_EQ(bound.Initialize(Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4)), S_OK);
  ASSERT_EQ(other.Initialize(Desc(16, 8)), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.iInitializedCount, 2);
  ASSERT_EQ(bound.SetRenderTarget(0), S_OK);
  ASSERT_EQ(kit->Clear(GPUCLEAR_COLOR, kRed, 1.0f, 0), S_OK);
  // Slot 1 stays empty between the two bindings, so ending them all has to go on past a gap.
  ASSERT_EQ(other.SetRenderTarget(2, RENDERTEXTURE_BIND_KEEP_PREVIOUS, false), S_OK);

  // Any render texture leaving the device ends the bindings of all of them.
  ASSERT_EQ(other.UninitializeDevice(), S_OK);
  EXPECT_TRUE(AllTexels(bound.GetLevelSurface(0), Rgba8(255, 0, 0, 255)));
  for (CRenderTexture* slot : CurrentRenderTextureTable.apRenderTexture) EXPECT_EQ(slot, nullptr);
  Kit<IGPUSurface> backBuffer;
  ASSERT_EQ(kit->GetBackBuffer(&backBuffer), S_OK);
  EXPECT_EQ(BoundTarget(0), backBuffer.Get());
  for (uint32_t slot = 1; slot < 4; ++slot) EXPECT_EQ(BoundTarget(slot), nullptr);
  Kit<IGPUSurface> depth;
  // An empty depth slot is reported with its own error code and not as success with a null
  // surface.
  EXPECT_EQ(kit->GetDepthStencilSurface(&depth), PFX_E_EMPTY_SLOT);
  Com<ID3D11RenderTargetView> view;
  // Asks the Direct3D context itself, since the checks above read what kit reports. The back
  // buffer's view must really be in the pipeline.
  context->OMGetRenderTargets(1, &view, nullptr);
  EXPECT_EQ(view.Get(), backBufferView.Get());
  EXPECT_EQ(CurrentRenderTextureTable.iInitializedCount, 1);
  EXPECT_EQ(other.GetTexture(), nullptr);
  EXPECT_EQ(other.GetDevice(), nullptr);
  ASSERT_EQ(bound.UninitializeDevice(), S_OK);
  EXPECT_EQ(CurrentRenderTextureTable.iInitializedCount, 0);
}

TEST_F(RenderTextureTest, TilingNeverStartsOnThisDeviceAndSaysWhy) {
  struct Case {
    bool bind;
    bool begin;  // else EndTiling
    const char* message;
  };
  // The rows go from nothing bound, through a bound texture without tiling information, to an end
  // without a begin. Each is refused with E_UNEXPECTED and differs only in its message.
  const Case cases[] = {
      {false, true, "CRenderTexture::BeginTiling(): Any render target textures not found.\n"},
      {true, true, "CRenderTexture::BeginTiling(): Current render texture(s) must have tiling informations.\n"},
      {true, false,
       "CRenderTexture::EndTiling(): CRenderTexture::BeginTiling() was never called.\nEndTiling() must be called after "
       "BeginTiling().\n"},
  };
  CRenderTexture texture;
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Desc(16, 8)), S_OK);
  for (const Case& c : cases) {
    if (c.bind) {
      ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
    }
    Win32Testing::ClearDebugOutput();
    const HRESULT hr = c.begin ? CRenderTexture::BeginTiling(0, nullptr, 1.0f, 0) : CRenderTexture::EndTiling();
    EXPECT_EQ(hr, E_UNEXPECTED);
    EXPECT_EQ(CountOutput(c.message), 1u) << c.message;
    EXPECT_EQ(CurrentRenderTextureTable.bTilingActive, 0);
    // Frees slot 0 for the next round. In the first round nothing was bound, which shows that
    // ending an empty slot is a success.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
  }
}

TEST(RenderTextureFunctions, MultisampleIsResolvableForColourFormatsWhenAsked) {
  struct Case {
    int32_t count, quality;
    DXGI_FORMAT format;
    bool asked;
    bool resolvable;
  };
  // Either a sample count or a quality above zero is enough: (1, 0) and (0, 1) pass, (0, 0) does
  // not. Depth formats are refused whatever the count, and nothing is resolvable unless asked for.
  const Case cases[] = {
      {4, 0, DXGI_FORMAT_R8G8B8A8_UNORM, true, true},     {1, 0, DXGI_FORMAT_R8G8B8A8_UNORM, true, true},
      {0, 1, DXGI_FORMAT_R16G16B16A16_FLOAT, true, true}, {0, 0, DXGI_FORMAT_R8G8B8A8_UNORM, true, false},
      {4, 0, DXGI_FORMAT_R8G8B8A8_UNORM, false, false},   {4, 0, DXGI_FORMAT_D32_FLOAT_S8X24_UINT, true, false},
      {4, 0, DXGI_FORMAT_D32_FLOAT, true, false},         {4, 0, DXGI_FORMAT_D24_UNORM_S8_UINT, true, false},
      {4, 0, DXGI_FORMAT_D16_UNORM, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMultisampleResolvable(c.count, c.quality, c.format, c.asked), c.resolvable)
        << c.count << " " << c.quality << " " << c.format;
  }
}

// On a device the answer is what ending a binding of such a render texture does.
TEST_F(RenderTextureTest, MultisampleIsResolvableAnswersWhatTheResolveAccepts) {
  struct Case {
    uint32_t samples;
    DXGI_FORMAT format;
  };
  // The integer formats appear with 4 samples, where the resolve fails, and once with 1 sample,
  // where the surface is simply copied and the format does not matter.
  const Case cases[] = {
      {4, DXGI_FORMAT_R8G8B8A8_UNORM},     {4, DXGI_FORMAT_R16G16B16A16_FLOAT}, {4, DXGI_FORMAT_R8G8B8A8_UINT},
      {4, DXGI_FORMAT_R16G16B16A16_SINT}, {1, DXGI_FORMAT_R8G8B8A8_UINT},      {2, DXGI_FORMAT_R32G32B32A32_FLOAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples << " samples of " << GetFormatName(c.format));
    CRenderTexture texture;
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(Desc(8, 8, 0, c.format, 1, c.samples)), S_OK);
    ASSERT_EQ(texture.SetRenderTarget(0), S_OK);
    const bool resolved = SUCCEEDED(CRenderTexture::ResolveCurrentRenderTarget(0, 0));
    EXPECT_EQ(IsMultisampleResolvable(static_cast<int32_t>(c.samples), 0, c.format, true), resolved);
    const bool integer = c.format == DXGI_FORMAT_R8G8B8A8_UINT || c.format == DXGI_FORMAT_R16G16B16A16_SINT;
    // States the outcome a second time from the format and count alone. Without it, prediction and
    // resolve could both be wrong in the same way and still agree.
    EXPECT_EQ(resolved, !integer || c.samples == 1);
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
}
