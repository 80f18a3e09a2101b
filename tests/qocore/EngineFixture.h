// A fresh set of draw contexts per test, with context 0's device context at hand.
#pragma once

#include <gtest/gtest.h>

#include "qocore/Draw.h"
#include "qocore/testing/StandIn.h"

namespace qotest {

struct EngineFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(Qo::StandIn::ResetDrawContexts(3));
    draw = Qo::Eva::EmDraw::GetInstance()->GetContext(0);
    device = draw->GetGDC();
    shader = draw->GetShaderContext();
  }

  const std::deque<Qo::Eva::CommandEntry>& Log() const { return Qo::StandIn::GetCommandLog(0); }
  uint64_t Refused() const { return Qo::StandIn::GetContextCounters(0).refusedCalls; }

  Qo::Eva::EmDrawContext* draw = nullptr;
  Qo::Eva::EmGeDeviceContext* device = nullptr;
  Qo::Eva::EmShaderContext* shader = nullptr;
};

inline Qo::Eva::Priority P(int32_t scene, int32_t subScene, int32_t pass, uint32_t user) {
  return {scene, subScene, pass, user};
}

}  // namespace qotest
