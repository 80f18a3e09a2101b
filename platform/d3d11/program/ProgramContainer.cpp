/*
 * Turns a program's declaration into a ProgramInfo, and a ProgramInfo into a binary blob and back.
 * DescribeProgram builds the description, WriteProgram serializes it and ReadProgram parses it.
 * Field order is defined only by the matching sequence of calls in WriteProgram and ReadProgram,
 * so a change to one needs the same change in the other, under a new version number if existing
 * blobs must stay readable. Words are copied in the machine's own byte order. ReadProgram assigns
 * the caller's output only after the whole parse has succeeded.
 */
#include "SwProgramContainer.h"

#include <cstring>

#include "d3dcommon.h"

namespace swprog {
namespace {

constexpr uint8_t kMagic[4] = {'S', 'W', 'P', 'G'};
// Version 2 adds a form word before each constant buffer: 0 for a buffer spelled out as in version 1,
// 1 for the shared layout, which is then carried as its used mask only (one bit per variable of
// kConstantLayout). A pack of thousands of programs would otherwise hold thousands of copies of
// the same 32-variable table. Version 1 blobs stay readable.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kFirstVersion = 1;
// Version 3 adds, for pixel programs, a word of output flags after the target count.
constexpr uint32_t kOutputFlagsVersion = 3;
constexpr uint32_t kOutputDepth = 0x1;
constexpr uint32_t kFormExplicit = 0;
constexpr uint32_t kFormSharedLayout = 1;
// Rounds up to whole words: 32 constants need (32 + 31) / 32 = 1 word, 33 would need 2.
constexpr uint32_t kMaskWords = (kConstantCount + 31) / 32;
// The size word follows the four magic bytes and the version word: 4 + 4 = 8.
constexpr uint32_t kSizeWordOffset = 8;

class Writer {
 public:
  void Word(uint32_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    m_bytes.insert(m_bytes.end(), bytes, bytes + 4);
  }
  void Text(const std::string& text) {
    Word(static_cast<uint32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
  }
  void Raw(const uint8_t* data, size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }
  // Overwrites the size placeholder in place, so the magic, version and size words must already
  // have been written. The buffer is moved out, which makes this the writer's last call.
  std::vector<uint8_t> Finish() {
    const auto size = static_cast<uint32_t>(m_bytes.size());
    std::memcpy(m_bytes.data() + kSizeWordOffset, &size, 4);
    return std::move(m_bytes);
  }

 private:
  std::vector<uint8_t> m_bytes;
};

// Every read checks the bytes left; after the first failure all reads fail.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool Word(uint32_t* value) {
    // m_pos never passes m_size, so the subtraction cannot wrap. Comparing what is left, not m_pos
    // + 4, also avoids an overflow.
    if (!m_ok || m_size - m_pos < 4) return m_ok = false;
    std::memcpy(value, m_data + m_pos, 4);
    m_pos += 4;
    return true;
  }
  // A value over the limit is still stored in *value, so a caller must test the result before
  // using it as a size.
  bool Count(uint32_t* value, uint32_t limit) { return Word(value) && (*value <= limit || (m_ok = false)); }
  bool Text(std::string* text) {
    uint32_t length;
    // The length is held to kMaxNameBytes first, then to the bytes left, before anything is
    // copied.
    if (!Count(&length, kMaxNameBytes)) return false;
    if (m_size - m_pos < length) return m_ok = false;
    text->assign(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += length;
    return true;
  }
  bool Ok() const { return m_ok; }
  size_t Position() const { return m_pos; }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

// Both the writer's comparison and the reader's reconstruction use this. Shared-form blobs store
// only the used bits, so changing what it produces, or kConstantLayout itself, changes what
// existing blobs decode to.
VariableInfo VariableOf(const ConstantInfo& c, bool used) {
  VariableInfo v;
  v.name = std::string(c.name);
  v.offset = c.offset;
  v.size = c.size;
  v.flags = used ? D3D_SVF_USED : 0;
  v.type = D3D_SVT_FLOAT;
  v.elements = c.elements;
  switch (c.type) {
    case ConstantType::kFloat:
      v.cls = D3D_SVC_SCALAR, v.rows = 1, v.columns = 1;
      break;
    case ConstantType::kFloat4:
      v.cls = D3D_SVC_VECTOR, v.rows = 1, v.columns = 4;
      break;
    case ConstantType::kFloat4x4:
      v.cls = D3D_SVC_MATRIX_COLUMNS, v.rows = 4, v.columns = 4;
      break;
  }
  return v;
}

bool SameVariable(const VariableInfo& a, const VariableInfo& b) {
  return a.name == b.name && a.offset == b.offset && a.size == b.size && a.flags == b.flags && a.cls == b.cls &&
         a.type == b.type && a.rows == b.rows && a.columns == b.columns && a.elements == b.elements;
}

// True when the buffer is exactly the shared layout with some variables marked used; the used
// bits go to mask.
bool IsSharedLayout(const ConstantBufferInfo& buffer, uint32_t (&mask)[kMaskWords]) {
  if (buffer.name != kConstantBufferName || buffer.size != kConstantBufferBytes ||
      buffer.variables.size() != kConstantCount) {
    return false;
  }
  // The loop below only sets bits, so the words must start at zero. After a false return the mask
  // may be partly filled and means nothing.
  for (uint32_t& word : mask) word = 0;
  for (uint32_t i = 0; i < kConstantCount; ++i) {
    // Any flags value other than exactly D3D_SVF_USED counts as unused here, and SameVariable then
    // expects 0. A variable with another flag bit thus fails the match and is spelled out in full,
    // so the bit is not lost.
    const bool used = buffer.variables[i].flags == D3D_SVF_USED;
    if (!SameVariable(buffer.variables[i], VariableOf(kConstantLayout[i], used))) return false;
    if (used) mask[i / 32] |= 1u << (i % 32);
  }
  return true;
}

// The inverse of IsSharedLayout. Mask bits at or beyond kConstantCount are ignored.
ConstantBufferInfo SharedLayoutBuffer(const uint32_t (&mask)[kMaskWords]) {
  ConstantBufferInfo buffer;
  buffer.name = kConstantBufferName;
  buffer.size = kConstantBufferBytes;
  for (uint32_t i = 0; i < kConstantCount; ++i) {
    buffer.variables.push_back(VariableOf(kConstantLayout[i], (mask[i / 32] >> (i % 32)) & 1u));
  }
  return buffer;
}

}  // namespace

ProgramInfo DescribeProgram(const ProgramDecl& decl, const Variant& variant) {
  ProgramInfo info;
  info.stage = decl.stage;
  info.kernel = decl.kernel;
  info.variant = variant;
  info.varyings = decl.varyings;
  info.targets = decl.targets;
  info.writesDepth = decl.stage == Stage::kPixel && decl.writesDepth;
  for (const InputDecl& input : decl.inputs) {
    info.inputs.push_back({input.semantic, input.index, input.type, input.components});
  }
  // A program that declares no constants gets neither the buffer nor its binding. Otherwise the
  // whole layout is listed and the undeclared constants are merely left without the used flag,
  // which is the shape IsSharedLayout recognises.
  if (!decl.constants.empty()) {
    ConstantBufferInfo buffer;
    buffer.name = kConstantBufferName;
    buffer.size = kConstantBufferBytes;
    for (uint32_t i = 0; i < kConstantCount; ++i) {
      buffer.variables.push_back(VariableOf(kConstantLayout[i], Declares(decl, static_cast<Constant>(i))));
    }
    info.buffers.push_back(std::move(buffer));
  }
  for (const ResourceDecl& r : decl.resources) {
    const bool texture = r.type == D3D_SIT_TEXTURE;
    info.bindings.push_back(
        {r.name, r.type, r.bindPoint, r.bindCount, r.dimension, texture ? uint32_t{D3D_RETURN_TYPE_FLOAT} : 0u});
  }
  // The constant buffer's binding comes after all the resources, at bind point 0 with a count of
  // 1.
  if (!decl.constants.empty()) info.bindings.push_back({kConstantBufferName, D3D_SIT_CBUFFER, 0, 1, 0, 0});
  return info;
}

std::vector<uint8_t> WriteProgram(const ProgramInfo& info) {
  Writer w;
  w.Raw(kMagic, sizeof(kMagic));
  // Version 3 is used only when there is a depth flag to carry. Every other program is written as
  // version 2, so its blob stays readable to code that knows no later version.
  const bool outputFlags = info.stage == Stage::kPixel && info.writesDepth;
  w.Word(outputFlags ? kOutputFlagsVersion : kVersion);
  w.Word(0);  // total size, patched at the end
  w.Word(static_cast<uint32_t>(info.stage));
  w.Text(info.kernel);
  w.Word(info.variant.taps);
  w.Word(info.variant.hdrPair);
  w.Word(info.variant.options);
  w.Word(info.varyings);
  w.Word(info.targets);
  if (outputFlags) w.Word(kOutputDepth);
  // No count or marker precedes the group size; the reader knows it is there from the stage word
  // alone.
  if (info.stage == Stage::kCompute) {
    for (uint32_t size : info.groupSize) w.Word(size);
  }
  w.Word(static_cast<uint32_t>(info.inputs.size()));
  for (const InputElement& e : info.inputs) {
    w.Text(e.semantic);
    w.Word(e.index);
    w.Word(static_cast<uint32_t>(e.type));
    w.Word(e.components);
  }
  w.Word(static_cast<uint32_t>(info.buffers.size()));
  for (const ConstantBufferInfo& b : info.buffers) {
    uint32_t mask[kMaskWords];
    if (IsSharedLayout(b, mask)) {
      w.Word(kFormSharedLayout);
      for (uint32_t word : mask) w.Word(word);
      continue;
    }
    w.Word(kFormExplicit);
    w.Text(b.name);
    w.Word(b.size);
    w.Word(static_cast<uint32_t>(b.variables.size()));
    for (const VariableInfo& v : b.variables) {
      w.Text(v.name);
      for (uint32_t word : {v.offset, v.size, v.flags, v.cls, v.type, v.rows, v.columns, v.elements}) w.Word(word);
    }
  }
  w.Word(static_cast<uint32_t>(info.bindings.size()));
  for (const BindingInfo& b : info.bindings) {
    w.Text(b.name);
    for (uint32_t word : {b.type, b.bindPoint, b.bindCount, b.dimension, b.returnType}) w.Word(word);
  }
  return w.Finish();
}

bool ReadProgram(const void* data, size_t size, ProgramInfo* out) {
  // 16 bytes cover the magic, version, size and stage words, so the header can be copied without
  // further checks.
  if (data == nullptr || size < 16 || std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t version = 0, total = 0;
  std::memcpy(&version, bytes + 4, 4);
  std::memcpy(&total, bytes + kSizeWordOffset, 4);
  // The blob may be shorter than the memory handed in; bytes past total are ignored. The lower
  // bound keeps total - 12 below from wrapping and guarantees that the stage word is present.
  if ((version != kVersion && version != kFirstVersion && version != kOutputFlagsVersion) || total < 16 ||
      total > size) {
    return false;
  }

  Reader r(bytes + 12, total - 12);
  ProgramInfo info;
  uint32_t stage = 0, count = 0;
  r.Word(&stage);
  if (stage > static_cast<uint32_t>(Stage::kCompute)) return false;
  info.stage = static_cast<Stage>(stage);
  // Results are ignored in this run because a failed read makes all later ones fail, and the
  // checks further down catch it.
  r.Text(&info.kernel);
  r.Word(&info.variant.taps);
  r.Word(&info.variant.hdrPair);
  r.Word(&info.variant.options);
  r.Count(&info.varyings, kMaxVaryings);
  r.Count(&info.targets, kMaxTargets);
  if (version == kOutputFlagsVersion) {
    // Only pixel programs have output flags, and only the depth flag is known.
    uint32_t flags = 0;
    if (info.stage != Stage::kPixel || !r.Word(&flags) || (flags & ~kOutputDepth) != 0) return false;
    info.writesDepth = (flags & kOutputDepth) != 0;
  }
  if (info.stage == Stage::kCompute) {
    uint64_t threads = 1;
    for (uint32_t& groupSize : info.groupSize) {
      if (!r.Word(&groupSize) || groupSize == 0) return false;
      threads *= groupSize;
    }
    if (threads > kMaxGroupThreads) return false;
  }
  // Returning here, before the resize, keeps a corrupt count from requesting a huge allocation.
  // The same holds for the counts below.
  if (!r.Count(&count, kMaxInputs)) return false;
  info.inputs.resize(count);
  for (InputElement& e : info.inputs) {
    uint32_t type = 0;
    r.Text(&e.semantic);
    r.Word(&e.index);
    r.Count(&type, static_cast<uint32_t>(ComponentType::kFloat32));
    r.Count(&e.components, 4);
    // An out-of-range type is cast too, but by then the reader has failed and info is discarded at
    // the end.
    e.type = static_cast<ComponentType>(type);
  }
  if (!r.Count(&count, kMaxBuffers)) return false;
  info.buffers.resize(count);
  for (ConstantBufferInfo& b : info.buffers) {
    // Version 1 has no form word, so its buffers keep this default and are read as spelled out.
    uint32_t form = kFormExplicit;
    if (version != kFirstVersion && !r.Count(&form, kFormSharedLayout)) return false;
    if (form == kFormSharedLayout) {
      uint32_t mask[kMaskWords] = {};
      for (uint32_t& word : mask) r.Word(&word);
      if (!r.Ok()) return false;
      b = SharedLayoutBuffer(mask);
      continue;
    }
    r.Text(&b.name);
    r.Word(&b.size);
    // Reusing count does not disturb the outer loop, which iterates over the already resized
    // vector.
    if (!r.Count(&count, kMaxVariables)) return false;
    b.variables.resize(count);
    for (VariableInfo& v : b.variables) {
      r.Text(&v.name);
      for (uint32_t* word : {&v.offset, &v.size, &v.flags, &v.cls, &v.type, &v.rows, &v.columns, &v.elements}) {
        r.Word(word);
      }
      // A variable must lie inside its buffer (in 64 bits: the sum of two words may wrap).
      if (r.Ok() && uint64_t{v.offset} + v.size > b.size) return false;
    }
  }
  if (!r.Count(&count, kMaxBindings)) return false;
  info.bindings.resize(count);
  for (BindingInfo& b : info.bindings) {
    r.Text(&b.name);
    for (uint32_t* word : {&b.type, &b.bindPoint, &b.bindCount, &b.dimension, &b.returnType}) r.Word(word);
  }
  // This catches every read whose result was ignored above. A blob with an empty kernel name is
  // refused as well.
  if (!r.Ok() || info.kernel.empty()) return false;
  *out = std::move(info);
  return true;
}

}  // namespace swprog
