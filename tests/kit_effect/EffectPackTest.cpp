// Loading effect packs: what the index builds, handles and bounded setters, shared program
// records, plain-text indices, files, and packs that must be refused without changing the effect.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "EffectFixture.h"

using namespace PPFX;

namespace {

struct TinyRelease {
  void operator()(CTinyEffect* effect) const {
    if (effect != nullptr) effect->Release();
  }
};
using TinyPtr = std::unique_ptr<CTinyEffect, TinyRelease>;

const char* const kSortedTechniques[] = {"Tech_First",     "tech_Dump_R0",  "tech_Dump_R128", "tech_Dump_R192",
                                         "tech_Dump_R256", "tech_Dump_R64", "tech_Sample",    "tech_\xE9t\xE9"};

std::vector<uint8_t> Blob(const swprog::ProgramDecl& decl) { return effectpack::ProgramBlob(decl); }

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Overwrites a NUL-padded header or directory field.
void SetField(std::vector<uint8_t>* pack, size_t offset, size_t width, const std::string& text) {
  std::memset(pack->data() + offset, 0, width);
  std::memcpy(pack->data() + offset, text.data(), std::min(width, text.size()));
}

size_t DirectoryOffset(const std::vector<uint8_t>& pack) {
  return 64 + std::strtoull(reinterpret_cast<const char*>(pack.data()) + 32, nullptr, 10);
}

}  // namespace

struct EffectPackTest : EffectTest {
  TinyPtr LoadTiny(const std::vector<uint8_t>& pack, bool useInPlace = false) {
    return TinyPtr(CTinyEffect::CreateFromMemoryNew(pack.data(), context.Get(), useInPlace, pack.size()));
  }
  static void ExpectTestPackBuilt(CTinyEffect* tiny) {
    ASSERT_NE(tiny, nullptr);
    EXPECT_STREQ(tiny->GetEffectName().GetBuffer(), "EffectTest");
    EXPECT_EQ(tiny->GetTechniqueCount(), 8u);
    EXPECT_EQ(tiny->GetProgramRecordCount(), 7u);
    EXPECT_EQ(tiny->GetGlobalParameterCount(), 259u);
  }
};

TEST_F(EffectPackTest, TheGeneratedPackBuildsItsTechniquesProgramsAndExpandedGlobals) {
  std::vector<uint8_t> bytes = TestPackBytes();
  ASSERT_EQ(Load(bytes), S_OK);
  CTinyEffect* tiny = Tiny();
  ExpectTestPackBuilt(tiny);
  GPUEffectDesc desc{};
  ASSERT_EQ(effect->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.pReserved, nullptr);
  EXPECT_EQ(desc.uiReserved0, 0u);
  EXPECT_EQ(desc.uiTechniques, 8u);
  EXPECT_EQ(desc.uiReserved1, 0u);
  for (uint32_t i = 0; i < tiny->GetProgramRecordCount(); ++i) {
    EXPECT_EQ(tiny->GetProgramRecord(i)->m_pDeviceProgram, TFXProgramNotCreated()) << i;
  }
  // Sorted by unsigned bytes: found by the binary search at the handle of their position.
  for (uint32_t i = 0; i < std::size(kSortedTechniques); ++i) {
    EXPECT_STREQ(effect->GetTechniqueName(i + 1), kSortedTechniques[i]);
    EXPECT_EQ(effect->GetTechniqueByName(kSortedTechniques[i]), i + 1) << kSortedTechniques[i];
  }
  for (const char* absent : {"TECH_SAMPLE", "tech_Dump_R", "tech_Sample ", "", "A", "\xFF"}) {
    EXPECT_EQ(effect->GetTechniqueByName(absent), 0u) << absent;
  }
  EXPECT_EQ(effect->GetTechniqueByReversedName("telpmaS_hce"), effect->GetTechniqueByName("tech_Sample"));
  EXPECT_EQ(effect->GetTechniqueName(0), nullptr);
  EXPECT_EQ(effect->GetTechniqueName(9), nullptr);

  // The effect works from its own copy: the caller's bytes may go at once.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  EXPECT_NE(tiny->GetPack(), bytes.data());
  DrawPass(Technique("tech_Sample"));
  EXPECT_NE(effect->GetPixelProgram(0), nullptr);
  // In place, the caller's block is the pack.
  const std::vector<uint8_t> kept = TestPackBytes();
  TinyPtr inPlace = LoadTiny(kept, true);
  ASSERT_NE(inPlace, nullptr);
  EXPECT_EQ(inPlace->GetPack(), kept.data());
}

TEST_F(EffectPackTest, ParameterHandlesAndSettersAreBoundedByTheirElements) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  const uint32_t constant = Parameter("afRGBA_Constant");
  EXPECT_EQ(effect->GetParameterByName(0, "afRGBA_Constant[0]"), constant);
  EXPECT_EQ(effect->GetParameterByName(0, "afRGBA_Constant[1]"), constant + 1);
  EXPECT_EQ(effect->GetParameterByName(0, "afRGBA_Constant[3]"), constant + 3);
  EXPECT_EQ(effect->GetParameterByName(0, "afRGBA_Constant[4]"), 0u);
  EXPECT_EQ(effect->GetParameterByName(0, "afrgba_constant"), 0u);

  // Eight vectors offered to the four elements: four copied, the next parameter untouched.
  float data[8 * 4];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<float>(i + 1);
  const uint32_t next = Parameter("afRGBA_Modulate");
  ASSERT_EQ(effect->GetParameterByName(0, "afRGBA_Constant") + 4, next);
  ASSERT_EQ(effect->SetVectorArray(constant, data, 8), S_OK);
  float back[8 * 4];
  std::fill(std::begin(back), std::end(back), -1.0f);
  ASSERT_EQ(effect->GetVectorArray(constant, back, 8), S_OK);
  EXPECT_TRUE(std::equal(back, back + 16, data));
  EXPECT_EQ(back[16], -1.0f);
  ASSERT_EQ(effect->GetVector(next, back), S_OK);
  EXPECT_EQ(back[0], 0.0f);
  // From element 3 only one element follows.
  const float other[8] = {50, 51, 52, 53, 54, 55, 56, 57};
  ASSERT_EQ(effect->SetVectorArray(constant + 3, other, 2), S_OK);
  std::fill(std::begin(back), std::end(back), -1.0f);
  ASSERT_EQ(effect->GetVectorArray(constant + 3, back, 2), S_OK);
  EXPECT_EQ(back[0], 50.0f);
  EXPECT_EQ(back[4], -1.0f);

  // SetFloat on a matrix writes its first float only.
  const uint32_t matrix = Parameter("m44_ColorTransformMatrix");
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
  ASSERT_EQ(effect->SetMatrix(matrix, m), S_OK);
  ASSERT_EQ(effect->SetFloat(matrix, 99.0f), S_OK);
  ASSERT_EQ(effect->GetVector(matrix, back), S_OK);
  EXPECT_EQ((std::vector<float>(back, back + 4)), (std::vector<float>{99, 2, 3, 4}));

  // Types are strict and handles bounded; a refused call changes nothing.
  const uint32_t vector = Parameter("fRGBA_Constant");
  const uint32_t scalar = Parameter("fParam_FocusDistance");
  const uint32_t sampler = Parameter("asamp2D_Texture");
  const uint32_t pastEnd = Tiny()->GetGlobalParameterCount() + 1;
  struct Refused {
    const char* what;
    HRESULT result;
  };
  const Refused refused[] = {
      {"SetMatrix on a float4", effect->SetMatrix(vector, m)},
      {"SetMatrixArray on a float4", effect->SetMatrixArray(vector, m, 1)},
      {"SetFloatArray on a float4 array", effect->SetFloatArray(constant, m, 4)},
      {"SetVectorArray on a float", effect->SetVectorArray(scalar, m, 1)},
      {"GetVectorArray on a matrix", effect->GetVectorArray(matrix, back, 1)},
      {"SetVector on a sampler", effect->SetVector(sampler, m)},
      {"SetTexture on a float4", effect->SetTexture(vector, nullptr)},
      {"SetFloat on handle 0", effect->SetFloat(0, 1.0f)},
      {"SetVector past the last handle", effect->SetVector(pastEnd, m)},
      {"SetMatrix with no data", effect->SetMatrix(matrix, nullptr)},
  };
  for (const Refused& r : refused) EXPECT_EQ(r.result, E_INVALIDARG) << r.what;
  ASSERT_EQ(effect->GetVector(vector, back), S_OK);
  EXPECT_EQ(back[0], 0.0f);
  // The wrapper's array calls with no elements succeed without looking at the handle.
  EXPECT_EQ(effect->SetFloatArray(0, nullptr, 0), S_OK);
  EXPECT_EQ(effect->SetVectorArray(0, nullptr, 0), S_OK);
  EXPECT_EQ(effect->GetVectorArray(0, nullptr, 0), S_OK);
  EXPECT_EQ(effect->SetMatrixArray(0, nullptr, 0), S_OK);
}

TEST_F(EffectPackTest, TechniqueHandlesAreCheckedAndAnEmptyEffectRefusesPasses) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  EXPECT_EQ(effect->GetCurrentTechnique(), 1u);
  EXPECT_EQ(effect->ValidateTechnique(8), S_OK);
  EXPECT_EQ(effect->IsValidTechnique(9), E_INVALIDARG);
  EXPECT_EQ(effect->SetTechnique(0), E_INVALIDARG);
  EXPECT_EQ(effect->SetTechnique(9), E_INVALIDARG);
  EXPECT_EQ(effect->GetCurrentTechnique(), 1u);
  EXPECT_EQ(effect->BeginPass(0), E_INVALIDARG);  // outside Begin/End
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(1), E_INVALIDARG);
  ASSERT_EQ(effect->End(), S_OK);
  EXPECT_EQ(effect->GetVertexProgram(9), nullptr);
  EXPECT_EQ(effect->GetPixelProgramBlob(9), nullptr);
  EXPECT_EQ(effect->GetPixelProgramBlobSize(9), 0u);

  // No techniques, yet current technique 1: nothing may index the empty list.
  const char empty[] = "Empty 0\n";
  ASSERT_EQ(IGPUEffect::CreateEffect(kit, empty, sizeof(empty), 0, &effect, nullptr, false), S_OK);
  EXPECT_EQ(effect->GetCurrentTechnique(), 1u);
  EXPECT_EQ(effect->Begin(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(effect->BeginPass(0), E_INVALIDARG);
  EXPECT_EQ(effect->GetVertexProgram(0), nullptr);
  EXPECT_EQ(effect->GetPixelProgram(0), nullptr);
  EXPECT_EQ(effect->GetVertexProgramBlob(0), nullptr);
  EXPECT_EQ(effect->GetVertexProgramBlobSize(0), 0u);
  EXPECT_EQ(effect->ValidateTechnique(1), E_INVALIDARG);
  EXPECT_EQ(effect->GetTechniqueByName("Empty"), 0u);
}

// Program records are shared by reference text: the same digits share one record, a reference by
// record name to the same blob gets a record of its own. Without a global section the programs of
// the first, middle and last technique are made while building.
TEST_F(EffectPackTest, ProgramRecordsAreSharedByReferenceAndSomeAreMadeWhileBuilding) {
  const std::string index =
      "Shared 5\n"
      "tech_a,vs_rect,0,ps_sample,1\n"
      "  tech_b , vs_rect , 0 , ps_sample , 1 // the same records\n"
      "tech_c,vs_rect,\"Shared\\vs_rect.vso\",ps_sample,Shared\\ps_sample.pso\n"
      "tech_d,vs_rect,0,ps_dump,2\n"
      "tech_e,vs_rect,0,ps_missing,9\n";
  const std::vector<effectpack::Record> records = {{"Shared\\vs_rect.vso", Blob(effecttest::kRectVertex)},
                                                   {"Shared\\ps_sample.pso", Blob(effecttest::kSamplePixel)},
                                                   {"Shared\\ps_dump.pso", Blob(effecttest::kDumpPixel)}};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool hasPrograms;
  };
  std::vector<uint8_t> text(index.begin(), index.end());
  text.push_back(0);
  const Case cases[] = {{"pack", effectpack::AssemblePack(index, records), true}, {"plain text", text, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyPtr tiny = LoadTiny(c.bytes);
    ASSERT_NE(tiny, nullptr);
    ASSERT_EQ(tiny->GetTechniqueCount(), 5u);
    EXPECT_EQ(tiny->GetGlobalParameterCount(), 0u);
    EXPECT_STREQ(tiny->GetTechniqueName(2), "tech_b");
    const CTinyEffectTechnique* a = tiny->GetTechniqueRecord(1);
    const CTinyEffectTechnique* b = tiny->GetTechniqueRecord(2);
    const CTinyEffectTechnique* cc = tiny->GetTechniqueRecord(3);
    EXPECT_EQ(a->m_iVertexProgram, b->m_iVertexProgram);
    EXPECT_EQ(a->m_iPixelProgram, b->m_iPixelProgram);
    EXPECT_NE(cc->m_iVertexProgram, a->m_iVertexProgram);
    EXPECT_NE(cc->m_iPixelProgram, a->m_iPixelProgram);
    EXPECT_EQ(tiny->GetProgramRecordCount(), 6u);
    EXPECT_STREQ(tiny->GetProgramRecord(static_cast<uint32_t>(cc->m_iVertexProgram))->m_strReference.GetBuffer(),
                 "Shared\\vs_rect.vso");
    // Made while building: techniques 0, 2 (= 5 / 2) and 4; without a pack they come out null.
    for (uint32_t technique : {1u, 3u}) {
      for (ID3D11DeviceChild* program : {tiny->GetVertexProgram(technique), tiny->GetPixelProgram(technique)}) {
        EXPECT_NE(program, TFXProgramNotCreated()) << technique;
        EXPECT_EQ(program != nullptr, c.hasPrograms) << technique;
      }
    }
    EXPECT_EQ(tiny->GetPixelProgram(4), TFXProgramNotCreated());
    EXPECT_EQ(tiny->GetPixelProgram(5), nullptr);  // reference 9 is past the directory
    EXPECT_EQ(tiny->GetProgramBlobSize(4, 2), c.hasPrograms ? records[2].blob.size() : 0u);
  }
  EXPECT_GE(CountOutput("CTinyEffect::CreateProgram(): pD3DDevice->CreatePixelShader() failed"), 1u);
}

TEST_F(EffectPackTest, IndexTextEdgesAndTheAlignedBlobArea) {
  // The magic followed by a further character is not a pack.
  const char notPack[] = ".tfxo filex\0\0\0";
  TinyPtr text = TinyPtr(CTinyEffect::CreateFromMemoryNew(notPack, context.Get(), false, sizeof(notPack)));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetEffectName().GetBuffer(), ".tfxo");
  EXPECT_EQ(text->GetTechniqueCount(), 0u);
  EXPECT_EQ(text->GetPack(), nullptr);

  // A text shorter than the magic, given without a size, is read only up to its NUL.
  const std::vector<char> shortText = {'E', ' ', '0', '\0'};
  TinyPtr tiny0(CTinyEffect::CreateFromMemoryNew(shortText.data(), context.Get(), false));
  ASSERT_NE(tiny0, nullptr);
  EXPECT_STREQ(tiny0->GetEffectName().GetBuffer(), "E");

  // More techniques announced than lines present: empty records, still a success.
  const std::string shortIndex = "Short 3\ntech_a,vs,0,ps,0\nGlobalParameter:\n1\nfValue,1,0\nEffect:\nanything\n";
  TinyPtr few = LoadTiny(effectpack::AssemblePack(shortIndex, {{"Short\\vs.vso", Blob(effecttest::kRectVertex)}}));
  ASSERT_NE(few, nullptr);
  EXPECT_EQ(few->GetTechniqueCount(), 3u);
  EXPECT_STREQ(few->GetTechniqueName(1), "tech_a");
  EXPECT_STREQ(few->GetTechniqueName(2), "");
  EXPECT_EQ(few->GetGlobalParameterCount(), 1u);

  // A text that fills its size without a NUL is read up to its size, not beyond the pack.
  std::vector<uint8_t> unterminated = effectpack::AssemblePack("Open 1\ntech_a,vs,0,ps,0", {});
  unterminated.back() = '\n';
  TinyPtr open = LoadTiny(unterminated, true);
  ASSERT_NE(open, nullptr);
  EXPECT_STREQ(open->GetTechniqueName(1), "tech_a");

  // Kind "cgnv1": the directory ends at 1,000, the blob area starts at 1,008.
  std::string index = "Aligned 1\ntech_a,vs_rect,0,ps_rect,0\n";
  index.resize(1000 - 64 - 256 - 1, ' ');
  const std::vector<uint8_t> blob = Blob(effecttest::kRectVertex);
  const std::vector<uint8_t> aligned = effectpack::AssemblePack(index, {{"Aligned\\vs_rect.vso", blob}}, "cgnv1");
  TinyPtr tiny = LoadTiny(aligned);
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->GetProgramKind(), 5);
  EXPECT_EQ(tiny->GetBlobArea() - tiny->GetPack(), 1008);
  const void* found = tiny->GetVertexProgramBlob(1);
  ASSERT_EQ(found, tiny->GetPack() + 1008);
  EXPECT_EQ(std::memcmp(found, blob.data(), blob.size()), 0);
  // Kind "cgnv2" packs never look programs up.
  TinyPtr never = LoadTiny(effectpack::AssemblePack(index, {{"Aligned\\vs_rect.vso", blob}}, "cgnv2"));
  ASSERT_NE(never, nullptr);
  EXPECT_EQ(never->GetVertexProgramBlob(1), nullptr);
}

TEST_F(EffectPackTest, FilePacksKeepTheirProgramsAndTheExtensionDecidesTheReader) {
  // The process id keeps test runs of several build folders on one machine apart.
  const std::string dir = ::testing::TempDir() + "effect_pack_" + std::to_string(getpid()) + "_";
  const std::vector<uint8_t> bytes = TestPackBytes();
  const std::string upper = dir + "effect_pack_test.TFXO";
  WriteFile(upper, bytes.data(), bytes.size());
  const std::string textPath = dir + "effect_pack_test.txt";
  const std::string index = "FromText 2\ntech_a,vs,0,ps,1\ntech_b,vs,0,ps,2\n";
  WriteFile(textPath, index.data(), index.size());

  for (const char* path : {EFFECT_TEST_PACK_FILE, upper.c_str()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(IGPUEffect::CreateEffectFromFile(kit, path, 0, &effect), S_OK);
    ExpectTestPackBuilt(Tiny());
    // Made after the load, from the effect's own copy of the file.
    DrawPass(Technique("tech_Sample"));
    EXPECT_NE(effect->GetPixelProgram(0), nullptr);
    EXPECT_NE(effect->GetPixelProgram(0), TFXProgramNotCreated());
  }
  ASSERT_EQ(IGPUEffect::CreateEffectFromFile(kit, textPath.c_str(), 0, &effect), S_OK);
  EXPECT_STREQ(Tiny()->GetEffectName().GetBuffer(), "FromText");
  EXPECT_EQ(Tiny()->GetTechniqueCount(), 2u);
  EXPECT_EQ(Tiny()->GetPack(), nullptr);

  // A text file that cannot be opened gives an empty effect; a pack file that cannot, a failure.
  ASSERT_EQ(IGPUEffect::CreateEffectFromFile(kit, (dir + "missing.txt").c_str(), 0, &effect), S_OK);
  EXPECT_EQ(Tiny()->GetTechniqueCount(), 0u);
  EXPECT_EQ(IGPUEffect::CreateEffectFromFile(kit, (dir + "missing.tfxo").c_str(), 0, &effect), E_FAIL);
  EXPECT_EQ(effect.Get(), nullptr);
  EXPECT_EQ(IGPUEffect::CreateEffectFromFile(kit, nullptr, 0, &effect), E_FAIL);
  EXPECT_EQ(IGPUEffect::CreateEffectFromFile(kit, upper.c_str(), 0, nullptr), E_INVALIDARG);
  std::remove(upper.c_str());
  std::remove(textPath.c_str());
}

// Numbers that do not fit the bytes at hand are refused before anything is attached: the effect
// keeps what it had.
TEST_F(EffectPackTest, MalformedPacksAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> good = TestPackBytes();
  const size_t directory = DirectoryOffset(good);
  auto mutated = [&](size_t offset, size_t width, const std::string& text) {
    std::vector<uint8_t> bytes = good;
    SetField(&bytes, offset, width, text);
    return bytes;
  };
  auto indexOnly = [](const std::string& index) { return effectpack::AssemblePack(index, {}); };
  std::string manyEntries = "E 0\nGlobalParameter:\n20\n";
  for (int i = 0; i < 20; ++i) manyEntries += "p" + std::to_string(i) + ",2,4096\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"payload past the buffer", mutated(16, 16, std::to_string(good.size()))},
      {"negative payload", mutated(16, 16, "-5")},
      {"text size past the payload", mutated(32, 16, std::to_string(good.size()))},
      {"program count past the payload", mutated(48, 8, "99999999")},
      {"record offset past the blobs", mutated(directory + 224, 16, std::to_string(good.size()))},
      {"record size past the blobs", mutated(directory + 224 + 16, 16, "99999999")},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"pack cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"technique count no text could hold", indexOnly("E 99999\n")},
      {"parameter count no text could hold", indexOnly("E 0\nGlobalParameter:\n99999\n")},
      {"array larger than any buffer", indexOnly("E 0\nGlobalParameter:\n1\nbig,2,5000\n")},
      {"negative element count", indexOnly("E 0\nGlobalParameter:\n1\nneg,2,-1\n")},
      {"too many entries in all", indexOnly(manyEntries)},
  };
  TinyPtr tiny = LoadTiny(good);
  ASSERT_NE(tiny, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tiny->CreateFromMemory(c.bytes.data(), context.Get(), false, c.bytes.size()), E_INVALIDARG);
    ExpectTestPackBuilt(tiny.get());
    EXPECT_EQ(tiny->GetDeviceContext(), context.Get());
  }
  EXPECT_EQ(tiny->CreateFromMemory(nullptr, context.Get(), false, 0), E_INVALIDARG);
  EXPECT_EQ(tiny->CreateFromMemory(good.data(), nullptr, false, 0), E_INVALIDARG);
  ExpectTestPackBuilt(tiny.get());

  // A file shorter than its header says.
  const std::string cut = ::testing::TempDir() + "effect_pack_cut_" + std::to_string(getpid()) + ".tfxo";
  WriteFile(cut, good.data(), good.size() / 2);
  EXPECT_EQ(tiny->CreateFromFile(cut.c_str(), context.Get()), E_INVALIDARG);
  ExpectTestPackBuilt(tiny.get());
  std::remove(cut.c_str());
  // A pack that loads replaces everything the effect held, its programs and its copy included.
  const std::vector<uint8_t> other = indexOnly("Other 1\ntech_x,vs,0,ps,1\n");
  ASSERT_EQ(tiny->CreateFromMemory(other.data(), context.Get(), false, other.size()), S_OK);
  EXPECT_STREQ(tiny->GetEffectName().GetBuffer(), "Other");
  EXPECT_EQ(tiny->GetTechniqueCount(), 1u);
  EXPECT_EQ(tiny->GetProgramRecordCount(), 2u);
  EXPECT_EQ(tiny->GetGlobalParameterCount(), 0u);
  EXPECT_EQ(tiny->GetTechniqueByName("tech_Sample"), 0u);
  EXPECT_EQ(tiny->GetCurrentTechnique(), 1u);
  // The factory reports a refused pack as a failure and hands out nothing.
  const std::vector<uint8_t> bad = cases[0].bytes;
  EXPECT_EQ(IGPUEffect::CreateEffect(kit, bad.data(), bad.size(), 0, &effect, nullptr, false), E_FAIL);
  EXPECT_EQ(effect.Get(), nullptr);
}

// Mutated packs, read in place with their size, then every technique run through a pass: no
// crash, no sanitizer report. Bounded to about a second.
TEST_F(EffectPackTest, MutatedPacksNeverReadOutsideTheirBytes) {
  const std::vector<uint8_t> good = TestPackBytes();
  const size_t directory = DirectoryOffset(good);
  std::mt19937 random(20261212);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  int loaded = 0;
  int runs = 0;
  for (; runs < 4000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::vector<uint8_t> bytes = good;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // Most edits land on the numbers and the index, where the reader's decisions are.
      const size_t span = random() % 4 == 0 ? bytes.size() : directory + 512;
      const size_t at = random() % std::min(span, bytes.size());
      const uint32_t choice = random() % 3;
      bytes[at] = choice == 0   ? static_cast<uint8_t>(random())
                  : choice == 1 ? static_cast<uint8_t>('0' + random() % 10)
                                : 0;
    }
    if (random() % 8 == 0) bytes.resize(random() % bytes.size());
    TinyPtr tiny(CTinyEffect::CreateFromMemoryNew(bytes.data(), context.Get(), true, bytes.size()));
    if (tiny == nullptr) continue;
    ++loaded;
    for (uint32_t t = 1; t <= tiny->GetTechniqueCount(); ++t) {
      ASSERT_EQ(tiny->SetTechnique(t), S_OK);
      ASSERT_EQ(tiny->Begin(nullptr, 0), S_OK);
      tiny->BeginPass(0);
      tiny->EndPass();
      tiny->End();
    }
  }
  EXPECT_GT(loaded, 0) << runs << " runs";
  context->ClearState();
}

// A pack as large as the built-in one: every one of 2,628 names is found by the binary search at
// its sorted position, names between them are not, and short names survive the reversed lookup.
TEST_F(EffectPackTest, LookupByNameFindsEveryTechniqueOfALargePack) {
  effectpack::PackDesc pack;
  pack.effectName = "Large";
  const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effecttest::kRectVertex);
  const uint32_t ps = effectpack::AddProgram(&pack, "ps_sample", effecttest::kSamplePixel);
  std::vector<std::string> names = {"ab", "x", "abcd"};
  std::mt19937 random(2628);
  while (names.size() < 2628) names.push_back("tech_" + std::to_string(random() % 1000000));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::shuffle(names.begin(), names.end(), random);
  for (const std::string& name : names) pack.techniques.push_back({name, vs, ps});
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(effectpack::WritePack(pack, &bytes, nullptr));
  ASSERT_EQ(Load(bytes), S_OK);
  ASSERT_EQ(Tiny()->GetTechniqueCount(), names.size());
  EXPECT_EQ(Tiny()->GetProgramRecordCount(), 2u);

  std::sort(names.begin(), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(effect->GetTechniqueByName(names[i].c_str()), i + 1) << names[i];
    ASSERT_EQ(effect->GetTechniqueByName((names[i] + "!").c_str()), 0u) << names[i];
  }
  EXPECT_EQ(effect->GetTechniqueByName("tech_"), 0u);
  EXPECT_EQ(effect->GetTechniqueByName("zz"), 0u);
  EXPECT_EQ(effect->GetTechniqueByReversedName("ab"), effect->GetTechniqueByName("ab"));
  EXPECT_EQ(effect->GetTechniqueByReversedName("x"), effect->GetTechniqueByName("x"));
  EXPECT_EQ(effect->GetTechniqueByReversedName("adcb"), effect->GetTechniqueByName("abcd"));
  EXPECT_NE(effect->GetTechniqueByName("abcd"), 0u);
}

namespace {

// What a plain walk over the pack's directory gives for a reference: the record at a number, else
// the first record of that name. Offset from the start of the pack and size; {0, 0} for none.
std::pair<size_t, size_t> DirectoryBlob(const std::vector<uint8_t>& pack, const std::string& reference) {
  const auto number = [&](size_t offset, size_t width) {
    const std::string text(reinterpret_cast<const char*>(pack.data()) + offset, width);
    return static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
  };
  const size_t directory = DirectoryOffset(pack);
  const size_t count = number(48, 8);
  const std::string kind(reinterpret_cast<const char*>(pack.data()) + 56);
  size_t blobArea = directory + 256 * count;
  if (kind == "cgnv1" || kind == "cgnv2") blobArea = (blobArea + 15) & ~size_t{15};
  size_t found = count;
  if (!reference.empty() && reference.find_first_not_of("0123456789") == std::string::npos) {
    found = std::stoul(reference);
  } else {
    for (size_t i = 0; i < count && found == count; ++i) {
      if (std::string(reinterpret_cast<const char*>(pack.data()) + directory + 256 * i) == reference) found = i;
    }
  }
  if (found >= count) return {0, 0};
  const size_t record = directory + 256 * found;
  return {blobArea + number(record + 224, 16), number(record + 240, 16)};
}

}  // namespace

// Program records and their blobs are found by index, not by walking the lists; the results must
// be what walking them gives: one record per distinct reference in the order of first use (the
// vertex field before the pixel field), and the first directory record of a name.
TEST_F(EffectPackTest, ProgramLookupsGiveWhatAWalkOverTheRecordsGives) {
  const std::vector<uint8_t> vs = Blob(effecttest::kRectVertex);
  const std::vector<uint8_t> ps = Blob(effecttest::kSamplePixel);
  const std::vector<uint8_t> dump = Blob(effecttest::kDumpPixel);
  std::string shared = "Shared 5\n";
  shared += "tech_a,vs_rect,0,ps_sample,1\n";
  shared += "tech_b,vs_rect,Shared\\vs_rect.vso,ps_sample,Shared\\ps_sample.pso\n";
  shared += "tech_c,vs_rect,0,ps_dump,Twice\n";  // two records of that name: the first one's blob
  shared += "tech_d,vs_again,Shared\\vs_rect.vso,ps_dump,Twice\n";
  shared += "tech_e,vs_rect,Missing,ps_dump,7\n";
  const std::vector<effectpack::Record> sharedRecords = {
      {"Shared\\vs_rect.vso", vs}, {"Shared\\ps_sample.pso", ps}, {"Twice", dump}, {"Twice", ps}};
  // Many techniques over fewer programs, referenced by name and by number in turn.
  std::string large = "Large 3000\n";
  std::vector<effectpack::Record> largeRecords;
  for (int i = 0; i < 400; ++i) largeRecords.push_back({"Large\\p" + std::to_string(i) + ".pso", i % 2 ? ps : dump});
  largeRecords.push_back({"Large\\vs.vso", vs});
  for (int t = 0; t < 3000; ++t) {
    const int p = (t * 7919) % 400;
    const std::string pixel = t % 3 == 0 ? std::to_string(p) : "Large\\p" + std::to_string(p) + ".pso";
    large += "tech_" + std::to_string(100000 + t) + ",vs,Large\\vs.vso,ps_" + std::to_string(p) + "," + pixel + "\n";
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> pack;
  };
  const Case cases[] = {{"generated test pack", TestPackBytes()},
                        {"names, numbers and a twice-named record", effectpack::AssemblePack(shared, sharedRecords)},
                        {"3,000 techniques", effectpack::AssemblePack(large, largeRecords)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyPtr tiny = LoadTiny(c.pack);
    ASSERT_NE(tiny, nullptr);
    std::vector<std::string> seen;  // references in order of first use
    for (uint32_t t = 1; t <= tiny->GetTechniqueCount(); ++t) {
      const CTinyEffectTechnique* technique = tiny->GetTechniqueRecord(t);
      for (int32_t index : {technique->m_iVertexProgram, technique->m_iPixelProgram}) {
        const CTinyEffectProgram* program = tiny->GetProgramRecord(static_cast<uint32_t>(index));
        ASSERT_NE(program, nullptr) << t;
        const std::string reference = program->m_strReference.GetBuffer();
        const auto at = std::find(seen.begin(), seen.end(), reference);
        EXPECT_EQ(index, at - seen.begin()) << t << " " << reference;
        if (at == seen.end()) seen.push_back(reference);
        const std::pair<size_t, size_t> expected = DirectoryBlob(c.pack, reference);
        const void* blob = program->m_iKind == 1 ? tiny->GetVertexProgramBlob(t) : tiny->GetPixelProgramBlob(t);
        const size_t offset = blob != nullptr ? static_cast<const uint8_t*>(blob) - tiny->GetPack() : 0;
        EXPECT_EQ(offset, expected.first) << t << " " << reference;
        EXPECT_EQ(tiny->GetProgramBlobSize(t, program->m_iKind), expected.second) << t << " " << reference;
      }
    }
    EXPECT_EQ(tiny->GetProgramRecordCount(), seen.size());
  }
}

// Techniques are found by name through an index when their names stand in order, and by the binary
// search otherwise; both must answer what the search answers on its own: every name at its handle,
// names between, before and after the list 0, and an unordered list only what the search finds.
// The stem question that lets callers skip lookups may rule a stem out only where no name begins
// with it: a false "no" would zero handles that exist.
TEST_F(EffectPackTest, TechniqueLookupsAnswerWhatTheSearchAnswers) {
  const std::vector<uint8_t> vs = Blob(effecttest::kRectVertex);
  const std::vector<uint8_t> ps = Blob(effecttest::kSamplePixel);
  const std::vector<effectpack::Record> records = {{"T\\vs.vso", vs}, {"T\\ps.pso", ps}};
  auto pack = [&](const std::vector<std::string>& names) {
    std::string text = "T " + std::to_string(names.size()) + "\n";
    for (const std::string& name : names) text += name + ",vs,0,ps,1\n";
    return effectpack::AssemblePack(text, records);
  };
  std::vector<std::string> ordered;
  for (int t = 0; t < 2000; ++t) ordered.push_back("tech_" + std::to_string(100000 + 2 * t));
  {
    TinyPtr tiny = LoadTiny(pack(ordered));
    ASSERT_NE(tiny, nullptr);
    for (size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(tiny->GetTechniqueByName(ordered[i].c_str()), i + 1);
    for (const char* absent : {"tech_100001", "tech_099999", "tech_200000", "tech_", "", "tech_1000000"})
      EXPECT_EQ(tiny->GetTechniqueByName(absent), 0u) << absent;
    // Stems of the first, a middle and the last name, whole names, and the empty stem are held;
    // stems between, before and after the names, and one longer than any name, are not.
    for (const char* held : {"", "t", "tech_", "tech_1", "tech_10000", "tech_100000", "tech_102", "tech_10399",
                             "tech_103998", "tech_101234"})
      EXPECT_TRUE(tiny->MayHaveTechniquePrefix(held)) << held;
    for (const char* absent : {"tech_100001", "tech_0", "tech_2", "tech_103999", "tech_1039980", "tech_104", "u", "TECH_"})
      EXPECT_FALSE(tiny->MayHaveTechniquePrefix(absent)) << absent;
  }
  {
    // Out of order, the search misses "tech_c" (it looks right of "tech_a" only).
    TinyPtr tiny = LoadTiny(pack({"tech_c", "tech_a", "tech_b"}));
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->GetTechniqueByName("tech_a"), 2u);
    EXPECT_EQ(tiny->GetTechniqueByName("tech_b"), 3u);
    EXPECT_EQ(tiny->GetTechniqueByName("tech_c"), 0u);
    // Out of order nothing is ruled out.
    EXPECT_TRUE(tiny->MayHaveTechniquePrefix("tech_z"));
  }
}

namespace {

// Hands out `allowed` more blocks, then none (negative: no limit).
struct RunningDryAllocator : CPfxMemoryAllocator {
  int allowed = -1;
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (allowed == 0) return nullptr;
    if (allowed > 0) --allowed;
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
};

// Refuses one block, the `failAt`-th from arming (0: none), and hands out every other.
struct OneRefusalAllocator : CPfxMemoryAllocator {
  int failAt = 0;
  bool refused = false;
  void* AllocateMemory(uint64_t size, const char* file, int line) override {
    if (failAt > 0 && --failAt == 0) {
      refused = true;
      return nullptr;
    }
    return CPfxMemoryAllocator::AllocateMemory(size, file, line);
  }
};

}  // namespace

// One refused block anywhere in a load, the heap then giving again: the load answers
// E_OUTOFMEMORY, or success with every global under its name and its elements under theirs.
TEST(EffectPackMemory, ALoadThatAnswersSuccessAfterOneRefusalHoldsEveryName) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
  const std::vector<uint8_t> pack = effectpack::AssemblePack(
      "One 1\ntech_one,vs,One\\vs.vso,ps,One\\ps.pso\nGlobalParameter:\n2\nafValues,2,4\nfScale,1,0\n",
      {{"One\\vs.vso", Blob(effecttest::kRectVertex)}});
  OneRefusalAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  int refusals = 0;
  for (int at = 1;; ++at) {
    ASSERT_LT(at, 500) << "the load never ran without a refusal";
    CTinyEffect* tiny = new (s_pMemoryAllocator, __FILE__, __LINE__, "test") CTinyEffect();
    ASSERT_NE(tiny, nullptr);
    allocator.failAt = at;
    allocator.refused = false;
    const HRESULT hr = tiny->CreateFromMemory(pack.data(), context, false, pack.size());
    allocator.failAt = 0;
    if (hr == S_OK) {
      EXPECT_EQ(tiny->GetGlobalParameterCount(), 5u) << at;
      EXPECT_EQ(tiny->GetParameterByName("afValues"), 1u) << at;
      EXPECT_EQ(tiny->GetParameterByName("afValues[3]"), 4u) << at;
      EXPECT_EQ(tiny->GetParameterByName("fScale"), 5u) << at;
      EXPECT_EQ(tiny->GetTechniqueByName("tech_one"), 1u) << at;
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << at;
    }
    tiny->Release();
    EXPECT_EQ(s_iMemoryAllocationCount, 0) << at;
    if (!allocator.refused) break;
    ++refusals;
  }
  EXPECT_GT(refusals, 8);
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  context->Release();
  device->Release();
}

// A load that runs out of kit memory at any point reports it and, once the effect is released,
// leaves no kit block behind: records are made many at a time and their storage, the indexes and
// the texts must all go back whichever allocation failed. With blocks enough the load succeeds.
// The pack holds enough techniques and programs that the record storage grows several times.
TEST(EffectPackMemory, LoadsRunningOutOfMemoryLeaveNoBlockBehind) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
  std::string text = "Dry 300\n";
  for (int t = 0; t < 300; ++t) {
    text += "tech_" + std::to_string(1000 + t) + ",vs,Dry\\vs.vso,ps_" + std::to_string(t) + ",Dry\\p" +
            std::to_string(t) + ".pso\n";
  }
  text += "GlobalParameter:\n2\nafValues,2,4\nfScale,1,0\n";
  const std::vector<uint8_t> pack = effectpack::AssemblePack(text, {{"Dry\\vs.vso", Blob(effecttest::kRectVertex)}});

  RunningDryAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);
  bool loaded = false;
  for (int allowed = 0; allowed < 5000 && !loaded; ++allowed) {
    CTinyEffect* tiny = new (s_pMemoryAllocator, __FILE__, __LINE__, "test") CTinyEffect();
    ASSERT_NE(tiny, nullptr);
    allocator.allowed = allowed;
    const HRESULT hr = tiny->CreateFromMemory(pack.data(), context, false, pack.size());
    allocator.allowed = -1;
    if (hr == S_OK) {
      loaded = true;
      EXPECT_EQ(tiny->GetTechniqueCount(), 300u);
      EXPECT_EQ(tiny->GetProgramRecordCount(), 301u);
      EXPECT_EQ(tiny->GetGlobalParameterCount(), 5u);
      EXPECT_EQ(tiny->GetTechniqueByName("tech_1299"), 300u);
    } else {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << allowed;
      EXPECT_EQ(tiny->GetTechniqueCount(), 0u) << allowed;
    }
    tiny->Release();
    EXPECT_EQ(s_iMemoryAllocationCount, 0) << allowed;
  }
  EXPECT_TRUE(loaded);
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  context->Release();
  device->Release();
}

// The first pass of a technique makes its programs' parameter tables and links. A pass whose
// allocation fails at any point answers E_OUTOFMEMORY with no half-built table or link kept, and the
// next pass, with memory back, builds them whole: as many entries and links as a pass that never
// ran dry, and no kit block left once the effect is released.
TEST(EffectPackMemory, APassRunningOutOfMemoryIsRefusedAndTheNextBuildsItsProgramsWhole) {
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ASSERT_EQ(D3D11SWCreateDevice(0, &device, nullptr, &context), S_OK);
  d3d11sw::RegisterVertexKernel(effecttest::kRectVertex.kernel, &effecttest::RectVertex);
  d3d11sw::RegisterPixelKernel(effecttest::kSamplePixel.kernel, &effecttest::SamplePixel);
  const std::vector<uint8_t> pack = TestPackBytes();
  RunningDryAllocator allocator;
  ASSERT_EQ(SetMemoryAllocator(&allocator), S_OK);

  // What each program of the technique holds after one pass: table entries and links.
  struct Built {
    int32_t entries[2];
    size_t links[2];
    size_t steps[2];
  };
  const auto pass = [&](CTinyEffect* tiny, int allowed, Built* built) {
    const uint32_t technique = tiny->GetTechniqueByName("tech_Sample");
    EXPECT_EQ(tiny->SetTechnique(technique), S_OK);
    uint32_t passes = 0;
    EXPECT_EQ(tiny->Begin(&passes, 0), S_OK);
    allocator.allowed = allowed;
    const HRESULT hr = tiny->BeginPass(0);
    allocator.allowed = -1;
    if (SUCCEEDED(hr)) tiny->EndPass();
    tiny->End();
    const CTinyEffectTechnique* record = tiny->GetTechniqueRecord(technique);
    for (int kind = 0; kind < 2; ++kind) {
      const CTinyEffectProgram* program =
          tiny->GetProgramRecord(static_cast<uint32_t>(kind == 0 ? record->m_iVertexProgram : record->m_iPixelProgram));
      built->entries[kind] = program->GetParameterCount();
      built->links[kind] = program->m_apLink.size();
      built->steps[kind] = program->m_aUploadStep.size();
      if (hr == E_OUTOFMEMORY && program->AwaitsParameters()) {
        EXPECT_EQ(program->m_apLink.size(), 0u);
        EXPECT_EQ(program->m_aUploadStep.size(), 0u);
        EXPECT_EQ(program->m_aSamplerRange.size(), 0u);
      }
    }
    return hr;
  };
  const auto load = [&]() {
    CTinyEffect* tiny = new (s_pMemoryAllocator, __FILE__, __LINE__, "test") CTinyEffect();
    EXPECT_NE(tiny, nullptr);
    EXPECT_EQ(tiny->CreateFromMemory(pack.data(), context, false, pack.size()), S_OK);
    return tiny;
  };

  Built clean{};
  {
    CTinyEffect* tiny = load();
    ASSERT_EQ(pass(tiny, -1, &clean), S_OK);
    tiny->Release();
  }
  ASSERT_GT(clean.entries[0] + clean.entries[1], 1);
  ASSERT_GT(clean.links[0] + clean.links[1], 1u);

  int refused = 0;
  bool passed = false;
  for (int allowed = 0; allowed < 200 && !passed; ++allowed) {
    CTinyEffect* tiny = load();
    Built dry{};
    const HRESULT hr = pass(tiny, allowed, &dry);
    if (hr == S_OK) {
      // A pass that answers success drew with its programs whole.
      passed = true;
      for (int kind = 0; kind < 2; ++kind) {
        EXPECT_EQ(dry.entries[kind], clean.entries[kind]) << allowed;
        EXPECT_EQ(dry.links[kind], clean.links[kind]) << allowed;
      }
    } else {
      ++refused;
      EXPECT_EQ(hr, E_OUTOFMEMORY) << allowed;
      Built again{};
      EXPECT_EQ(pass(tiny, -1, &again), S_OK) << allowed;
      for (int kind = 0; kind < 2; ++kind) {
        EXPECT_EQ(again.entries[kind], clean.entries[kind]) << allowed;
        EXPECT_EQ(again.links[kind], clean.links[kind]) << allowed;
        EXPECT_EQ(again.steps[kind], clean.steps[kind]) << allowed;
      }
    }
    tiny->Release();
    EXPECT_EQ(s_iMemoryAllocationCount, 0) << allowed;
  }
  EXPECT_TRUE(passed);
  EXPECT_GT(refused, 4) << "the first pass no longer allocates: the test tests nothing";
  ASSERT_EQ(SetMemoryAllocator(nullptr), S_OK);
  context->Release();
  device->Release();
}
