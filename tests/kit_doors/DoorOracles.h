// The door oracles' ground: the texture utility on the software device with one bound float target
// that can also be read, and textures to hand a member's arguments. Every colour argument can have a
// texture of its own holding the same picture (so that two arguments made one texture must draw
// what two textures draw), the depth arguments likewise; `other` holds another picture for the
// calls that go before; `markerCopy` holds what the target holds before each call, so that a call
// given the target itself can be held against one given a copy of it.
#pragma once

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DoorState.h"
#include "SweepArgs.h"
#include "TexUtilTargetFixture.h"

namespace doors {

// A case of the oracles that the effect runtime answers for: a program's very first pass reading a
// texture it draws into (a member given its own bound target on a fresh utility).
inline constexpr const char* kFirstUseOwnTarget = "effect runtime: a program's first pass into what it reads";

// Faults another change mends; the oracles skip them until it is merged. A member's name skips the
// member's oracles; kFirstUseOwnTarget skips the cases that hand a member its bound target.
inline const std::set<std::string>& MendedElsewhere() {
  static const std::set<std::string> kMendedElsewhere = {
  };
  return kMendedElsewhere;
}

// Faults found and reported rather than mended here (in sources this change does not touch, or
// where the sound behaviour is a design question): skipped likewise, a member's name for all its
// oracles, "member/oracle" for one of them (aliasing, degenerate, history).
inline const std::set<std::string>& ReportedNotMended() {
  static const std::set<std::string> kReportedNotMended = {
  };
  return kReportedNotMended;
}

inline bool Skipped(const std::string& what) {
  return MendedElsewhere().count(what) != 0 || ReportedNotMended().count(what) != 0;
}
inline bool Skipped(const std::string& member, const char* oracle) {
  return Skipped(member) || Skipped(member + "/" + oracle);
}

inline const Color kMarker{0.125f, 0.25f, 0.375f, 0.5f};

// What one call did: its answer and the target's bytes after it.
struct Outcome {
  HRESULT hr = E_FAIL;
  std::vector<Color> pixels;
};

inline bool SameBytes(const std::vector<Color>& a, const std::vector<Color>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Color)) == 0);
}

inline std::string Hex(HRESULT hr) {
  std::ostringstream out;
  out << "0x" << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

struct DoorOracleTest : TexUtilTargetTest {
  static constexpr size_t kCopies = 8;

  explicit DoorOracleTest(const char* tag) : TexUtilTargetTest(tag) {}

  void SetUp() override {
    TexUtilTargetTest::SetUp();
    if (HasFatalFailure()) return;
    target = MakeTexture(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    targetView = {};
    ASSERT_EQ(device->CreateRenderTargetView(target.Get(), nullptr, &targetView), S_OK);
    targetTexture = Wrap(target.Get(), DXGI_FORMAT_R32G32B32A32_FLOAT, "door target");
    std::vector<Color> picture(kW * kH), another(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      const float v = static_cast<float>(i % 7) / 8.0f;
      picture[i] = {v, 0.5f - v * 0.25f, 0.25f + v * 0.5f, 0.5f};
      const float w = static_cast<float>(i % 5) / 4.0f;
      another[i] = {1.0f - w, w * 0.5f, 0.75f, 0.25f + w * 0.5f};
    }
    input = UploadColour(picture);
    other = UploadColour(another);
    markerCopy = UploadColour(std::vector<Color>(kW * kH, kMarker));
    depth = UploadDepth(0.5f);
    otherDepth = UploadDepth(0.875f);
    for (size_t i = 0; i < kCopies; ++i) {
      colourCopies.push_back(UploadColour(picture));
      depthCopies.push_back(UploadDepth(0.5f));
    }
    ASSERT_FALSE(HasFailure());
  }

  PPFX::IGPUTexture* UploadDepth(float value) {
    const std::vector<float> depths(kW * kH, value);
    D3D11_TEXTURE2D_DESC desc{
        kW, kH, 1, 1, DXGI_FORMAT_R32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{depths.data(), kW * 4, 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    return texture.Get() != nullptr ? Wrap(texture.Get(), DXGI_FORMAT_R32_FLOAT, "door depth") : nullptr;
  }

  // A new utility, so that a call meets no history of an earlier one (a program's first use, the
  // effect's parameters as made).
  void FreshUtil() {
    kit->SetIndexBuffer(nullptr, 0);
    ASSERT_EQ(PPFX::CSingleTextureUtil::Release(), 0);
    util = PPFX::CSingleTextureUtil::Acquire();
    ASSERT_NE(util, nullptr);
    ASSERT_EQ(util->InitializeDevice(kit), S_OK);
  }

  // The state a caller sets before a call: the target bound and marked, the full viewport, blend
  // mode 0, every handed-out texture's sampler mode 3.
  void Prepare() {
    context->ClearRenderTargetView(targetView.Get(), &kMarker[0]);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    context->OMSetRenderTargets(1, views, nullptr);
    const PPFX::GPUViewport viewport{0, 0, kW, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&viewport), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(0), S_OK);
    for (PPFX::IGPUTexture* t : HandedOut()) t->SetSamplerStateMode(3);
  }

  std::vector<PPFX::IGPUTexture*> HandedOut() const {
    std::vector<PPFX::IGPUTexture*> all = {targetTexture, input, other, markerCopy, depth, otherDepth};
    all.insert(all.end(), colourCopies.begin(), colourCopies.end());
    all.insert(all.end(), depthCopies.begin(), depthCopies.end());
    all.insert(all.end(), moreHandedOut.begin(), moreHandedOut.end());
    return all;
  }

  doorstate::Snapshot Snap() { return doorstate::Take(device.Get(), context.Get(), kit, HandedOut()); }

  // The texture an argument gets of its own: the k-th copy of its kind.
  PPFX::IGPUTexture* OwnTexture(const std::string& name, size_t k) const {
    return (name == "depth" ? depthCopies : colourCopies)[k % kCopies];
  }
  static bool SameKind(const std::string& a, const std::string& b) { return (a == "depth") == (b == "depth"); }

  // What a refused call changed, or what a drawing call wrote that is not finite: empty when sound.
  std::string RefusedCleanlyOrFinite(HRESULT hr, const doorstate::Snapshot& before, const std::vector<Color>& pixels) {
    if (hr < 0) {
      const std::string changed = Snap().Diff(before);
      return changed.empty() ? std::string() : "refused (" + Hex(hr) + ") but changed " + changed;
    }
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        if (!std::isfinite(pixels[i][c])) {
          return "answered " + Hex(hr) + " and wrote " + std::to_string(pixels[i][c]) + " at texel " +
                 std::to_string(i);
        }
      }
    }
    return {};
  }

  PPFX::IGPUTexture* targetTexture = nullptr;
  PPFX::IGPUTexture* input = nullptr;
  PPFX::IGPUTexture* other = nullptr;
  PPFX::IGPUTexture* markerCopy = nullptr;
  PPFX::IGPUTexture* depth = nullptr;
  PPFX::IGPUTexture* otherDepth = nullptr;
  std::vector<PPFX::IGPUTexture*> colourCopies;
  std::vector<PPFX::IGPUTexture*> depthCopies;
  std::vector<PPFX::IGPUTexture*> moreHandedOut;  // a test's own, the render textures' say
};

inline std::string Lines(const std::vector<std::string>& lines) {
  std::ostringstream out;
  for (const std::string& line : lines) out << "\n  " << line;
  return out.str();
}

}  // namespace doors
