// Input assembly, vertex programs, primitive assembly and clipping.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "Codec.h"
#include "Draw.h"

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
};

class Assembler {
 public:
  Assembler(const DrawState& state, const DrawArgs& args) : m_state(state), m_args(args) {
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
      auto* buffer = dynamic_cast<ResourceCore*>(b.vertexBuffers[d.InputSlot].object);
      if (buffer == nullptr) continue;
      InputSource& source = m_sources[i];
      source.data = buffer->Data(0);
      source.size = buffer->Layout(0).size;
      source.stride = b.strides[d.InputSlot];
      source.offset = size_t{b.offsets[d.InputSlot]} + offsets[static_cast<size_t>(element - elements.data())];
      source.format = &GetFormatInfo(d.Format);
      source.perInstance = d.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA;
      source.stepRate = d.InstanceDataStepRate;
    }
  }

  void Fetch(uint32_t vertex, uint32_t instance, swprog::VertexInput* in) const {
    std::memset(in, 0, sizeof(*in));
    in->vertexId = vertex;
    in->instanceId = instance;
    for (size_t i = 0; i < m_inputCount; ++i) {
      const InputSource& s = m_sources[i];
      if (s.format == nullptr) continue;
      const uint64_t element =
          s.perInstance ? uint64_t{m_args.startInstance} + (s.stepRate ? instance / s.stepRate : 0) : vertex;
      const uint64_t at = s.offset + element * s.stride;
      // Reads past the end of the buffer give zeros, as on the platform.
      if (at + s.format->bytes > s.size) continue;
      DecodeTexel(*s.format, s.data + at, in->attributes[i]);
    }
  }

 private:
  const DrawState& m_state;
  const DrawArgs& m_args;
  size_t m_inputCount = 0;
  std::array<InputSource, swprog::kMaxInputs> m_sources{};
};

// The vertex indices of the draw (before the base vertex), with strip cuts as kCut.
constexpr uint32_t kCut = UINT32_MAX;

std::vector<uint32_t> Indices(const DrawState& state, const DrawArgs& args) {
  std::vector<uint32_t> indices(args.count);
  if (!args.indexed) {
    for (UINT i = 0; i < args.count; ++i) indices[i] = args.start + i;
    return indices;
  }
  const PipelineBindings& b = *state.bindings;
  auto* buffer = dynamic_cast<ResourceCore*>(b.indexBuffer.object);
  const bool wide = b.indexFormat == DXGI_FORMAT_R32_UINT;
  const size_t size = wide ? 4 : 2;
  const uint32_t cut = wide ? 0xFFFFFFFFu : 0xFFFFu;
  for (UINT i = 0; i < args.count; ++i) {
    uint32_t index = 0;
    const uint64_t at = uint64_t{b.indexOffset} + (uint64_t{args.start} + i) * size;
    if (buffer != nullptr && at + size <= buffer->Layout(0).size) {
      if (wide) {
        std::memcpy(&index, buffer->Data(0) + at, 4);
      } else {
        uint16_t narrow;
        std::memcpy(&narrow, buffer->Data(0) + at, 2);
        index = narrow;
      }
    }
    indices[i] = index == cut ? kCut : static_cast<uint32_t>(static_cast<int64_t>(index) + args.baseVertex);
  }
  return indices;
}

// Clipping in homogeneous space against the planes a * (x, y, z, w) >= 0: w above a small
// epsilon, near and far when depth clipping is on, and a guard band well outside the viewport
// that keeps fixed-point screen positions in range.
class Clipper {
 public:
  explicit Clipper(const DrawState& state) : m_depthClip(state.rasterizer.DepthClipEnable != FALSE) {
    constexpr float kGuardPixels = 8192.0f;
    const float gx = kGuardPixels / std::max(0.5f * state.viewport.width, 1.0f);
    const float gy = kGuardPixels / std::max(0.5f * state.viewport.height, 1.0f);
    m_planes = {
        {{0, 0, 0, 1}, {-1, 0, 0, gx}, {1, 0, 0, gx}, {0, -1, 0, gy}, {0, 1, 0, gy}, {0, 0, 1, 0}, {0, 0, -1, 1}}};
    m_planeCount = m_depthClip ? 7 : 5;
  }

  // Emits the triangles of the clipped polygon (a fan), keeping the winding.
  template <class Emit>
  void Triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, Emit emit) {
    const ClipVertex* in[3] = {&a, &b, &c};
    uint32_t outside = 0;
    for (int p = 0; p < m_planeCount; ++p) {
      for (const ClipVertex* v : in) {
        if (Distance(p, *v) < 0.0f) outside |= 1u << p;
      }
    }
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
        const float d0 = Distance(p, v0), d1 = Distance(p, v1);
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
      if (Distance(p, v) < 0.0f) return false;
    }
    return true;
  }

 private:
  float Distance(int plane, const ClipVertex& v) const {
    const auto& q = m_planes[plane];
    const float d = q[0] * v.position[0] + q[1] * v.position[1] + q[2] * v.position[2] + q[3] * v.position[3];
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

  bool m_depthClip;
  std::array<std::array<float, 4>, 7> m_planes{};
  int m_planeCount = 0;
};

}  // namespace

void RunVertexStage(const DrawState& state, const DrawArgs& args, std::vector<SetupPrimitive>* out) {
  const D3D11_PRIMITIVE_TOPOLOGY topology = state.bindings->topology;
  const bool points = topology == D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
  const bool list = topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  const bool strip = topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  if (!points && !list && !strip) return;

  const Assembler assembler(state, args);
  const std::vector<uint32_t> indices = Indices(state, args);
  const swprog::Resources resources = state.VertexEnvResources();
  const swprog::ProgramInfo& info = state.vertexProgram->Info();
  const swprog::Env env{info.variant, resources};
  const swprog::VertexKernel kernel = state.vertexProgram->Kernel();
  Clipper clipper(state);

  std::vector<ClipVertex> shaded;
  std::vector<uint32_t> slots(indices.size());
  std::unordered_map<uint32_t, uint32_t> cache;
  for (UINT instance = 0; instance < args.instances; ++instance) {
    shaded.clear();
    cache.clear();
    for (size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] == kCut) {
        slots[i] = kCut;
        continue;
      }
      auto [it, fresh] = cache.emplace(indices[i], static_cast<uint32_t>(shaded.size()));
      slots[i] = it->second;
      if (!fresh) continue;
      swprog::VertexInput in;
      assembler.Fetch(indices[i], instance, &in);
      swprog::VertexOutput vo{};
      kernel(env, in, vo);
      ClipVertex v;
      std::memcpy(v.position, vo.position, sizeof(v.position));
      std::memcpy(v.varyings, vo.varyings, sizeof(v.varyings));
      shaded.push_back(v);
    }
    auto emit = [&](const ClipVertex* tri[3]) { SetupTriangle(state, tri, out); };
    if (points) {
      for (uint32_t slot : slots) {
        if (slot != kCut && clipper.Inside(shaded[slot])) SetupPoint(state, shaded[slot], out);
      }
    } else if (list) {
      for (size_t i = 0; i + 2 < slots.size(); i += 3) {
        if (slots[i] == kCut || slots[i + 1] == kCut || slots[i + 2] == kCut) continue;
        clipper.Triangle(shaded[slots[i]], shaded[slots[i + 1]], shaded[slots[i + 2]], emit);
      }
    } else {
      // A cut restarts the strip; odd triangles swap their first two vertices to keep the winding.
      size_t begin = 0;
      for (size_t i = 0; i <= slots.size(); ++i) {
        if (i < slots.size() && slots[i] != kCut) continue;
        for (size_t k = begin; k + 2 < i; ++k) {
          const bool odd = ((k - begin) & 1) != 0;
          const ClipVertex& a = shaded[slots[odd ? k + 1 : k]];
          const ClipVertex& b = shaded[slots[odd ? k : k + 1]];
          clipper.Triangle(a, b, shaded[slots[k + 2]], emit);
        }
        begin = i + 1;
      }
    }
  }
}

}  // namespace d3d11sw
