// Occlusion and event queries: polling with the latency knob, data sizes and misuse.
#include "Context.h"
#include "DeviceFixture.h"

namespace {

// Measurements are driven by handing sample counts straight to the context instead of drawing, so
// the expected results are exact numbers. The downcast in Passed relies on the fixture's context
// being a d3d11sw::Context.
struct QueryTest : DeviceTest {
  Com<ID3D11Query> Make(D3D11_QUERY kind) {
    const D3D11_QUERY_DESC desc{kind, 0};
    Com<ID3D11Query> query;
    EXPECT_EQ(device->CreateQuery(&desc, &query), S_OK);
    return query;
  }
  // Samples that passed during a measurement, as the rasterizer reports them.
  void Passed(UINT64 samples) { static_cast<d3d11sw::Context*>(context.Get())->CountSamples(samples); }
};

TEST_F(QueryTest, OcclusionPollsThroughTheLatency) {
  auto query = Make(D3D11_QUERY_OCCLUSION);
  EXPECT_EQ(query->GetDataSize(), 8u);
  // With a latency of 2, the first two polls after End answer S_FALSE and the third delivers. The
  // poll without a data pointer uses up one of the two as well.
  aids->SetLatency(2);
  context->Begin(query.Get());
  Passed(40);
  context->End(query.Get());
  Passed(1000);  // after End: not counted
  EXPECT_EQ(context->GetData(query.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_FALSE);
  UINT32 count = 0xDEAD;
  EXPECT_EQ(context->GetData(query.Get(), &count, 4, 0), S_FALSE);
  EXPECT_EQ(count, 0xDEADu);  // nothing written while not ready
  EXPECT_EQ(context->GetData(query.Get(), &count, 4, 0), S_OK);
  EXPECT_EQ(count, 40u);
  UINT64 wide = 0;
  // A finished result can be read again, here in the other size, without waiting through the
  // latency a second time.
  EXPECT_EQ(context->GetData(query.Get(), &wide, 8, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
  EXPECT_EQ(wide, 40u);

  // A new measurement starts from zero; a 4-byte read saturates.
  aids->SetLatency(0);
  context->Begin(query.Get());
  // This is 2^32 + 5, so a 4-byte read that merely cut off the high half would give 5 instead of
  // 0xFFFFFFFF.
  Passed(0x1'0000'0005ull);
  context->End(query.Get());
  EXPECT_EQ(context->GetData(query.Get(), &count, 4, 0), S_OK);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  EXPECT_EQ(context->GetData(query.Get(), &wide, 8, 0), S_OK);
  EXPECT_EQ(wide, 0x1'0000'0005ull);
}

TEST_F(QueryTest, EventAnswersAfterEnd) {
  auto event = Make(D3D11_QUERY_EVENT);
  EXPECT_EQ(event->GetDataSize(), 4u);
  aids->SetLatency(1);
  // End alone issues an event query; no Begin comes before it.
  context->End(event.Get());
  BOOL done = FALSE;
  EXPECT_EQ(context->GetData(event.Get(), &done, sizeof(done), 0), S_FALSE);
  EXPECT_EQ(context->GetData(event.Get(), &done, sizeof(done), 0), S_OK);
  EXPECT_EQ(done, TRUE);
}

TEST_F(QueryTest, Misuse) {
  auto query = Make(D3D11_QUERY_OCCLUSION);
  auto event = Make(D3D11_QUERY_EVENT);
  UINT64 wide = 0;
  EXPECT_EQ(context->GetData(query.Get(), &wide, 8, 0), DXGI_ERROR_INVALID_CALL);  // never issued
  context->Begin(query.Get());
  EXPECT_EQ(context->GetData(query.Get(), &wide, 8, 0), DXGI_ERROR_INVALID_CALL);  // begun, not ended
  context->End(query.Get());
  struct Case {
    const char* what;
    void* data;
    UINT size;
    UINT flags;
    HRESULT expected;
  };
  // The rows run against a query that has ended, so each error comes from the arguments. Null data
  // is accepted only together with size 0, as in the last row.
  const Case cases[] = {
      {"size 2", &wide, 2, 0, E_INVALIDARG},
      {"size 16", &wide, 16, 0, E_INVALIDARG},
      {"size without data", nullptr, 8, 0, E_INVALIDARG},
      {"unknown flag", nullptr, 0, 2, E_INVALIDARG},
      {"polling", nullptr, 0, 0, S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(context->GetData(query.Get(), c.data, c.size, c.flags), c.expected) << c.what;

  // Begin and End return nothing, so a refusal shows only as a rise in this counter.
  const UINT refused = aids->GetRefusedCallCount();
  context->Begin(event.Get());  // events have no Begin
  context->End(query.Get());    // not begun again
  EXPECT_EQ(aids->GetRefusedCallCount(), refused + 2);
  UINT32 small = 0;
  // The refused Begin did not issue the event, and it has had no End.
  EXPECT_EQ(context->GetData(event.Get(), &small, 4, 0), DXGI_ERROR_INVALID_CALL);

  const D3D11_QUERY_DESC timestamp{D3D11_QUERY_TIMESTAMP, 0};
  const D3D11_QUERY_DESC unknown{static_cast<D3D11_QUERY>(99), 0};
  Com<ID3D11Query> other;
  EXPECT_EQ(device->CreateQuery(&timestamp, &other), E_NOTIMPL);
  EXPECT_EQ(device->CreateQuery(&unknown, &other), E_INVALIDARG);
  EXPECT_EQ(device->CreateQuery(nullptr, &other), E_INVALIDARG);

  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  // The same arguments gave S_OK on the immediate context in the table above; here the deferred
  // context is what differs.
  EXPECT_EQ(deferred->GetData(query.Get(), nullptr, 0, 0), DXGI_ERROR_INVALID_CALL);
}

}  // namespace
