// The occlusion query's state machine, run against the device's latency knob.
#include "../kit_device/KitDeviceFixture.h"
#include "GPUInterfaceQuery.h"

using namespace PPFX;

namespace {

// Each test gets a fresh idle occlusion query, and the tests walk it through Begin, End and then
// Poll, FetchResult or GetResult. The latency set on aids is the number of GetData calls that
// answer "not ready" after End, and the journal shows which calls reached the device.
struct QueryTest : KitDeviceTest {
  void SetUp() override {
    KitDeviceTest::SetUp();
    ASSERT_EQ(kit->CreateQueryOcclusion(&query), S_OK);
    ASSERT_EQ(query->GetState(), GPUQUERYSTATE_IDLE);
    ASSERT_EQ(query->GetQueryType(), GPUQUERYTYPE_OCCLUSION);
  }
  void TearDown() override {
    // The query goes first, while the device that made it still exists; the base TearDown comes
    // after.
    query.Reset();
    KitDeviceTest::TearDown();
  }

  Kit<IGPUQueryOcclusion> query;
};

}  // namespace

TEST_F(QueryTest, PollsWalkTheStatesUntilTheDataIsReady) {
  // With a latency of 3 the first three polls return S_FALSE and the fourth S_OK, which gives the
  // four rows of steps below.
  aids->SetLatency(3);
  int32_t count = 7;
  EXPECT_EQ(query->GetResult(&count, 1), E_UNEXPECTED);
  EXPECT_EQ(query->CanEnd(), E_UNEXPECTED);
  ASSERT_EQ(query->Begin(), S_OK);
  EXPECT_EQ(query->GetState(), GPUQUERYSTATE_BEGUN);
  EXPECT_EQ(query->Begin(), E_UNEXPECTED);
  EXPECT_EQ(query->Poll(1), E_UNEXPECTED);
  EXPECT_EQ(query->GetResult(&count, 1), E_UNEXPECTED);
  ASSERT_EQ(query->End(), S_OK);
  EXPECT_EQ(query->End(), E_UNEXPECTED);

  struct Step {
    int32_t flush;
    HRESULT result;
    int32_t state;
    // "1" is D3D11_ASYNC_GETDATA_DONOTFLUSH, "0" lets the runtime flush. Only the first poll that
    // asks for a flush gets "0". FLUSHED describes just that poll, so the next one that is not
    // ready falls back to ENDED.
    const char* flags;  // of the GetData call
  };
  const Step steps[] = {
      {0, S_FALSE, GPUQUERYSTATE_ENDED, "1"},    // no flush asked
      {1, S_FALSE, GPUQUERYSTATE_FLUSHED, "0"},  // the one poll that may flush
      {1, S_FALSE, GPUQUERYSTATE_ENDED, "1"},    // flushed already
      {0, S_OK, GPUQUERYSTATE_READY, "1"},
  };
  StartJournal();
  for (const Step& step : steps) {
    EXPECT_EQ(query->Poll(step.flush), step.result);
    EXPECT_EQ(query->GetState(), step.state);
  }
  std::vector<std::string> expected;
  // A poll passes a null buffer of size 0, so it asks for the status alone and fetches no count.
  for (const Step& step : steps) expected.push_back(Id(query->GetD3DQuery()) + ", null, 0, " + step.flags);
  EXPECT_EQ(Calls("GetData"), expected);

  // Nothing was drawn, so nothing passed.
  aids->ClearJournal();
  // Even in READY, GetResult polls the status once more before it reads the 4-byte count, hence
  // two GetData calls.
  ASSERT_EQ(query->GetResult(&count, 1), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(query->GetState(), GPUQUERYSTATE_RESULT);
  EXPECT_EQ(Calls("GetData"), (std::vector<std::string>{Id(query->GetD3DQuery()) + ", null, 0, 1",
                                                        Id(query->GetD3DQuery()) + ", data, 4, 1"}));

  // The result is kept: reading it again asks the device nothing.
  aids->ClearJournal();
  // The 7 is there to be overwritten, so the 0 below must come from the stored result.
  count = 7;
  EXPECT_EQ(query->GetResult(&count, 1), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(query->Poll(1), S_OK);
  EXPECT_TRUE(Calls("GetData").empty());
}

TEST_F(QueryTest, GetResultWaitsThroughTheLatency) {
  aids->SetLatency(5);
  ASSERT_EQ(query->Begin(), S_OK);
  ASSERT_EQ(query->End(), S_OK);
  StartJournal();
  int32_t count = -2;
  ASSERT_EQ(query->GetResult(&count, 1), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Calls("GetData").size(), 5u + 1u + 1u);  // five not ready, the ready poll, the read
  EXPECT_EQ(Calls("GetData")[0].substr(Calls("GetData")[0].size() - 1), "0");  // the first one flushes
}

TEST_F(QueryTest, AFetchBeforeTheDataIsReadyKeepsNoCount) {
  aids->SetLatency(1);
  ASSERT_EQ(query->Begin(), S_OK);
  ASSERT_EQ(query->End(), S_OK);
  // FetchResult makes a single attempt and does not wait. With a latency of 1 the first attempt
  // fails and leaves the stored result at -1, the mark for "no count yet"; the second attempt
  // stores 0.
  EXPECT_EQ(query->FetchResult(0), S_FALSE);
  EXPECT_EQ(query->GetState(), GPUQUERYSTATE_ENDED);
  EXPECT_EQ(query->GetStoredResult(), -1);
  EXPECT_EQ(query->FetchResult(0), S_OK);
  EXPECT_EQ(query->GetState(), GPUQUERYSTATE_RESULT);
  EXPECT_EQ(query->GetStoredResult(), 0);
}

TEST_F(QueryTest, BeginStartsANewMeasurementFromEveryStateButBegun) {
  aids->SetLatency(2);
  // Each row: how far the previous measurement got before Begin is called again.
  const int32_t reached[] = {GPUQUERYSTATE_IDLE, GPUQUERYSTATE_ENDED, GPUQUERYSTATE_FLUSHED, GPUQUERYSTATE_READY,
                             GPUQUERYSTATE_RESULT};
  // IDLE has to be the first row: every round ends with GetResult, so from the second round on the
  // query starts in RESULT and could not show IDLE.
  for (int32_t state : reached) {
    SCOPED_TRACE(state);
    if (state != GPUQUERYSTATE_IDLE) {
      ASSERT_EQ(query->Begin(), S_OK);
      ASSERT_EQ(query->End(), S_OK);
    }
    // The latency of 2 keeps this single poll from finding the data, so the state stops at FLUSHED
    // instead of READY.
    if (state == GPUQUERYSTATE_FLUSHED) query->Poll(1);
    if (state == GPUQUERYSTATE_READY) {
      while (query->Poll(0) == S_FALSE) {
      }
    }
    if (state == GPUQUERYSTATE_RESULT) {
      // A null count pointer is accepted; the call still waits for the data and moves the state to
      // RESULT.
      ASSERT_EQ(query->GetResult(nullptr, 0), S_OK);
    }
    ASSERT_EQ(query->GetState(), state);
    EXPECT_EQ(query->CanBegin(), S_OK);
    ASSERT_EQ(query->Begin(), S_OK);
    EXPECT_EQ(query->GetStoredResult(), -1);
    ASSERT_EQ(query->End(), S_OK);
    ASSERT_EQ(query->GetResult(nullptr, 1), S_OK);
  }
}

TEST_F(QueryTest, ReleaseQueryClosesAnOpenMeasurementAndWaitsForIt) {
  aids->SetLatency(2);
  ASSERT_EQ(query->Begin(), S_OK);
  StartJournal();
  ASSERT_EQ(query->ReleaseQuery(), S_OK);
  EXPECT_EQ(Calls("End").size(), 1u);
  // Two polls that are not ready, one that is, and the read: releasing an open query first ends it
  // and then collects its result.
  EXPECT_EQ(Calls("GetData").size(), 2u + 1u + 1u);
  EXPECT_EQ(query->GetState(), GPUQUERYSTATE_NONE);
  EXPECT_EQ(query->GetQueryType(), GPUQUERYTYPE_NONE);
  EXPECT_EQ(query->GetD3DQuery(), nullptr);

  // A released query refuses everything and asks the device nothing.
  aids->ClearJournal();
  // The refusals come in two kinds: CanBegin, Begin and GetResult answer E_UNEXPECTED, while End,
  // Poll and FetchResult answer E_NOTIMPL.
  EXPECT_EQ(query->CanBegin(), E_UNEXPECTED);
  EXPECT_EQ(query->Begin(), E_UNEXPECTED);
  EXPECT_EQ(query->End(), E_NOTIMPL);
  EXPECT_EQ(query->Poll(1), E_NOTIMPL);
  EXPECT_EQ(query->FetchResult(1), E_NOTIMPL);
  EXPECT_EQ(query->GetResult(nullptr, 1), E_UNEXPECTED);
  EXPECT_TRUE(aids->GetJournal().empty());
  EXPECT_EQ(query->BuildQuery(2), E_NOTIMPL);
}
