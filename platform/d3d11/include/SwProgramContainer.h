// Program declarations and the program container of the software device.
//
// One ProgramDecl per kernel family says what the family's kernel reads: its vertex inputs, the
// shared constants it uses, its samplers and textures. Both the blob's reflection tables
// (DescribeProgram, WriteProgram) and the kernel's view of the constant buffer (ConstantView) are
// made from it, so reflection can never promise a constant the kernel does not read, nor the
// kernel read one that reflection leaves out.
//
// Container layout, little-endian 32-bit words unless said otherwise:
//   magic "SWPG", version 2, total byte size, stage (0 vertex, 1 pixel, 2 compute),
//   kernel name, variant (taps, HDR pair, option bits), varyings, targets,
//   version 3, pixel only: output flags (bit 0: the program writes depth),
//   compute only: the thread-group size x, y, z (each at least 1, at most kMaxGroupThreads threads),
//   inputs:     count, then per input  semantic, semantic index, component type, component count
//   buffers:    count, then per buffer a form word:
//               0: name, byte size, variable count, then per variable
//                  name, offset, size, flags, class, type, rows, columns, elements
//               1: the shared layout (kConstantLayout), as one used-mask word per 32 variables
//                  (bit i: variable i is used); read back as the full table form 0 would give
//   bindings:   count, then per binding name, type, bind point, bind count, dimension, return type
// A string is its byte length (a word) followed by its bytes, no terminator. Version 1 (no form
// words, every buffer spelled out) is still read. A program is written as version 3 only when it
// has output flags to carry, so every other blob keeps its version 2 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "SwProgram.h"
#include "SwProgramConstants.h"

namespace swprog {

// The component type of a vertex input, with the platform's register component numbering.
enum class ComponentType : uint32_t { kUnknown = 0, kUint32 = 1, kSint32 = 2, kFloat32 = 3 };

struct InputDecl {
  const char* semantic;
  uint32_t index;
  ComponentType type;
  uint32_t components;
};

// A sampler or texture the kernel reads. Type and dimension carry the platform's shader-input
// type and view dimension numbers.
struct ResourceDecl {
  const char* name;
  uint32_t type;
  uint32_t bindPoint;
  uint32_t bindCount;
  uint32_t dimension;
};

struct ProgramDecl {
  const char* kernel;
  Stage stage;
  std::span<const InputDecl> inputs;
  // The shared constants the kernel reads; empty for a program without a constant buffer.
  std::span<const Constant> constants;
  // Samplers before textures; the j-th sampler pairs with the j-th texture.
  std::span<const ResourceDecl> resources;
  uint32_t varyings;  // written by a vertex kernel, read by a pixel kernel
  uint32_t targets;   // colour outputs of a pixel kernel
  // A pixel kernel that writes PixelOutput::depth, which the depth test and write then take in
  // place of the interpolated depth.
  bool writesDepth = false;
};

constexpr bool Declares(const ProgramDecl& decl, Constant constant) {
  for (Constant c : decl.constants) {
    if (c == constant) return true;
  }
  return false;
}

namespace detail {
// Read when a program runs without (or with too small) a constant buffer: zeros, never garbage.
inline constexpr float kZeroConstants[kConstantBufferBytes / 4] = {};
}  // namespace detail

// The kernel's view of the shared constant buffer (slot 0). Reading a constant the family's
// declaration does not list fails to compile.
template <const ProgramDecl& Decl>
class ConstantView {
 public:
  explicit ConstantView(const Resources& resources)
      : m_bytes(resources.Constants(0)), m_size(resources.ConstantBytes(0)) {}

  // The first float of the constant (element `element` of an array).
  template <Constant C>
  const float* Get(uint32_t element = 0) const {
    static_assert(Declares(Decl, C), "the program's declaration does not list this constant");
    constexpr ConstantInfo info = InfoOf(C);
    constexpr uint32_t stride = info.type == ConstantType::kFloat4x4 ? 64 : 16;
    const uint32_t count = info.elements == 0 ? 1 : info.elements;
    if (element >= count) element = count - 1;
    const uint32_t offset = info.offset + element * stride;
    const uint32_t bytes = info.type == ConstantType::kFloat ? 4 : stride;
    if (m_bytes == nullptr || offset + bytes > m_size) return detail::kZeroConstants;
    return reinterpret_cast<const float*>(m_bytes + offset);
  }

 private:
  const uint8_t* m_bytes;
  uint32_t m_size;
};

// What a blob holds, in owned form.
struct InputElement {
  std::string semantic;
  uint32_t index = 0;
  ComponentType type = ComponentType::kFloat32;
  uint32_t components = 4;
};

struct VariableInfo {
  std::string name;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t flags = 0;  // D3D_SVF_USED when the kernel reads it
  uint32_t cls = 0;    // D3D_SHADER_VARIABLE_CLASS
  uint32_t type = 0;   // D3D_SHADER_VARIABLE_TYPE
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t elements = 0;
};

struct ConstantBufferInfo {
  std::string name;
  uint32_t size = 0;
  std::vector<VariableInfo> variables;
};

struct BindingInfo {
  std::string name;
  uint32_t type = 0;
  uint32_t bindPoint = 0;
  uint32_t bindCount = 1;
  uint32_t dimension = 0;
  uint32_t returnType = 0;
};

struct ProgramInfo {
  Stage stage = Stage::kVertex;
  std::string kernel;
  Variant variant;
  uint32_t varyings = 0;
  uint32_t targets = 0;
  bool writesDepth = false;  // pixel programs only
  uint32_t groupSize[3] = {1, 1, 1};  // compute programs only
  std::vector<InputElement> inputs;
  std::vector<ConstantBufferInfo> buffers;
  std::vector<BindingInfo> bindings;
};

// Bounds the reader enforces (a blob beyond them is malformed).
inline constexpr uint32_t kMaxNameBytes = 256;
inline constexpr uint32_t kMaxBuffers = kMaxConstantBuffers;
inline constexpr uint32_t kMaxVariables = 1024;
inline constexpr uint32_t kMaxBindings = 256;

// The tables of a program of the family with this variant: the full shared constant buffer with
// the used flags of the declaration (or none when it declares no constants), its bindings and
// inputs.
ProgramInfo DescribeProgram(const ProgramDecl& decl, const Variant& variant);

// The blob of a program.
std::vector<uint8_t> WriteProgram(const ProgramInfo& info);

// Parses a blob; false (and *out untouched) for anything malformed: wrong magic or version,
// sizes that run past the data, counts or names beyond the bounds, an unknown stage.
bool ReadProgram(const void* data, size_t size, ProgramInfo* out);

}  // namespace swprog
