// The smallest call sequences that showed a fault in the decal manager's life, each a row.
#include <functional>
#include <vector>

#include "DecalFixture.h"
#include "qocore/Material.h"
#include "qocore/Object.h"

namespace decal_minimal_calls_test {

using decaltest::DecalFixture;
using Qo::Eva::EmMaterialContainer;
using Qo::Game::Common::DecalManager;

using DecalMinimalCalls = DecalFixture;

// A decal material set up before a second Initialize still draws with live callbacks, and its
// revert takes every one of them off (the second Initialize used to free the callbacks the
// material held: its draw read freed blocks and the revert removed none of them).
TEST_F(DecalMinimalCalls, MaterialsSetUpBeforeASecondInitialize) {
  const struct {
    const char* name;
    std::function<void(DecalManager&)> between;
  } rows[] = {
      {"Initialize again", [](DecalManager& m) { m.Initialize({29}); }},
      {"Initialize again with another sub-scene", [](DecalManager& m) { m.Initialize({12}); }},
      {"Initialize three times", [](DecalManager& m) { m.Initialize({29}), m.Initialize({29}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Initialize();
    EmMaterialContainer materials(std::vector<Qo::Eva::EmMaterialDesc>{{"decal", "", {}}});
    DecalManager::DecalMaterialRevertInfo info;
    ASSERT_EQ(manager->SetupDecalMaterial(&materials, DecalManager::DECAL_TYPE_DEFAULT, info), 1);
    row.between(*manager);

    Qo::Eva::EmObject object({{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2}, &materials, {{0, 3}}});
    ASSERT_TRUE(object.IsValid());
    Qo::Eva::EmGeDeviceContext* device = Context()->GetGDC();
    device->BeginCommandBuffer();
    device->SetZTestFunc(7);
    object.Draw(Context(), 0);
    device->EndCommandBuffer();
    EXPECT_EQ(device->GetZTestFunc(), 4) << "the table ran around the draw";

    ASSERT_EQ(manager->RevertDecalMaterial(&materials, info), 1);
    for (int m = 0; m < materials.GetSize(); ++m) {
      for (uint32_t id = 0; id < 4; ++id) EXPECT_TRUE(materials.GetMaterial(m)->GetCallbacks(id)->empty()) << m << id;
    }
    manager->Finalize();
  }
}

}  // namespace decal_minimal_calls_test
