// Unordered-access views of buffers, their hidden counters and CopyStructureCount.
#include "DebugReports.h"
#include "DeviceFixture.h"

namespace {

constexpr UINT kAppend = D3D11_BUFFER_UAV_FLAG_APPEND;
constexpr UINT kCounter = D3D11_BUFFER_UAV_FLAG_COUNTER;
constexpr UINT kRaw = D3D11_BUFFER_UAV_FLAG_RAW;
constexpr UINT kKeep = 0xFFFFFFFFu;

struct UavTest : DeviceTest {
  Com<ID3D11Buffer> MakeBuffer(UINT bytes, UINT bind, UINT misc = 0, UINT stride = 0) {
    D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, misc, stride};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    return buffer;
  }
};

TEST_F(UavTest, ViewCreationRules) {
  auto structured = MakeBuffer(160, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                               D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  auto rawBuffer = MakeBuffer(64, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  auto typed = MakeBuffer(64, D3D11_BIND_UNORDERED_ACCESS);
  auto notUav = MakeBuffer(160, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  struct Case {
    const char* what;
    ID3D11Buffer* buffer;
    DXGI_FORMAT format;
    UINT first, count, flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {"structures", structured.Get(), DXGI_FORMAT_UNKNOWN, 0, 10, 0, S_OK},
      {"append", structured.Get(), DXGI_FORMAT_UNKNOWN, 2, 8, kAppend, S_OK},
      {"counter", structured.Get(), DXGI_FORMAT_UNKNOWN, 0, 10, kCounter, S_OK},
      {"append and counter", structured.Get(), DXGI_FORMAT_UNKNOWN, 0, 10, kAppend | kCounter, E_INVALIDARG},
      {"past the end", structured.Get(), DXGI_FORMAT_UNKNOWN, 2, 9, 0, E_INVALIDARG},
      {"no elements", structured.Get(), DXGI_FORMAT_UNKNOWN, 0, 0, 0, E_INVALIDARG},
      {"structured with a format", structured.Get(), DXGI_FORMAT_R32_FLOAT, 0, 10, 0, E_INVALIDARG},
      {"unknown flag", structured.Get(), DXGI_FORMAT_UNKNOWN, 0, 10, 8, E_INVALIDARG},
      {"raw words", rawBuffer.Get(), DXGI_FORMAT_R32_TYPELESS, 0, 16, kRaw, S_OK},
      {"raw with a counter", rawBuffer.Get(), DXGI_FORMAT_R32_TYPELESS, 0, 16, kRaw | kCounter, E_INVALIDARG},
      {"raw without the buffer's leave", typed.Get(), DXGI_FORMAT_R32_TYPELESS, 0, 16, kRaw, E_INVALIDARG},
      {"typed", typed.Get(), DXGI_FORMAT_R32_FLOAT, 0, 16, 0, S_OK},
      {"typed with a counter", typed.Get(), DXGI_FORMAT_R32_FLOAT, 0, 16, kAppend, E_INVALIDARG},
      {"typed without a format", typed.Get(), DXGI_FORMAT_UNKNOWN, 0, 16, 0, E_INVALIDARG},
      {"buffer without the bind flag", notUav.Get(), DXGI_FORMAT_UNKNOWN, 0, 10, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = c.format;
    desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer = {c.first, c.count, c.flags};
    Com<ID3D11UnorderedAccessView> view;
    EXPECT_EQ(device->CreateUnorderedAccessView(c.buffer, &desc, &view), c.expected) << c.what;
    EXPECT_EQ(static_cast<bool>(view), c.expected == S_OK) << c.what;
  }
  // Without a description only a structured buffer has a view: all its structures, no counter.
  Com<ID3D11UnorderedAccessView> whole;
  ASSERT_EQ(device->CreateUnorderedAccessView(structured.Get(), nullptr, &whole), S_OK);
  D3D11_UNORDERED_ACCESS_VIEW_DESC got{};
  whole->GetDesc(&got);
  EXPECT_EQ(got.Buffer.NumElements, 10u);
  EXPECT_EQ(got.Buffer.Flags, 0u);
  Com<ID3D11UnorderedAccessView> none;
  EXPECT_EQ(device->CreateUnorderedAccessView(typed.Get(), nullptr, &none), E_INVALIDARG);
  EXPECT_EQ(device->CreateUnorderedAccessView(nullptr, nullptr, &none), E_INVALIDARG);
  Com<ID3D11UnorderedAccessView> asked;
  ASSERT_EQ(whole->QueryInterface(IID_ID3D11UnorderedAccessView, reinterpret_cast<void**>(&asked)), S_OK);
}

TEST_F(UavTest, CountersAreSetKeptAndCopied) {
  auto particles = MakeBuffer(64 * 16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  auto args = MakeBuffer(16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS);
  auto append = MakeUav(particles.Get(), 0, 64, kAppend);
  auto counter = MakeUav(particles.Get(), 0, 32, kCounter);
  auto plain = MakeUav(particles.Get(), 32, 32, 0);

  ID3D11UnorderedAccessView* views[] = {append.Get(), counter.Get(), plain.Get()};
  const UINT first[] = {7, 3, 99};
  context->CSSetUnorderedAccessViews(0, 3, views, first);
  context->CopyStructureCount(args.Get(), 4, append.Get());
  context->CopyStructureCount(args.Get(), 12, counter.Get());
  EXPECT_EQ(ReadWords(args.Get()), (std::vector<uint32_t>{0, 7, 0, 3}));

  // All ones keeps a counter, 0 resets it, and a null count array keeps every counter.
  const UINT second[] = {kKeep, 0, kKeep};
  context->CSSetUnorderedAccessViews(0, 3, views, second);
  context->CSSetUnorderedAccessViews(0, 3, views, nullptr);
  context->CopyStructureCount(args.Get(), 0, append.Get());
  context->CopyStructureCount(args.Get(), 8, counter.Get());
  EXPECT_EQ(ReadWords(args.Get()), (std::vector<uint32_t>{7, 7, 0, 3}));
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);

  ID3D11UnorderedAccessView* bound[3] = {};
  context->CSGetUnorderedAccessViews(0, 3, bound);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bound[i], views[i]);
    if (bound[i]) bound[i]->Release();
  }
  context->ClearState();
  context->CSGetUnorderedAccessViews(0, 1, bound);
  EXPECT_EQ(bound[0], nullptr);
}

TEST_F(UavTest, BadCallsAreRefusedAndChangeNothing) {
  auto particles = MakeBuffer(64 * 16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  auto args = MakeBuffer(16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS);
  auto append = MakeUav(particles.Get(), 0, 64, kAppend);
  auto plain = MakeUav(particles.Get(), 0, 64, 0);
  const UINT five = 5;
  ID3D11UnorderedAccessView* one[] = {append.Get()};
  context->CSSetUnorderedAccessViews(0, 1, one, &five);
  context->CopyStructureCount(args.Get(), 0, append.Get());
  const UINT refusedBefore = aids->GetRefusedCallCount();

  context->CopyStructureCount(args.Get(), 2, append.Get());    // misaligned
  context->CopyStructureCount(args.Get(), 16, append.Get());   // past the end
  context->CopyStructureCount(args.Get(), 0, plain.Get());     // no counter
  context->CopyStructureCount(nullptr, 0, append.Get());
  context->CopyStructureCount(args.Get(), 0, nullptr);
  ID3D11UnorderedAccessView* twice[] = {append.Get(), append.Get()};
  const UINT counts[] = {9, 9};
  context->CSSetUnorderedAccessViews(0, 2, twice, counts);    // one view in two slots
  context->CSSetUnorderedAccessViews(7, 2, one, counts);      // past the last slot
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  deferred->CSSetUnorderedAccessViews(0, 1, one, counts);     // a counter set needs execution
  deferred->CopyStructureCount(args.Get(), 0, append.Get());
  EXPECT_EQ(aids->GetRefusedCallCount(), refusedBefore + 9);

  deferred->CSSetUnorderedAccessViews(0, 1, one, nullptr);    // binding alone is fine
  EXPECT_EQ(aids->GetRefusedCallCount(), refusedBefore + 9);
  context->CopyStructureCount(args.Get(), 4, append.Get());
  EXPECT_EQ(ReadWords(args.Get()), (std::vector<uint32_t>{5, 5, 0, 0}));
}

// A buffer bound for compute writes cannot stay bound for reading, as with render targets.
TEST_F(UavTest, ComputeOutputsFollowTheHazardRule) {
  auto buffer = MakeBuffer(64, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                           D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
  srvDesc.Format = DXGI_FORMAT_R32_FLOAT;
  srvDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  srvDesc.Buffer.FirstElement = 0;
  srvDesc.Buffer.NumElements = 8;  // bytes 0 to 31
  Com<ID3D11ShaderResourceView> low;
  ASSERT_EQ(device->CreateShaderResourceView(buffer.Get(), &srvDesc, &low), S_OK);
  auto makeRaw = [&](UINT first, UINT count) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer = {first, count, kRaw};
    Com<ID3D11UnorderedAccessView> view;
    EXPECT_EQ(device->CreateUnorderedAccessView(buffer.Get(), &desc, &view), S_OK);
    return view;
  };
  auto high = makeRaw(8, 8);     // bytes 32 to 63: no overlap
  auto middle = makeRaw(6, 4);   // bytes 24 to 39: overlaps
  aids->SetJournalEnabled(true);

  ID3D11ShaderResourceView* srvs[] = {low.Get()};
  context->PSSetShaderResources(0, 1, srvs);
  ID3D11UnorderedAccessView* uavs[] = {high.Get()};
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  EXPECT_EQ(aids->GetHazardCount(), 0u);

  uavs[0] = middle.Get();
  {
    debugchecks::ExpectDebugReports reports(debugchecks::kHazard, 1);
    context->CSSetUnorderedAccessViews(1, 1, uavs, nullptr);  // unbinds the pixel stage's view
  }
  EXPECT_EQ(aids->GetHazardCount(), 1u);
  ID3D11ShaderResourceView* got = nullptr;
  context->PSGetShaderResources(0, 1, &got);
  EXPECT_EQ(got, nullptr);
  {
    debugchecks::ExpectDebugReports reports(debugchecks::kHazard, 1);
    context->VSSetShaderResources(3, 1, srvs);  // read as null while the overlap is bound
  }
  EXPECT_EQ(aids->GetHazardCount(), 2u);
  context->VSGetShaderResources(3, 1, &got);
  EXPECT_EQ(got, nullptr);
  size_t hazards = 0;
  for (const auto& entry : aids->GetJournal()) hazards += entry.call == "Hazard";
  EXPECT_EQ(hazards, 2u);

  ID3D11UnorderedAccessView* none[] = {nullptr};
  context->CSSetUnorderedAccessViews(1, 1, none, nullptr);
  context->VSSetShaderResources(3, 1, srvs);
  context->VSGetShaderResources(3, 1, &got);
  EXPECT_EQ(got, low.Get());
  if (got) got->Release();
  EXPECT_EQ(aids->GetHazardCount(), 2u);
}

}  // namespace
