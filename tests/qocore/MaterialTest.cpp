// Material containers made from a description: lookups, parameters that can refuse, callbacks.
#include <gtest/gtest.h>

#include "qocore/DrawUtil.h"
#include "qocore/Material.h"

namespace {

using namespace Qo::Eva;

// The tests compare only the addresses of these functors and never run them, so an empty body is
// enough.
struct NoOp : IEmMaterialCallbackFunctor {
  void Callback(EmDrawContext*, uint8_t) override {}
};

TEST(MaterialTest, LookupsAndParameters) {
  // Parameter 63 has one value and can be written; parameter 5 has four, and its false makes it
  // read-only. The name skin appears twice, so the lookup below shows that the first match, index
  // 0, wins.
  EmMaterialContainer c({{"skin", "TOON_UNIF", {{63, {2.0f}}, {5, {1, 2, 3, 4}, false}}}, {"hair", "PLAIN", {}},
                         {"skin", "OTHER", {}}});
  EXPECT_EQ(c.GetSize(), 3);
  EXPECT_EQ(c.GetIndex("skin"), 0);
  EXPECT_EQ(c.GetIndex("hair"), 1);
  EXPECT_EQ(c.GetIndex("eye"), -1);
  EXPECT_EQ(c.GetIndex(nullptr), -1);
  EXPECT_EQ(c.GetMaterial(3), nullptr);
  EXPECT_EQ(c.GetMaterial(-1), nullptr);
  EXPECT_EQ(c.GetMaterialName(5), nullptr);
  EXPECT_STREQ(c.GetMaterial(1)->GetTechName(), "PLAIN");
  EXPECT_STREQ(c.GetMaterialName(2), "skin");

  EmMaterial* m = c.GetMaterial(0);
  float v[4] = {-1, -1, -1, -1};
  EXPECT_EQ(m->GetParameter(5, v, 4), 0);
  EXPECT_EQ(v[3], 4.0f);
  // Success is 0 and refusal is -1. Both arrays are shorter than the counts asked for in the
  // oversized calls, so the size has to be checked before any value is copied.
  EXPECT_EQ(m->GetParameter(5, v, 5), -1);  // larger than the parameter
  EXPECT_EQ(m->GetParameter(6, v, 1), -1);
  const float w[1] = {9.0f};
  EXPECT_EQ(m->SetParameter(5, w, 1), -1);  // read-only
  EXPECT_EQ(m->SetParameter(63, w, 1), 0);
  EXPECT_EQ(m->GetParameter(63, v, 1), 0);
  EXPECT_EQ(v[0], 9.0f);
  EXPECT_EQ(m->SetParameter(63, w, 2), -1);
  // This material was described without parameters, so an id known to its neighbour is refused
  // here.
  EXPECT_EQ(c.GetMaterial(1)->SetParameter(63, w, 1), -1);
}

TEST(MaterialTest, CallbackListsPerId) {
  EmMaterialContainer c(std::vector<EmMaterialDesc>{{"a", "T", {}}});
  EmMaterial* m = c.GetMaterial(0);
  NoOp f1, f2;
  EXPECT_EQ(m->RegisterCallback(0, &f1), 0);
  EXPECT_EQ(m->RegisterCallback(0, &f2), 0);
  // Registering f1 again reports success but adds no second entry, which is why one unregister
  // removes it and the next returns -1.
  EXPECT_EQ(m->RegisterCallback(0, &f1), 0);
  EXPECT_EQ(m->RegisterCallback(3, &f2), 0);
  // Id 3 was accepted and 4 is refused, so 3 is the last valid id.
  EXPECT_EQ(m->RegisterCallback(4, &f1), -1);
  EXPECT_EQ(m->RegisterCallback(1, nullptr), -1);
  EXPECT_EQ(*m->GetCallbacks(0), (std::vector<IEmMaterialCallbackFunctor*>{&f1, &f2}));
  EXPECT_EQ(m->UnregisterCallback(0, &f1), 0);
  EXPECT_EQ(m->UnregisterCallback(0, &f1), -1);
  EXPECT_EQ(*m->GetCallbacks(0), (std::vector<IEmMaterialCallbackFunctor*>{&f2}));
  // The removals under id 0 leave the list of id 3 alone.
  EXPECT_EQ(m->GetCallbacks(3)->size(), 1u);
  EXPECT_EQ(m->GetCallbacks(4), nullptr);
}

}  // namespace
