// Writes effect packs (".tfxo"): the 64-byte header, the text index with its technique lines in
// ascending byte order and its "GlobalParameter:" section, the directory of program records and
// the program blobs. Programs come from kernel declarations (one family, many variants) or as
// ready blobs. docs/effectpack.md describes the format and the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SwProgramContainer.h"

namespace effectpack {

// ETFXPARAMETERTYPE values of the global section.
enum ParameterType : int { kFloat = 1, kFloat4 = 2, kFloat4x4 = 3, kSampler = 4 };

struct GlobalParameter {
  std::string name;
  int type = kFloat4;
  int elements = 0;  // 0: a single value
};

enum class Stage { kVertex, kPixel };

struct Program {
  std::string name;  // the program name of the technique lines ("vs_2D")
  Stage stage = Stage::kPixel;
  std::vector<uint8_t> blob;
};

struct Technique {
  std::string name;
  uint32_t vertexProgram = 0;  // indices into PackDesc::programs
  uint32_t pixelProgram = 0;
};

struct PackDesc {
  std::string effectName;
  std::string kindWord = "hlsl";
  std::vector<Program> programs;
  std::vector<Technique> techniques;
  bool writeGlobalSection = true;
  std::vector<GlobalParameter> globals;
};

// The globals every program of the shared constant layout may read: the layout's constants and
// the three sampler arrays, in ascending byte order of their names.
std::vector<GlobalParameter> SharedGlobalParameters();

// The blob of a program of a kernel family with a variant.
std::vector<uint8_t> ProgramBlob(const swprog::ProgramDecl& decl, const swprog::Variant& variant = {});

// Adds the program once: a second call with the same name and stage returns the first index.
uint32_t AddProgram(PackDesc* pack, const std::string& name, Stage stage, std::vector<uint8_t> blob);
uint32_t AddProgram(PackDesc* pack, const std::string& name, const swprog::ProgramDecl& decl,
                    const swprog::Variant& variant = {});

// The directory name of a program: effect name, backslash, program name, ".vso" or ".pso".
std::string RecordName(const PackDesc& pack, const Program& program);

// The text index as the pack carries it (without its final NUL). Techniques in ascending byte
// order of their names; every program reference is a directory index.
std::string IndexText(const PackDesc& pack);

// The pack's bytes. False (with a reason) for what a pack cannot hold: an empty or blank effect
// name or one ending in a section keyword, names with separators or line breaks, two techniques of one name, a program
// index out of range, a record name longer than 223 bytes, a kind word longer than 8 bytes.
bool WritePack(const PackDesc& pack, std::vector<uint8_t>* bytes, std::string* error);

// A directory record of AssemblePack.
struct Record {
  std::string name;
  std::vector<uint8_t> blob;
};

// Header, the text as given (a NUL is appended), the records and their blobs laid end to end.
// WritePack checks its description and then assembles with this; tests use it to write packs whose
// index text the writer would never produce.
std::vector<uint8_t> AssemblePack(const std::string& indexText, const std::vector<Record>& records,
                                  const std::string& kindWord = "hlsl");

// C++ source that defines `const unsigned char <symbol>[]` and `const unsigned long long
// <symbol>Size` in the namespace given (empty: global) with the bytes.
std::string EmbedAsSource(const std::vector<uint8_t>& bytes, const std::string& nameSpace, const std::string& symbol);

}  // namespace effectpack
