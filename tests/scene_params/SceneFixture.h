// A render pass initialised the way the host initialises it, for a scene that is made, initialised
// and finalised inside it; and helpers that flatten the scene's records for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "../renderpass_lifecycle/LifecycleFixture.h"
#include "scene/Scene.h"

namespace scenetest {

using Qo::Eva::EmColor;
using Qo::Eva::EmVector;
using Qo::Game::Common::Scene;
namespace C = Qo::Game::Common;

// Every field of a record, in order, as doubles (integers by value).
using Flat = std::vector<double>;

// Integer and flag fields convert implicitly to double here, and a 32-bit value survives that
// exactly, so two flattened records compare equal only if the fields do.
inline void Put(Flat& out, double v) { out.push_back(v); }
inline void Put(Flat& out, const Flat& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Put(Flat& out, const EmVector& v) { out.insert(out.end(), {v.x, v.y, v.z, v.w}); }
inline void Put(Flat& out, const EmColor& c) { out.insert(out.end(), {c.r, c.g, c.b, c.a}); }
// N is deduced from the array, so each element is copied in index order. The elements themselves
// must convert to double.
template <typename T, size_t N>
void Put(Flat& out, const T (&values)[N]) {
  for (const T& v : values) Put(out, static_cast<double>(v));
}
// F takes its fields by reference, so an array keeps its length and reaches the array overload of
// Put. A record passed alone prefers its own non-template overload below, which calls back into
// this template with the fields.
template <typename... T>
Flat F(const T&... fields) {
  // A fold over the comma operator runs left to right, so the output follows the argument order.
  Flat out;
  (Put(out, fields), ...);
  return out;
}

inline Flat F(const C::FogParam& p) { return F(p.enable, p.color, p.color2, p.start, p.end); }
inline Flat F(const C::HeightFogParam& p) {
  return F(p.enable, p.followCamera, p.startHeight, p.endHeight, p.start, p.end, p.color, p.color2);
}
inline Flat F(const C::ShadowParam& p) {
  return F(p.color, p.shadowMapColor, p.perspective, p.lispsmEnable, p.movingAABB, p.shadowFar, p.shadowFarMin,
           p.shadowFarBlendExponent, p.shadowHeightBase, p.shadowHeightRange, p.shadowFarScale, p.depthBias,
           p.depthBiasScale, p.orthoProjScale, p.adjustNearClipCoeff, p.adjustNearClipThreshold, p.sceneAABBEnable,
           p.sceneAABBMin, p.sceneAABBMax, p.forceSceneMinY, p.forcedSceneMinY, p.aabbFloorHeight,
           p.aabbCeilingHeight);
}
// A glare of {0.5, {0.1, 0.2, 0.3, 0.4}, 2} flattens to six entries, with 0.5 at index 0 and 2 at
// index 5.
inline Flat F(const C::GlareParam& p) { return F(p.scalar0, p.color, p.scalar1); }
inline Flat F(const C::DfdAaParam& p) { return F(p.enable, p.values); }
inline Flat F(const C::ShimmerDOFParam& p) { return F(p.enable, p.value); }
inline Flat F(const C::FilterParam& p) { return F(p.enable, p.values); }
inline Flat F(const C::SoftParticleParam& p) { return F(p.enable, p.range, p.offset); }
inline Flat F(const C::BgFillParam& p) {
  return F(p.enable, p.mode, p.blendType, p.reserved, p.range0Start, p.range0End, p.range1Start, p.range1End,
           p.range2Start, p.range2End, p.scale0, p.scale1, p.colors);
}
inline Flat F(const C::HUDCharaEdgeParam& p) { return F(p.enable, p.mode, p.edgeParams, p.color, p.charaEnable); }
inline Flat F(const C::FarBgParam& p) {
  return F(p.enable, p.followCamera, p.fovY, p.aspect, p.nearClip, p.farClip, p.fillEnable, p.fillDepth,
           p.fillValue0, p.fillValue1);
}
inline Flat F(const C::ScreenDivisionParam& p) { return F(p.division); }
inline Flat F(const C::EffectEdgeParam& p) {
  return F(p.edgeId, p.reserved, p.rangeStart, p.rangeEnd, p.edgeValue0, p.edgeValue1);
}
inline Flat F(const C::EffectEdgeCommonParam& p) {
  return F(p.enable, p.offset0X, p.offset0Y, p.offset1X, p.offset1Y, p.value0, p.value1, p.value2);
}
inline Flat F(const C::CharaSubBufferDrawParam& p) {
  // The casts let the two type fields through even as scoped enums, which do not convert to double
  // on their own.
  return F(static_cast<int32_t>(p.drawType), static_cast<int32_t>(p.backType), p.colorA, p.paramsA, p.colorB,
           p.vectorB, p.vectorC, p.scalarC0, p.scalarC1, p.scalarC2, p.edgeFactor);
}
inline Flat F(const C::CharaSubBufferDrawLegacyParam& p) { return F(p.mode, p.value, p.reserved); }

// A record whose every byte is `byte`: no field keeps a default, and ints and floats differ from
// every value the scene writes.
template <typename Record>
Record Filled(unsigned char byte = 0x41) {
  // Overwriting an object's bytes with memset is only defined for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<Record>);
  Record record;
  // With the default byte a 32-bit integer reads 0x41414141, or 1094795585, and a float about
  // 12.08.
  std::memset(static_cast<void*>(&record), byte, sizeof(record));
  return record;
}

struct SceneFixture : rptest::LifecycleFixture {
  void SetUp() override {
    rptest::LifecycleFixture::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so this check keeps a failed
    // setup from reaching frame.
    if (HasFatalFailure()) return;
    ASSERT_EQ(frame->Initialize(), 0);
  }
  void TearDown() override {
    // The scene must be destroyed while the render pass is still initialised, hence before
    // frame->Finalize.
    scene.reset();
    frame->Finalize();
    rptest::LifecycleFixture::TearDown();
  }

  // The previous scene goes first: a scene leaving clears the singleton's instance.
  Scene& MakeScene() {
    // Assigning the new scene directly would construct it before the old one is destroyed, and the
    // old destructor would then clear the new registration.
    scene.reset();
    scene = std::make_unique<Scene>();
    return *scene;
  }

  // Null until a test calls MakeScene, which returns a scene that is constructed but not
  // initialised.
  std::unique_ptr<Scene> scene;
};

}  // namespace scenetest
