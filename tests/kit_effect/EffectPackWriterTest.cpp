// The effect-pack writer: the globals of the shared layout, and descriptions it must refuse
// because the reader would not take them back unchanged.
#include <algorithm>

#include "EffectFixture.h"

using namespace PPFX;

// The shared layout's globals: 35 parameters of 259 entries, in ascending byte order.
TEST(EffectPackWriterTest, SharedGlobalsMatchTheOneConstantLayout) {
  const std::vector<effectpack::GlobalParameter> globals = effectpack::SharedGlobalParameters();
  // The size check is fatal, because the sums below only mean something for the full set.
  ASSERT_EQ(globals.size(), 35u);
  // Indexed by the type value itself, 1 to 4, so slot 0 stays unused. The two fatal range checks
  // in the loop keep the increment inside the array.
  int types[5] = {};
  int arrays = 0;
  int entries = 0;
  for (size_t i = 0; i < globals.size(); ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate name fails here as well as a misplaced one.
      EXPECT_LT(globals[i - 1].name, globals[i].name);
    }
    ASSERT_GE(globals[i].type, 1);
    ASSERT_LE(globals[i].type, 4);
    ++types[globals[i].type];
    arrays += globals[i].elements > 0 ? 1 : 0;
    // A parameter with 0 elements is no array but still takes one entry. With 12 arrays among 35
    // parameters, the other 23 give 23 entries, and the arrays hold the remaining 236 of the 259.
    entries += std::max(globals[i].elements, 1);
  }
  EXPECT_EQ(types[1], 4);
  EXPECT_EQ(types[2], 23);
  EXPECT_EQ(types[3], 5);
  EXPECT_EQ(types[4], 3);
  EXPECT_EQ(arrays, 12);
  EXPECT_EQ(entries, 259);
}

// Each case changes one thing in a description that is otherwise accepted, then expects a false
// return, a message and an untouched output vector.
TEST(EffectPackWriterTest, DescriptionsTheReaderWouldChangeAreRefused) {
  // Builds a new description on each call, so a change made by one case never reaches the next.
  // Techniques refer to programs by the index AddProgram returns.
  auto base = [] {
    effectpack::PackDesc pack;
    pack.effectName = "Writer";
    const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effecttest::kRectVertex);
    const uint32_t ps = effectpack::AddProgram(&pack, "ps_sample", effecttest::kSamplePixel);
    pack.techniques.push_back({"tech_a", vs, ps});
    pack.globals = {{"fValue", effectpack::kFloat, 0}};
    return pack;
  };
  struct Case {
    const char* what;
    void (*change)(effectpack::PackDesc*);
  };
  // The limits follow from the written layout. A comma in a technique name would add a field to
  // its index line. The 220-letter program name becomes "Writer\", the name and ".vso", 7 + 220 +
  // 4 = 231 characters, more than the 224 bytes of a record's name field. "hlsl_long" has 9
  // characters for a field of 8.
  const Case cases[] = {
      {"empty effect name", [](effectpack::PackDesc* p) { p->effectName.clear(); }},
      {"effect name of two tokens", [](effectpack::PackDesc* p) { p->effectName = "My Effect"; }},
      {"effect name ending in a keyword", [](effectpack::PackDesc* p) { p->effectName = "MyGlobalParameter:"; }},
      {"effect name that is a keyword", [](effectpack::PackDesc* p) { p->effectName = "Effect:"; }},
      {"two techniques of one name", [](effectpack::PackDesc* p) { p->techniques.push_back(p->techniques[0]); }},
      {"technique name with a comma", [](effectpack::PackDesc* p) { p->techniques[0].name = "tech,a"; }},
      {"technique name with a leading blank", [](effectpack::PackDesc* p) { p->techniques[0].name = " tech_a"; }},
      {"program index out of range", [](effectpack::PackDesc* p) { p->techniques[0].pixelProgram = 7; }},
      {"programs of the wrong stages",
       [](effectpack::PackDesc* p) { std::swap(p->techniques[0].vertexProgram, p->techniques[0].pixelProgram); }},
      {"program name with a comment", [](effectpack::PackDesc* p) { p->programs[0].name = "vs//rect"; }},
      {"record name too long", [](effectpack::PackDesc* p) { p->programs[0].name = std::string(220, 'v'); }},
      {"parameter name with a blank", [](effectpack::PackDesc* p) { p->globals[0].name = "f Value"; }},
      {"negative element count", [](effectpack::PackDesc* p) { p->globals[0].elements = -1; }},
      {"kind word longer than 8 bytes", [](effectpack::PackDesc* p) { p->kindWord = "hlsl_long"; }},
  };
  std::vector<uint8_t> bytes;
  std::string error;
  // The unchanged description must be accepted first, otherwise the refusals below could come from
  // the base and not from the change.
  ASSERT_TRUE(effectpack::WritePack(base(), &bytes, &error)) << error;
  for (const Case& c : cases) {
    effectpack::PackDesc pack = base();
    c.change(&pack);
    // Marker bytes show whether a refused write cleared the output or left part of a pack in it.
    std::vector<uint8_t> refused = {1, 2, 3};
    // The string is shared by all cases, so it is emptied to prove that the message comes from
    // this call.
    error.clear();
    EXPECT_FALSE(effectpack::WritePack(pack, &refused, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(refused, (std::vector<uint8_t>{1, 2, 3})) << c.what;
  }
}

// The bytes of a small pack, field by field: header numbers, the index with its techniques sorted
// by unsigned bytes and references by directory index, the records and the blobs end to end.
TEST(EffectPackWriterTest, WrittenBytesFollowTheLayout) {
  effectpack::PackDesc pack;
  pack.effectName = "Small";
  const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effecttest::kRectVertex);
  const uint32_t ps = effectpack::AddProgram(&pack, "ps_dump", effecttest::kDumpPixel);
  const uint32_t sample = effectpack::AddProgram(&pack, "ps_sample", effecttest::kSamplePixel);
  // Adding the same name and declaration again returns the existing index, which is why the header
  // below still counts three programs.
  EXPECT_EQ(effectpack::AddProgram(&pack, "ps_dump", effecttest::kDumpPixel), ps);
  // Listed out of order on purpose. Byte 0xC0 is 192 unsigned and sorts after 'b' (98); compared
  // as a signed char it would be -64 and come first.
  pack.techniques = {{"tech_b", vs, sample}, {"tech_\xC0", vs, ps}, {"tech_a", vs, ps}};
  pack.globals = {{"afValues", effectpack::kFloat4, 3}, {"fValue", effectpack::kFloat, 0}};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(effectpack::WritePack(pack, &bytes, nullptr));

  // Each count precedes its lines. The number after a program name is its directory index, and a
  // global's line holds name, type and element count, so a kFloat4 array of 3 reads "2,3" and a
  // single kFloat reads "1,0".
  const std::string index =
      "Small\n3\n"
      "tech_a,vs_rect,0,ps_dump,1\n"
      "tech_b,vs_rect,0,ps_sample,2\n"
      "tech_\xC0,vs_rect,0,ps_dump,1\n"
      "GlobalParameter:\n2\nafValues,2,3\nfValue,1,0\n";
  EXPECT_EQ(effectpack::IndexText(pack), index);
  // Reads a text field up to its first zero byte, or its whole width when there is none. It does
  // no bounds check of its own, so the size check below has to come first.
  auto field = [&](size_t at, size_t width) {
    const char* text = reinterpret_cast<const char*>(bytes.data() + at);
    return std::string(text, strnlen(text, width));
  };
  ASSERT_GT(bytes.size(), 64u + index.size() + 1 + 3 * 256);
  EXPECT_EQ(field(0, 16), ".tfxo file");
  EXPECT_EQ(field(16, 16), std::to_string(bytes.size() - 64));
  EXPECT_EQ(field(32, 16), std::to_string(index.size() + 1));
  EXPECT_EQ(field(48, 8), "3");
  EXPECT_EQ(field(56, 8), "hlsl");
  // The width is one more than the text, so a missing terminating zero would make the result a
  // character longer and fail.
  EXPECT_EQ(field(64, index.size() + 1), index);
  const size_t directory = 64 + index.size() + 1;
  const size_t blobs = directory + 3 * 256;
  const char* names[] = {"Small\\vs_rect.vso", "Small\\ps_dump.pso", "Small\\ps_sample.pso"};
  size_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t record = directory + 256 * i;
    // A record is 256 bytes: 224 for the name, 16 for the blob's offset and 16 for its size. The
    // extension follows the program's stage.
    EXPECT_EQ(field(record, 224), names[i]);
    // Offsets count from the start of the blob area, not of the file, so the first one is 0.
    EXPECT_EQ(field(record + 224, 16), std::to_string(offset));
    const std::vector<uint8_t>& blob = pack.programs[i].blob;
    EXPECT_EQ(field(record + 240, 16), std::to_string(blob.size()));
    ASSERT_LE(blobs + offset + blob.size(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + blobs + offset, blob.data(), blob.size()), 0) << names[i];
    offset += blob.size();
  }
  // The last blob ends exactly at the end of the file, with no padding after it.
  EXPECT_EQ(blobs + offset, bytes.size());

  const std::string source = effectpack::EmbedAsSource({0, 7, 255}, "ns", "kBytes");
  EXPECT_NE(source.find("namespace ns {"), std::string::npos);
  // The array has 4 elements for 3 bytes because the string literal adds a terminating zero; the
  // size constant leaves that out. Three octal digits per byte keep a following digit from being
  // read as part of the escape.
  EXPECT_NE(source.find("const unsigned char kBytes[4] =\n    \"\\000\\007\\377\";"), std::string::npos) << source;
  EXPECT_NE(source.find("const unsigned long long kBytesSize = 3;"), std::string::npos);
}
