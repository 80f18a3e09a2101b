// The native program ABI of the software device. A program is a C++ kernel with one signature per
// stage; the device finds it by the kernel name carried in the program blob (SwProgramContainer.h)
// through the registry that the host or a test fills (d3d11sw.h).
//
// Vertex kernels run once per vertex: attributes in (in input-signature order), clip position and
// up to 8 float4 varyings out. Pixel kernels run on a whole 2x2 quad as four lanes, structure of
// arrays, so that plain loops over the lanes vectorise; lanes outside the primitive still run (with
// extrapolated varyings) so that derivatives stay meaningful, and their results are dropped.
// Lane order: 0 (x, y), 1 (x + 1, y), 2 (x, y + 1), 3 (x + 1, y + 1).
//
// A pixel program may also come with a span kernel, which shades up to kMaxSpanQuads quads of one
// primitive in one call. It exists for speed only: the per-call work (constants, sampling calls,
// the call itself) is then shared by several quads, and the device can serve all their samples
// in one call (Resources::SampleQuads). Each quad must come out exactly as the quad kernel makes
// it; the device uses either, as it sees fit.
//
// This header depends on nothing of the device: kernels live in the program libraries, which
// include only the program ABI headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace swprog {

enum class Stage : uint32_t { kVertex = 0, kPixel = 1, kCompute = 2 };

inline constexpr int kLanes = 4;
inline constexpr int kMaxVaryings = 8;
inline constexpr int kMaxTargets = 8;
inline constexpr int kMaxInputs = 16;
inline constexpr int kMaxConstantBuffers = 14;
inline constexpr int kMaxSpanQuads = 8;
inline constexpr int kMaxUavs = 8;
inline constexpr uint32_t kMaxGroupThreads = 1024;

// What a family's kernel reads besides its constants: tap count, HDR encoding pair, option bits.
struct Variant {
  uint32_t taps = 0;
  uint32_t hdrPair = 0;
  uint32_t options = 0;
};

// Four lanes of a float4, component-major.
struct QuadFloat4 {
  float x[kLanes];
  float y[kLanes];
  float z[kLanes];
  float w[kLanes];
};

// Four lanes as one value for kernels' arithmetic: with the compiler's vector extension each
// operator is one instruction on all lanes, where loops over lanes are often left scalar. Every
// lane goes through the same operations as a lane at a time would, so results do not change.
using Lane4 = float __attribute__((vector_size(16), aligned(4)));

inline Lane4 LoadLane4(const float (&lanes)[kLanes]) {
  Lane4 value;
  __builtin_memcpy(&value, lanes, sizeof(value));
  return value;
}
inline void StoreLane4(float (&lanes)[kLanes], Lane4 value) { __builtin_memcpy(lanes, &value, sizeof(value)); }

// Four lanes of texture coordinates; w is read by 3D textures only.
struct QuadCoords {
  float u[kLanes];
  float v[kLanes];
  float w[kLanes];
};

enum class LevelMode : uint32_t {
  kImplicit,  // from the quad's derivatives (level 0 in vertex programs)
  kBias,      // implicit plus a per-lane bias
  kExplicit,  // the per-lane level given
};

struct SampleRequest {
  uint32_t texture;  // shader-resource register
  uint32_t sampler;  // sampler register
  LevelMode mode;
  const QuadCoords* coords;
  const float* level;  // kLanes values for kBias and kExplicit, else null
  uint32_t lanes;      // 1 for a vertex program, kLanes for a pixel quad
};

struct LoadRequest {
  uint32_t texture;
  const int32_t* x;  // lanes values each
  const int32_t* y;
  const int32_t* z;  // slice of a 3D texture; may be null
  int32_t mip;
  uint32_t lanes;
};

struct PixelInput;
struct Env;
struct VertexInput;
struct VertexOutput;
// A vertex kernel and its batch form (see VertexInput); declared here for Resources::OfferVertexBatch.
using VertexKernel = void (*)(const Env& env, const VertexInput& in, VertexOutput& out);
using VertexBatchKernel = void (*)(const Env& env, const VertexInput* in, VertexOutput* out, uint32_t count);
using VertexCullBatchKernel = void (*)(const Env& env, const VertexInput* in, VertexOutput* out, uint8_t* culled,
                                       uint32_t count);

// Per-draw preparation: what every quad of a draw would otherwise work out again although it
// depends only on the draw's constants, variant and bound resources (tap weights read from an
// image, tap tables, matrices). The kernel hands the device a function that writes that work into
// a block of up to kMaxPreparedBytes bytes (aligned to kPreparedAlign); the device runs it once
// per draw, or once per thread's share of a draw, before it gives that block to the quads, and
// never keeps a block from one draw for the next. The function must write the same bytes from the
// same draw wherever it runs: quads may get the block from any run of it.
inline constexpr size_t kMaxPreparedBytes = 16384;
inline constexpr size_t kPreparedAlign = 64;
using PixelPrepareKernel = void (*)(const Env& env, void* block);

// A shader view of a buffer as kernels read it: `elements` records of `stride` bytes (a structured
// view's structures, a typed view's elements).
struct BufferView {
  const uint8_t* data = nullptr;
  uint32_t elements = 0;
  uint32_t stride = 0;
};
inline constexpr int kMaxBufferViews = 16;

// One level of a bound 2D texture laid out for a kernel's own texel reader (Resources::LevelRowsOf):
// a gather that reads many taps per quad can then fetch and sum its taps in one loop of its own
// instead of handing each batch of coordinates to the device and reading the samples back.
enum class TexelRows : uint32_t {
  kNone = 0,
  // Four bytes a texel (red, green, blue, alpha); a byte b reads as float(b) * (1.0f / 255.0f), the
  // product rounded to float (not the quotient b / 255, which differs for half the bytes).
  kUnorm8x4 = 1,
};
enum class TexelEdges : uint32_t {
  kOther = 0,
  kClamp = 1,   // the edge texel repeats
  kMirror = 2,  // texel -1 - i reads texel i, texel n + i reads n - 1 - i (and so on, period 2n)
};
struct LevelRows {
  const uint8_t* data = nullptr;  // texel (0, 0)
  size_t rowPitch = 0;            // bytes from a row to the next
  uint32_t width = 0;
  uint32_t height = 0;
  TexelRows rows = TexelRows::kNone;
  bool linear = false;  // the sampler filters this level bilinearly (else the nearest texel)
  // What the sampler reads past the level's edges, where both axes agree: a reader that lays out
  // texels past an edge itself gives them as the sampler would (kOther: it must not read there).
  TexelEdges edges = TexelEdges::kOther;
};

// The device's side of a running kernel: constant-buffer bytes, sampling and texel loads. Kernels
// hold it by reference; the device fills it for every stage of a draw.
struct Services {
  void (*sample)(const void* state, const SampleRequest& request, QuadFloat4& out);
  void (*load)(const void* state, const LoadRequest& request, QuadFloat4& out);
};

class Resources {
 public:
  Resources(const Services* services, const void* state) : m_services(services), m_state(state) {}

  // Bytes of the constant buffer at a slot (null and 0 when nothing is bound).
  const uint8_t* Constants(uint32_t slot) const { return slot < kMaxConstantBuffers ? m_constants[slot] : nullptr; }
  uint32_t ConstantBytes(uint32_t slot) const { return slot < kMaxConstantBuffers ? m_constantBytes[slot] : 0; }

  void Sample(uint32_t texture, uint32_t sampler, const QuadCoords& coords, QuadFloat4& out) const {
    if (m_quadSample != nullptr && m_lanes == kLanes && m_quadSample(m_state, texture, sampler, coords, out)) return;
    Run(texture, sampler, LevelMode::kImplicit, coords, nullptr, out);
  }
  // Several quads' samples at their implicit levels in one call: out[i] is what
  // Sample(texture, sampler, coords[i], out[i]) gives.
  void SampleQuads(uint32_t texture, uint32_t sampler, const QuadCoords* coords, uint32_t count,
                   QuadFloat4* out) const {
    if (m_quadSamples != nullptr && m_lanes == kLanes) {
      m_quadSamples(m_state, texture, sampler, coords, count, out);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) Sample(texture, sampler, coords[i], out[i]);
  }
  // One channel (0 red .. 3 alpha) of several quads' samples at their implicit levels: out[i][l] is
  // that channel of lane l of what Sample(texture, sampler, coords[i], ...) gives, bit for bit. For
  // kernels that use one channel of a tap, so that the device reads and filters that channel alone.
  void SampleQuadsChannel(uint32_t texture, uint32_t sampler, const QuadCoords* coords, uint32_t count,
                          uint32_t channel, float (*out)[kLanes]) const {
    if (channel > 3) channel = 3;
    if (m_quadChannelSamples != nullptr && m_lanes == kLanes) {
      m_quadChannelSamples(m_state, texture, sampler, coords, count, channel, out);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      QuadFloat4 texel;
      Sample(texture, sampler, coords[i], texel);
      const float* from = channel == 0 ? texel.x : channel == 1 ? texel.y : channel == 2 ? texel.z : texel.w;
      __builtin_memcpy(out[i], from, sizeof(out[i]));
    }
  }
  // Weighted sums of taps over several quads, the whole inner loop of a multiply-add kernel: for
  // each quad i, channel c and lane l, out[i].c[l] = sum over k (in order k = 0, 1, ..., from 0) of
  // weights[k][c] x (sample at u = origins[i].u[l] + offsets[k][0], v = origins[i].v[l] +
  // offsets[k][1], w = origins[i].w[l]), each product and sum rounded to float: the bits of
  // Sample followed by that loop in a kernel. The device sums a footprint's texels as they
  // stand in memory, so a channel never has to be regrouped per tap.
  void SampleTapSums(uint32_t texture, uint32_t sampler, const QuadCoords* origins, uint32_t count,
                     const float (*offsets)[2], const float (*weights)[4], uint32_t taps, QuadFloat4* out) const {
    if (m_quadTapSums != nullptr && m_lanes == kLanes) {
      m_quadTapSums(m_state, texture, sampler, origins, count, offsets, weights, taps, out);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const Lane4 u = LoadLane4(origins[i].u), v = LoadLane4(origins[i].v);
      Lane4 sum[4] = {};
      for (uint32_t k = 0; k < taps; ++k) {
        QuadCoords coords;
        StoreLane4(coords.u, u + offsets[k][0]);
        StoreLane4(coords.v, v + offsets[k][1]);
        __builtin_memcpy(coords.w, origins[i].w, sizeof(coords.w));
        QuadFloat4 texel;
        Sample(texture, sampler, coords, texel);
        sum[0] += LoadLane4(texel.x) * weights[k][0];
        sum[1] += LoadLane4(texel.y) * weights[k][1];
        sum[2] += LoadLane4(texel.z) * weights[k][2];
        sum[3] += LoadLane4(texel.w) * weights[k][3];
      }
      StoreLane4(out[i].x, sum[0]);
      StoreLane4(out[i].y, sum[1]);
      StoreLane4(out[i].z, sum[2]);
      StoreLane4(out[i].w, sum[3]);
    }
  }
  // For a span kernel whose one colour output is a single weighted point sample per lane: colour c
  // of lane l of quad q is 0 + (sample at u = in[q].varyings[varying].x[l] + offset[0], v = .y[l] +
  // offset[1]) x weights[c], each product and sum rounded to float. True when the device wrote
  // those colours to the target itself, with the bits that path would give; `out` is then left
  // as it is and nothing more is written for the span. The device does so only where it can read
  // the texels as rows (point sampling, one texel per pixel) and nothing stands between the program
  // and the target. False, with nothing done, otherwise: the kernel shades the span itself.
  // `in` and `quads` are exactly what the span kernel was given.
  bool WritePointSpan(uint32_t texture, uint32_t sampler, const PixelInput* in, uint32_t quads, uint32_t varying,
                      const float offset[2], const float weights[4]) const {
    return m_pointSpan != nullptr && m_lanes == kLanes &&
           m_pointSpan(m_span, texture, sampler, in, quads, varying, offset, weights);
  }
  // A promise for the rest of the draw: every span this kernel is given is what WritePointSpan
  // with these arguments (and the span's own `in` and `quads`) describes, nothing else. The device
  // may then write later spans it can serve before their varyings are interpolated into the
  // slots, without running the kernel for them; spans it cannot serve still come to the kernel.
  // A kernel declares only what holds for the whole draw (what its constants and variant fix).
  void DeclarePointSpans(uint32_t texture, uint32_t sampler, uint32_t varying, const float offset[2],
                         const float weights[4]) const {
    if (m_declarePointSpans != nullptr && m_lanes == kLanes) {
      m_declarePointSpans(m_span, texture, sampler, varying, offset, weights);
    }
  }
  // A promise for the rest of the draw, as DeclarePointSpans is: the kernel's one colour output
  // is, for every quad q of every span it is given, SampleTapSums(texture, sampler, origins, ...,
  // offsets, weights, taps) with origins[q].u = in[q].varyings[varying].x, .v = .y and .w = 0,
  // and it discards nothing. The device may then sum and write later spans itself, before their
  // varyings are interpolated into the slots, without running the kernel for them; the spans it
  // does not take still come to the kernel. The arrays are copied; up to 16 taps are taken.
  void DeclareTapSums(uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                      const float (*weights)[4], uint32_t taps) const {
    if (m_declareTapSums != nullptr && m_lanes == kLanes) {
      m_declareTapSums(m_span, texture, sampler, varying, offsets, weights, taps);
    }
  }
  // DeclarePointSpans and DeclareTapSums for kernels that sample at one explicit level of detail:
  // the same promises with SampleLevelQuads(texture, sampler, ..., level, ...) in place of the
  // implicit-level sample (colour c of a lane is 0 + sample x weights[c], or the sums over the
  // taps from zero in tap order, each product and sum rounded to float). The device serves them
  // where that level's choice reads one level without blending two; a declaration it does not
  // take changes nothing, and the kernel shades every span itself.
  void DeclareLevelPointSpans(uint32_t texture, uint32_t sampler, uint32_t varying, const float offset[2],
                              const float weights[4], float level) const {
    if (m_declareLevelPointSpans != nullptr && m_lanes == kLanes) {
      m_declareLevelPointSpans(m_span, texture, sampler, varying, offset, weights, level);
    }
  }
  void DeclareLevelTapSums(uint32_t texture, uint32_t sampler, uint32_t varying, const float (*offsets)[2],
                           const float (*weights)[4], uint32_t taps, float level) const {
    if (m_declareLevelTapSums != nullptr && m_lanes == kLanes) {
      m_declareLevelTapSums(m_span, texture, sampler, varying, offsets, weights, taps, level);
    }
  }
  // The draw's block prepared by `prepare` (see PixelPrepareKernel), with the device's run of it;
  // null where the device does not prepare (then the kernel does the work itself). `env` is the
  // kernel's own. A kernel asks with one function for the whole draw.
  const void* Prepared(PixelPrepareKernel prepare, const Env& env) const {
    return m_prepared != nullptr && prepare != nullptr && m_lanes == kLanes ? m_prepared(m_span, prepare, env)
                                                                           : nullptr;
  }
  void SampleBias(uint32_t texture, uint32_t sampler, const QuadCoords& coords, const float bias[kLanes],
                  QuadFloat4& out) const {
    Run(texture, sampler, LevelMode::kBias, coords, bias, out);
  }
  void SampleLevel(uint32_t texture, uint32_t sampler, const QuadCoords& coords, const float level[kLanes],
                   QuadFloat4& out) const {
    Run(texture, sampler, LevelMode::kExplicit, coords, level, out);
  }
  // Several quads' samples at one explicit level of detail that every lane shares, in one call:
  // out[i] is what SampleLevel(texture, sampler, coords[i], {level, level, level, level}, out[i])
  // gives, bit for bit. For kernels that read many taps at a fixed level (gathers whose taps each
  // lane places itself), so that the level's choice and the texture's fetch are settled once for
  // the batch instead of once per tap.
  void SampleLevelQuads(uint32_t texture, uint32_t sampler, const QuadCoords* coords, uint32_t count, float level,
                        QuadFloat4* out) const {
    if (m_levelQuadSamples != nullptr && m_lanes == kLanes) {
      m_levelQuadSamples(m_state, texture, sampler, coords, count, level, out);
      return;
    }
    const float levels[kLanes] = {level, level, level, level};
    for (uint32_t i = 0; i < count; ++i) SampleLevel(texture, sampler, coords[i], levels, out[i]);
  }
  // The level SampleLevelQuads(texture, sampler, ..., level, ...) reads, for a kernel that reads its
  // texels itself. True, with `out` filled, only where that call gives, for every quad all four of
  // whose footprints lie inside the level, exactly what this reading gives (each step rounded to
  // float): x = u * width and y = v * height, each less 0.5 when linear; bx = floor(x), by =
  // floor(y); inside when 0 <= bx < width - r and 0 <= by < height - r (r = 1 when linear, else 0;
  // a NaN is never inside); a point lane reads texel (bx, by); a linear lane, with fx = x - bx,
  // fy = y - by, gx = 1 - fx, gy = 1 - fy, reads per channel ((gx gy t00 + fx gy t10) + gx fy t01)
  // + fx fy t11, where t00 is texel (bx, by), t10 the one to its right, t01 the one below. A quad
  // with any lane outside still goes through SampleLevelQuads (the sampler's addressing). False,
  // with `out` cleared, for what the device does not lay out so (other formats, blended levels,
  // volumes, a device kept to its general paths). The pointer is good for the draw.
  bool LevelRowsOf(uint32_t texture, uint32_t sampler, float level, LevelRows* out) const {
    *out = LevelRows{};
    return m_levelRows != nullptr && m_lanes == kLanes && m_levelRows(m_state, texture, sampler, level, out);
  }
  // Record `index` of the buffer view at shader-resource register `slot`; null outside the view,
  // for a texture view or for an empty register.
  const uint8_t* Record(uint32_t slot, uint32_t index) const {
    if (slot >= static_cast<uint32_t>(kMaxBufferViews) || index >= m_buffers[slot].elements) return nullptr;
    return m_buffers[slot].data + static_cast<size_t>(index) * m_buffers[slot].stride;
  }
  uint32_t RecordCount(uint32_t slot) const {
    return slot < static_cast<uint32_t>(kMaxBufferViews) ? m_buffers[slot].elements : 0;
  }
  void Load(uint32_t texture, const int32_t x[kLanes], const int32_t y[kLanes], int32_t mip, QuadFloat4& out,
            const int32_t* z = nullptr) const {
    m_services->load(m_state, LoadRequest{texture, x, y, z, mip, m_lanes}, out);
  }
  // Many single texel loads of one level in one call: out[i] is lane 0 of what Load gives for
  // (x[i], y[i]) at level `mip` of 2D `texture` (zeros outside the level), bit for bit. For vertex
  // kernels' batch forms, so that the texture and level are looked up once per batch and the texels
  // decoded without a call per texel.
  void LoadTexels(uint32_t texture, const int32_t* x, const int32_t* y, int32_t mip, uint32_t count,
                  float (*out)[4]) const {
    if (m_loadTexels != nullptr) {
      m_loadTexels(m_state, texture, x, y, mip, count, out);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t xs[kLanes] = {x[i], x[i], x[i], x[i]}, ys[kLanes] = {y[i], y[i], y[i], y[i]};
      QuadFloat4 texel;
      Load(texture, xs, ys, mip, texel);
      out[i][0] = texel.x[0];
      out[i][1] = texel.y[0];
      out[i][2] = texel.z[0];
      out[i][3] = texel.w[0];
    }
  }
  // For a vertex kernel that has a batch form: hands it to the device, which may shade the draw's
  // later vertices through it instead of one call per vertex (the kernel offers it on every call;
  // the device takes it or not, and either way the vertices come out the same). `self` is the
  // offering kernel: the device takes the offer only where `self` is the program's own kernel, so
  // that a kernel registered around another (one that counts or records its vertices) is never
  // bypassed by the inner one's offer.
  // `culling`, when the kernel has one, is its culling batch form (see VertexOutput), offered beside
  // the batch form and taken only with it.
  void OfferVertexBatch(VertexKernel self, VertexBatchKernel batch, VertexCullBatchKernel culling = nullptr) const {
    if (m_offerVertexBatch != nullptr && self != nullptr && batch != nullptr) {
      m_offerVertexBatch(m_vertexBatchSlot, self, batch, culling);
    }
  }

  // Filled by the device.
  const uint8_t* m_constants[kMaxConstantBuffers] = {};
  uint32_t m_constantBytes[kMaxConstantBuffers] = {};
  uint32_t m_lanes = kLanes;
  BufferView m_buffers[kMaxBufferViews] = {};
  // Optional: the device's shortcut for the commonest call, a whole quad at the implicit level,
  // tried before the general call with the same state. It answers false, writing nothing, for
  // whatever it does not serve, and the general call then runs.
  bool (*m_quadSample)(const void* state, uint32_t texture, uint32_t sampler, const QuadCoords& coords,
                       QuadFloat4& out) = nullptr;
  // Optional: SampleQuads served whole by the device (whole quads only).
  void (*m_quadSamples)(const void* state, uint32_t texture, uint32_t sampler, const QuadCoords* coords, uint32_t count,
                        QuadFloat4* out) = nullptr;
  // Optional: SampleQuadsChannel served whole by the device (whole quads only).
  void (*m_quadChannelSamples)(const void* state, uint32_t texture, uint32_t sampler, const QuadCoords* coords,
                               uint32_t count, uint32_t channel, float (*out)[kLanes]) = nullptr;
  // Optional: SampleTapSums served whole by the device (whole quads only).
  void (*m_quadTapSums)(const void* state, uint32_t texture, uint32_t sampler, const QuadCoords* origins,
                        uint32_t count, const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                        QuadFloat4* out) = nullptr;
  // Optional: SampleLevelQuads served whole by the device (whole quads only).
  void (*m_levelQuadSamples)(const void* state, uint32_t texture, uint32_t sampler, const QuadCoords* coords,
                             uint32_t count, float level, QuadFloat4* out) = nullptr;
  // Optional: LevelRowsOf served by the device (same state as the sampling calls).
  bool (*m_levelRows)(const void* state, uint32_t texture, uint32_t sampler, float level, LevelRows* out) = nullptr;
  // Optional: WritePointSpan served by the device, with its state for the span being shaded.
  bool (*m_pointSpan)(void* span, uint32_t texture, uint32_t sampler, const PixelInput* in, uint32_t quads,
                      uint32_t varying, const float* offset, const float* weights) = nullptr;
  // Optional: DeclarePointSpans taken by the device (same state as m_pointSpan).
  void (*m_declarePointSpans)(void* span, uint32_t texture, uint32_t sampler, uint32_t varying, const float* offset,
                              const float* weights) = nullptr;
  void* m_span = nullptr;
  // Optional: DeclareTapSums taken by the device (same state as m_pointSpan).
  void (*m_declareTapSums)(void* span, uint32_t texture, uint32_t sampler, uint32_t varying,
                           const float (*offsets)[2], const float (*weights)[4], uint32_t taps) = nullptr;
  // Optional: DeclareLevelPointSpans and DeclareLevelTapSums taken by the device (same state as
  // m_pointSpan).
  void (*m_declareLevelPointSpans)(void* span, uint32_t texture, uint32_t sampler, uint32_t varying,
                                   const float* offset, const float* weights, float level) = nullptr;
  void (*m_declareLevelTapSums)(void* span, uint32_t texture, uint32_t sampler, uint32_t varying,
                                const float (*offsets)[2], const float (*weights)[4], uint32_t taps,
                                float level) = nullptr;
  // Optional: Prepared served by the device (same state as m_pointSpan).
  const void* (*m_prepared)(void* span, PixelPrepareKernel prepare, const Env& env) = nullptr;
  // Optional: LoadTexels served by the device (same state as the sampling calls).
  void (*m_loadTexels)(const void* state, uint32_t texture, const int32_t* x, const int32_t* y, int32_t mip,
                       uint32_t count, float (*out)[4]) = nullptr;
  // Optional: OfferVertexBatch taken by the device, with its slot for the offer.
  void (*m_offerVertexBatch)(void* slot, VertexKernel self, VertexBatchKernel batch,
                             VertexCullBatchKernel culling) = nullptr;
  void* m_vertexBatchSlot = nullptr;

 private:
  void Run(uint32_t texture, uint32_t sampler, LevelMode mode, const QuadCoords& coords, const float* level,
           QuadFloat4& out) const {
    m_services->sample(m_state, SampleRequest{texture, sampler, mode, &coords, level, m_lanes}, out);
  }

  const Services* m_services;
  const void* m_state;
};

// What every kernel sees: its variant and the resources of its stage.
struct Env {
  const Variant& variant;
  const Resources& resources;
};

struct VertexInput {
  float attributes[kMaxInputs][4];  // input-signature order; elements the layout lacks read 0
  uint32_t vertexId;
  uint32_t instanceId;
};

struct VertexOutput {
  float position[4];  // clip space
  float varyings[kMaxVaryings][4];
};

// A vertex kernel may also come with a batch form (VertexBatchKernel), which shades `count`
// vertices in one call: out[i] must be every byte of what the vertex kernel gives for in[i]. It
// exists for speed only: the per-call work (constants, the call itself) is shared, and vertices
// whose inputs are the same (a sprite's corners reading one texel) may share their loads and
// tests. The device hands in whatever vertices it likes, in any grouping, and out[i] arrives with
// any contents (the batch form writes all of it); the kernel offers the form through
// Resources::OfferVertexBatch.
//
// A kernel that sends what it does not draw to one fixed output (every byte the same for each such
// vertex of a draw, so that a triangle of three of them has no area) may also have a culling batch
// form (VertexCullBatchKernel). It shades like the batch form, except that for a vertex whose
// output would be that fixed one it sets culled[i] to 1 and need not write out[i]; every other
// vertex gets culled[i] = 0 and all of out[i]. The device then drops a triangle of three culled
// vertices without reading them, and shades again through the vertex kernel any culled vertex a
// primitive still needs, so the primitives drawn are those of the other forms. A draw of mostly
// culled vertices (sprites of which few qualify) so writes and reads a byte for each of them where
// it wrote and compared a whole output.

struct PixelInput {
  QuadFloat4 position;  // pixel centres (x + 0.5, y + 0.5), depth, 1 / clip w
  QuadFloat4 varyings[kMaxVaryings];
  uint32_t coverage;  // bit per lane inside the primitive
};

struct PixelOutput {
  QuadFloat4 colors[kMaxTargets];
  uint32_t discard;  // bit per lane the program discarded
  // Read only for a program whose container says it writes depth: the lane's depth for the depth
  // test and write in place of the interpolated one. The device fills it with the interpolated
  // depth before the kernel runs, so a lane the kernel leaves alone keeps that.
  float depth[kLanes];
};

using VertexKernel = void (*)(const Env& env, const VertexInput& in, VertexOutput& out);
using PixelKernel = void (*)(const Env& env, const PixelInput& in, PixelOutput& out);
// `quads` (1 to kMaxSpanQuads) inputs in, as many outputs out; each output starts with the colours
// zeroed and no lane discarded, as for the quad kernel.
using PixelSpanKernel = void (*)(const Env& env, const PixelInput* in, PixelOutput* out, uint32_t quads);

// Compute kernels run once per thread of a thread group (the group size is in the program
// container); groups run one after another, in x, then y, then z order, and the threads of a
// group in the same order, so results never depend on the device's thread count.
//
// A buffer bound for unordered access: `elements` records of `stride` bytes, and the view's
// hidden counter for append and counter views.
struct UavBuffer {
  uint8_t* data = nullptr;
  uint32_t elements = 0;
  uint32_t stride = 0;
  uint32_t* counter = nullptr;
};

class ComputeViews {
 public:
  // Record `index` of the view in `slot`; null outside the view or for an empty slot, so a kernel
  // never touches memory the view does not cover.
  uint8_t* Record(uint32_t slot, uint32_t index) const {
    if (slot >= kMaxUavs || index >= m_uavs[slot].elements || m_uavs[slot].data == nullptr) return nullptr;
    return m_uavs[slot].data + static_cast<size_t>(index) * m_uavs[slot].stride;
  }
  uint32_t Elements(uint32_t slot) const { return slot < kMaxUavs ? m_uavs[slot].elements : 0; }
  // Append: the counter before its increment (the record to write; past the view's end Record
  // gives null). kNoRecord for a view without a counter.
  uint32_t Append(uint32_t slot) const {
    if (slot >= kMaxUavs || m_uavs[slot].counter == nullptr) return kNoRecord;
    return (*m_uavs[slot].counter)++;
  }
  // Consume: the counter after its decrement (the record to read); kNoRecord when it is 0 or the
  // view has no counter.
  uint32_t Consume(uint32_t slot) const {
    if (slot >= kMaxUavs || m_uavs[slot].counter == nullptr || *m_uavs[slot].counter == 0) return kNoRecord;
    return --*m_uavs[slot].counter;
  }
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

  UavBuffer m_uavs[kMaxUavs];
};

struct ComputeThread {
  uint32_t groupId[3];
  uint32_t groupThreadId[3];
  uint32_t dispatchThreadId[3];
  uint32_t groupIndex;  // flattened groupThreadId
};

struct ComputeEnv {
  const Variant& variant;
  const Resources& resources;
  const ComputeViews& views;
};

using ComputeKernel = void (*)(const ComputeEnv& env, const ComputeThread& thread);

}  // namespace swprog
