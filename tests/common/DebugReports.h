// The stand-ins' debug checks in the test programs: every program turns them on at start
// (tests/TestMain.cpp) and fails the running test on any report it did not expect. A test of a
// refusal itself says how many reports of a kind it causes with an ExpectDebugReports scope.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "d3d11swdebug.h"
#include "qocore/testing/DebugChecks.h"

namespace debugchecks {

enum Kind { kHazard, kReleasedObject, kDeadHandle, kPayloadMismatch, kHeldTwice };

struct Pending {
  Kind kind;
  std::string text;
};

// Reports taken from the stand-ins but not yet claimed by a scope or failed by the listener.
inline std::vector<Pending>& PendingReports() {
  static std::vector<Pending> pending;
  return pending;
}

// Moves every report the two stand-ins kept into the pending list.
inline void Collect() {
  for (const auto& r : d3d11sw::debug::TakeReports()) {
    PendingReports().push_back({r.kind == d3d11sw::debug::Kind::Hazard ? kHazard : kReleasedObject,
                                d3d11sw::debug::Describe(r)});
  }
  for (const auto& r : Qo::StandIn::Debug::TakeReports()) {
    const Kind kind = r.kind == Qo::StandIn::Debug::Kind::DeadHandle        ? kDeadHandle
                      : r.kind == Qo::StandIn::Debug::Kind::PayloadMismatch ? kPayloadMismatch
                                                                            : kHeldTwice;
    PendingReports().push_back({kind, Qo::StandIn::Debug::Describe(r)});
  }
}

// Removes the pending reports of one kind and answers how many there were.
inline size_t Claim(Kind kind) {
  Collect();
  auto& pending = PendingReports();
  const auto first = std::remove_if(pending.begin(), pending.end(), [kind](const Pending& p) { return p.kind == kind; });
  const size_t count = size_t(pending.end() - first);
  pending.erase(first, pending.end());
  return count;
}

// The reports of `kind` made while the scope lives must number exactly `count` (or at least one
// with kAny); they are claimed, so they do not fail the test. Reports of other kinds are left alone.
class ExpectDebugReports {
 public:
  static constexpr size_t kAny = ~size_t(0);

  ExpectDebugReports(Kind kind, size_t count) : kind_(kind), count_(count) {
    // Reports made before the scope are not the scope's.
    Collect();
    before_ = std::count_if(PendingReports().begin(), PendingReports().end(),
                            [kind](const Pending& p) { return p.kind == kind; });
  }
  ~ExpectDebugReports() {
    Collect();
    auto& pending = PendingReports();
    size_t seen = 0, made = 0;
    const auto first = std::remove_if(pending.begin(), pending.end(), [&](const Pending& p) {
      if (p.kind != kind_) return false;
      return seen++ >= before_ && (++made, true);
    });
    pending.erase(first, pending.end());
    if (count_ == kAny) {
      EXPECT_GT(made, 0u) << "expected debug reports of kind " << int(kind_);
    } else {
      EXPECT_EQ(made, count_) << "debug reports of kind " << int(kind_);
    }
  }
  ExpectDebugReports(const ExpectDebugReports&) = delete;
  ExpectDebugReports& operator=(const ExpectDebugReports&) = delete;

 private:
  Kind kind_;
  size_t count_;
  size_t before_ = 0;
};

}  // namespace debugchecks
