// Buffer rings: the Direct3D usage they are made with, the map sequence of the ring, misuse of
// Map and Unmap, and the index buffer the device draws from.
#include "../kit_device/KitDeviceFixture.h"
#include "GPUInterfaceBuffer.h"

using namespace PPFX;

namespace {

// Fixture that adds a reader for the recorded Direct3D Map calls, so a test can compare which ring
// entry was mapped, and how, with one list of pairs.
struct BufferTest : KitDeviceTest {
  // The buffers the journal's Map entries name, as ring indices, with their Direct3D map types.
  std::vector<std::pair<int, int>> MapSequence(IGPUBuffer* buffer) {
    std::vector<std::pair<int, int>> sequence;
    for (const std::string& args : Calls("Map")) {
      // A map of some resource outside the ring keeps the index -1, so it shows up as a mismatch
      // in the comparison instead of being dropped.
      int index = -1;
      for (uint32_t i = 0; i < buffer->GetBufferCount(); ++i) {
        // The comma belongs to the match: without it, an id that is the beginning of a longer id
        // would match that one too.
        if (args.rfind(Id(buffer->GetD3DBuffer(i)) + ",", 0) == 0) index = static_cast<int>(i);
      }
      // The map type follows the subresource 0 in the argument text: from "<id>, 0, 4, ..." the
      // substring starts at "4" and stoi stops at the next comma, which gives 4,
      // D3D11_MAP_WRITE_DISCARD.
      sequence.emplace_back(index, std::stoi(args.substr(args.find(", 0, ") + 5)));
    }
    return sequence;
  }
};

}  // namespace

// Each discarding Map moves to the next entry first, and only a move back to entry 0 asks Direct3D
// for fresh storage. With three buffers the index runs 2, 0, 1, 2, 0, so the first and fourth maps
// discard; with one buffer every map wraps.
TEST_F(BufferTest, DynamicRingsDiscardOnlyWhenTheyWrap) {
  struct Case {
    uint32_t count;
    std::vector<std::pair<int, int>> maps;  // ring index, Direct3D map type
  };
  const Case cases[] = {
      {3,
       {{0, D3D11_MAP_WRITE_DISCARD},
        {1, D3D11_MAP_WRITE_NO_OVERWRITE},
        {2, D3D11_MAP_WRITE_NO_OVERWRITE},
        {0, D3D11_MAP_WRITE_DISCARD}}},
      {1,
       {{0, D3D11_MAP_WRITE_DISCARD},
        {0, D3D11_MAP_WRITE_DISCARD},
        {0, D3D11_MAP_WRITE_DISCARD},
        {0, D3D11_MAP_WRITE_DISCARD}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Kit<IGPUVertexBuffer> buffer;
    ASSERT_EQ(kit->CreateVertexBuffer(64, c.count, GPUUSAGE_DYNAMIC, &buffer, 0x100, nullptr), S_OK);
    // A new ring stands on its last entry, so that the first discarding map lands on entry 0.
    EXPECT_EQ(buffer->GetCurrentIndex(), c.count - 1);
    // The kit counts the whole ring, 64 * 3 = 192 bytes. The second case expects 64 alone, so the
    // first ring must have been given back by then.
    EXPECT_EQ(kit->GetGPUAllocatedMemorySizeInBytes(), 64u * c.count);
    StartJournal();
    for (size_t i = 0; i < c.maps.size(); ++i) {
      ASSERT_NE(buffer->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
      ASSERT_EQ(buffer->Unmap(), S_OK);
    }
    EXPECT_EQ(MapSequence(buffer.Get()), c.maps);
    // Recording stops before the ring is released and the next one is created, which keeps those
    // calls out of the journal.
    aids->SetJournalEnabled(false);
  }
}

// Without GPUMAPA_FLAG_DISCARD the ring does not advance: a ring of two starts on entry 1, and
// both maps stay there with no-overwrite, even the very first one.
TEST_F(BufferTest, AMapWithoutDiscardStaysOnTheCurrentBuffer) {
  Kit<IGPUVertexBuffer> buffer;
  ASSERT_EQ(kit->CreateVertexBuffer(64, 2, GPUUSAGE_DYNAMIC, &buffer, 0, nullptr), S_OK);
  StartJournal();
  auto* first = static_cast<uint8_t*>(buffer->Map(GPUMAPA_FLAG_WRITE, 0));
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(buffer->Unmap(), S_OK);
  auto* second = static_cast<uint8_t*>(buffer->Map(GPUMAPA_FLAG_WRITE, 8));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(buffer->Unmap(), S_OK);
  // Without overwrite the storage stays where it was, so the offset is the only difference.
  EXPECT_EQ(second, first + 8);
  EXPECT_EQ(MapSequence(buffer.Get()),
            (std::vector<std::pair<int, int>>{{1, D3D11_MAP_WRITE_NO_OVERWRITE}, {1, D3D11_MAP_WRITE_NO_OVERWRITE}}));
}

// Creates a ring of two index buffers for each row and reads the result back from the Direct3D
// descriptions, including the cases where the requested usage fails and creation falls back to
// dynamic.
TEST_F(BufferTest, UsageAndFlagsChooseTheDirect3DUsage) {
  const uint16_t indices[4] = {0, 1, 2, 3};
  struct Case {
    const char* what;
    uint32_t usage;
    uint32_t flags;
    const void* data;
    D3D11_USAGE expected;
    UINT cpuAccess;
    // Flags the buffer reports afterwards. They can be fewer than those passed in: the immutable
    // row passes 0x301 and keeps 0x1, while the dynamic row keeps its 0x100.
    uint32_t keptFlags;
    bool retried;
  };
  const Case cases[] = {
      {"immutable", GPUUSAGE_IMMUTABLE, 0x301, indices, D3D11_USAGE_IMMUTABLE, 0, 0x1, false},
      {"dynamic", GPUUSAGE_DYNAMIC, 0x100, nullptr, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, 0x100, false},
      {"default", 0, 0x3, indices, D3D11_USAGE_DEFAULT, 0, 0x3, false},
      // A staging buffer cannot bind as an index buffer, and immutable contents need data: both
      // are made dynamic instead.
      {"staging", 0, 0x1, nullptr, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, 0x1, true},
      {"immutable without data", GPUUSAGE_IMMUTABLE, 0, nullptr, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The retry message is counted for each row, so output left from an earlier row would spoil
    // the count.
    Win32Testing::ClearDebugOutput();
    Kit<IGPUIndexBuffer> buffer;
    ASSERT_EQ(kit->CreateIndexBuffer(8, 2, DXGI_FORMAT_R16_UINT, c.usage, &buffer, c.flags, c.data), S_OK);
    // Both entries are checked because a fallback has to apply to the whole ring, not just to the
    // buffer that failed.
    for (uint32_t i = 0; i < 2; ++i) {
      D3D11_BUFFER_DESC desc;
      buffer->GetD3DBuffer(i)->GetDesc(&desc);
      EXPECT_EQ(desc.Usage, c.expected);
      EXPECT_EQ(desc.CPUAccessFlags, c.cpuAccess);
      EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_INDEX_BUFFER));
      // The size passed to the factory is that of one buffer, here four 16-bit indices, and is not
      // divided among the entries.
      EXPECT_EQ(desc.ByteWidth, 8u);
    }
    EXPECT_EQ(buffer->GetFlags(), c.keptFlags);
    EXPECT_EQ(buffer->GetIndexFormat(), DXGI_FORMAT_R16_UINT);
    // A ring of two still reports a single retry, so the switch to dynamic happens once for the
    // ring and not once per buffer.
    EXPECT_EQ(CountOutput("\tRetrying dynamic usage.\n"), c.retried ? 1u : 0u);
  }
}

TEST_F(BufferTest, EveryBufferOfTheRingStartsWithTheData) {
  const uint32_t data[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  Kit<IGPUVertexBuffer> buffer;
  ASSERT_EQ(kit->CreateVertexBuffer(sizeof(data), 3, 0, &buffer, 0, data), S_OK);
  EXPECT_EQ(buffer->GetResourceType(), GPURESOURCETYPE_VERTEXBUFFER);
  // The CPU cannot read a default-usage buffer directly, so the contents are copied through a
  // staging buffer. CopyResource needs both buffers to have the same size, hence sizeof(data) here
  // as well.
  const D3D11_BUFFER_DESC stagingDesc{sizeof(data), D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  Com<ID3D11Buffer> staging;
  ASSERT_EQ(device->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
  for (uint32_t i = 0; i < 3; ++i) {
    D3D11_BUFFER_DESC desc;
    buffer->GetD3DBuffer(i)->GetDesc(&desc);
    EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER));
    context->CopyResource(staging.Get(), buffer->GetD3DBuffer(i));
    // The 16 bytes are read back as one row of four 32-bit values.
    EXPECT_EQ(MapTexels(staging.Get(), 4, 1), std::vector<uint32_t>(data, data + 4)) << i;
  }
}

// Checks each refusal by its return value and its debug message, and then by the ring index, which
// must not move when a map is turned down.
TEST_F(BufferTest, MisusedMapsAndUnmapsAreRefusedAndChangeNothing) {
  Kit<IGPUVertexBuffer> fixed;
  ASSERT_EQ(kit->CreateVertexBuffer(16, 2, 0, &fixed, 0, nullptr), S_OK);
  EXPECT_EQ(fixed->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
  EXPECT_EQ(CountOutput("IGPUBuffer::Map(): GPUUSAGE_DYNAMIC must be set at initialize for Map() with "
                        "GPUMAPA_FLAG_DISCARD.\n"),
            1u);
  // Still the starting entry of a ring of two: the usage check comes before the ring advances.
  EXPECT_EQ(fixed->GetCurrentIndex(), 1u);

  Kit<IGPUVertexBuffer> ring;
  ASSERT_EQ(kit->CreateVertexBuffer(16, 2, GPUUSAGE_DYNAMIC, &ring, 0, nullptr), S_OK);
  EXPECT_EQ(ring->Unmap(), E_UNEXPECTED);
  EXPECT_EQ(CountOutput("IGPUBuffer::Unmap(): Buffer is not mapped.\n"), 1u);
  // An offset at or past the end would hand out memory outside the buffer.
  EXPECT_EQ(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 16), nullptr);
  // A successful discarding map would have wrapped to entry 0, so index 1 shows that the offset is
  // checked before the advance.
  EXPECT_EQ(ring->GetCurrentIndex(), 1u);
  EXPECT_FALSE(ring->IsMapped());

  // Offset 15 is the last one accepted in a buffer of 16 bytes.
  ASSERT_NE(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 15), nullptr);
  EXPECT_EQ(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
  EXPECT_EQ(CountOutput("IGPUBuffer::Map(): Buffer is already mapped.\n"), 1u);
  // Only the first of the two maps moved the ring, from 1 to 0; had the refused one advanced too,
  // the index would be 1 again.
  EXPECT_EQ(ring->GetCurrentIndex(), 0u);
  EXPECT_EQ(ring->Unmap(), S_OK);

  // A buffer released while mapped is unmapped first, so that its storage is not left mapped.
  ASSERT_NE(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
  // The journal starts after the map, so the one Unmap it holds can only come from the release.
  StartJournal();
  ring.Reset();
  EXPECT_EQ(Calls("Unmap").size(), 1u);
}

TEST_F(BufferTest, ADeferredDrawingContextAlwaysMapsWithDiscard) {
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  GPUDeviceDesc desc{};
  desc.pD3DDrawingContext = deferred.Get();
  desc.pD3DBackBufferView = backBufferView.Get();
  // The kit has to be switched to the deferred context before the ring is created and mapped,
  // since the test is about the context those maps go through.
  ASSERT_EQ(kit->Reset(&desc), S_OK);
  Kit<IGPUVertexBuffer> ring;
  ASSERT_EQ(kit->CreateVertexBuffer(16, 3, GPUUSAGE_DYNAMIC, &ring, 0, nullptr), S_OK);
  // The ring moves from 2 to 0 even though Direct3D refuses this map, which is why the next
  // attempt is at entry 1. That differs from maps refused by the argument checks, which leave the
  // index alone.
  ASSERT_EQ(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);  // wraps: discards anyway
  StartJournal();
  // Buffer 1 would be mapped without overwrite on the immediate context. This device executes
  // nothing on deferred contexts, so the map itself is refused and the buffer stays unmapped.
  EXPECT_EQ(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
  EXPECT_FALSE(ring->IsMapped());
  // The journal lists refused calls as well, so the requested map type can be checked although no
  // memory was handed out.
  EXPECT_EQ(MapSequence(ring.Get()), (std::vector<std::pair<int, int>>{{1, D3D11_MAP_WRITE_DISCARD}}));
}

// Direct3D 11 draws only from 16-bit and 32-bit indices, so an 8-bit format fails at creation and
// not at the first draw. Empty sizes and counts are refused there too.
TEST_F(BufferTest, IndexBuffersRefuseFormatsThatCannotBeDrawn) {
  Kit<IGPUIndexBuffer> buffer;
  EXPECT_EQ(kit->CreateIndexBuffer(8, 1, DXGI_FORMAT_R8_UINT, 0, &buffer, 0, nullptr), E_FAIL);
  EXPECT_EQ(buffer.Get(), nullptr);
  EXPECT_EQ(CountOutput("IGPUDevice::CreateIndexBuffer(): IGPUIndexBuffer::CreateIndexBuffer() failed.\n"), 1u);
  EXPECT_EQ(kit->CreateIndexBuffer(0, 1, DXGI_FORMAT_R16_UINT, 0, &buffer, 0, nullptr), E_FAIL);
  // A null output pointer gives E_INVALIDARG; the same zero count with a valid pointer gives
  // E_FAIL below.
  EXPECT_EQ(kit->CreateVertexBuffer(16, 0, 0, nullptr, 0, nullptr), E_INVALIDARG);
  Kit<IGPUVertexBuffer> vertices;
  EXPECT_EQ(kit->CreateVertexBuffer(16, 0, 0, &vertices, 0, nullptr), E_FAIL);
  // The caller sees only E_FAIL, while the message keeps the more precise code from the build
  // step.
  EXPECT_EQ(CountOutput("IGPUVertexBuffer::CreateVertexBufferpGPUVertexBuffer->BuildVertexBuffer(Size: 16, nBuffers: "
                        "0, Usage: 0x0, Flag:0x0) failed (0x80070057: E_INVALIDARG).\n"),
            1u);
}

// SetIndexBuffer only records the ring and the offset. Each draw looks up the ring's current entry
// and binds it, so a map between two draws changes the bound buffer without another
// SetIndexBuffer.
TEST_F(BufferTest, IndexedDrawsBindTheCurrentBufferOfTheRecordedIndexBuffer) {
  EXPECT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 0), E_UNEXPECTED);
  EXPECT_EQ(kit->DrawIndicesInstanced(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 2, 0), E_UNEXPECTED);
  EXPECT_EQ(CountOutput("IGPUDevice::DrawIndices(): Index buffer is not set yet."), 1u);
  EXPECT_EQ(CountOutput("IGPUDevice::DrawIndicesInstanced(): Index buffer is not set yet."), 1u);
  Kit<IGPUIndexBuffer> empty;
  EXPECT_EQ(kit->GetIndexBuffer(&empty), PFX_E_EMPTY_SLOT);
  EXPECT_EQ(kit->GetIndexBuffer(nullptr), E_INVALIDARG);

  Kit<IGPUIndexBuffer> ring;
  ASSERT_EQ(kit->CreateIndexBuffer(32, 3, DXGI_FORMAT_R16_UINT, GPUUSAGE_DYNAMIC, &ring, 0, nullptr), S_OK);
  ASSERT_EQ(kit->SetIndexBuffer(ring.Get(), 4), S_OK);
  // One reference is the test's own, the other is held by the kit for as long as the ring is
  // recorded.
  EXPECT_EQ(ring->GetRefCount(), 2);
  ASSERT_NE(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);  // ring entry 0
  ASSERT_EQ(ring->Unmap(), S_OK);
  StartJournal();
  ASSERT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 2), S_OK);
  ASSERT_NE(ring->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);  // ring entry 1
  ASSERT_EQ(ring->Unmap(), S_OK);
  ASSERT_EQ(kit->DrawIndicesInstanced(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, 6, 3, 1), S_OK);
  const std::string strip = std::to_string(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  const std::string list = std::to_string(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // 57 is DXGI_FORMAT_R16_UINT and 4 the offset given to SetIndexBuffer. The buffer differs
  // between the draws because the ring was mapped in between.
  EXPECT_EQ(Calls("IASetIndexBuffer"),
            (std::vector<std::string>{Id(ring->GetD3DBuffer(0)) + ", 57, 4", Id(ring->GetD3DBuffer(1)) + ", 57, 4"}));
  EXPECT_EQ(Calls("IASetPrimitiveTopology"), (std::vector<std::string>{strip, list}));
  // Index count 4, start index 2, base vertex 0.
  EXPECT_EQ(Calls("DrawIndexed"), std::vector<std::string>{"4, 2, 0"});
  // Six indices per instance, three instances, start index 1, then base vertex and start instance,
  // both 0.
  EXPECT_EQ(Calls("DrawIndexedInstanced"), std::vector<std::string>{"6, 3, 1, 0, 0"});

  Kit<IGPUIndexBuffer> got;
  ASSERT_EQ(kit->GetIndexBuffer(&got), S_OK);
  EXPECT_EQ(got.Get(), ring.Get());
  // This reference has to go first, or the count below would not show that the kit dropped its
  // own.
  got.Reset();
  // Letting go of the device buffers empties the entry.
  ASSERT_EQ(kit->ReleaseDeviceBuffers(), S_OK);
  EXPECT_EQ(ring->GetRefCount(), 1);
  EXPECT_EQ(kit->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, 4, 0), E_UNEXPECTED);
}

TEST_F(BufferTest, FactoriesReportEachRing) {
  // The reports are written only while these global switches are on, so they are raised just
  // around the two factory calls and cleared again for later tests.
  PPFX::s_uiMessageReport = 1;
  PPFX::s_uiMessageInfo = 1;
  Kit<IGPUVertexBuffer> vertices;
  Kit<IGPUIndexBuffer> indices;
  ASSERT_EQ(kit->CreateVertexBuffer(192, 768, GPUUSAGE_DYNAMIC, &vertices, 0x100, nullptr), S_OK);
  ASSERT_EQ(kit->CreateIndexBuffer(32, 768, DXGI_FORMAT_R16_UINT, GPUUSAGE_DYNAMIC, &indices, 0x100, nullptr), S_OK);
  PPFX::s_uiMessageReport = 0;
  PPFX::s_uiMessageInfo = 0;
  EXPECT_EQ(CountOutput("==== IGPUDevice::CreateVertexBuffer() ====\n"), 1u);
  EXPECT_EQ(CountOutput("==== IGPUDevice::CreateIndexBuffer() ====\n"), 1u);
  // The total is size times count, 192 * 768 = 147456. A vertex buffer has no index format, so the
  // report shows the unknown one.
  EXPECT_EQ(CountOutput("PPFX: VB :\t   192 x 768 (  147456),\tGPUIBFMT_UNKNOWN (0xffffffff),\tUsage "
                        "0x00000200,\tFlags 0x00000100\n"),
            1u);
  EXPECT_EQ(CountOutput("PPFX: IB :\t    32 x 768 (   24576),\tGPUIBFMT_UINT16 (0x0039),\tUsage 0x00000200,\tFlags "
                        "0x00000100\n"),
            1u);
}
