// The benchmarking aids: the device's execution-time statistic (total and per journal entry) and
// drawing off (every call checked and journaled, no pixels written).
#include <bit>

#include "ProgramFixture.h"

namespace {

constexpr float kOld = 9.0f;  // what every resource holds before the sequence runs

// Every thread writes 0xC0DE into the record of its dispatch index (slot 0).
void MarkRecord(const swprog::ComputeEnv& env, const swprog::ComputeThread& t) {
  if (uint8_t* record = env.views.Record(0, t.dispatchThreadId[0])) {
    const uint32_t mark = 0xC0DE;
    std::memcpy(record, &mark, 4);
  }
}

struct ExecutionAidsTest : DrawTest {
  static constexpr UINT kSize = 64;
  static constexpr UINT kRecords = 16;

  void SetUp() override {
    DrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.mark", &MarkRecord));
    target = MakeTarget(kSize, kSize);
    copy = MakeTexture2D(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
    updated = MakeTexture2D(kSize, kSize, DXGI_FORMAT_R32G32B32A32_FLOAT, 0);
    swprog::ProgramInfo info;
    info.stage = swprog::Stage::kCompute;
    info.kernel = "test.cs.mark";
    info.groupSize[0] = kRecords;
    const std::vector<uint8_t> blob = swprog::WriteProgram(info);
    ASSERT_EQ(device->CreateComputeShader(blob.data(), blob.size(), nullptr, &program), S_OK);
    D3D11_BUFFER_DESC desc{kRecords * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                           D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4};
    ASSERT_EQ(device->CreateBuffer(&desc, nullptr, &records), S_OK);
    uav = MakeUav(records.Get(), 0, kRecords, 0);
    const std::vector<TestVertex> triangle = {
        {{-1, -1, 0.5f, 1}, {0.5f, 0.25f, 0.75f, 1}},
        {{-1, 3, 0.5f, 1}, {0.5f, 0.25f, 0.75f, 1}},
        {{3, -1, 0.5f, 1}, {0.5f, 0.25f, 0.75f, 1}}};
    vertices = BindVertices(triangle);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  }

  // Fills every resource the sequence writes with kOld (with drawing on).
  void Seed() {
    const std::vector<float> texels(kSize * kSize * 4, kOld);
    for (ID3D11Texture2D* texture : {target.Get(), copy.Get(), updated.Get()}) {
      context->UpdateSubresource(texture, 0, nullptr, texels.data(), kSize * 16, 0);
    }
    const std::vector<float> words(kRecords, kOld);
    context->UpdateSubresource(records.Get(), 0, nullptr, words.data(), 0, 0);
  }

  // A short frame: clear, draw, copies, an update, a dispatch, and two calls the device refuses.
  void RunSequence() {
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    context->ClearRenderTargetView(targetView.Get(), grey);
    context->Draw(3, 0);
    context->CopyResource(copy.Get(), target.Get());
    const D3D11_BOX box{0, 0, 0, 16, 16, 1};
    context->CopySubresourceRegion(updated.Get(), 0, 32, 32, 0, target.Get(), 0, &box);
    const std::vector<float> ones(kSize * kSize * 4, 1.0f);
    context->UpdateSubresource(updated.Get(), 0, &box, ones.data(), kSize * 16, 0);
    context->CopyResource(target.Get(), target.Get());  // refused: the same resource
    ID3D11UnorderedAccessView* views[] = {uav.Get()};
    context->CSSetShader(program.Get(), nullptr, 0);
    context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
    context->Dispatch(1, 1, 1);
    context->Dispatch(70000, 1, 1);  // refused: group count
  }

  std::vector<float> Floats(ID3D11Texture2D* texture) {
    const std::vector<uint8_t> bytes = ReadBack(texture);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  }

  Com<ID3D11Texture2D> target, copy, updated;
  Com<ID3D11ComputeShader> program;
  Com<ID3D11Buffer> records, vertices;
  Com<ID3D11UnorderedAccessView> uav;
};

bool Executes(const std::string& call) {
  return call == "ClearRenderTargetView" || call == "Draw" || call == "CopyResource" ||
         call == "CopySubresourceRegion" || call == "UpdateSubresource" || call == "Dispatch";
}

TEST_F(ExecutionAidsTest, ExecutionTimeLandsOnTheExecutingCallsAndAddsUpToTheTotal) {
  Seed();
  EXPECT_GT(aids->GetExecutionNanoseconds(), 0u);
  aids->ResetExecutionTime();
  EXPECT_EQ(aids->GetExecutionNanoseconds(), 0u);

  aids->SetJournalEnabled(true);
  RunSequence();
  const auto& journal = aids->GetJournal();
  UINT64 sum = 0;
  for (const d3d11sw::JournalEntry& entry : journal) {
    sum += entry.nanoseconds;
    if (!Executes(entry.call)) {
      EXPECT_EQ(entry.nanoseconds, 0u) << entry.call << " " << entry.args;
    }
    // The clear and the draw each write 64 x 64 float texels: far above the clock's resolution.
    if (entry.call == "ClearRenderTargetView" || entry.call == "Draw") {
      EXPECT_GT(entry.nanoseconds, 0u) << entry.call;
    }
  }
  EXPECT_EQ(sum, aids->GetExecutionNanoseconds());

  // With the journal off the total still grows; a reset starts it again.
  aids->SetJournalEnabled(false);
  const UINT64 before = aids->GetExecutionNanoseconds();
  RunSequence();
  EXPECT_GT(aids->GetExecutionNanoseconds(), before);
  aids->ResetExecutionTime();
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  EXPECT_EQ(aids->GetExecutionNanoseconds(), 0u);
}

TEST_F(ExecutionAidsTest, DrawingOffJournalsTheSameCallsAndWritesNothing) {
  EXPECT_TRUE(aids->GetDrawingEnabled());
  Seed();
  const std::vector<float> old(kSize * kSize * 4, kOld);

  std::vector<d3d11sw::JournalEntry> journals[2];
  UINT refused[2], hazards[2];
  for (int drawing = 0; drawing < 2; ++drawing) {
    aids->SetDrawingEnabled(drawing == 1);
    EXPECT_EQ(aids->GetDrawingEnabled(), drawing == 1);
    aids->ClearJournal();
    aids->SetJournalEnabled(true);
    const UINT refusedBefore = aids->GetRefusedCallCount();
    const UINT hazardsBefore = aids->GetHazardCount();
    const UINT64 timeBefore = aids->GetExecutionNanoseconds();
    RunSequence();
    // Nothing executes with drawing off, so nothing is timed; with drawing on the draws are.
    if (drawing == 0) {
      EXPECT_EQ(aids->GetExecutionNanoseconds(), timeBefore);
      for (const d3d11sw::JournalEntry& entry : aids->GetJournal()) EXPECT_EQ(entry.nanoseconds, 0u) << entry.call;
    } else {
      EXPECT_GT(aids->GetExecutionNanoseconds(), timeBefore);
    }
    journals[drawing] = aids->GetJournal();
    refused[drawing] = aids->GetRefusedCallCount() - refusedBefore;
    hazards[drawing] = aids->GetHazardCount() - hazardsBefore;
    aids->SetJournalEnabled(false);
    aids->SetDrawingEnabled(true);  // read-backs copy

    const std::vector<float> drawn = Floats(target.Get());
    const std::vector<float> copied = Floats(copy.Get());
    const std::vector<float> patched = Floats(updated.Get());
    const std::vector<uint32_t> words = ReadWords(records.Get());
    if (drawing == 0) {
      EXPECT_EQ(drawn, old);
      EXPECT_EQ(copied, old);
      EXPECT_EQ(patched, old);
      for (uint32_t word : words) EXPECT_EQ(word, std::bit_cast<uint32_t>(kOld));
    } else {
      // The full-screen triangle covers the clear.
      EXPECT_EQ(drawn[0], 0.5f);
      EXPECT_EQ(drawn[1], 0.25f);
      EXPECT_EQ(copied, drawn);
      EXPECT_EQ(patched[0], 1.0f);
      EXPECT_EQ(patched[(32 * kSize + 32) * 4 + 1], 0.25f);  // the copied block
      EXPECT_EQ(patched[(kSize - 1) * kSize * 4], kOld);    // outside both boxes
      for (uint32_t word : words) EXPECT_EQ(word, 0xC0DEu);
    }
  }
  EXPECT_EQ(refused[0], 2u);
  EXPECT_EQ(refused[1], refused[0]);
  EXPECT_EQ(hazards[1], hazards[0]);
  ASSERT_EQ(journals[0].size(), journals[1].size());
  for (size_t i = 0; i < journals[0].size(); ++i) {
    EXPECT_EQ(journals[0][i].call, journals[1][i].call) << i;
    EXPECT_EQ(journals[0][i].args, journals[1][i].args) << i;
  }
}

}  // namespace

namespace {

// Replaying a journal needs its "#n" back as objects, for as long as they live.
TEST_F(DeviceTest, FindObjectTurnsJournalIdsBackIntoLivingObjects) {
  Com<ID3D11Texture2D> texture = MakeTexture2D(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  aids->SetJournalEnabled(true);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  context->PSSetShaderResources(0, 1, views);
  ASSERT_EQ(aids->GetJournal().size(), 1u);
  const std::string& args = aids->GetJournal()[0].args;  // "0, 1, [#n]"
  const UINT64 id = std::stoull(args.substr(args.find('#') + 1));
  EXPECT_EQ(aids->FindObject(id), static_cast<IUnknown*>(view.Get()));
  EXPECT_EQ(aids->FindObject(aids->GetObjectId(texture.Get())), static_cast<IUnknown*>(texture.Get()));
  EXPECT_EQ(aids->FindObject(1), static_cast<IUnknown*>(context.Get()));
  EXPECT_EQ(aids->FindObject(0), nullptr);
  EXPECT_EQ(aids->FindObject(id + 1000), nullptr);

  // Released by the application, the view lives while it is bound, and is gone once unbound.
  view.Reset();
  EXPECT_NE(aids->FindObject(id), nullptr);
  context->ClearState();
  EXPECT_EQ(aids->FindObject(id), nullptr);
}

}  // namespace
