// The entry of every test program: GoogleTest's own main, plus the stand-ins' debug checks. They
// are on for every test, and a report the running test does not claim with an ExpectDebugReports
// scope fails it, so that a hazard, a dead handle or a released object shows up at the test that
// caused it rather than as a wrong picture somewhere later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "DebugReports.h"
#include "qocore/testing/StandIn.h"

namespace {

class DebugReportListener : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    // What a test's set-up of the suite (or an earlier test's leftovers) made is not this test's.
    Fail("before the test");
  }
  // Called before the result printer's, so a failure added here still shows in the test's result.
  void OnTestEnd(const testing::TestInfo&) override { Fail("in the test"); }
  void OnTestProgramEnd(const testing::UnitTest&) override {
    debugchecks::Collect();
    for (const auto& p : debugchecks::PendingReports()) {
      std::fprintf(stderr, "debug report outside any test: %s\n", p.text.c_str());
    }
    outside_ += debugchecks::PendingReports().size();
    debugchecks::PendingReports().clear();
  }

  void Fail(const char* when) {
    debugchecks::Collect();
    auto& pending = debugchecks::PendingReports();
    for (const auto& p : pending) ADD_FAILURE() << "debug report " << when << ": " << p.text;
    pending.clear();
  }

 public:
  size_t outside_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  d3d11sw::debug::SetEnabled(true);
  Qo::StandIn::Debug::SetEnabled(true);
  // The device's reports carry the engine's frame: the one its first draw context last opened.
  d3d11sw::debug::SetFrameSource([] { return uint64_t{Qo::StandIn::GetCurrentFrame(0)}; });
  auto* listener = new DebugReportListener;
  testing::UnitTest::GetInstance()->listeners().Append(listener);
  const int result = RUN_ALL_TESTS();
  return result != 0 || listener->outside_ != 0 ? 1 : 0;
}
