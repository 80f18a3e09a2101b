// Compute programs: creation from the container, dispatch over thread groups, append and consume
// through the views' hidden counters.
#include "DeviceFixture.h"

namespace {

constexpr UINT kAppend = D3D11_BUFFER_UAV_FLAG_APPEND;
constexpr UINT kCounter = D3D11_BUFFER_UAV_FLAG_COUNTER;

uint32_t Word(const swprog::ComputeEnv& env, uint32_t index) {
  const uint8_t* bytes = env.resources.Constants(0);
  if (bytes == nullptr || env.resources.ConstantBytes(0) < (index + 1) * 4) return 0;
  uint32_t value;
  std::memcpy(&value, bytes + index * 4, 4);
  return value;
}

// Threads below the count in constant word 0 append their dispatch id and its square to slot 0.
void AppendIds(const swprog::ComputeEnv& env, const swprog::ComputeThread& t) {
  const uint32_t id = t.dispatchThreadId[0];
  if (id >= Word(env, 0)) return;
  const uint32_t at = env.views.Append(0);
  if (uint8_t* record = env.views.Record(0, at)) {
    const uint32_t values[2] = {id, id * id};
    std::memcpy(record, values, sizeof(values));
  }
}

// Every thread consumes one record of slot 0 and appends it doubled to slot 1.
void ConsumeDouble(const swprog::ComputeEnv& env, const swprog::ComputeThread&) {
  const uint32_t from = env.views.Consume(0);
  const uint8_t* in = env.views.Record(0, from);
  if (in == nullptr) return;
  uint32_t value;
  std::memcpy(&value, in, 4);
  if (uint8_t* out = env.views.Record(1, env.views.Append(1))) {
    value *= 2;
    std::memcpy(out, &value, 4);
  }
}

// Writes its ids into the record of its flattened dispatch index (slot 0, 8 words a record).
void WriteIds(const swprog::ComputeEnv& env, const swprog::ComputeThread& t) {
  const uint32_t width = Word(env, 0);
  uint8_t* record = env.views.Record(0, t.dispatchThreadId[1] * width + t.dispatchThreadId[0]);
  if (record == nullptr) return;
  const uint32_t values[8] = {t.groupId[0],          t.groupId[1],          t.groupThreadId[0], t.groupThreadId[1],
                              t.dispatchThreadId[0], t.dispatchThreadId[1], t.groupIndex,       env.variant.taps};
  std::memcpy(record, values, sizeof(values));
}

std::vector<uint8_t> ComputeBlob(const char* kernel, uint32_t x, uint32_t y, uint32_t z, uint32_t taps = 0) {
  swprog::ProgramInfo info;
  info.stage = swprog::Stage::kCompute;
  info.kernel = kernel;
  info.groupSize[0] = x;
  info.groupSize[1] = y;
  info.groupSize[2] = z;
  info.variant.taps = taps;
  return swprog::WriteProgram(info);
}

struct ComputeTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.append", &AppendIds));
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.consume", &ConsumeDouble));
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.ids", &WriteIds));
  }
  Com<ID3D11ComputeShader> MakeProgram(const std::vector<uint8_t>& blob) {
    Com<ID3D11ComputeShader> program;
    EXPECT_EQ(device->CreateComputeShader(blob.data(), blob.size(), nullptr, &program), S_OK);
    return program;
  }
  Com<ID3D11Buffer> MakeStructured(UINT records, UINT stride) {
    D3D11_BUFFER_DESC desc{records * stride, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                           D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, stride};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    return buffer;
  }
  Com<ID3D11Buffer> MakeConstants(std::initializer_list<uint32_t> words) {
    std::vector<uint32_t> data(words);
    data.resize(4);
    D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data.data(), 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, &init, &buffer), S_OK);
    return buffer;
  }
  UINT Counter(ID3D11UnorderedAccessView* view) {
    D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0, 0, 0};
    Com<ID3D11Buffer> target;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, &target), S_OK);
    context->CopyStructureCount(target.Get(), 0, view);
    return ReadWords(target.Get())[0];
  }
};

TEST_F(ComputeTest, AppendKeepsOrderStopsAtTheViewAndMatchesForAnyThreadCount) {
  std::vector<uint32_t> results[2];
  const UINT threadCounts[] = {1, 8};
  for (int run = 0; run < 2; ++run) {
    aids->SetThreadCount(threadCounts[run]);
    auto program = MakeProgram(ComputeBlob("test.cs.append", 64, 1, 1));
    auto records = MakeStructured(96, 8);
    auto view = MakeUav(records.Get(), 0, 80, kAppend);  // room for 80 of the 100 appends
    auto constants = MakeConstants({100});
    ID3D11UnorderedAccessView* views[] = {view.Get()};
    const UINT start = 0;
    ID3D11Buffer* cbs[] = {constants.Get()};
    context->CSSetShader(program.Get(), nullptr, 0);
    context->CSSetConstantBuffers(0, 1, cbs);
    context->CSSetUnorderedAccessViews(0, 1, views, &start);
    context->Dispatch(2, 1, 1);  // 128 threads, 100 below the count
    EXPECT_EQ(Counter(view.Get()), 100u);
    results[run] = ReadWords(records.Get());
    for (uint32_t i = 0; i < 96; ++i) {
      const bool written = i < 80;
      ASSERT_EQ(results[run][2 * i], written ? i : 0u) << i;
      ASSERT_EQ(results[run][2 * i + 1], written ? i * i : 0u) << i;
    }
    // The counter carries over to the next dispatch unless the binding resets it.
    context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
    context->Dispatch(1, 1, 1);
    EXPECT_EQ(Counter(view.Get()), 164u);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);
}

TEST_F(ComputeTest, ConsumeTakesRecordsFromTheTopUntilNoneAreLeft) {
  auto program = MakeProgram(ComputeBlob("test.cs.consume", 8, 1, 1));
  auto source = MakeStructured(16, 4);
  auto target = MakeStructured(16, 4);
  std::vector<uint32_t> values(16);
  for (uint32_t i = 0; i < 16; ++i) values[i] = 10 + i;
  context->UpdateSubresource(source.Get(), 0, nullptr, values.data(), 0, 0);
  auto in = MakeUav(source.Get(), 0, 16, kCounter);
  auto out = MakeUav(target.Get(), 0, 16, kAppend);
  ID3D11UnorderedAccessView* views[] = {in.Get(), out.Get()};
  const UINT counts[] = {5, 0};  // five records to consume
  context->CSSetShader(program.Get(), nullptr, 0);
  context->CSSetUnorderedAccessViews(0, 2, views, counts);
  context->Dispatch(1, 1, 1);  // eight threads, three find nothing
  EXPECT_EQ(Counter(in.Get()), 0u);
  EXPECT_EQ(Counter(out.Get()), 5u);
  const std::vector<uint32_t> got = ReadWords(target.Get());
  EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 6), (std::vector<uint32_t>{28, 26, 24, 22, 20, 0}));
}

TEST_F(ComputeTest, ThreadIdsCoverEveryGroupAndThread) {
  auto program = MakeProgram(ComputeBlob("test.cs.ids", 4, 2, 1, 7));
  auto records = MakeStructured(48, 32);  // 8 x 6 threads
  auto view = MakeUav(records.Get(), 0, 48, 0);
  auto constants = MakeConstants({8});
  ID3D11UnorderedAccessView* views[] = {view.Get()};
  ID3D11Buffer* cbs[] = {constants.Get()};
  context->CSSetShader(program.Get(), nullptr, 0);
  context->CSSetConstantBuffers(0, 1, cbs);
  context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
  context->Dispatch(2, 3, 1);
  const std::vector<uint32_t> got = ReadWords(records.Get());
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint32_t* r = &got[(y * 8 + x) * 8];
      const std::vector<uint32_t> expected = {x / 4, y / 2, x % 4, y % 2, x, y, (y % 2) * 4 + x % 4, 7};
      ASSERT_EQ(std::vector<uint32_t>(r, r + 8), expected) << x << "," << y;
    }
  }
}

TEST_F(ComputeTest, ProgramCreationRules) {
  const auto good = ComputeBlob("test.cs.ids", 4, 2, 1);
  swprog::ProgramInfo read;
  ASSERT_TRUE(swprog::ReadProgram(good.data(), good.size(), &read));
  EXPECT_EQ(read.stage, swprog::Stage::kCompute);
  EXPECT_EQ(read.groupSize[0], 4u);
  EXPECT_EQ(read.groupSize[1], 2u);
  EXPECT_EQ(read.groupSize[2], 1u);

  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  };
  swprog::ProgramInfo vertex;
  vertex.kernel = "test.cs.ids";
  const Case bad[] = {
      {"unknown kernel", ComputeBlob("test.cs.none", 1, 1, 1)},
      {"empty group", ComputeBlob("test.cs.ids", 4, 0, 1)},
      {"group over 1024 threads", ComputeBlob("test.cs.ids", 64, 32, 1)},
      {"vertex blob", swprog::WriteProgram(vertex)},
  };
  for (const Case& c : bad) {
    Com<ID3D11ComputeShader> program;
    EXPECT_EQ(device->CreateComputeShader(c.blob.data(), c.blob.size(), nullptr, &program), E_INVALIDARG) << c.what;
    EXPECT_FALSE(program) << c.what;
  }
  Com<ID3D11ComputeShader> largest;
  const auto full = ComputeBlob("test.cs.ids", 32, 32, 1);
  EXPECT_EQ(device->CreateComputeShader(full.data(), full.size(), nullptr, &largest), S_OK);
  // A compute blob is no vertex program.
  Com<ID3D11VertexShader> asVertex;
  EXPECT_EQ(device->CreateVertexShader(good.data(), good.size(), nullptr, &asVertex), E_INVALIDARG);
  EXPECT_FALSE(d3d11sw::RegisterComputeKernel("test.cs.ids", &AppendIds));
}

TEST_F(ComputeTest, BadDispatchesAreRefused) {
  auto program = MakeProgram(ComputeBlob("test.cs.append", 64, 1, 1));
  auto records = MakeStructured(64, 8);
  auto view = MakeUav(records.Get(), 0, 64, kAppend);
  auto constants = MakeConstants({64});
  ID3D11UnorderedAccessView* views[] = {view.Get()};
  ID3D11Buffer* cbs[] = {constants.Get()};
  const UINT zero = 0;
  context->CSSetConstantBuffers(0, 1, cbs);
  context->CSSetUnorderedAccessViews(0, 1, views, &zero);
  context->Dispatch(1, 1, 1);  // no program yet
  context->CSSetShader(program.Get(), nullptr, 0);
  context->Dispatch(65536, 1, 1);
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  deferred->Dispatch(1, 1, 1);
  EXPECT_EQ(aids->GetRefusedCallCount(), 3u);
  context->Dispatch(0, 1, 1);  // no groups: nothing runs, nothing refused
  EXPECT_EQ(Counter(view.Get()), 0u);
  EXPECT_EQ(aids->GetRefusedCallCount(), 3u);
}

TEST_F(ComputeTest, IndirectDispatchTakesItsGroupCountsFromABuffer) {
  auto program = MakeProgram(ComputeBlob("test.cs.append", 64, 1, 1));
  auto records = MakeStructured(256, 8);
  auto view = MakeUav(records.Get(), 0, 256, kAppend);
  auto constants = MakeConstants({1000});
  const uint32_t argsWords[] = {0xDEAD, 3, 1, 1, 0};
  D3D11_BUFFER_DESC desc{sizeof(argsWords), D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                         D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0};
  D3D11_SUBRESOURCE_DATA init{argsWords, 0, 0};
  Com<ID3D11Buffer> args;
  ASSERT_EQ(device->CreateBuffer(&desc, &init, &args), S_OK);
  ID3D11UnorderedAccessView* views[] = {view.Get()};
  ID3D11Buffer* cbs[] = {constants.Get()};
  const UINT zero = 0;
  context->CSSetShader(program.Get(), nullptr, 0);
  context->CSSetConstantBuffers(0, 1, cbs);
  context->CSSetUnorderedAccessViews(0, 1, views, &zero);
  context->DispatchIndirect(args.Get(), 4);  // 3 x 1 x 1 groups
  EXPECT_EQ(Counter(view.Get()), 192u);
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);

  // The group count may come from a counter: 192 records, written as the x count at offset 4.
  context->CopyStructureCount(args.Get(), 4, view.Get());
  context->CSSetUnorderedAccessViews(0, 1, views, &zero);
  context->DispatchIndirect(args.Get(), 4);  // 192 groups, 256 records kept, the counter says all
  EXPECT_EQ(Counter(view.Get()), 1000u);

  const UINT refused = aids->GetRefusedCallCount();
  auto plain = MakeConstants({1, 1, 1});
  context->DispatchIndirect(plain.Get(), 0);  // no indirect-arguments flag
  context->DispatchIndirect(args.Get(), 2);   // misaligned
  context->DispatchIndirect(args.Get(), 12);  // runs past the end
  context->DispatchIndirect(nullptr, 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), refused + 4);
  EXPECT_EQ(Counter(view.Get()), 1000u);
}

}  // namespace
