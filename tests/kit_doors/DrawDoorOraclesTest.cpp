// The door oracles over the texture utility's drawing members, each member's one call taken from
// the argument sweep's table (DrawMemberCalls.h), on a fresh utility per member:
// - aliasing: two texture arguments made one texture, a list's entries one texture or an argument's
//   texture, and an argument made the bound target. The call refuses with nothing changed (every
//   texture's bytes and the bound state hashed), or draws what it draws from distinct textures that
//   hold the same pictures;
// - degenerate values: every argument at every degenerate value of its kind. The call refuses with
//   nothing changed, or writes only finite texels;
// - history: the same call, and the call with each texture argument null, after a call that bound
//   other textures, another viewport, sampler modes and blend mode, and after no call at all. Both
//   give the same answer and bytes: a null texture never draws what an earlier pass left bound.
#include <memory>
#include <string>
#include <vector>

#include "DoorOracles.h"
#include "DrawMemberCalls.h"
#include "SanitizedBuild.h"

namespace draw_door_oracles_test {

using doors::Outcome;
using sweep::Args;
using sweep::Kind;
using sweep::draw::Member;
using sweep::draw::Members;

namespace {

struct DrawDoorOracles : doors::DoorOracleTest, testing::WithParamInterface<size_t> {
  DrawDoorOracles() : DoorOracleTest("draw doors") {}

  void SetUp() override {
    DoorOracleTest::SetUp();
    if (HasFatalFailure()) return;
    member = &Members()[GetParam()];
    if (doors::Skipped(member->name)) GTEST_SKIP() << member->name << " is listed as mended elsewhere or reported";
    args = std::make_unique<Args>(input, depth, targetTexture);
    // The recording call names the arguments; it draws on the utility that the first oracle call
    // replaces.
    Prepare();
    args->Begin(-1, 0);
    member->call(util, *args);
    for (size_t i = 0; i < args->Slots().size(); ++i) {
      if (args->Slots()[i].kind == Kind::Texture) textureSlots.push_back(i);
      if (args->Slots()[i].kind == Kind::Textures) listSlots.push_back(i);
    }
  }

  // Every texture argument its own texture; a list's entries the copies after them.
  std::map<std::string, PPFX::IGPUTexture*> Distinct() const {
    std::map<std::string, PPFX::IGPUTexture*> given;
    for (size_t k = 0; k < textureSlots.size(); ++k) {
      const std::string& name = args->Slots()[textureSlots[k]].name;
      given[name] = OwnTexture(name, k);
    }
    return given;
  }
  std::vector<PPFX::IGPUTexture*> DistinctList() const {
    std::vector<PPFX::IGPUTexture*> list;
    for (size_t k = textureSlots.size(); k < kCopies; ++k) list.push_back(colourCopies[k]);
    return list;
  }

  // One call on the state Prepare sets, slot `slot` at variant `variant` (-1: none varied).
  Outcome Call(int slot = -1, size_t variant = 0) {
    Prepare();
    args->Begin(slot, variant);
    Outcome o;
    o.hr = member->call(util, *args);
    o.pixels = ReadFloatPixels(target.Get());
    return o;
  }

  // A call that leaves the device and the effect as a busy frame would: every texture argument and
  // list entry the other picture, half the viewport, sampler mode 0, additive blending; then a
  // two-texture pass of another program over it.
  void BusyHistory() {
    std::map<std::string, PPFX::IGPUTexture*> others;
    for (size_t slot : textureSlots) {
      const std::string& name = args->Slots()[slot].name;
      others[name] = name == "depth" ? otherDepth : other;
    }
    args->Give(others, {other}, {});
    Prepare();
    const PPFX::GPUViewport half{0, 0, kW / 2, kH, 0.0f, 1.0f};
    ASSERT_EQ(kit->SetViewport(&half), S_OK);
    ASSERT_EQ(kit->SetRenderStateMode_Blend(1), S_OK);
    for (PPFX::IGPUTexture* t : HandedOut()) t->SetSamplerStateMode(0);
    args->Begin(-1, 0);
    member->call(util, *args);
    const float offsets[8] = {0.5f / kW, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f / kH, 0.0f, 0.0f};
    const float colours[8] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 0.5f, 0.125f, 1.0f};
    EXPECT_GE(util->DrawRectGPU_MadT2_Sn(0, 0, kW, kH, 0, 0, 1, 1, 2, offsets, colours, other, otherDepth, 0, 0), 0);
  }

  const Member* member = nullptr;
  std::unique_ptr<Args> args;
  std::vector<size_t> textureSlots;
  std::vector<size_t> listSlots;
};

TEST_P(DrawDoorOracles, AliasedTexturesRefuseWithNothingChangedOrDrawAsDistinctOnes) {
  if (doors::Skipped(member->name, "aliasing")) GTEST_SKIP() << "reported, not mended here";
  std::vector<std::string> findings;
  const auto baseline = [&](std::map<std::string, PPFX::IGPUTexture*> given, std::vector<PPFX::IGPUTexture*> list) {
    FreshUtil();
    args->Give(std::move(given), std::move(list), {});
    return Call();
  };
  // Runs the aliased form on a fresh utility and holds it against `distinct`.
  const auto check = [&](const std::string& what, std::map<std::string, PPFX::IGPUTexture*> given,
                         std::vector<PPFX::IGPUTexture*> list, const Outcome& distinct) {
    FreshUtil();
    args->Give(std::move(given), std::move(list), {});
    Prepare();
    const doorstate::Snapshot before = Snap();
    args->Begin(-1, 0);
    const HRESULT hr = member->call(util, *args);
    if (hr < 0) {
      if (const std::string changed = Snap().Diff(before); !changed.empty()) {
        findings.push_back(what + ": refused (" + doors::Hex(hr) + ") but changed " + changed);
      }
      return;
    }
    if (distinct.hr < 0) {
      findings.push_back(what + ": drew, where distinct textures were refused (" + doors::Hex(distinct.hr) + ")");
    } else if (!doors::SameBytes(ReadFloatPixels(target.Get()), distinct.pixels)) {
      findings.push_back(what + ": drew another picture than distinct textures holding the same pictures");
    }
  };

  const Outcome distinct = baseline(Distinct(), DistinctList());
  EXPECT_GE(distinct.hr, 0) << member->name << ": the call with distinct textures draws";
  for (size_t i = 0; i < textureSlots.size(); ++i) {
    const std::string& a = args->Slots()[textureSlots[i]].name;
    // Two arguments one texture (arguments of one kind: a depth and a colour image hold different
    // pictures).
    for (size_t j = i + 1; j < textureSlots.size(); ++j) {
      const std::string& b = args->Slots()[textureSlots[j]].name;
      if (!SameKind(a, b)) continue;
      auto given = Distinct();
      given[b] = given[a];
      check(a + " and " + b + " one texture", given, DistinctList(), distinct);
    }
    // A list's entries the argument's texture.
    if (!listSlots.empty() && a != "depth") {
      check("the list's entries " + a + "'s texture", Distinct(), {Distinct()[a]}, distinct);
    }
    // The argument the bound target, held against a copy of what the target holds.
    if (doors::Skipped(doors::kFirstUseOwnTarget)) continue;
    auto copy = Distinct();
    copy[a] = markerCopy;
    const Outcome fromCopy = baseline(copy, DistinctList());
    auto bound = Distinct();
    bound[a] = targetTexture;
    check(a + " the bound target", bound, DistinctList(), fromCopy);
  }
  if (!listSlots.empty()) {
    check("every list entry one texture", Distinct(), {DistinctList().front()}, distinct);
  }
  if (!listSlots.empty() && !doors::Skipped(doors::kFirstUseOwnTarget)) {
    const Outcome fromCopy = baseline(Distinct(), {markerCopy});
    check("the list's entries the bound target", Distinct(), {targetTexture}, fromCopy);
  }
  EXPECT_TRUE(findings.empty()) << member->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(DrawDoorOracles, DegenerateArgumentsRefuseWithNothingChangedOrDrawFiniteValues) {
  if (doors::Skipped(member->name, "degenerate")) GTEST_SKIP() << "reported, not mended here";
  // The sanitizer build tries the finite values and NaN and the infinities; the optimised build
  // the largest floats too (the argument sweep runs those in both).
  const sweep::Values values = kSanitizedBuild ? sweep::Values::kNotLargest : sweep::Values::kAll;
  FreshUtil();
  args->Give(Distinct(), DistinctList(), {});
  std::vector<std::string> findings;
  for (size_t slot = 0; slot < args->Slots().size(); ++slot) {
    const size_t variants = sweep::VariantCount(args->Slots()[slot].kind, values);
    const Kind kind = args->Slots()[slot].kind;
    for (size_t variant = 0; variant < variants; ++variant) {
      const bool ownTarget = (kind == Kind::Texture && variant == 1) || (kind == Kind::Textures && variant == 2);
      if (ownTarget && doors::Skipped(doors::kFirstUseOwnTarget)) continue;
      Prepare();
      const doorstate::Snapshot before = Snap();
      args->Begin(static_cast<int>(slot), variant);
      const HRESULT hr = member->call(util, *args);
      const std::string found = RefusedCleanlyOrFinite(hr, before, ReadFloatPixels(target.Get()));
      if (!found.empty()) findings.push_back(args->Describe() + ": " + found);
    }
  }
  EXPECT_TRUE(findings.empty()) << member->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

TEST_P(DrawDoorOracles, SameBytesAfterABusyCallAndAfterNone) {
  if (doors::Skipped(member->name, "history")) GTEST_SKIP() << "reported, not mended here";
  // The call as it is, then with each texture argument null and each list null or led by null.
  struct Variant {
    int slot;
    size_t variant;
  };
  std::vector<Variant> variants = {{-1, 0}};
  for (size_t slot : textureSlots) variants.push_back({static_cast<int>(slot), 0});
  for (size_t slot : listSlots) {
    variants.push_back({static_cast<int>(slot), 0});
    variants.push_back({static_cast<int>(slot), 1});
  }
  std::vector<std::string> findings;
  for (const Variant& v : variants) {
    FreshUtil();
    args->Give(Distinct(), DistinctList(), {});
    const Outcome fresh = Call(v.slot, v.variant);
    const std::string what = args->Describe();
    BusyHistory();
    args->Give(Distinct(), DistinctList(), {});
    const Outcome afterBusy = Call(v.slot, v.variant);
    if ((fresh.hr < 0) != (afterBusy.hr < 0)) {
      findings.push_back(what + ": answered " + doors::Hex(fresh.hr) + " first and " + doors::Hex(afterBusy.hr) +
                         " after a busy call");
    } else if (fresh.hr >= 0 && !doors::SameBytes(fresh.pixels, afterBusy.pixels)) {
      findings.push_back(what + ": drew other bytes after a busy call than on a fresh utility");
    }
  }
  EXPECT_TRUE(findings.empty()) << member->name << ": " << findings.size() << " findings:" << doors::Lines(findings);
}

std::string MemberName(const testing::TestParamInfo<size_t>& param) { return Members()[param.param].name; }

// Two halves of the list, each a process of its own under CTest: the whole list is over a minute
// under the sanitizers.
INSTANTIATE_TEST_SUITE_P(Members, DrawDoorOracles, testing::Range<size_t>(0, Members().size() / 2), MemberName);
INSTANTIATE_TEST_SUITE_P(MoreMembers, DrawDoorOracles, testing::Range<size_t>(Members().size() / 2, Members().size()),
                         MemberName);

}  // namespace

}  // namespace draw_door_oracles_test
