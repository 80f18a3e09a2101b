// The effect-pack tool. It is linked with the description of one pack (DescribeEffectPack, from
// the kernel declarations and the technique table of that pack) and writes the pack as a ".tfxo"
// file, as C++ source that embeds its bytes, or both:
//
//   <tool> [--pack out.tfxo] [--source out.cpp --symbol name [--namespace ns]]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EffectPackWriter.h"

effectpack::PackDesc DescribeEffectPack();

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

int Usage() {
  std::fprintf(stderr, "usage: [--pack out.tfxo] [--source out.cpp --symbol name [--namespace ns]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string packPath, sourcePath, symbol, nameSpace;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--pack") {
      packPath = value;
    } else if (option == "--source") {
      sourcePath = value;
    } else if (option == "--symbol") {
      symbol = value;
    } else if (option == "--namespace") {
      nameSpace = value;
    } else {
      return Usage();
    }
  }
  if ((packPath.empty() && sourcePath.empty()) || (!sourcePath.empty() && symbol.empty())) return Usage();

  std::vector<uint8_t> bytes;
  std::string error;
  if (!effectpack::WritePack(DescribeEffectPack(), &bytes, &error)) {
    std::fprintf(stderr, "effect pack not written: %s\n", error.c_str());
    return 1;
  }
  if (!packPath.empty() && !WriteFile(packPath, bytes.data(), bytes.size())) {
    std::fprintf(stderr, "cannot write %s\n", packPath.c_str());
    return 1;
  }
  if (!sourcePath.empty()) {
    const std::string source = effectpack::EmbedAsSource(bytes, nameSpace, symbol);
    if (!WriteFile(sourcePath, source.data(), source.size())) {
      std::fprintf(stderr, "cannot write %s\n", sourcePath.c_str());
      return 1;
    }
  }
  return 0;
}
