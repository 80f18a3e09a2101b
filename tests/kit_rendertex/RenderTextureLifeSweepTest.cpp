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

}  // namespace

}  // namespace render_texture_life_sweep_test
