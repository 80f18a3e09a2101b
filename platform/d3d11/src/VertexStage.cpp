// Input assembly, vertex programs, primitive assembly and clipping.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>

#include "Cast.h"
#include "Codec.h"
#include "Draw.h"
#include "ThreadPool.h"
#include "d3d11sw.h"

namespace d3d11sw {
namespace {

// Where one program input comes from: a vertex-buffer range and a format; unbound inputs read 0.
struct InputSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  UINT stride = 0;
  size_t offset = 0;  // buffer offset plus element offset
  const FormatInfo* format = nullptr;
  bool perInstance = false;
  UINT stepRate = 0;
  // Every component a 32-bit float on a byte boundary: copied as it is, as DecodeTexel would give
  // it. Otherwise the packed codec where the format allows, else DecodeTexel itself.
  bool floats32 = false;
  // Every component an 8-, 16- or 32-bit signed or unsigned integer on a byte boundary: read
  // inline, as DecodeTexel converts it (the integer's value as a float).
  bool integers = false;
  // Of those, two 16-bit components of one kind, red then green, in four bytes (the scatter's
  // points): read by the range fetch in one loop.
  bool pair16 = false;
  PackedCodec packed;
};

float IntegerComponent(const Component& component, const uint8_t* at) {
  const bool sint = component.kind == NumberKind::kSint;
  if (component.bits == 8) return sint ? static_cast<float>(static_cast<int8_t>(at[0])) : static_cast<float>(at[0]);
  if (component.bits == 16) {
    uint16_t raw;
    std::memcpy(&raw, at, sizeof(raw));
    return sint ? static_cast<float>(static_cast<int16_t>(raw)) : static_cast<float>(raw);
  }
  uint32_t raw;
  std::memcpy(&raw, at, sizeof(raw));
  return sint ? static_cast<float>(static_cast<int32_t>(raw)) : static_cast<float>(raw);
}

class Assembler {
 public:
  Assembler(const DrawState& state, const DrawArgs& args) : m_args(args) {
    const PipelineBindings& b = *state.bindings;
    const auto& inputs = state.vertexProgram->Info().inputs;
    m_inputCount = std::min<size_t>(inputs.size(), swprog::kMaxInputs);
    if (state.inputLayout == nullptr) return;
    const auto& elements = state.inputLayout->Elements();
    // Element offsets, with the appended ones placed after their slot's previous element.
    std::vector<UINT> offsets(elements.size());
    std::array<UINT, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT> slotEnd{};
    for (size_t e = 0; e < elements.size(); ++e) {
      const D3D11_INPUT_ELEMENT_DESC& d = elements[e].desc;
      offsets[e] = d.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? slotEnd[d.InputSlot] : d.AlignedByteOffset;
      slotEnd[d.InputSlot] = offsets[e] + GetFormatInfo(d.Format).bytes;
    }
    for (size_t i = 0; i < m_inputCount; ++i) {
      const InputLayout::Element* element = state.inputLayout->Find(inputs[i].semantic, inputs[i].index);
      if (element == nullptr) continue;
      const D3D11_INPUT_ELEMENT_DESC& d = element->desc;
      auto* buffer = Cast<ResourceCore>(b.vertexBuffers[d.InputSlot].object);
      if (buffer == nullptr) continue;
      InputSource& source = m_sources[i];
      source.data = buffer->Data(0);
      source.size = buffer->Layout(0).size;
      source.stride = b.strides[d.InputSlot];
      source.offset = size_t{b.offsets[d.InputSlot]} + offsets[static_cast<size_t>(element - elements.data())];
      source.format = &GetFormatInfo(d.Format);
      source.perInstance = d.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
      source.stepRate = d.InstanceDataStepRate;
      const FormatInfo& f = *source.format;
      source.floats32 = f.cls == FormatClass::kColor && f.componentCount > 0 && !GeneralPathsOnly();
      for (int c = 0; c < f.componentCount; ++c) {
        const Component& component = f.components[c];
        source.floats32 = source.floats32 && component.kind == NumberKind::kFloat && component.bits == 32 &&
                          component.bitOffset % 8 == 0 && component.channel < 4;
      }
      source.integers = !source.floats32 && f.cls == FormatClass::kInteger && f.componentCount > 0 && !GeneralPathsOnly();
      for (int c = 0; c < f.componentCount; ++c) {
        const Component& component = f.components[c];
        source.integers = source.integers &&
                          (component.kind == NumberKind::kSint || component.kind == NumberKind::kUint) &&
                          (component.bits == 8 || component.bits == 16 || component.bits == 32) &&
                          component.bitOffset % 8 == 0 && component.channel < 4;
      }
      source.pair16 = source.integers && f.componentCount == 2 && f.bytes == 4 && f.components[0].bits == 16 &&
                      f.components[1].bits == 16 && f.components[0].kind == f.components[1].kind &&
                      f.components[0].bitOffset == 0 && f.components[1].bitOffset == 16 &&
                      f.components[0].channel == 0 && f.components[1].channel == 1;
      if (!source.floats32 && !source.integers && !GeneralPathsOnly()) source.packed.Build(f, &DecodeTexel);
    }
  }

  size_t InputCount() const { return m_inputCount; }

  // Fills the rows of the program's inputs; the rows past them are left as they are (the caller
  // zeroes them once, and nothing writes them afterwards).
  void Fetch(uint32_t vertex, uint32_t instance, swprog::VertexInput* in) const {
    std::memset(in->attributes, 0, sizeof(in->attributes[0]) * m_inputCount);
    in->vertexId = vertex;
    in->instanceId = instance;
    for (size_t i = 0; i < m_inputCount; ++i) {
      const InputSource& s = m_sources[i];
      if (s.format == nullptr) continue;
      Decode(s, Element(s, vertex, instance), in->attributes[i]);
    }
  }

  // Fetch of vertices first to first + count - 1 into in[0] to in[count - 1], input by input, so
  // that each input's way of decoding is chosen once for the range.
  void FetchRange(uint32_t first, uint32_t count, uint32_t instance, swprog::VertexInput* in) const {
    for (uint32_t v = 0; v < count; ++v) {
      // Row by row: a fixed-size clear is a few stores, where one of the rows' whole length is a
      // library call per vertex.
      for (size_t i = 0; i < m_inputCount; ++i) std::memset(in[v].attributes[i], 0, sizeof(in[v].attributes[i]));
      in[v].vertexId = first + v;
      in[v].instanceId = instance;
    }
    for (size_t i = 0; i < m_inputCount; ++i) {
      const InputSource& s = m_sources[i];
      if (s.format == nullptr) continue;
      if (!s.pair16 || s.perInstance) {
        for (uint32_t v = 0; v < count; ++v) Decode(s, Element(s, first + v, instance), in[v].attributes[i]);
        continue;
      }
      const bool sint = s.format->components[0].kind == NumberKind::kSint;
      for (uint32_t v = 0; v < count; ++v) {
        const uint64_t at = s.offset + uint64_t{first + v} * s.stride;
        if (at + 4 > s.size) continue;
        float* rgba = in[v].attributes[i];
        uint16_t raw[2];
        std::memcpy(raw, s.data + at, sizeof(raw));
        rgba[0] = sint ? static_cast<float>(static_cast<int16_t>(raw[0])) : static_cast<float>(raw[0]);
        rgba[1] = sint ? static_cast<float>(static_cast<int16_t>(raw[1])) : static_cast<float>(raw[1]);
        rgba[2] = 0.0f;
        rgba[3] = 1.0f;
      }
    }
  }

 private:
  uint64_t Element(const InputSource& s, uint32_t vertex, uint32_t instance) const {
    return s.perInstance ? uint64_t{m_args.startInstance} + (s.stepRate ? instance / s.stepRate : 0) : vertex;
  }

  static void Decode(const InputSource& s, uint64_t element, float* rgba) {
    const uint64_t at = s.offset + element * s.stride;
    // Reads past the end of the buffer give zeros, as on the platform.
    if (at + s.format->bytes > s.size) return;
    if (s.floats32) {
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = 1.0f;
      for (int c = 0; c < s.format->componentCount; ++c) {
        const Component& component = s.format->components[c];
        std::memcpy(&rgba[component.channel], s.data + at + component.bitOffset / 8, sizeof(float));
      }
    } else if (s.integers) {
      rgba[0] = rgba[1] = rgba[2] = 0.0f;
      rgba[3] = 1.0f;
      for (int c = 0; c < s.format->componentCount; ++c) {
        const Component& component = s.format->components[c];
        rgba[component.channel] = IntegerComponent(component, s.data + at + component.bitOffset / 8);
      }
    } else if (s.packed.Usable()) {
      s.packed.Decode(s.data + at, rgba);
    } else {
      DecodeTexel(*s.format, s.data + at, rgba);
    }
  }

  const DrawArgs& m_args;
  size_t m_inputCount = 0;
  std::array<InputSource, swprog::kMaxInputs> m_sources{};
};

// The vertex index at a position of the draw's index stream (base vertex applied), or kCut for a
// strip cut. Indices past the end of the index buffer read 0, as on the platform.
constexpr uint32_t kCut = UINT32_MAX;

class IndexReader {
 public:
  IndexReader(const DrawState& state, const DrawArgs& args) : m_args(args) {
    if (!args.indexed) return;
    const PipelineBindings& b = *state.bindings;
    m_buffer = Cast<ResourceCore>(b.indexBuffer.object);
    m_wide = b.indexFormat == DXGI_FORMAT_R32_UINT;
    m_offset = b.indexOffset;
  }

  uint32_t At(uint64_t position) const {
    if (!m_args.indexed) return static_cast<uint32_t>(m_args.start + position);
    const size_t size = m_wide ? 4 : 2;
    uint32_t index = 0;
    const uint64_t at = m_offset + (m_args.start + position) * size;
    if (m_buffer != nullptr && at + size <= m_buffer->Layout(0).size) {
      if (m_wide) {
        std::memcpy(&index, m_buffer->Data(0) + at, 4);
      } else {
        uint16_t narrow;
        std::memcpy(&narrow, m_buffer->Data(0) + at, 2);
        index = narrow;
      }
    }
    if (index == (m_wide ? 0xFFFFFFFFu : 0xFFFFu)) return kCut;
    return static_cast<uint32_t>(static_cast<int64_t>(index) + m_args.baseVertex);
  }

  // At(first + k) for k below count, into out[k]: a run inside the buffer is read in one loop.
  void Read(uint64_t first, uint32_t count, uint32_t* out) const {
    const size_t size = m_wide ? 4 : 2;
    const uint64_t begin = m_offset + (m_args.start + first) * size;
    if (!m_args.indexed || m_buffer == nullptr || begin + uint64_t{count} * size > m_buffer->Layout(0).size) {
      for (uint32_t k = 0; k < count; ++k) out[k] = At(first + k);
      return;
    }
    const uint8_t* data = m_buffer->Data(0) + begin;
    const int64_t base = m_args.baseVertex;
    if (m_wide) {
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t index;
        std::memcpy(&index, data + size_t{k} * 4, 4);
        out[k] = index == 0xFFFFFFFFu ? kCut : static_cast<uint32_t>(static_cast<int64_t>(index) + base);
      }
    } else {
      for (uint32_t k = 0; k < count; ++k) {
        uint16_t index;
        std::memcpy(&index, data + size_t{k} * 2, 2);
        out[k] = index == 0xFFFFu ? kCut : static_cast<uint32_t>(static_cast<int64_t>(index) + base);
      }
    }
  }

 private:
  const DrawArgs& m_args;
  ResourceCore* m_buffer = nullptr;
  bool m_wide = false;
  uint64_t m_offset = 0;
};

// Shaded vertices by index, direct-mapped. Vertex kernels are pure functions of their inputs, so
// what the cache keeps or evicts never changes a result; it only spares repeated runs.
class VertexCache {
 public:
  VertexCache(const DrawState& state, const DrawArgs& args)
      : m_assembler(state, args),
        m_resources(state.VertexEnvResources()),
        m_env{state.vertexProgram->Info().variant, m_resources},
        m_kernel(state.vertexProgram->Kernel()),
        m_entries(kEntries) {
    if (!GeneralPathsOnly()) {
      m_resources.m_offerVertexBatch = &TakeBatch;
      m_resources.m_vertexBatchSlot = this;
    }
  }
  VertexCache(const VertexCache&) = delete;
  VertexCache& operator=(const VertexCache&) = delete;

  // The program's batch form, once its kernel has offered it (null before and without one).
  swprog::VertexBatchKernel Batch() const { return m_batch; }

  // Vertices first to first + count - 1 of the current instance through the batch form, in order;
  // the outputs stay until the next call on this thread. With `shadedFirst`, the first vertex was
  // already shaded alone (the call that made the kernel offer its batch form): its output is taken
  // as it is and only the rest go through the batch, so that no vertex is shaded twice.
  //
  // With `culled`, the program's culling batch form is used where it has one: *culled is then set to
  // its flags, vertex by vertex (a flagged vertex's output left unwritten; see Uncull), else to null.
  const swprog::VertexOutput* ShadeRange(uint32_t first, uint32_t count, const ClipVertex* shadedFirst = nullptr,
                                         uint8_t** culled = nullptr) {
    BatchScratch& scratch = ThreadScratch();
    if (scratch.inputs.size() < count) {
      scratch.inputs.resize(count);
      scratch.outputs.resize(count);
      scratch.culled.resize(count);
    }
    const bool culling = culled != nullptr && m_cullBatch != nullptr;
    if (culled != nullptr) *culled = culling ? scratch.culled.data() : nullptr;
    // Rows past the program's inputs read zero: a previous program with more inputs may have
    // left values in them.
    const size_t rows = m_assembler.InputCount();
    if (scratch.dirtyRows > rows) {
      for (swprog::VertexInput& in : scratch.inputs) {
        std::memset(in.attributes[rows], 0, sizeof(in.attributes[0]) * (scratch.dirtyRows - rows));
      }
    }
    scratch.dirtyRows = rows;
    const uint32_t skip = shadedFirst != nullptr ? 1 : 0;
    if (skip != 0) {
      swprog::VertexOutput& out = scratch.outputs[0];
      std::memcpy(out.position, shadedFirst->position, sizeof(out.position));
      std::memcpy(out.varyings, shadedFirst->varyings, sizeof(out.varyings));
      scratch.culled[0] = 0;
    }
    if (count > skip) {
      m_assembler.FetchRange(first + skip, count - skip, m_instance, scratch.inputs.data() + skip);
      if (culling) {
        m_cullBatch(m_env, scratch.inputs.data() + skip, scratch.outputs.data() + skip, scratch.culled.data() + skip,
                    count - skip);
      } else {
        m_batch(m_env, scratch.inputs.data() + skip, scratch.outputs.data() + skip, count - skip);
      }
    }
    return scratch.outputs.data();
  }

  // Writes the output of vertex first + k of the last ShadeRange, which its culling form flagged,
  // through the vertex kernel, and clears its flag: a primitive with a vertex not culled needs it.
  void Uncull(uint32_t first, uint32_t k) {
    BatchScratch& scratch = ThreadScratch();
    const ClipVertex& v = Get(first + k);
    swprog::VertexOutput& out = scratch.outputs[k];
    std::memcpy(out.position, v.position, sizeof(out.position));
    std::memcpy(out.varyings, v.varyings, sizeof(out.varyings));
    scratch.culled[k] = 0;
  }

  void SetInstance(uint32_t instance) {
    m_instance = instance;
    for (Entry& e : m_entries) e.valid = false;
  }

  const ClipVertex& Get(uint32_t index) {
    Entry& e = m_entries[index % kEntries];
    if (!e.valid || e.index != index) {
      m_assembler.Fetch(index, m_instance, &m_input);
      swprog::VertexOutput out{};
      m_kernel(m_env, m_input, out);
      std::memcpy(e.vertex.position, out.position, sizeof(e.vertex.position));
      std::memcpy(e.vertex.varyings, out.varyings, sizeof(e.vertex.varyings));
      e.index = index;
      e.valid = true;
    }
    return e.vertex;
  }

  // A triangle's three vertices: straight from their entries when none of the three evicts
  // another's, else copies (the three may share an entry).
  void Triangle(uint32_t ia, uint32_t ib, uint32_t ic, const ClipVertex* out[3], ClipVertex copies[3]) {
    if (Apart(ia, ib) && Apart(ia, ic) && Apart(ib, ic)) {
      out[0] = &Get(ia);
      out[1] = &Get(ib);
      out[2] = &Get(ic);
      return;
    }
    copies[0] = Get(ia);
    copies[1] = Get(ib);
    copies[2] = Get(ic);
    out[0] = &copies[0], out[1] = &copies[1], out[2] = &copies[2];
  }

 private:
  static constexpr size_t kEntries = 64;
  // A thread's batch inputs and outputs, kept from draw to draw so that the jobs of a pooled draw
  // do not allocate them round after round.
  struct BatchScratch {
    std::vector<swprog::VertexInput> inputs;
    std::vector<swprog::VertexOutput> outputs;
    std::vector<uint8_t> culled;  // the culling form's flags, vertex by vertex
    size_t dirtyRows = 0;         // attribute rows the last fill may have written
  };
  static BatchScratch& ThreadScratch() {
    thread_local BatchScratch scratch;
    return scratch;
  }
  // An offer counts only from the program's own kernel (see Resources::OfferVertexBatch).
  static void TakeBatch(void* slot, swprog::VertexKernel self, swprog::VertexBatchKernel batch,
                        swprog::VertexCullBatchKernel culling) {
    auto* cache = static_cast<VertexCache*>(slot);
    if (self == cache->m_kernel) {
      cache->m_batch = batch;
      cache->m_cullBatch = culling;
    }
  }
  static bool Apart(uint32_t a, uint32_t b) { return a == b || a % kEntries != b % kEntries; }
  struct Entry {
    uint32_t index = 0;
    bool valid = false;
    ClipVertex vertex;
  };
  Assembler m_assembler;
  swprog::Resources m_resources;
  swprog::Env m_env;
  swprog::VertexKernel m_kernel;
  swprog::VertexBatchKernel m_batch = nullptr;
  swprog::VertexCullBatchKernel m_cullBatch = nullptr;
  uint32_t m_instance = 0;
  std::vector<Entry> m_entries;
  // One vertex's inputs, reused: zero once, then only the program's own rows are refilled per
  // vertex (a kernel reading a row past its inputs still reads zero, as before).
  swprog::VertexInput m_input{};
};

// Clipping in homogeneous space against the planes a * (x, y, z, w) >= 0: w above a small
// epsilon, near and far when depth clipping is on, and a guard band well outside the viewport
// that keeps fixed-point screen positions in range.
//
// Before any clipping, a triangle goes when it cannot reach a pixel: all three vertices outside
// one plane of the view volume (its sides |x| <= w and |y| <= w, the clipper's own planes), or a
// NaN in a position, which the platform discards. Each plane's outside is a half-space of
// homogeneous space, so a triangle wholly in it has no visible point whatever the signs of w.
// The test reads only per-vertex outcodes, so a shaded list's triangles leave before any vertex
// is copied. (Sprites whose vertices sit at one point leave before even that.)
class Clipper {
 public:
  // Outcode bits: one per clipper plane (0 to 6), the view volume's four sides (7 to 10), and NaN.
  static constexpr uint32_t kNaN = 1u << 11;

  explicit Clipper(const DrawState& state) {
    constexpr float kGuardPixels = 8192.0f;
    const float gx = kGuardPixels / std::max(0.5f * state.viewport.width, 1.0f);
    const float gy = kGuardPixels / std::max(0.5f * state.viewport.height, 1.0f);
    m_planes = {
        {{0, 0, 0, 1}, {-1, 0, 0, gx}, {1, 0, 0, gx}, {0, -1, 0, gy}, {0, 1, 0, gy}, {0, 0, 1, 0}, {0, 0, -1, 1}}};
    m_planeCount = state.rasterizer.DepthClipEnable != FALSE ? 7 : 5;  // near and far last
    m_clipBits = (1u << m_planeCount) - 1;
    m_gx = gx;
    m_gy = gy;
  }

  // Branch-free: every bit is worked out, so that the cost does not depend on the position.
  uint32_t Outcode(const float* p) const {
    const float x = p[0], y = p[1], z = p[2], w = p[3];
    uint32_t code = static_cast<uint32_t>(w - 1.0e-6f < 0.0f);
    code |= static_cast<uint32_t>(m_gx * w - x < 0.0f) << 1;
    code |= static_cast<uint32_t>(x + m_gx * w < 0.0f) << 2;
    code |= static_cast<uint32_t>(m_gy * w - y < 0.0f) << 3;
    code |= static_cast<uint32_t>(y + m_gy * w < 0.0f) << 4;
    code |= static_cast<uint32_t>(z < 0.0f) << 5;
    code |= static_cast<uint32_t>(w - z < 0.0f) << 6;
    code &= m_clipBits;
    code |= static_cast<uint32_t>(w - x < 0.0f) << 7;
    code |= static_cast<uint32_t>(w + x < 0.0f) << 8;
    code |= static_cast<uint32_t>(w - y < 0.0f) << 9;
    code |= static_cast<uint32_t>(w + y < 0.0f) << 10;
    code |= static_cast<uint32_t>((x != x) | (y != y) | (z != z) | (w != w)) << 11;
    return code;
  }

  // Whether a triangle of vertices with these outcodes cannot reach a pixel.
  static bool Rejects(uint32_t a, uint32_t b, uint32_t c) { return (a & b & c) != 0 || ((a | b | c) & kNaN) != 0; }

  // Emits the triangles of the clipped polygon (a fan), keeping the winding.
  template <class Emit>
  void Triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, Emit emit) {
    const uint32_t ca = Outcode(a.position), cb = Outcode(b.position), cc = Outcode(c.position);
    if (Rejects(ca, cb, cc)) return;
    Triangle(a, b, c, ca | cb | cc, emit);
  }

  // The same, for a triangle whose outcodes are known and do not reject it: `codes` is their union.
  template <class Emit>
  void Triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, uint32_t codes, Emit emit) {
    const ClipVertex* in[3] = {&a, &b, &c};
    const uint32_t outside = codes & m_clipBits;
    if (outside == 0) {
      emit(in);
      return;
    }
    std::vector<ClipVertex> polygon = {a, b, c};
    std::vector<ClipVertex> next;
    for (int p = 0; p < m_planeCount && !polygon.empty(); ++p) {
      if (!(outside & (1u << p))) continue;
      next.clear();
      for (size_t i = 0; i < polygon.size(); ++i) {
        const ClipVertex& v0 = polygon[i];
        const ClipVertex& v1 = polygon[(i + 1) % polygon.size()];
        const float d0 = Distance(p, v0.position), d1 = Distance(p, v1.position);
        if (d0 >= 0.0f) next.push_back(v0);
        if ((d0 >= 0.0f) != (d1 >= 0.0f)) next.push_back(Lerp(v0, v1, d0 / (d0 - d1)));
      }
      polygon.swap(next);
    }
    for (size_t i = 2; i < polygon.size(); ++i) {
      const ClipVertex* tri[3] = {&polygon[0], &polygon[i - 1], &polygon[i]};
      emit(tri);
    }
  }

  bool Inside(const ClipVertex& v) const {
    for (int p = 0; p < m_planeCount; ++p) {
      if (Distance(p, v.position) < 0.0f) return false;
    }
    return true;
  }

 private:
  float Distance(int plane, const float* v) const {
    const auto& q = m_planes[plane];
    const float d = q[0] * v[0] + q[1] * v[1] + q[2] * v[2] + q[3] * v[3];
    return plane == 0 ? d - 1.0e-6f : d;
  }
  static ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t) {
    ClipVertex r;
    for (int c = 0; c < 4; ++c) r.position[c] = a.position[c] + t * (b.position[c] - a.position[c]);
    for (int v = 0; v < swprog::kMaxVaryings; ++v) {
      for (int c = 0; c < 4; ++c) r.varyings[v][c] = a.varyings[v][c] + t * (b.varyings[v][c] - a.varyings[v][c]);
    }
    return r;
  }

  std::array<std::array<float, 4>, 7> m_planes{};
  int m_planeCount = 0;
  uint32_t m_clipBits = 0;
  float m_gx = 0.0f, m_gy = 0.0f;
};

// Three vertices at the very same clip-space position make a triangle of no area wherever the
// clipper cuts it (a cut between two equal points is that point again, or NaN, which setup
// refuses), so setup would drop it: vertex programs place the vertices of what they do not draw
// there, and such triangles skip the clipper and setup.
bool SamePosition(const ClipVertex& a, const ClipVertex& b) {
  return std::memcmp(a.position, b.position, sizeof(a.position)) == 0;
}
bool SamePosition(const swprog::VertexOutput& a, const swprog::VertexOutput& b) {
  return std::memcmp(a.position, b.position, sizeof(a.position)) == 0;
}

ClipVertex ClipOf(const swprog::VertexOutput& out) {
  ClipVertex v;
  std::memcpy(v.position, out.position, sizeof(v.position));
  std::memcpy(v.varyings, out.varyings, sizeof(v.varyings));
  return v;
}

// A list's primitives go through the batch form a chunk at a time, where the chunk's vertices lie
// within a range this long: every vertex of the range is shaded once, in one call (vertex kernels
// are pure, so a vertex of the range that no primitive uses changes nothing).
constexpr uint64_t kChunkPrimitives = 128;
constexpr uint32_t kRangeVertices = 512;

// Primitives [begin, end) of a point or triangle list, in order, into `out`; `after` runs after
// each one. The same primitives as one Get per vertex: only the calls differ.
template <class After>
void ListPrimitives(const DrawState& state, const IndexReader& indices, bool points, uint64_t begin, uint64_t end,
                    VertexCache& cache, Clipper& clipper, SetupList* out, After after) {
  auto emit = [&](const ClipVertex* tri[3]) { SetupTriangle(state, tri, out); };
  const uint64_t perPrimitive = points ? 1 : 3;
  uint32_t index[kChunkPrimitives * 3];
  for (uint64_t chunk = begin; chunk < end; chunk += kChunkPrimitives) {
    const uint64_t primitives = std::min<uint64_t>(kChunkPrimitives, end - chunk);
    const auto n = static_cast<uint32_t>(primitives * perPrimitive);
    uint32_t lo = UINT32_MAX, hi = 0;
    indices.Read(chunk * perPrimitive, n, index);
    // Without a branch, so that the loop runs on vectors: a cut (the largest value) never lowers
    // lo, and counts as 0 in index + 1, whose largest is hi + 1 (0 when every index is a cut).
    uint32_t hiPlusOne = 0;
    for (uint32_t k = 0; k < n; ++k) {
      lo = std::min(lo, index[k]);
      hiPlusOne = std::max(hiPlusOne, index[k] + 1);
    }
    if (hiPlusOne != 0) {
      hi = hiPlusOne - 1;
    } else {
      lo = UINT32_MAX;
    }
    // The kernel offers its batch form when it first runs: that first vertex's output is kept
    // for the range, whose other vertices then go through the batch.
    const ClipVertex* probed = nullptr;
    if (cache.Batch() == nullptr && lo <= hi) probed = &cache.Get(lo);
    if (cache.Batch() != nullptr && lo <= hi && hi - lo < kRangeVertices) {
      // Triangles take the culling form where the program has one: a triangle of three culled
      // vertices is three at one position, which the test below drops, and the vertices of one
      // that goes on are shaded again. (A point's culled output may still be inside the clip
      // volume, to be refused only by set-up: points take the plain form.)
      uint8_t* culled = nullptr;
      const swprog::VertexOutput* shaded = cache.ShadeRange(lo, hi - lo + 1, probed, points ? nullptr : &culled);
      for (uint32_t k = 0; k < n; k += static_cast<uint32_t>(perPrimitive)) {
        if (points) {
          if (index[k] == kCut) continue;
          const ClipVertex v = ClipOf(shaded[index[k] - lo]);
          if (clipper.Inside(v)) SetupPoint(state, v, out);
          after();
          continue;
        }
        if (index[k] == kCut || index[k + 1] == kCut || index[k + 2] == kCut) continue;
        if (culled != nullptr) {
          const uint32_t ia = index[k] - lo, ib = index[k + 1] - lo, ic = index[k + 2] - lo;
          if ((culled[ia] & culled[ib] & culled[ic]) != 0) continue;
          for (const uint32_t at : {ia, ib, ic}) {
            if (culled[at] != 0) cache.Uncull(lo, at);
          }
        }
        const swprog::VertexOutput& a = shaded[index[k] - lo];
        const swprog::VertexOutput& b = shaded[index[k + 1] - lo];
        const swprog::VertexOutput& c = shaded[index[k + 2] - lo];
        if (SamePosition(a, b) && SamePosition(a, c)) continue;
        const uint32_t ca = clipper.Outcode(a.position), cb = clipper.Outcode(b.position),
                       cc = clipper.Outcode(c.position);
        if (Clipper::Rejects(ca, cb, cc)) continue;
        const ClipVertex va = ClipOf(a), vb = ClipOf(b), vc = ClipOf(c);
        clipper.Triangle(va, vb, vc, ca | cb | cc, emit);
        after();
      }
      continue;
    }
    for (uint32_t k = 0; k < n; k += static_cast<uint32_t>(perPrimitive)) {
      if (points) {
        if (index[k] == kCut) continue;
        const ClipVertex& v = cache.Get(index[k]);
        if (clipper.Inside(v)) SetupPoint(state, v, out);
        after();
        continue;
      }
      if (index[k] == kCut || index[k + 1] == kCut || index[k + 2] == kCut) continue;
      const ClipVertex* v[3];
      ClipVertex copies[3];
      cache.Triangle(index[k], index[k + 1], index[k + 2], v, copies);
      if (SamePosition(*v[0], *v[1]) && SamePosition(*v[0], *v[2])) continue;
      clipper.Triangle(*v[0], *v[1], *v[2], emit);
      after();
    }
  }
}

}  // namespace

// Point and triangle lists of at least this many primitives per instance shade on the pool.
constexpr uint64_t kPooledPrimitives = 16384;

namespace {

// The pooled vertex stage's buffers, kept by the thread that draws from one draw to the next: a
// frame's large lists come back every frame with about as many primitives, and buffers made anew
// for each draw would fault their pages in again, then unmap them, which stops every thread of
// the process. A job's output is kept up to the share of a round it reserves at its first run, so
// that a draw like the last one reuses every page it faulted; what a job grew past its share (one
// draw that set up very many in one job) is freed, which bounds what is kept by about two rounds'
// primitives whatever the draw's size.
struct PooledScratch {
  // Where a run's primitives lie: in the output of the job that took it.
  struct Piece {
    uint32_t job;
    size_t offset, size;
  };
  std::vector<Piece> pieces;
  std::vector<SetupList> outputs;    // two sets of one per job
  std::vector<PrimitiveSpan> spans;                  // a round's pieces in order, as the flush takes them

  static PooledScratch& OfThread() {
    thread_local PooledScratch scratch;
    return scratch;
  }
  // `share`: the primitives of a job's share, reserved at the largest stride when the list has
  // never had one (only the pages a draw writes are ever faulted in).
  void Trim(size_t share) {
    const size_t keep = share * SetupPrimitive::Stride(swprog::kMaxVaryings);
    for (SetupList& out : outputs) {
      out.clear();
      if (out.capacityBytes() > keep) SetupList().swap(out);
    }
    if (pieces.capacity() > 65536) std::vector<Piece>().swap(pieces);
    if (spans.capacity() > 65536) std::vector<PrimitiveSpan>().swap(spans);
  }
};

}  // namespace

void RunVertexStage(const DrawState& state, const DrawArgs& args, const PrimitiveFlush& flush, ThreadPool* pool) {
  const D3D11_PRIMITIVE_TOPOLOGY topology = state.bindings->topology;
  const bool points = topology == D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
  const bool list = topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  const bool strip = topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  if (!points && !list && !strip) return;

  // Primitives go to the rasterizer in batches, so that a draw's memory does not grow with its
  // size; batches run in order, so every tile still sees the primitives in submission order.
  constexpr size_t kBatch = 2048;
  SetupList batch;
  auto flushBatch = [&] {
    const PrimitiveSpan span = batch.Span(0, batch.size());
    flush(&span, 1, nullptr);
    batch.clear();
  };
  auto flushIfFull = [&] {
    if (batch.size() >= kBatch) flushBatch();
  };
  const IndexReader indices(state, args);
  VertexCache cache(state, args);
  Clipper clipper(state);
  auto emit = [&](const ClipVertex* tri[3]) { SetupTriangle(state, tri, &batch); };
  const uint64_t count = args.count;

  // Large lists: each primitive's vertices are its own (no strip shares them with the next), and
  // vertex kernels are pure, so runs of primitives are shaded, clipped and set up on the pool. The
  // primitives and their order are those of the loop below, whatever the thread count.
  //
  // A round is one job per thread: each job takes the next run of kRunPrimitives from a shared
  // counter until none is left, or until the round has set up kFlushAt primitives. The claim and
  // the stop are one atomic word, so the runs a round took are always the first ones after the
  // previous round's, with no gap, and every one of them is done by the round's end. A draw whose
  // sprites mostly cull (the depth of field's) is then a single round over every thread; one that
  // draws is cut into rounds of about kFlushAt primitives, which bounds what waits for the
  // rasterizer. A round's primitives go to the rasterizer where its jobs set them up, run by run in
  // order: copied into one list first, the calling thread alone moved about half a kilobyte a
  // primitive while every other thread waited.
  //
  // The first round has a pool run of its own; every later one is offered to the flush of the
  // round before it, whose pool run takes it up job by job as each job's tiles run out. Run one
  // after the other, each round's shading waited for the last tile of the round before, and each
  // round's tiles for the last run of its shading, with threads idle at both ends. The two rounds'
  // primitives lie in two sets of outputs, so the round being shaded never touches the one being
  // drawn; the order of the runs, and so of the primitives, is the same either way.
  const uint64_t perPrimitive = points ? 1 : 3;
  if (pool != nullptr && pool->ThreadCount() > 1 && (points || list) && count / perPrimitive >= kPooledPrimitives) {
    const uint64_t primitives = count / perPrimitive;
    constexpr uint64_t kRunPrimitives = 1024;
    // A round's primitives wait only in the jobs' outputs (no copy of them), so a round of this
    // many holds about what a round half as long held with its copy, and the pool stops half as
    // often.
    constexpr size_t kFlushAt = 32768;
    constexpr uint64_t kStopped = uint64_t{1} << 63;
    const uint64_t runs = (primitives + kRunPrimitives - 1) / kRunPrimitives;
    const uint32_t threads = pool->ThreadCount();
    const size_t share = kFlushAt / threads + kRunPrimitives;
    PooledScratch& scratch = PooledScratch::OfThread();
    std::vector<PooledScratch::Piece>& pieces = scratch.pieces;
    pieces.resize(runs);
    // Two sets of one output per job: outputs[set * threads + job].
    std::vector<SetupList>& outputs = scratch.outputs;
    if (outputs.size() < 2 * size_t{threads}) outputs.resize(2 * size_t{threads});
    std::vector<PrimitiveSpan>& spans = scratch.spans;
    struct Round {
      uint64_t first = 0;
      uint32_t set = 0;
      std::atomic<uint64_t> next{0};
      std::atomic<size_t> produced{0};
      // Every run is taken, or the round has stopped: true once any of its jobs has returned.
      bool Finished(uint64_t runs) const {
        const uint64_t at = next.load(std::memory_order_relaxed);
        return (at & kStopped) != 0 || at >= runs;
      }
      uint64_t End() const { return next.load() & ~kStopped; }
    };
    for (UINT instance = 0; instance < args.instances; ++instance) {
      // A job of round `round`: shades runs until the round stops or none is left.
      auto shade = [&](Round& round, uint32_t job) {
        SetupList& out = outputs[size_t{round.set} * threads + job];
        out.clear();
        // Built only once a run is taken: a job that finds none left costs nothing.
        std::optional<VertexCache> jobCache;
        std::optional<Clipper> jobClipper;
        for (;;) {
          uint64_t run = round.next.load(std::memory_order_relaxed);
          do {
            if ((run & kStopped) != 0 || run >= runs) return;
          } while (!round.next.compare_exchange_weak(run, run + 1, std::memory_order_relaxed));
          if (!jobCache) {
            jobCache.emplace(state, args);
            jobCache->SetInstance(instance);
            jobClipper.emplace(state);
          }
          // Room for the run before it starts, the first time at once for about the job's share
          // of a round: grown from what the scratch keeps by doubling, a run at a time, the
          // output was copied to each new block (half a kilobyte a primitive) and fresh pages
          // faulted in every draw that sets up many. A job that outruns its share still doubles.
          if (out.capacity() - out.size() < kRunPrimitives) {
            out.reserve(std::max({out.size() + kRunPrimitives, share, 2 * out.capacity()}));
          }
          const size_t before = out.size();
          const uint64_t begin = run * kRunPrimitives;
          ListPrimitives(state, indices, points, begin, std::min(begin + kRunPrimitives, primitives), *jobCache,
                         *jobClipper, &out, [] {});
          pieces[run] = PooledScratch::Piece{round.set * threads + job, before, out.size() - before};
          if (out.size() > before &&
              round.produced.fetch_add(out.size() - before) + (out.size() - before) >= kFlushAt) {
            round.next.fetch_or(kStopped, std::memory_order_relaxed);
          }
        }
      };
      Round rounds[2];
      uint32_t current = 0;
      rounds[0].next.store(0, std::memory_order_relaxed);
      pool->Run(threads, [&](uint32_t job) { shade(rounds[0], job); });
      for (;;) {
        Round& round = rounds[current];
        const uint64_t end = round.End();
        // The jobs' outputs stay as they are until the round after next clears them: every vector
        // keeps the capacity it reached, so the draw does not map and unmap large blocks round
        // after round (which stalls every thread of the process).
        spans.clear();
        for (uint64_t run = round.first; run < end; ++run) {
          const PooledScratch::Piece& piece = pieces[run];
          if (piece.size != 0) spans.push_back(outputs[piece.job].Span(piece.offset, piece.size));
        }
        Round& after = rounds[current ^ 1];
        const bool more = end < runs;
        if (more) {
          after.first = end;
          after.set = current ^ 1;
          after.next.store(end, std::memory_order_relaxed);
          after.produced.store(0, std::memory_order_relaxed);
        }
        if (!spans.empty()) {
          const BatchSideWork side = [&](uint32_t job) { shade(after, job); };
          flush(spans.data(), spans.size(), more ? &side : nullptr);
        }
        if (!more) break;
        if (!after.Finished(runs)) pool->Run(threads, [&](uint32_t job) { shade(after, job); });
        current ^= 1;
      }
    }
    scratch.Trim(share);
    return;
  }

  // A full batch is about a megabyte: a draw of a few triangles (every full-screen pass) reserves
  // only what it can use, and a larger one grows to the batch as it goes.
  batch.reserve(static_cast<size_t>(std::min<uint64_t>(uint64_t{args.count} * args.instances, kBatch)) + 16);
  for (UINT instance = 0; instance < args.instances; ++instance) {
    cache.SetInstance(instance);
    if (points || list) {
      ListPrimitives(state, indices, points, 0, count / perPrimitive, cache, clipper, &batch, flushIfFull);
    } else {
      // A cut restarts the strip; odd triangles swap their first two vertices to keep the winding.
      uint64_t stripStart = 0;
      for (uint64_t k = 0; k + 2 < count; ++k) {
        const uint32_t i0 = indices.At(k), i1 = indices.At(k + 1), i2 = indices.At(k + 2);
        if (i0 == kCut || i1 == kCut || i2 == kCut) {
          // The strip starts again after the last cut among the three.
          if (i2 == kCut) {
            stripStart = k + 3;
          } else if (i1 == kCut) {
            stripStart = k + 2;
          } else {
            stripStart = k + 1;
          }
          continue;
        }
        if (k < stripStart) continue;
        const bool odd = ((k - stripStart) & 1) != 0;
        const ClipVertex a = cache.Get(odd ? i1 : i0), b = cache.Get(odd ? i0 : i1), c = cache.Get(i2);
        clipper.Triangle(a, b, c, emit);
        flushIfFull();
      }
    }
  }
  if (!batch.empty()) flushBatch();
}

}  // namespace d3d11sw
