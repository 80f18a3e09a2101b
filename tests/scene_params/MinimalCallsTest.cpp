// The smallest call sequences that showed a fault in the scene's life, each a row.
#include <gtest/gtest.h>

#include <string>

#include "SceneFixture.h"
#include "qocore/Light.h"
#include "scene/LightingInterface.h"

namespace scene_minimal_calls_test {

using Qo::Game::Common::LightingInterface;
using scenetest::Scene;

using SceneMinimalCalls = scenetest::SceneFixture;

// Initialize again on an initialised scene holds what one Initialize holds: one lighting
// interface with its light system, and the heap blocks of one set-up (the second call used to
// make a second list of lighting holders and lights and lose the first).
TEST_F(SceneMinimalCalls, InitializeAgainHoldsWhatOneInitializeHolds) {
  for (const int calls : {2, 3}) {
    SCOPED_TRACE(std::to_string(calls) + " calls");
    const size_t heapBefore = Qo::HeapDebug::GetLiveBlockCount();
    const size_t lightSystemsBefore = Qo::Eva::EmLightSystem::GetLiveCount();
    Scene& s = MakeScene();
    s.Initialize();
    const size_t heapOnce = Qo::HeapDebug::GetLiveBlockCount();
    const size_t lightSystemsOnce = Qo::Eva::EmLightSystem::GetLiveCount();
    for (int call = 1; call < calls; ++call) s.Initialize();
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapOnce);
    EXPECT_EQ(Qo::Eva::EmLightSystem::GetLiveCount(), lightSystemsOnce);
    ASSERT_NE(LightingInterface::GetInstancePtr(), nullptr);
    ASSERT_NE(s.GetLight(0), nullptr);
    EXPECT_EQ(s.GetEnvToonManager().IsInitialized(), 1);
    s.Finalize();
    EXPECT_EQ(LightingInterface::GetInstancePtr(), nullptr);
    EXPECT_EQ(Qo::Eva::EmLightSystem::GetLiveCount(), lightSystemsBefore);
    scene.reset();
    EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), heapBefore);
  }
}

}  // namespace scene_minimal_calls_test
