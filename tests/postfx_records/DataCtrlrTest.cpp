// The heat-shimmer data controller: capacity limits, the three-buffer rotation that lets the frame
// copy one buffer while producers fill the next, resizing, refused input and the null controller.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "postfx/PostFxDataCtrlr.h"
#include "qocore/Heap.h"

namespace {

using namespace Qo::PostFx;

// Records told apart by their first coordinate.
std::vector<PostFxHeatShimmerParticle> Particles(int n, float first = 0.0f) {
  std::vector<PostFxHeatShimmerParticle> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    out[static_cast<size_t>(i)].position[0] = first + static_cast<float>(i);
    out[static_cast<size_t>(i)].drawParams[8] = -static_cast<float>(i);
  }
  return out;
}

void ExpectRecords(const PostFxHeatShimmerParticleList& list, const std::vector<PostFxHeatShimmerParticle>& expected,
                   int count) {
  ASSERT_EQ(list.count, count);
  ASSERT_NE(list.particles, nullptr);
  EXPECT_EQ(0, std::memcmp(list.particles, expected.data(), sizeof(PostFxHeatShimmerParticle) * static_cast<size_t>(count)));
}

TEST(PostFxDataCtrlr, StoresUpToItsCapacityAndRefusesTheRest) {
  PostFxDataCtrlr_Pelta ctrlr;
  EXPECT_EQ(ctrlr.GetCapacity(), 64);
  const auto source = Particles(70);
  EXPECT_EQ(ctrlr.PushArray(source.data(), 70), 64);
  EXPECT_EQ(ctrlr.Push(source.data()), 0);

  PostFxHeatShimmerParticleList list;
  ctrlr.Fetch(&list);
  ExpectRecords(list, source, 64);

  // A partial fit stores and reports only what fits.
  EXPECT_EQ(ctrlr.PushArray(source.data(), 60), 60);
  EXPECT_EQ(ctrlr.PushArray(source.data() + 60, 10), 4);
  EXPECT_EQ(ctrlr.Push(source.data()), 0);
}

TEST(PostFxDataCtrlr, FetchRotatesThroughThreeBuffersAndLeavesTheFetchedOnesAlone) {
  PostFxDataCtrlr_Pelta ctrlr;
  PostFxHeatShimmerParticleList empty{reinterpret_cast<const PostFxHeatShimmerParticle*>(&ctrlr), 99};
  ctrlr.Fetch(&empty);
  EXPECT_EQ(empty.particles, nullptr);
  EXPECT_EQ(empty.count, 0);

  std::vector<PostFxHeatShimmerParticleList> fetched;
  std::vector<std::vector<PostFxHeatShimmerParticle>> sources;
  for (int frame = 0; frame < 4; ++frame) {
    sources.push_back(Particles(5 + frame, 100.0f * static_cast<float>(frame)));
    ASSERT_EQ(ctrlr.PushArray(sources.back().data(), 5 + frame), 5 + frame);
    PostFxHeatShimmerParticleList list;
    ctrlr.Fetch(&list);
    fetched.push_back(list);
    if (frame < 3) {
      // Nothing pushed since: a second fetch hands nothing and does not move on.
      PostFxHeatShimmerParticleList none;
      ctrlr.Fetch(&none);
      EXPECT_EQ(none.count, 0);
    }
    if (frame >= 2) {
      // The buffers fetched in the two frames before are still intact while this one is filled.
      ExpectRecords(fetched[static_cast<size_t>(frame - 1)], sources[static_cast<size_t>(frame - 1)], 4 + frame);
      ExpectRecords(fetched[static_cast<size_t>(frame - 2)], sources[static_cast<size_t>(frame - 2)], 3 + frame);
    }
  }
  EXPECT_NE(fetched[0].particles, fetched[1].particles);
  EXPECT_NE(fetched[1].particles, fetched[2].particles);
  EXPECT_NE(fetched[0].particles, fetched[2].particles);
  EXPECT_EQ(fetched[3].particles, fetched[0].particles);
  ExpectRecords(fetched[3], sources[3], 8);

  ctrlr.Fetch(nullptr);  // ignored
}

TEST(PostFxDataCtrlr, ResizeKeepsTheFirstRecordsAndTheRotationFollowsTheCapacity) {
  PostFxDataCtrlr_Pelta ctrlr;
  const auto source = Particles(40);
  ASSERT_EQ(ctrlr.PushArray(source.data(), 20), 20);
  ctrlr.Resize(16);
  EXPECT_EQ(ctrlr.GetCapacity(), 16);
  EXPECT_EQ(ctrlr.Push(source.data()), 0);
  PostFxHeatShimmerParticleList list;
  ctrlr.Fetch(&list);
  ExpectRecords(list, source, 16);

  // The next buffers take the new capacity when the rotation reaches them.
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(ctrlr.GetCapacity(), 16);
    EXPECT_EQ(ctrlr.PushArray(source.data(), 40), 16);
    ctrlr.Fetch(&list);
  }

  // Growing keeps what is stored and makes room behind it.
  ASSERT_EQ(ctrlr.PushArray(source.data(), 10), 10);
  ctrlr.Resize(32);
  EXPECT_EQ(ctrlr.PushArray(source.data() + 10, 30), 22);
  ctrlr.Fetch(&list);
  ExpectRecords(list, source, 32);

  // Zero capacity stores nothing; a negative one is refused.
  ctrlr.Resize(-5);
  EXPECT_EQ(ctrlr.GetCapacity(), 32);
  ctrlr.Resize(0);
  EXPECT_EQ(ctrlr.GetCapacity(), 0);
  EXPECT_EQ(ctrlr.Push(source.data()), 0);
  ctrlr.Fetch(&list);
  EXPECT_EQ(list.count, 0);
}

TEST(PostFxDataCtrlr, NonPositiveCountsAndNullSourcesAddNothing) {
  const auto source = Particles(8);
  const auto kept = Particles(3, 50.0f);
  struct Case {
    const char* name;
    bool replace;
    const PostFxHeatShimmerParticle* records;
    int n;
    int expectedCount;  // records in the list afterwards; the first ones are `kept`
  };
  const Case cases[] = {
      {"push array 0", false, source.data(), 0, 3},
      {"push array -1", false, source.data(), -1, 3},
      {"push array -70", false, source.data(), -70, 3},
      {"push array null", false, nullptr, 4, 3},
      {"replace -1", true, source.data(), -1, 3},
      {"replace null", true, nullptr, 4, 3},
      {"replace 0 empties", true, source.data(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostFxDataCtrlr_Pelta ctrlr;
    ASSERT_EQ(ctrlr.PushArray(kept.data(), 3), 3);
    if (c.replace) {
      ctrlr.Replace(c.records, c.n);
    } else {
      EXPECT_EQ(ctrlr.PushArray(c.records, c.n), 0);
    }
    EXPECT_EQ(ctrlr.Push(nullptr), 0);
    PostFxHeatShimmerParticleList list;
    ctrlr.Fetch(&list);
    EXPECT_EQ(list.count, c.expectedCount);
    if (c.expectedCount > 0) ExpectRecords(list, kept, c.expectedCount);
  }

  PostFxDataCtrlr_Pelta ctrlr;
  ASSERT_EQ(ctrlr.PushArray(kept.data(), 3), 3);
  ctrlr.Replace(source.data(), 8);
  PostFxHeatShimmerParticleList list;
  ctrlr.Fetch(&list);
  ExpectRecords(list, source, 8);
}

TEST(PostFxDataCtrlr, WithoutMemoryItKeepsWhatItHasAndStoresNothingNew) {
  {
    Qo::HeapDebug::FailAllAllocations(true);
    PostFxDataCtrlr_Pelta starved;
    Qo::HeapDebug::FailAllAllocations(false);
    EXPECT_EQ(starved.GetCapacity(), 0);
    const auto source = Particles(2);
    EXPECT_EQ(starved.PushArray(source.data(), 2), 0);
    starved.Resize(8);
    EXPECT_EQ(starved.PushArray(source.data(), 2), 2);
  }

  PostFxDataCtrlr_Pelta ctrlr;
  const auto source = Particles(20);
  ASSERT_EQ(ctrlr.PushArray(source.data(), 20), 20);
  // A resize that finds no memory keeps the old buffer and its capacity, but not more records
  // than the caller asked room for: the caller has been told its list holds at most 16.
  Qo::HeapDebug::FailAllAllocations(true);
  ctrlr.Resize(16);
  Qo::HeapDebug::FailAllAllocations(false);
  EXPECT_EQ(ctrlr.GetCapacity(), 64);
  PostFxHeatShimmerParticleList list;
  ctrlr.Fetch(&list);
  ExpectRecords(list, source, 16);
}

TEST(PostFxDataCtrlr, ConcurrentProducersLoseNoStoredRecord) {
  PostFxDataCtrlr_Pelta ctrlr;
  ctrlr.Resize(256);
  std::atomic<int> stored{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&] {
      const auto source = Particles(3);
      for (int i = 0; i < 2000; ++i) stored += ctrlr.PushArray(source.data(), 3);
    });
  }
  int fetched = 0;
  std::thread consumer([&] {
    PostFxHeatShimmerParticleList list;
    while (!done) {
      ctrlr.Fetch(&list);
      fetched += list.count;
    }
    ctrlr.Fetch(&list);
    fetched += list.count;
  });
  for (auto& p : producers) p.join();
  done = true;
  consumer.join();
  EXPECT_GT(stored.load(), 0);
  EXPECT_EQ(fetched, stored.load());
}

TEST(PostFxDataCtrlr, NullControllerHoldsNothing) {
  PostFxNullDataCtrlr_Pelta ctrlr;
  const auto source = Particles(4);
  ctrlr.Resize(16);
  EXPECT_EQ(ctrlr.GetCapacity(), 0);
  EXPECT_EQ(ctrlr.Push(source.data()), 0);
  EXPECT_EQ(ctrlr.PushArray(source.data(), 4), 0);
  ctrlr.Replace(source.data(), 4);
  ctrlr.Clear();
  PostFxHeatShimmerParticleList list{source.data(), 7};
  ctrlr.Fetch(&list);
  EXPECT_EQ(list.particles, source.data());
  EXPECT_EQ(list.count, 7);
}

}  // namespace
