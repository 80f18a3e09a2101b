// The argument sweep of the render textures' life and resolve members, the pool and the GPU-manager
// registry: every argument of every member in the lists below takes each degenerate value of its
// kind (sizes and counts 0 and past their tables, unknown formats, null pointers, one texture
// named twice) on a made 16 x 8 texture of two levels. Oracle: the member refuses with an error
// code and nothing changed (the texture's description, resources and viewport, the device's bound
// targets and its memory, the pool's entries, the registry's count), or answers success with a
// texture made as described whose viewport and texel sizes are finite and inside it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../kit_texutil_sweep/SweepArgs.h"
#include "RenderTextureFixture.h"

namespace render_texture_life_sweep_test {

using namespace PPFX;

namespace {

// What a call may change of a render texture, to hold a refusal to nothing changed.
struct TextureState {
  RenderTextureDesc desc;
  IGPUTexture* texture;
  uint32_t levels;
  int32_t rect[4];
  bool operator==(const TextureState& o) const {
    return std::memcmp(&desc, &o.desc, sizeof(desc)) == 0 && texture == o.texture && levels == o.levels &&
           std::memcmp(rect, o.rect, sizeof(rect)) == 0;
  }
};

TextureState StateOf(const CRenderTexture& t) {
  return {t.GetDesc(), t.GetTexture(), t.GetLevelCount(),
          {t.GetViewportWidth(), t.GetViewportHeight(), t.GetViewportX(), t.GetViewportY()}};
}

// What a made render texture must answer: resources of the described format, a level surface and
// both alternates' surfaces at every level, and a viewport inside level 0 with finite texel sizes.
std::string MadeFaults(const CRenderTexture& t) {
  std::string faults;
  if (t.IsDisabled() || t.GetDesc().Format == DXGI_FORMAT_UNKNOWN) {
    if (t.GetTexture() != nullptr) faults += " resources without a format;";
    return faults;
  }
  if (t.GetDevice() == nullptr) return faults;  // the description waits for a device
  if (t.GetTexture() == nullptr || t.GetLevelCount() == 0) return faults + " success without resources;";
  if (t.GetTexture()->GetPixels().Format != t.GetDesc().Format) faults += " texture of another format;";
  for (uint32_t level = 0; level < t.GetLevelCount(); ++level) {
    if (t.GetLevelSurface(level) == nullptr) faults += " level without a surface;";
    for (int32_t a = 0; a < 2; ++a) {
      if (t.GetAlternateSurface(static_cast<int32_t>(level), a) == nullptr) faults += " alternate without a surface;";
    }
  }
  const RenderTextureLevelViewport* top = t.GetLevelViewport(0);
  if (top == nullptr || t.GetViewportWidth() <= 0 || t.GetViewportHeight() <= 0 ||
      static_cast<uint32_t>(t.GetViewportWidth()) > top->Width ||
      static_cast<uint32_t>(t.GetViewportHeight()) > top->Height) {
    faults += " viewport outside the texture;";
  }
  for (float v : {t.GetTexelWidth(), t.GetTexelHeight(), t.GetViewportOriginU(), t.GetViewportOriginV()}) {
    if (!std::isfinite(v) || v < 0.0f) faults += " texel size or origin not finite;";
  }
  return faults;
}

struct RenderTextureLifeSweep : RenderTextureTest {
  static RenderTextureDesc Base() { return Desc(16, 8, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 2); }

  // The device's colour targets 0 to 3 and its memory, which a refusal leaves as they were.
  struct DeviceState {
    IGPUSurface* targets[4];
    uint32_t bytes;
    bool operator==(const DeviceState&) const = default;
  };
  DeviceState DeviceStateNow() {
    DeviceState s{};
    for (uint32_t slot = 0; slot < 4; ++slot) s.targets[slot] = BoundTarget(slot);
    s.bytes = kit->GetGPUAllocatedMemorySizeInBytes();
    return s;
  }
};

// ---- CRenderTexture::Initialize ----

// One call builds the description from the builder, so every field of it is swept.
HRESULT InitializeFromArgs(sweep::Args& a, CRenderTexture& t) {
  RenderTextureDesc desc;
  desc.Flags = a.U("flags", 0);
  desc.Width = a.U("width", 16);
  desc.Height = a.U("height", 8);
  desc.Format = static_cast<DXGI_FORMAT>(a.I("format", DXGI_FORMAT_R16G16B16A16_FLOAT));
  desc.MipLevels = a.U("mip levels", 2);
  desc.MultisampleCount = a.U("sample count", 0);
  desc.MultisampleQuality = a.U("sample quality", 0);
  desc.ViewFormat = static_cast<DXGI_FORMAT>(a.I("view format", DXGI_FORMAT_UNKNOWN));
  return t.Initialize(desc);
}

TEST_F(RenderTextureLifeSweep, InitializeRefusesADescriptionOrMakesIt) {
  CRenderTexture texture("sweep");
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Base()), S_OK);
  sweep::Args args(nullptr, nullptr, nullptr);
  args.Begin(-1, 0);
  ASSERT_EQ(InitializeFromArgs(args, texture), S_OK);
  size_t calls = 0;
  for (size_t slot = 0; slot < args.Slots().size(); ++slot) {
    for (size_t v = 0; v < sweep::VariantCount(args.Slots()[slot].kind); ++v) {
      args.Begin(static_cast<int>(slot), v);
      const TextureState before = StateOf(texture);
      const DeviceState deviceBefore = DeviceStateNow();
      const HRESULT hr = InitializeFromArgs(args, texture);
      ++calls;
      const std::string where = args.Describe();
      if (hr < 0) {
        EXPECT_TRUE(StateOf(texture) == before) << where << ": refused (0x" << std::hex << hr << "), yet changed";
        EXPECT_TRUE(DeviceStateNow() == deviceBefore) << where << ": refused, yet the device changed";
      } else {
        const std::string faults = MadeFaults(texture);
        EXPECT_TRUE(faults.empty()) << where << ":" << faults;
      }
      // Each call starts from the texture as it was made; a disabled description let the device go.
      ASSERT_EQ(texture.Initialize(Base()), S_OK) << where;
      ASSERT_GE(texture.InitializeDevice(kit), 0) << where;
      ASSERT_NE(texture.GetTexture(), nullptr) << where;
    }
  }
  EXPECT_GT(calls, 50u);
}

// ---- The resolve members ----

// The render textures a resolve meets: rendered into directly, through a multisampled surface,
// through a surface of another format family, and a multisampled integer one the device cannot
// resolve.
struct Resolvable {
  const char* name;
  RenderTextureDesc desc;
};
const Resolvable kResolvables[] = {
    {"rendered directly", RenderTextureTest::Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 2)},
    {"four samples", RenderTextureTest::Desc(16, 8, 0, DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 4)},
    {"a surface of another family",
     RenderTextureTest::Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, DXGI_FORMAT_R16G16B16A16_FLOAT)},
    {"four integer samples", RenderTextureTest::Desc(16, 8, 0, DXGI_FORMAT_R32_UINT, 1, 4)},
};

struct ResolveMember {
  const char* name;
  std::function<HRESULT(sweep::Args&, CRenderTexture&, uint8_t*)> call;
};

const std::vector<ResolveMember>& ResolveMembers() {
  static const std::vector<ResolveMember> members = {
      {"ResolveMultisampleLevels",
       [](sweep::Args& a, CRenderTexture& t, uint8_t* result) {
         const uint32_t slot = a.U("slot", 0);
         const int32_t level = a.I("level", -1);
         const bool force = a.I("force", 0) != 0;
         const float* colour = a.P("clear colour", {0.0f});
         const float depth = a.F("clear depth", 1.0f);
         return t.ResolveMultisampleLevels(slot, level, force, colour, depth, a.U("clear stencil", 0), result);
       }},
      {"ResolveCurrentRenderTarget",
       [](sweep::Args& a, CRenderTexture&, uint8_t* result) {
         const uint32_t slot = a.U("slot", 0);
         const uint32_t flags = a.U("flags", 0);
         const float* colour = a.P("clear colour", {0.0f});
         const float depth = a.F("clear depth", 1.0f);
         return CRenderTexture::ResolveCurrentRenderTarget(slot, flags, colour, depth, a.U("clear stencil", 0), result);
       }},
      {"ResolveCurrentRenderTargets",
       [](sweep::Args& a, CRenderTexture& t, uint8_t* result) {
         const uint32_t mask = a.U("mask", 0x11);
         const uint32_t flags = a.U("flags", 0);
         const uint32_t depthFlags = a.U("depth flags", 0);
         const float* colour = a.P("clear colour", {0.0f});
         const float depth = a.F("clear depth", 1.0f);
         return CRenderTexture::ResolveCurrentRenderTargets(mask, flags, depthFlags, &t, colour, depth,
                                                            a.U("clear stencil", 0), result);
       }},
      {"ResolveCurrentDepthStencilTexture",
       [](sweep::Args& a, CRenderTexture& t, uint8_t* result) {
         const uint32_t flags = a.U("flags", 0);
         const float* colour = a.P("clear colour", {0.0f});
         const float depth = a.F("clear depth", 1.0f);
         return CRenderTexture::ResolveCurrentDepthStencilTexture(flags, &t, colour, depth, a.U("clear stencil", 0),
                                                                  result);
       }},
  };
  return members;
}

// The bound-target table against the device: every slot the table holds is the surface the device
// has bound there.
std::string TableFaults(RenderTextureTest& test) {
  std::string faults;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    CRenderTexture* held = CurrentRenderTextureTable.apRenderTexture[slot];
    if (held == nullptr) continue;
    if (test.BoundTarget(slot) != held->GetAlternateSurface(CurrentRenderTextureTable.aiLevel[slot])) {
      faults += " slot " + std::to_string(slot) + " holds a texture the device does not draw into;";
    }
  }
  return faults;
}

TEST_F(RenderTextureLifeSweep, ResolveMembersRefuseOrEndTheirBindingsSoundly) {
  size_t calls = 0;
  for (const Resolvable& kind : kResolvables) {
    CRenderTexture texture(kind.name);
    ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
    ASSERT_EQ(texture.Initialize(kind.desc), S_OK) << kind.name;
    for (const ResolveMember& member : ResolveMembers()) {
      sweep::Args args(nullptr, nullptr, nullptr);
      for (int slot = -1; slot < 0 || static_cast<size_t>(slot) < args.Slots().size(); ++slot) {
        const size_t variants = slot < 0 ? 1 : sweep::VariantCount(args.Slots()[static_cast<size_t>(slot)].kind);
        for (size_t v = 0; v < variants; ++v) {
          args.Begin(slot, v);
          // Bound as target 0 and as the depth slot's owner, as a pass leaves it.
          ASSERT_EQ(texture.SetRenderTarget(0), S_OK) << kind.name;
          ASSERT_EQ(CRenderTexture::SetDepthStencilSurface(nullptr, texture.GetTexture()), S_OK);
          const TextureState before = StateOf(texture);
          const DeviceState deviceBefore = DeviceStateNow();
          uint8_t result = 0xAB;
          const HRESULT hr = member.call(args, texture, &result);
          ++calls;
          const std::string where = std::string(kind.name) + ", " + member.name + ", " + args.Describe();
          EXPECT_EQ(result, 0) << where << ": the result byte is always false";
          EXPECT_TRUE(StateOf(texture) == before) << where << ": a resolve changed the texture";
          if (FAILED(hr) && std::string(member.name) == "ResolveMultisampleLevels") {
            EXPECT_TRUE(DeviceStateNow() == deviceBefore) << where << ": refused, yet the device changed";
          }
          const std::string faults = TableFaults(*this);
          EXPECT_TRUE(faults.empty()) << where << ":" << faults;
          // Every binding ended (a refused one frees its slot too) before the next call.
          CRenderTexture::ResolveCurrentRenderTargets(0xFF | 0x10);
          for (CRenderTexture* held : CurrentRenderTextureTable.apRenderTexture) {
            ASSERT_EQ(held, nullptr) << where;
          }
        }
      }
    }
    ASSERT_EQ(texture.UninitializeDevice(), S_OK);
  }
  EXPECT_GT(calls, 200u);
}

// ---- The render-texture pool ----

TEST_F(RenderTextureLifeSweep, PoolRequestsRefuseOrHandOutWhatWasAsked) {
  CRenderTexturePool pool("sweep");
  ASSERT_EQ(pool.InitializeDevice(kit), S_OK);
  CRenderTexture* kept = nullptr;
  ASSERT_EQ(pool.AllocateTexture(&kept, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), 1);
  uint32_t askedWidth = 0, askedHeight = 0;
  DXGI_FORMAT askedFormat = DXGI_FORMAT_UNKNOWN;
  const auto call = [&](sweep::Args& a, CRenderTexture** out) {
    askedWidth = a.U("width", 16);
    askedHeight = a.U("height", 8);
    askedFormat = static_cast<DXGI_FORMAT>(a.I("format", DXGI_FORMAT_R8G8B8A8_UNORM));
    const uint32_t flags = a.U("flags", 0);
    return pool.AllocateTextures(2, out, askedWidth, askedHeight, askedFormat, true, flags, a.U("flag mask", 0));
  };
  sweep::Args args(nullptr, nullptr, nullptr);
  size_t calls = 0;
  for (int slot = -1; slot < 0 || static_cast<size_t>(slot) < args.Slots().size(); ++slot) {
    const size_t variants = slot < 0 ? 1 : sweep::VariantCount(args.Slots()[static_cast<size_t>(slot)].kind);
    for (size_t v = 0; v < variants; ++v) {
      args.Begin(slot, v);
      const uint32_t entries = pool.GetTextureCount();
      const int32_t keptReferences = kept->GetRefCount();
      CRenderTexture* out[2] = {kept, kept};
      const int32_t created = call(args, out);
      ++calls;
      const std::string where = args.Describe();
      if (created < 0) {
        EXPECT_EQ(out[0], nullptr) << where;
        EXPECT_EQ(out[1], nullptr) << where;
        EXPECT_EQ(pool.GetTextureCount(), entries) << where << ": refused, yet the pool changed";
        EXPECT_EQ(kept->GetRefCount(), keptReferences) << where;
        continue;
      }
      EXPECT_EQ(pool.GetTextureCount(), entries + static_cast<uint32_t>(created)) << where;
      for (CRenderTexture* texture : out) {
        ASSERT_NE(texture, nullptr) << where;
        EXPECT_TRUE(pool.Contains(texture)) << where;
        EXPECT_EQ(texture->GetDesc().Width, askedWidth) << where;
        EXPECT_EQ(texture->GetDesc().Height, askedHeight) << where;
        EXPECT_EQ(texture->GetDesc().Format, askedFormat) << where;
      }
      pool.ReleaseTextures(2, out);
      EXPECT_EQ(pool.GetTextureCount(), entries) << where << ": what the call made is given back";
      EXPECT_EQ(kept->GetRefCount(), keptReferences) << where;
    }
  }
  EXPECT_GT(calls, 30u);
  EXPECT_EQ(pool.ReleaseTexture(kept), 1);
  ASSERT_EQ(pool.UninitializeDevice(), S_OK);
}

// ---- The smallest calls that showed a fault in the sweeps, and the limits they hold ----

TEST_F(RenderTextureLifeSweep, MinimalCalls) {
  // A render texture refused a description keeps what it held (it used to be released first).
  CRenderTexture texture("minimal");
  ASSERT_EQ(texture.InitializeDevice(kit), S_OK);
  ASSERT_EQ(texture.Initialize(Base()), S_OK);
  IGPUTexture* const made = texture.GetTexture();
  const uint32_t bytes = kit->GetGPUAllocatedMemorySizeInBytes();
  const struct {
    const char* name;
    RenderTextureDesc desc;
  } refusals[] = {
      {"width 0", Desc(0, 8)},
      {"height past the device's largest", Desc(16, 16385)},
      {"a power of two past the largest", Desc(16385, 8, RENDERTEXTURE_FLAG_POWER_OF_TWO)},
      {"a format past the table", Desc(16, 8, 0, static_cast<DXGI_FORMAT>(1000))},
      {"a format it cannot render into", Desc(16, 8, 0, DXGI_FORMAT_BC1_UNORM)},
      {"a view format past the table", Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, static_cast<DXGI_FORMAT>(-1))},
      {"three samples", Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 3)},
      {"more than 32 samples", Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0x80000000u)},
  };
  for (const auto& row : refusals) {
    EXPECT_EQ(texture.Initialize(row.desc), E_INVALIDARG) << row.name;
    EXPECT_EQ(texture.GetTexture(), made) << row.name;
    EXPECT_EQ(texture.GetDesc().Width, 16u) << row.name;
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), bytes) << row.name;
  }
  RenderTextureDesc quality = Desc(16, 8, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4);
  quality.MultisampleQuality = 1;
  EXPECT_EQ(texture.Initialize(quality), E_INVALIDARG) << "a quality level the device does not offer";
  EXPECT_EQ(texture.GetTexture(), made);
  // What the device offers is still made: the largest size, 1 x 1, and a format without resources.
  EXPECT_EQ(texture.Initialize(Desc(1, 1)), S_OK);
  EXPECT_EQ(texture.GetLevelViewport(0)->Width, 1u);
  EXPECT_EQ(texture.Initialize(Desc(16384, 1)), S_OK);
  EXPECT_EQ(texture.Initialize(Desc(16, 8, 0, DXGI_FORMAT_UNKNOWN)), S_OK);
  EXPECT_EQ(texture.GetTexture(), nullptr);
  ASSERT_EQ(texture.UninitializeDevice(), S_OK);

  // The pool refuses a request that describes no texture, before anything is shared or made (it
  // used to count a texture without resources as made).
  CRenderTexturePool pool("minimal");
  ASSERT_EQ(pool.InitializeDevice(kit), S_OK);
  CRenderTexture* out[2] = {};
  const struct {
    const char* name;
    uint32_t width, height;
    DXGI_FORMAT format;
  } poolRefusals[] = {
      {"width 0", 0, 8, DXGI_FORMAT_R8G8B8A8_UNORM},
      {"height 0", 16, 0, DXGI_FORMAT_R8G8B8A8_UNORM},
      {"width past the device's largest", 0x80000000u, 8, DXGI_FORMAT_R8G8B8A8_UNORM},
      {"the unknown format", 16, 8, DXGI_FORMAT_UNKNOWN},
  };
  for (const auto& row : poolRefusals) {
    EXPECT_EQ(pool.AllocateTextures(2, out, row.width, row.height, row.format, true, 0, 0), E_INVALIDARG) << row.name;
    EXPECT_EQ(out[0], nullptr) << row.name;
    EXPECT_EQ(pool.GetTextureCount(), 0u) << row.name;
  }
  EXPECT_EQ(pool.AllocateTextures(0, nullptr, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), 0) << "count 0";
  EXPECT_EQ(pool.AllocateTextures(2, nullptr, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, true, 0, 0), E_INVALIDARG);
  // Releases: twice, a foreign texture, null entries and arrays take nothing more than they hold.
  ASSERT_EQ(pool.AllocateTextures(2, out, 16, 8, DXGI_FORMAT_R8G8B8A8_UNORM, false, 0, 0), 2);
  CRenderTexture foreign("foreign");
  CRenderTexture* const foreignList[] = {&foreign, nullptr};
  EXPECT_EQ(pool.ReleaseTextures(2, foreignList), 0);
  EXPECT_EQ(foreign.GetRefCount(), 1);
  EXPECT_EQ(pool.ReleaseTextures(1, nullptr), 0);
  EXPECT_EQ(pool.ReleaseTextures(0, out), 0);
  CRenderTexture* const first = out[0];
  EXPECT_EQ(pool.ReleaseTexture(first), 1);
  EXPECT_EQ(pool.ReleaseTexture(first), 0) << "released twice: the pool no longer holds it";
  EXPECT_EQ(pool.GetTextureCount(), 1u);
  EXPECT_EQ(pool.ReleaseTexture(out[1]), 1);
  ASSERT_EQ(pool.UninitializeDevice(), S_OK);

  // The registry refuses a manager registered with a device it does not hold: nothing would ever
  // take that registration back, and the registry would keep the device after it is gone.
  alignas(8) static char otherDevice[8];
  IGPUDevice* const other = reinterpret_cast<IGPUDevice*>(otherDevice);
  CGPUResourceManage idle("idle"), holding("holding");
  EXPECT_EQ(CGPUResourceManage::RegisterStaticGPUDevice(&idle, kit), E_INVALIDARG);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);
  EXPECT_FALSE(idle.IsRegistered());
  ASSERT_EQ(holding.InitializeDevice(kit), S_OK);
  EXPECT_EQ(CGPUResourceManage::RegisterStaticGPUDevice(&holding, other), E_INVALIDARG);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), kit);
  EXPECT_EQ(CGPUResourceManage::RegisterStaticGPUDevice(nullptr, kit), S_OK);
  EXPECT_EQ(CGPUResourceManage::RegisterStaticGPUDevice(&holding, nullptr), S_OK);
  EXPECT_EQ(CGPUResourceManage::UnregisterStaticGPUDevice(nullptr), 0);
  EXPECT_EQ(CGPUResourceManage::UnregisterStaticGPUDevice(&idle), 0);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
  ASSERT_EQ(holding.Uninitialize(), S_OK);
  EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 0);
  EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);

  // A manager of the first device leaving after a second device restarted the registry takes
  // nothing from the second device's managers (it used to count them down and end the registry,
  // so that binding a render texture of the second device failed with E_UNEXPECTED).
  IGPUDevice* const second = IGPUDevice::CreateDevice(nullptr, context.Get());
  ASSERT_NE(second, nullptr);
  {
    CGPUResourceManage onFirst("onFirst");
    CRenderTexture target("onSecond");
    ASSERT_EQ(onFirst.InitializeDevice(kit), S_OK);
    ASSERT_EQ(target.InitializeDevice(second), S_OK);
    ASSERT_EQ(target.Initialize(Desc(16, 8)), S_OK);
    ASSERT_EQ(onFirst.Uninitialize(), S_OK);
    EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), second);
    EXPECT_EQ(target.SetRenderTarget(0), S_OK);
    EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTarget(0, 0), S_OK);
    ASSERT_EQ(target.Uninitialize(), S_OK);
    EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), nullptr);
  }
  second->Release();
  s_pCurrentGPUDevice = kit;
}

// ---- The GPU-manager protocol ----

// Every sequence of three of a manager's life members ends, after its Uninitialize, with the
// registry as it started: no registration is left behind to keep a device that is gone, and a
// watcher's registration is never taken. (A manager registered twice with the device it holds is
// counted twice by design, and taken back twice by its owner; that step is not in the list.)
TEST_F(RenderTextureLifeSweep, ManagerLifeSequencesLeaveNoRegistrationBehind) {
  alignas(8) static char otherDevice[8];
  IGPUDevice* const other = reinterpret_cast<IGPUDevice*>(otherDevice);
  using Step = std::function<void(CGPUResourceManage&)>;
  const struct {
    const char* name;
    Step step;
  } steps[] = {
      {"InitializeDevice(kit)", [this](CGPUResourceManage& m) { m.InitializeDevice(kit); }},
      {"InitializeDevice(null)", [](CGPUResourceManage& m) { m.InitializeDevice(nullptr); }},
      {"UninitializeDevice", [](CGPUResourceManage& m) { m.UninitializeDevice(); }},
      {"ResetDevice(null)", [](CGPUResourceManage& m) { m.ResetDevice(nullptr); }},
      {"ResetDevice(kit)", [this](CGPUResourceManage& m) { m.ResetDevice(kit); }},
      {"Uninitialize", [](CGPUResourceManage& m) { m.Uninitialize(); }},
      {"Register with another",
       [other](CGPUResourceManage& m) { CGPUResourceManage::RegisterStaticGPUDevice(&m, other); }},
  };
  size_t sequences = 0;
  for (const auto& a : steps) {
    for (const auto& b : steps) {
      for (const auto& c : steps) {
        CGPUResourceManage watcher("watcher");
        ASSERT_EQ(watcher.InitializeDevice(kit), S_OK);
        {
          CGPUResourceManage manager("swept");
          a.step(manager);
          b.step(manager);
          c.step(manager);
          ASSERT_EQ(manager.Uninitialize(), S_OK);
          const std::string where = std::string(a.name) + ", " + b.name + ", " + c.name;
          EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerCount(), 1) << where;
          EXPECT_EQ(CGPUResourceManage::GetRegisteredManagerListSize(), 1u) << where;
          EXPECT_EQ(CGPUResourceManage::GetStaticGPUDevice(), kit) << where;
          EXPECT_FALSE(manager.IsRegistered()) << where;
        }
        ASSERT_EQ(watcher.Uninitialize(), S_OK);
        ++sequences;
      }
    }
  }
  EXPECT_EQ(sequences, 343u);
}

}  // namespace

}  // namespace render_texture_life_sweep_test
