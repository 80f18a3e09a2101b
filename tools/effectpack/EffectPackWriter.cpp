#include "EffectPackWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>
#include <string_view>

namespace effectpack {
namespace {

constexpr size_t kHeaderSize = 64;
constexpr size_t kRecordSize = 256;
constexpr size_t kRecordNameSize = 224;

struct SamplerGlobal {
  const char* name;
  int elements;
};
// Pixel programs read up to 16 2D and 16 volume textures, vertex programs up to 4.
constexpr SamplerGlobal kSamplerGlobals[] = {
    {"asamp2D_Texture", 16}, {"asamp2D_VertexTexture", 4}, {"asamp3D_Texture", 16}};

int TypeOf(swprog::ConstantType type) {
  switch (type) {
    case swprog::ConstantType::kFloat:
      return kFloat;
    case swprog::ConstantType::kFloat4:
      return kFloat4;
    case swprog::ConstantType::kFloat4x4:
      return kFloat4x4;
  }
  return 0;
}

// A name the index reader takes back unchanged: a token, or for techniques a field before the
// first comma.
bool IsToken(const std::string& name) {
  if (name.empty() || name.find("//") != std::string::npos) return false;
  if (name.front() == '"' || name.front() == '\'') return false;
  return name.find_first_of(", \t\n\r") == std::string::npos;
}

void PutField(std::vector<uint8_t>* bytes, size_t at, const std::string& text) {
  std::memcpy(bytes->data() + at, text.data(), text.size());
}

}  // namespace

std::vector<GlobalParameter> SharedGlobalParameters() {
  std::vector<GlobalParameter> globals;
  for (const swprog::ConstantInfo& c : swprog::kConstantLayout) {
    globals.push_back({std::string(c.name), TypeOf(c.type), static_cast<int>(c.elements)});
  }
  for (const SamplerGlobal& s : kSamplerGlobals) globals.push_back({s.name, kSampler, s.elements});
  std::sort(globals.begin(), globals.end(),
            [](const GlobalParameter& a, const GlobalParameter& b) { return a.name < b.name; });
  return globals;
}

std::vector<uint8_t> ProgramBlob(const swprog::ProgramDecl& decl, const swprog::Variant& variant) {
  return swprog::WriteProgram(swprog::DescribeProgram(decl, variant));
}

uint32_t AddProgram(PackDesc* pack, const std::string& name, Stage stage, std::vector<uint8_t> blob) {
  for (size_t i = 0; i < pack->programs.size(); ++i) {
    if (pack->programs[i].name == name && pack->programs[i].stage == stage) return static_cast<uint32_t>(i);
  }
  pack->programs.push_back({name, stage, std::move(blob)});
  return static_cast<uint32_t>(pack->programs.size() - 1);
}

uint32_t AddProgram(PackDesc* pack, const std::string& name, const swprog::ProgramDecl& decl,
                    const swprog::Variant& variant) {
  const Stage stage = decl.stage == swprog::Stage::kVertex ? Stage::kVertex : Stage::kPixel;
  return AddProgram(pack, name, stage, ProgramBlob(decl, variant));
}

std::string RecordName(const PackDesc& pack, const Program& program) {
  return pack.effectName + "\\" + program.name + (program.stage == Stage::kVertex ? ".vso" : ".pso");
}

std::string IndexText(const PackDesc& pack) {
  std::vector<const Technique*> sorted;
  for (const Technique& t : pack.techniques) sorted.push_back(&t);
  // std::string orders by unsigned bytes, as the effect's binary search does.
  std::sort(sorted.begin(), sorted.end(), [](const Technique* a, const Technique* b) { return a->name < b->name; });
  std::string text = pack.effectName + "\n" + std::to_string(sorted.size()) + "\n";
  for (const Technique* t : sorted) {
    const Program& vs = pack.programs[t->vertexProgram];
    const Program& ps = pack.programs[t->pixelProgram];
    text += t->name + "," + vs.name + "," + std::to_string(t->vertexProgram) + "," + ps.name + "," +
            std::to_string(t->pixelProgram) + "\n";
  }
  if (pack.writeGlobalSection) {
    text += "GlobalParameter:\n" + std::to_string(pack.globals.size()) + "\n";
    for (const GlobalParameter& g : pack.globals) {
      text += g.name + "," + std::to_string(g.type) + "," + std::to_string(g.elements) + "\n";
    }
  }
  return text;
}

bool WritePack(const PackDesc& pack, std::vector<uint8_t>* bytes, std::string* error) {
  auto fail = [error](const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  if (!IsToken(pack.effectName)) return fail("the effect name must be one token: \"" + pack.effectName + "\"");
  // The effect name is the one token of the index that a line feed follows; ending in a section
  // keyword, it would cut the index there.
  for (const char* keyword : {"GlobalParameter:", "Effect:"}) {
    const std::string_view name(pack.effectName);
    if (name.size() >= std::strlen(keyword) && name.substr(name.size() - std::strlen(keyword)) == keyword) {
      return fail("the effect name ends in the section keyword \"" + std::string(keyword) + "\"");
    }
  }
  if (pack.kindWord.size() > 8) return fail("the program kind word is longer than 8 bytes");
  std::set<std::string> names;
  for (const Technique& t : pack.techniques) {
    if (t.name.empty() || t.name.find_first_of(",\n\r") != std::string::npos ||
        std::isspace(static_cast<unsigned char>(t.name.front())) ||
        std::isspace(static_cast<unsigned char>(t.name.back())) || t.name.front() == '"' || t.name.front() == '\'') {
      return fail("technique name not writable: \"" + t.name + "\"");
    }
    if (!names.insert(t.name).second) return fail("two techniques named \"" + t.name + "\"");
    if (t.vertexProgram >= pack.programs.size() || t.pixelProgram >= pack.programs.size()) {
      return fail("technique \"" + t.name + "\" names a program that does not exist");
    }
    if (pack.programs[t.vertexProgram].stage != Stage::kVertex ||
        pack.programs[t.pixelProgram].stage != Stage::kPixel) {
      return fail("technique \"" + t.name + "\" pairs programs of the wrong stages");
    }
  }
  for (const Program& p : pack.programs) {
    if (!IsToken(p.name)) return fail("program name not writable: \"" + p.name + "\"");
    if (RecordName(pack, p).size() >= kRecordNameSize) return fail("record name too long: " + RecordName(pack, p));
  }
  for (const GlobalParameter& g : pack.globals) {
    if (!IsToken(g.name)) return fail("parameter name not writable: \"" + g.name + "\"");
    if (g.elements < 0) return fail("parameter \"" + g.name + "\" has a negative element count");
  }

  std::vector<Record> records;
  for (const Program& p : pack.programs) records.push_back({RecordName(pack, p), p.blob});
  *bytes = AssemblePack(IndexText(pack), records, pack.kindWord);
  return true;
}

std::vector<uint8_t> AssemblePack(const std::string& indexText, const std::vector<Record>& records,
                                  const std::string& kindWord) {
  const size_t textSize = indexText.size() + 1;
  const size_t directory = kHeaderSize + textSize;
  size_t blobArea = directory + kRecordSize * records.size();
  if (kindWord == "cgnv1" || kindWord == "cgnv2") blobArea = (blobArea + 15) & ~size_t{15};
  const size_t blobBytes = std::accumulate(records.begin(), records.end(), size_t{0},
                                           [](size_t sum, const Record& r) { return sum + r.blob.size(); });
  std::vector<uint8_t> bytes(blobArea + blobBytes, 0);
  PutField(&bytes, 0, ".tfxo file");
  PutField(&bytes, 16, std::to_string(bytes.size() - kHeaderSize));
  PutField(&bytes, 32, std::to_string(textSize));
  PutField(&bytes, 48, std::to_string(records.size()));
  PutField(&bytes, 56, kindWord.substr(0, 8));
  PutField(&bytes, kHeaderSize, indexText);
  size_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t record = directory + kRecordSize * i;
    PutField(&bytes, record, records[i].name.substr(0, kRecordNameSize - 1));
    PutField(&bytes, record + kRecordNameSize, std::to_string(offset));
    PutField(&bytes, record + kRecordNameSize + 16, std::to_string(records[i].blob.size()));
    if (!records[i].blob.empty())
      std::memcpy(bytes.data() + blobArea + offset, records[i].blob.data(), records[i].blob.size());
    offset += records[i].blob.size();
  }
  return bytes;
}

std::string EmbedAsSource(const std::vector<uint8_t>& bytes, const std::string& nameSpace, const std::string& symbol) {
  // String-literal chunks rather than a list of integers: a pack of megabytes then compiles in a
  // moment. Printable bytes stand as themselves; the others, quotes, backslashes and question marks
  // as three-digit octal escapes, which never run into the byte after them.
  std::string source = "// Generated by the effect-pack tool; do not edit.\n";
  source += "#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n\n";
  if (!nameSpace.empty()) source += "namespace " + nameSpace + " {\n\n";
  source += "extern const unsigned char " + symbol + "[];\nextern const unsigned long long " + symbol + "Size;\n";
  source += "alignas(16) const unsigned char " + symbol + "[" + std::to_string(bytes.size() + 1) + "] =";
  source.reserve(source.size() + bytes.size() * 3);
  constexpr size_t kChunk = 96;
  char escape[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % kChunk == 0) source += i == 0 ? "\n    \"" : "\"\n    \"";
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\' && b != '?') {
      source += static_cast<char>(b);
    } else {
      std::snprintf(escape, sizeof(escape), "\\%03o", static_cast<unsigned>(b));
      source += escape;
    }
  }
  source += bytes.empty() ? "\n    \"\";\n" : "\";\n";
  source += "const unsigned long long " + symbol + "Size = " + std::to_string(bytes.size()) + ";\n";
  if (!nameSpace.empty()) source += "\n}  // namespace " + nameSpace + "\n";
  return source;
}

}  // namespace effectpack
