// The per-screen state managers: copies in and out per screen, screens at or above the count and a
// manager without its array ignored, and every block given back to the engine heap.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "postfx/PostFxStateMgr.h"
#include "qocore/Heap.h"

namespace {

using namespace Qo::PostFx;

// Builds a recognisable state. The focus distance tells one state from another, while the two
// fixed fields help show that more than that one value was copied.
PostFxState_Pelta MarkedState(float focus) {
  PostFxState_Pelta state;
  state.focusDistance = focus;
  state.motionBlurEnable = 1;
  state.screenWeight = 0.25f;
  return state;
}

// Compares the bytes between fields too, so it relies on the record's constructor zeroing them.
bool SameBytes(const PostFxState_Pelta& a, const PostFxState_Pelta& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PostFxStateMgr, KeepsOneStatePerScreenAndIgnoresScreensAtOrAboveTheCount) {
  // Taken before Create, so that equality after Destroy means the manager's blocks have all been
  // returned.
  const size_t liveBefore = Qo::HeapDebug::GetLiveBlockCount();
  PostFxPeltaStateMgr* mgr = PostFxPeltaStateMgr::Create(3);
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(mgr->hasStates());
  EXPECT_EQ(mgr->getCount(), 3u);

  // Filled with a marked state first, so the defaults found afterwards must have been written by
  // getState.
  PostFxState_Pelta out = MarkedState(99.0f);
  mgr->getState(out, 2);
  EXPECT_TRUE(SameBytes(out, PostFxState_Pelta{}));

  // All screens are written before any is read, so a write landing in another screen's slot would
  // show. Screens 0, 1 and 2 hold 10, 11 and 12.
  for (unsigned screen = 0; screen < 3; ++screen) mgr->setState(MarkedState(10.0f + static_cast<float>(screen)), screen);
  for (unsigned screen = 0; screen < 3; ++screen) {
    mgr->getState(out, screen);
    EXPECT_TRUE(SameBytes(out, MarkedState(10.0f + static_cast<float>(screen)))) << "screen " << screen;
  }

  // 3 is the first index past the end, and UINT_MAX is what -1 becomes as an unsigned screen. The
  // 42 must survive getState, which leaves its output alone for such screens.
  for (unsigned screen : {3u, 7u, 8u, UINT_MAX}) {
    SCOPED_TRACE(screen);
    mgr->setState(MarkedState(-1.0f), screen);
    PostFxState_Pelta untouched = MarkedState(42.0f);
    mgr->getState(untouched, screen);
    EXPECT_TRUE(SameBytes(untouched, MarkedState(42.0f)));
  }
  // Had a rejected write reached a valid slot, its focus distance of -1 would appear here.
  for (unsigned screen = 0; screen < 3; ++screen) {
    mgr->getState(out, screen);
    EXPECT_EQ(out.focusDistance, 10.0f + static_cast<float>(screen));
  }

  PostFxPeltaStateMgr::Destroy(mgr);
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), liveBefore);
  PostFxPeltaStateMgr::Destroy(nullptr);
}

TEST(PostFxStateMgr, EachManagerHasItsOwnKindOfController) {
  PostFxPeltaStateMgr* states = PostFxPeltaStateMgr::Create(1);
  PostFxPeltaColorFilterStateMgr* filters = PostFxPeltaColorFilterStateMgr::Create(2);
  ASSERT_NE(states, nullptr);
  ASSERT_NE(filters, nullptr);
  ASSERT_NE(states->getDataCtrlr(), nullptr);
  ASSERT_NE(filters->getDataCtrlr(), nullptr);
  // The capacities tell the controllers apart: the state manager's has room for 64, the colour
  // filter manager's for none.
  EXPECT_EQ(states->getDataCtrlr()->GetCapacity(), 64);
  EXPECT_EQ(filters->getDataCtrlr()->GetCapacity(), 0);

  PostFxColorFilterState_Pelta filter;
  filter.saturation = 0.5f;
  filters->setState(filter, 1);
  PostFxColorFilterState_Pelta out;
  // Screen 0 was never set and still has the default saturation of 1, so the write to screen 1
  // stayed there.
  filters->getState(out, 0);
  EXPECT_EQ(out.saturation, 1.0f);
  filters->getState(out, 1);
  EXPECT_EQ(out.saturation, 0.5f);

  PostFxPeltaColorFilterStateMgr::Destroy(filters);
  PostFxPeltaStateMgr::Destroy(states);
}

TEST(PostFxStateMgr, FailedAllocationsLeaveAManagerThatIgnoresAccess) {
  // Count the blocks a full manager takes; the last one is its state array.
  const uint64_t before = Qo::HeapDebug::GetAllocationCount();
  PostFxPeltaStateMgr::Destroy(PostFxPeltaStateMgr::Create(2));
  const uint64_t blocks = Qo::HeapDebug::GetAllocationCount() - before;
  // With at least three blocks, failing the first, the second and the last hits three different
  // allocations.
  ASSERT_GE(blocks, 3u);

  const size_t liveBefore = Qo::HeapDebug::GetLiveBlockCount();
  // The first block is the manager itself, so Create has nothing to return but null.
  Qo::HeapDebug::FailNthAllocation(1);
  EXPECT_EQ(PostFxPeltaStateMgr::Create(2), nullptr);

  Qo::HeapDebug::FailNthAllocation(blocks);
  PostFxPeltaStateMgr* mgr = PostFxPeltaStateMgr::Create(2);
  ASSERT_NE(mgr, nullptr);
  // The count stays at 2 without an array, so hasStates() is what tells whether states can be
  // stored.
  EXPECT_FALSE(mgr->hasStates());
  EXPECT_EQ(mgr->getCount(), 2u);
  mgr->setState(MarkedState(1.0f), 0);
  PostFxState_Pelta out = MarkedState(42.0f);
  mgr->getState(out, 0);
  EXPECT_TRUE(SameBytes(out, MarkedState(42.0f)));
  PostFxPeltaStateMgr::Destroy(mgr);

  Qo::HeapDebug::FailNthAllocation(2);  // the controller
  mgr = PostFxPeltaStateMgr::Create(2);
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->getDataCtrlr(), nullptr);
  // The array is allocated even though the controller failed, so the two must be tested
  // separately.
  EXPECT_TRUE(mgr->hasStates());
  PostFxPeltaStateMgr::Destroy(mgr);
  // Covers all three failed creations, so a partly built manager must give back what it did
  // obtain.
  EXPECT_EQ(Qo::HeapDebug::GetLiveBlockCount(), liveBefore);
}

}  // namespace
