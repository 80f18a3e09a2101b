// Every product and sum of a blend rounds on its own, as the lane-at-a-time blend's do: clang
// would otherwise fuse them inside an expression wherever a target has fused multiply-adds, also
// in code defined above the wide forms and inlined into them.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
#include "OutputMerger.h"

#include "d3d11sw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "Codec.h"
#include "HalfRange.h"
#include "QuadTexels.h"
#include "UnormQuad.h"

namespace d3d11sw {
namespace {

bool Compare(D3D11_COMPARISON_FUNC func, float a, float b) {
  switch (func) {
    case D3D11_COMPARISON_NEVER:
      return false;
    case D3D11_COMPARISON_LESS:
      return a < b;
    case D3D11_COMPARISON_EQUAL:
      return a == b;
    case D3D11_COMPARISON_LESS_EQUAL:
      return a <= b;
    case D3D11_COMPARISON_GREATER:
      return a > b;
    case D3D11_COMPARISON_NOT_EQUAL:
      return a != b;
    case D3D11_COMPARISON_GREATER_EQUAL:
      return a >= b;
    case D3D11_COMPARISON_ALWAYS:
    default:
      return true;
  }
}

bool CompareInt(D3D11_COMPARISON_FUNC func, uint32_t a, uint32_t b) {
  return Compare(func, static_cast<float>(a), static_cast<float>(b));
}

uint32_t StencilOp(D3D11_STENCIL_OP op, uint32_t value, uint32_t ref) {
  switch (op) {
    case D3D11_STENCIL_OP_ZERO:
      return 0;
    case D3D11_STENCIL_OP_REPLACE:
      return ref;
    case D3D11_STENCIL_OP_INCR_SAT:
      return std::min(value + 1, 255u);
    case D3D11_STENCIL_OP_DECR_SAT:
      return value == 0 ? 0 : value - 1;
    case D3D11_STENCIL_OP_INVERT:
      return ~value & 0xFFu;
    case D3D11_STENCIL_OP_INCR:
      return (value + 1) & 0xFFu;
    case D3D11_STENCIL_OP_DECR:
      return (value - 1) & 0xFFu;
    case D3D11_STENCIL_OP_KEEP:
    default:
      return value;
  }
}

float Saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// One blend factor for channel c (3 is alpha).
float Factor(D3D11_BLEND f, int c, const float* s, const float* s1, const float* d, const float* k) {
  switch (f) {
    case D3D11_BLEND_ZERO:
      return 0.0f;
    case D3D11_BLEND_ONE:
      return 1.0f;
    case D3D11_BLEND_SRC_COLOR:
      return s[c];
    case D3D11_BLEND_INV_SRC_COLOR:
      return 1.0f - s[c];
    case D3D11_BLEND_SRC_ALPHA:
      return s[3];
    case D3D11_BLEND_INV_SRC_ALPHA:
      return 1.0f - s[3];
    case D3D11_BLEND_DEST_ALPHA:
      return d[3];
    case D3D11_BLEND_INV_DEST_ALPHA:
      return 1.0f - d[3];
    case D3D11_BLEND_DEST_COLOR:
      return d[c];
    case D3D11_BLEND_INV_DEST_COLOR:
      return 1.0f - d[c];
    case D3D11_BLEND_SRC_ALPHA_SAT:
      return c == 3 ? 1.0f : std::min(s[3], 1.0f - d[3]);
    case D3D11_BLEND_BLEND_FACTOR:
      return k[c];
    case D3D11_BLEND_INV_BLEND_FACTOR:
      return 1.0f - k[c];
    case D3D11_BLEND_SRC1_COLOR:
      return s1[c];
    case D3D11_BLEND_INV_SRC1_COLOR:
      return 1.0f - s1[c];
    case D3D11_BLEND_SRC1_ALPHA:
      return s1[3];
    case D3D11_BLEND_INV_SRC1_ALPHA:
      return 1.0f - s1[3];
    default:
      return 0.0f;
  }
}

float Combine(D3D11_BLEND_OP op, float s, float fs, float d, float fd) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT:
      return s * fs - d * fd;
    case D3D11_BLEND_OP_REV_SUBTRACT:
      return d * fd - s * fs;
    case D3D11_BLEND_OP_MIN:
      return std::min(s, d);
    case D3D11_BLEND_OP_MAX:
      return std::max(s, d);
    case D3D11_BLEND_OP_ADD:
    default:
      return s * fs + d * fd;
  }
}

bool Normalized(const FormatInfo& format) {
  for (int i = 0; i < format.componentCount; ++i) {
    const NumberKind kind = format.components[i].kind;
    if (kind != NumberKind::kUnorm && kind != NumberKind::kSnorm && kind != NumberKind::kSrgb) return false;
  }
  return format.componentCount > 0;
}

__attribute__((target("f16c"))) void StoreHalf4F16c(const float rgba[4], uint8_t* texel) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(texel), HalvesInRange(_mm_loadu_ps(rgba)));
}

void StoreHalf4Plain(const float rgba[4], uint8_t* texel) {
  const uint16_t h[4] = {FloatToHalf(rgba[0]), FloatToHalf(rgba[1]), FloatToHalf(rgba[2]), FloatToHalf(rgba[3])};
  std::memcpy(texel, h, sizeof(h));
}

// The processor's conversion where the width allows it (same rounding, same specials).
void StoreHalf4(const float rgba[4], uint8_t* texel, bool f16c) {
  f16c ? StoreHalf4F16c(rgba, texel) : StoreHalf4Plain(rgba, texel);
}

// A quad's colours to RGBA16F texels, the live lanes only. The channels are converted as they
// come (red and green in one instruction, blue and alpha in another), then the halves are
// interleaved into texels: each row's two lanes come out as one 16-byte store. The conversion is
// per value, so the bits are those of a texel at a time.
// With `stream`, aligned whole quads bypass the cache (see OutputMerger::Target::stream).
__attribute__((target("avx,f16c"))) void StoreQuadHalf4F16c(const swprog::QuadFloat4& q, uint8_t* row0, uint8_t* row1,
                                                            uint32_t live, bool stream) {
  // Two 16-byte loads each: kernels store a channel's four lanes at once, and one wide load over
  // two such stores would wait for them to reach the cache.
  const __m256 rg = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(q.x)), _mm_loadu_ps(q.y), 1);
  const __m256 ba = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(q.z)), _mm_loadu_ps(q.w), 1);
  const __m128i rgHalves = HalvesInRange(rg);  // r0 r1 r2 r3 g0 g1 g2 g3
  const __m128i baHalves = HalvesInRange(ba);  // b0 b1 b2 b3 a0 a1 a2 a3
  const __m128i rb = _mm_unpacklo_epi16(rgHalves, baHalves);                 // r0 b0 r1 b1 r2 b2 r3 b3
  const __m128i ga = _mm_unpackhi_epi16(rgHalves, baHalves);                 // g0 a0 g1 a1 g2 a2 g3 a3
  const __m128i top = _mm_unpacklo_epi16(rb, ga);                            // lanes 0 and 1
  const __m128i bottom = _mm_unpackhi_epi16(rb, ga);                         // lanes 2 and 3
  if (live == 0xF) {
    if (stream && ((reinterpret_cast<uintptr_t>(row0) | reinterpret_cast<uintptr_t>(row1)) & 15) == 0) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(row0), top);
      _mm_stream_si128(reinterpret_cast<__m128i*>(row1), bottom);
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1), bottom);
    return;
  }
  if (live & 0x1) _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), top);
  if (live & 0x2) _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + 8), _mm_unpackhi_epi64(top, top));
  if (live & 0x4) _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), bottom);
  if (live & 0x8) _mm_storel_epi64(reinterpret_cast<__m128i*>(row1 + 8), _mm_unpackhi_epi64(bottom, bottom));
}

// A thread rasterizes a tile's rows and runs of tiles left to right, so the target bytes 32 pixels
// (256 bytes of RGBA16F) to the right of a quad are written soon after. Writes to lines that
// are not in the cache fill the store buffer and stall everything behind them; fetching those
// lines now takes that wait off the critical path. Prefetches never fault, so the address
// may lie past the surface; it is formed as an integer for that reason.
void PrefetchNextTile(const uint8_t* texel) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(texel) + 256), _MM_HINT_T0);
}

// Quads into an RGBA16F target written whole, in one loop (a whole span when the target is the
// only one, OutputMerger::m_onlyHalf4).
__attribute__((target("avx,f16c"))) void StoreQuadsHalf4F16c(const Surface& surface, int target, const int* qx,
                                                             const int* qy, const swprog::PixelOutput* out,
                                                             const uint32_t* live, uint32_t count, bool stream) {
  // In locals: the stores below could reach the surface as far as the compiler can tell.
  uint8_t* const data = surface.data;
  const size_t pitch = surface.rowPitch;
  for (uint32_t i = 0; i < count; ++i) {
    if (live[i] == 0) continue;
    // RGBA16F: 8 bytes a texel.
    uint8_t* row0 = data + static_cast<size_t>(qy[i]) * pitch + static_cast<size_t>(qx[i]) * 8;
    uint8_t* row1 = (live[i] & 0xC) ? row0 + pitch : row0;
    if (!stream) {
      PrefetchNextTile(row0);
      PrefetchNextTile(row1);
    }
    StoreQuadHalf4F16c(out[i].colors[target], row0, row1, live[i], stream);
  }
}

// Targets at least this large are written past the cache when nothing is read back from them
// (no blending, all channels): they do not stay in the cache until the next pass anyway, and
// ordinary stores would first read every line from memory only to overwrite it.
constexpr size_t kStreamBytes = size_t{8} << 20;

void Lane(const swprog::QuadFloat4& q, int lane, float out[4]) {
  out[0] = q.x[lane], out[1] = q.y[lane], out[2] = q.z[lane], out[3] = q.w[lane];
}

// The quad forms of Saturate, Factor and Combine above: four lanes of one channel at a time, the
// same operations in the same order, so every lane gets the bits the lane-at-a-time path gives.
// The operand orders of min and max keep std::min and std::max's choice when a value is NaN.
__attribute__((target("avx"))) inline __m128 SaturateQuad(__m128 v) {
  return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

__attribute__((target("avx"))) inline __m128 FactorQuad(D3D11_BLEND f, int c, const __m128* s, const __m128* s1,
                                                        const __m128* d, const __m128* k) {
  const __m128 one = _mm_set1_ps(1.0f);
  switch (f) {
    case D3D11_BLEND_ZERO:
      return _mm_setzero_ps();
    case D3D11_BLEND_ONE:
      return one;
    case D3D11_BLEND_SRC_COLOR:
      return s[c];
    case D3D11_BLEND_INV_SRC_COLOR:
      return _mm_sub_ps(one, s[c]);
    case D3D11_BLEND_SRC_ALPHA:
      return s[3];
    case D3D11_BLEND_INV_SRC_ALPHA:
      return _mm_sub_ps(one, s[3]);
    case D3D11_BLEND_DEST_ALPHA:
      return d[3];
    case D3D11_BLEND_INV_DEST_ALPHA:
      return _mm_sub_ps(one, d[3]);
    case D3D11_BLEND_DEST_COLOR:
      return d[c];
    case D3D11_BLEND_INV_DEST_COLOR:
      return _mm_sub_ps(one, d[c]);
    case D3D11_BLEND_SRC_ALPHA_SAT:
      return c == 3 ? one : _mm_min_ps(_mm_sub_ps(one, d[3]), s[3]);
    case D3D11_BLEND_BLEND_FACTOR:
      return k[c];
    case D3D11_BLEND_INV_BLEND_FACTOR:
      return _mm_sub_ps(one, k[c]);
    case D3D11_BLEND_SRC1_COLOR:
      return s1[c];
    case D3D11_BLEND_INV_SRC1_COLOR:
      return _mm_sub_ps(one, s1[c]);
    case D3D11_BLEND_SRC1_ALPHA:
      return s1[3];
    case D3D11_BLEND_INV_SRC1_ALPHA:
      return _mm_sub_ps(one, s1[3]);
    default:
      return _mm_setzero_ps();
  }
}

__attribute__((target("avx"))) inline __m128 CombineQuad(D3D11_BLEND_OP op, __m128 s, __m128 fs, __m128 d,
                                                         __m128 fd) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT:
      return _mm_sub_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
    case D3D11_BLEND_OP_REV_SUBTRACT:
      return _mm_sub_ps(_mm_mul_ps(d, fd), _mm_mul_ps(s, fs));
    case D3D11_BLEND_OP_MIN:
      return _mm_min_ps(d, s);  // std::min(s, d): d when d < s, else s
    case D3D11_BLEND_OP_MAX:
      return _mm_max_ps(d, s);  // std::max(s, d): d when s < d, else s
    case D3D11_BLEND_OP_ADD:
    default:
      return _mm_add_ps(_mm_mul_ps(s, fs), _mm_mul_ps(d, fd));
  }
}

// Four lanes' raw unorm components as the codecs read them: raw / max in double, then to float.
__attribute__((target("avx"))) inline __m128 DecodeUnormQuad(__m128i raw, uint32_t max) {
  return _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtepi32_pd(raw), _mm256_set1_pd(static_cast<double>(max))));
}

// The codec of a target's format, built once per thread and format. Building one looks up its
// component tables under a lock of the whole process, and every thread of a draw builds its merger
// at the same moment, when the draw's run begins: on eight threads a thread that found the lock
// taken could sleep in the kernel, and the threads' set-up before their first tile summed to 10 to
// 20 ms of a frame. A codec depends on its format alone; the format table's entries stay where
// they are for the process.
const PackedCodec& CodecOf(const FormatInfo& format) {
  struct Built {
    const FormatInfo* info = nullptr;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    PackedCodec codec;
  };
  constexpr unsigned kKept = 8;
  thread_local Built built[kKept];
  thread_local unsigned next = 0;
  for (const Built& b : built) {
    if (b.info == &format && b.format == format.format) return b.codec;
  }
  Built& b = built[next++ % kKept];
  b.codec.Build(format, &DecodeTexel);
  b.info = &format;
  b.format = format.format;
  return b.codec;
}

}  // namespace

void OutputMerger::BuildPacked32(const FormatInfo& format, uint32_t writeMask, Target::Packed32* out) {
  *out = Target::Packed32{};
  if (format.cls != FormatClass::kColor || format.blockSize != 1 || format.bytes != 4) return;
  if (format.componentCount < 3 || format.componentCount > 4) return;
  Target::Packed32 p;
  uint32_t written = 0;
  for (int i = 0; i < format.componentCount; ++i) {
    const Component& c = format.components[i];
    if (c.kind != NumberKind::kUnorm && c.kind != NumberKind::kSrgb) return;
    if (c.bits == 0 || c.bits > 10 || c.channel > 3 || c.bitOffset + c.bits > 32 || p.max[c.channel] != 0) return;
    p.shift[c.channel] = c.bitOffset;
    p.max[c.channel] = (1u << c.bits) - 1;
    p.srgbChannel[c.channel] = c.kind == NumberKind::kSrgb;
    if (writeMask & (1u << c.channel)) written |= p.max[c.channel] << c.bitOffset;
  }
  p.keep = ~written;
  p.usable = true;
  *out = p;
}

OutputMerger::OutputMerger(const DrawState& state) : m_state(state) {
  const D3D11_DEPTH_STENCIL_DESC& ds = state.depthStencilState;
  if (state.depthStencil.Bound()) {
    m_depthTest = ds.DepthEnable != FALSE;
    m_depthWrite = m_depthTest && ds.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
    m_stencilTest = ds.StencilEnable != FALSE && HasStencil(state.depthStencil.format->format);
    m_d24s8 = state.depthStencil.format->format == DXGI_FORMAT_D24_UNORM_S8_UINT && !GeneralPathsOnly();
  }
  const uint32_t written = state.pixelProgram ? std::min<uint32_t>(state.pixelProgram->Info().targets, 8) : 0;
  for (uint32_t i = 0; i < state.targetCount && i < written; ++i) {
    const Surface& surface = state.targets[i];
    if (!surface.Bound()) continue;
    Target& t = m_targets[i];
    t.surface = &surface;
    t.blend = state.blend.RenderTarget[state.blend.IndependentBlendEnable ? i : 0];
    if ((t.blend.RenderTargetWriteMask & 0xF) == 0) continue;
    t.clampSource = Normalized(*surface.format);
    t.plainHalf4 = !t.blend.BlendEnable && (t.blend.RenderTargetWriteMask & 0xF) == 0xF &&
                   surface.format->format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    t.stream = t.plainHalf4 && size_t{surface.rowPitch} * surface.height >= kStreamBytes;
    if (!GeneralPathsOnly()) {
      t.codec = CodecOf(*surface.format);
      if (!t.plainHalf4 && m_f16c) BuildPacked32(*surface.format, t.blend.RenderTargetWriteMask & 0xF, &t.packed);
      t.maskedSmall = MaskedSmallPacked32(t) && HasAvx2();
      t.blendedSmall = BlendedSmallPacked32(t) && HasAvx2();
    }
    m_streams |= t.stream;
    m_colorTargets |= 1u << i;
  }
  // A sample mask without sample 0 writes nothing (one value is stored per pixel).
  if ((state.sampleMask & 1u) == 0) m_colorTargets = 0;
  if (m_colorTargets != 0 && (m_colorTargets & (m_colorTargets - 1)) == 0 && m_f16c) {
    const int only = __builtin_ctz(m_colorTargets);
    if (m_targets[only].plainHalf4) m_onlyHalf4 = only;
    if (PlainPacked32(m_targets[only])) m_onlyPacked32 = only;
    if (m_targets[only].maskedSmall) m_onlyMasked32 = only;
    if (m_targets[only].blendedSmall) m_onlyBlended32 = only;
    // Blending is most of a blended write's work, which sixteen lanes share better than four; the
    // plain and masked writes are as fast a quad at a time.
    m_blended16 = m_onlyBlended32 >= 0 && HasAvx512();
  }
}

bool OutputMerger::BlendedSmallPacked32(const Target& t) {
  const Target::Packed32& p = t.packed;
  if (!p.usable || !t.blend.BlendEnable) return false;
  for (int c = 0; c < 4; ++c) {
    if ((p.max[c] != 0 && p.max[c] != 255) || p.srgbChannel[c]) return false;
  }
  return true;
}

bool OutputMerger::WritesBlendedSmall(const FormatInfo& format, const D3D11_RENDER_TARGET_BLEND_DESC& blend) {
  if (GeneralPathsOnly() || !HasAvxF16c() || !HasAvx2()) return false;
  if ((blend.RenderTargetWriteMask & 0xF) == 0 || format.format == DXGI_FORMAT_R16G16B16A16_FLOAT) return false;
  Target t;
  t.blend = blend;
  BuildPacked32(format, blend.RenderTargetWriteMask & 0xF, &t.packed);
  return BlendedSmallPacked32(t);
}

bool OutputMerger::MaskedSmallPacked32(const Target& t) {
  const Target::Packed32& p = t.packed;
  if (!p.usable || t.blend.BlendEnable || p.keep == 0) return false;
  const uint32_t mask = t.blend.RenderTargetWriteMask & 0xF;
  for (int c = 0; c < 4; ++c) {
    if (p.max[c] > 255) return false;
    if ((mask & (1u << c)) != 0 && p.max[c] != 0 && p.srgbChannel[c]) return false;
  }
  return true;
}

bool OutputMerger::WritesMaskedSmall(const FormatInfo& format, const D3D11_RENDER_TARGET_BLEND_DESC& blend) {
  if (GeneralPathsOnly() || !HasAvxF16c() || !HasAvx2()) return false;
  if ((blend.RenderTargetWriteMask & 0xF) == 0 || format.format == DXGI_FORMAT_R16G16B16A16_FLOAT) return false;
  Target t;
  t.blend = blend;
  BuildPacked32(format, blend.RenderTargetWriteMask & 0xF, &t.packed);
  return MaskedSmallPacked32(t);
}

SpanTarget OutputMerger::PointSpanTarget() const {
  SpanTarget span;
  if (m_colorTargets != 1u) return span;
  const Target& t = m_targets[0];
  if (m_onlyHalf4 == 0) {
    span.kind = SpanTarget::Kind::kHalf4;
    span.stream = t.stream;
    return span;
  }
  if (m_onlyPacked32 != 0) return span;
  for (int c = 0; c < 4; ++c) {
    span.shift[c] = t.packed.shift[c];
    span.max[c] = t.packed.max[c];
  }
  span.kind = SpanTarget::Kind::kPacked32;
  return span;
}

bool OutputMerger::PlainPacked32(const Target& t) {
  const Target::Packed32& p = t.packed;
  if (!p.usable || t.blend.BlendEnable || p.keep != 0 || (t.blend.RenderTargetWriteMask & 0xF) != 0xF) return false;
  for (int c = 0; c < 4; ++c) {
    if (p.srgbChannel[c] || p.max[c] == 0) return false;
  }
  return true;
}

// WritePacked32 for whole quads of a plain target (PlainPacked32): nothing of the target is read
// or kept, so a quad is its four channels encoded and two 8-byte stores; the channels' scales and
// shifts stay in registers over the span.
__attribute__((target("avx"))) void OutputMerger::WritePlainPacked32(int i, const int* qx, const int* qy,
                                                                     const swprog::PixelOutput* out,
                                                                     const uint32_t* live, uint32_t count) const {
  const Target& t = m_targets[i];
  const Target::Packed32& p = t.packed;
  __m256d maxes[4];
  __m128i shifts[4];
  for (int c = 0; c < 4; ++c) {
    maxes[c] = _mm256_set1_pd(static_cast<double>(p.max[c]));
    shifts[c] = _mm_cvtsi32_si128(p.shift[c]);
  }
  const size_t pitch = t.surface->rowPitch;
  if (p.max[0] <= 255 && p.max[1] <= 255 && p.max[2] <= 255 && p.max[3] <= 255 && HasAvx2()) {
    WriteSmallPacked32(i, qx, qy, out, live, count);
    return;
  }
  for (uint32_t k = 0; k < count; ++k) {
    if (live[k] != 0xF) {
      if (live[k] != 0) WritePacked32(t, i, qx[k], qy[k], out[k], live[k]);
      continue;
    }
    uint8_t* row0 = t.surface->Texel(qx[k], qy[k]);
    uint8_t* row1 = row0 + pitch;
    PrefetchNextTile(row0);
    PrefetchNextTile(row1);
    const swprog::QuadFloat4& q = out[k].colors[i];
    __m128i word = _mm_sll_epi32(EncodeUnormQuad(_mm_loadu_ps(q.x), maxes[0]), shifts[0]);
    word = _mm_or_si128(word, _mm_sll_epi32(EncodeUnormQuad(_mm_loadu_ps(q.y), maxes[1]), shifts[1]));
    word = _mm_or_si128(word, _mm_sll_epi32(EncodeUnormQuad(_mm_loadu_ps(q.z), maxes[2]), shifts[2]));
    word = _mm_or_si128(word, _mm_sll_epi32(EncodeUnormQuad(_mm_loadu_ps(q.w), maxes[3]), shifts[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(word, word));
  }
}

namespace {
// A packed target's four channels of a quad encoded in integers (EncodeUnormSmall) and shifted to
// their places: two channels a register, each channel's maximum and shift in the four lanes of
// its half; `Quad` gives the quad's four words.
struct SmallQuadEncoder {
  __m256i maxRg, maxBa, shiftRg, shiftBa;

  __attribute__((target("avx2"))) SmallQuadEncoder(const uint32_t (&max)[4], const uint8_t (&shift)[4])
      : maxRg(_mm256_set_m128i(_mm_set1_epi32(static_cast<int32_t>(max[1])),
                               _mm_set1_epi32(static_cast<int32_t>(max[0])))),
        maxBa(_mm256_set_m128i(_mm_set1_epi32(static_cast<int32_t>(max[3])),
                               _mm_set1_epi32(static_cast<int32_t>(max[2])))),
        shiftRg(_mm256_set_m128i(_mm_set1_epi32(shift[1]), _mm_set1_epi32(shift[0]))),
        shiftBa(_mm256_set_m128i(_mm_set1_epi32(shift[3]), _mm_set1_epi32(shift[2]))) {}

  // Red and green of the quad in `rg`, blue and alpha in `ba`, four lanes a channel.
  __attribute__((target("avx2"), always_inline)) __m128i Pair(__m256 rg, __m256 ba) const {
    const __m256i words = _mm256_or_si256(_mm256_sllv_epi32(EncodeUnormSmall(rg, maxRg), shiftRg),
                                          _mm256_sllv_epi32(EncodeUnormSmall(ba, maxBa), shiftBa));
    return _mm_or_si128(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  }

  // x and y, then z and w: QuadFloat4 keeps a channel's four lanes together.
  __attribute__((target("avx2"), always_inline)) __m128i Quad(const swprog::QuadFloat4& q) const {
    return Pair(_mm256_loadu_ps(q.x), _mm256_loadu_ps(q.z));
  }
};
}  // namespace

// GCC 12's 512-bit intrinsics start from a deliberately undefined register, which its flow analysis
// reports as read before set.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Every product and sum of a blend rounds on its own, as the lane-at-a-time blend's do. The 512-bit
// target brings fused multiply-add, which GCC would contract these into across statements; clang
// contracts only within an expression, and is told not to at all.
#if defined(__clang__)
#define SW_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c")
#else
#define SW_AVX512 target("avx512f,avx512vl,avx512bw,avx512dq,avx2,f16c"), optimize("fp-contract=off")
#endif

namespace {

// Saturate, Factor, Combine and EncodeUnormSmall over sixteen lanes (four quads): the quad forms'
// operations, in their order and with their operand orders, so every lane keeps its bits.
__attribute__((SW_AVX512)) inline __m512 Saturate16(__m512 v) {
  return _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
}

__attribute__((SW_AVX512)) inline __m512 Factor16(D3D11_BLEND f, int c, const __m512* s, const __m512* s1,
                                                  const __m512* d, const __m512* k) {
  const __m512 one = _mm512_set1_ps(1.0f);
  switch (f) {
    case D3D11_BLEND_ZERO:
      return _mm512_setzero_ps();
    case D3D11_BLEND_ONE:
      return one;
    case D3D11_BLEND_SRC_COLOR:
      return s[c];
    case D3D11_BLEND_INV_SRC_COLOR:
      return _mm512_sub_ps(one, s[c]);
    case D3D11_BLEND_SRC_ALPHA:
      return s[3];
    case D3D11_BLEND_INV_SRC_ALPHA:
      return _mm512_sub_ps(one, s[3]);
    case D3D11_BLEND_DEST_ALPHA:
      return d[3];
    case D3D11_BLEND_INV_DEST_ALPHA:
      return _mm512_sub_ps(one, d[3]);
    case D3D11_BLEND_DEST_COLOR:
      return d[c];
    case D3D11_BLEND_INV_DEST_COLOR:
      return _mm512_sub_ps(one, d[c]);
    case D3D11_BLEND_SRC_ALPHA_SAT:
      return c == 3 ? one : _mm512_min_ps(_mm512_sub_ps(one, d[3]), s[3]);
    case D3D11_BLEND_BLEND_FACTOR:
      return k[c];
    case D3D11_BLEND_INV_BLEND_FACTOR:
      return _mm512_sub_ps(one, k[c]);
    case D3D11_BLEND_SRC1_COLOR:
      return s1[c];
    case D3D11_BLEND_INV_SRC1_COLOR:
      return _mm512_sub_ps(one, s1[c]);
    case D3D11_BLEND_SRC1_ALPHA:
      return s1[3];
    case D3D11_BLEND_INV_SRC1_ALPHA:
      return _mm512_sub_ps(one, s1[3]);
    default:
      return _mm512_setzero_ps();
  }
}

__attribute__((SW_AVX512)) inline __m512 Combine16(D3D11_BLEND_OP op, __m512 s, __m512 fs, __m512 d, __m512 fd) {
  switch (op) {
    case D3D11_BLEND_OP_SUBTRACT:
      return _mm512_sub_ps(_mm512_mul_ps(s, fs), _mm512_mul_ps(d, fd));
    case D3D11_BLEND_OP_REV_SUBTRACT:
      return _mm512_sub_ps(_mm512_mul_ps(d, fd), _mm512_mul_ps(s, fs));
    case D3D11_BLEND_OP_MIN:
      return _mm512_min_ps(d, s);
    case D3D11_BLEND_OP_MAX:
      return _mm512_max_ps(d, s);
    case D3D11_BLEND_OP_ADD:
    default:
      return _mm512_add_ps(_mm512_mul_ps(s, fs), _mm512_mul_ps(d, fd));
  }
}

__attribute__((SW_AVX512)) inline __m512i EncodeUnorm16(__m512 v, __m512i max) {
  // A NaN lane becomes +0 before the clamps, as the and with the ordered mask makes it.
  const __m512 ordered = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v);
  const __m512 s = _mm512_min_ps(_mm512_max_ps(ordered, _mm512_setzero_ps()), _mm512_set1_ps(1.0f));
  const __m512i bits = _mm512_castps_si512(s);
  const __m512i significand =
      _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)), _mm512_set1_epi32(0x800000));
  const __m512i shift = _mm512_sub_epi32(_mm512_set1_epi32(149), _mm512_srli_epi32(bits, 23));
  const __m512i halves = _mm512_srlv_epi32(_mm512_mullo_epi32(significand, max), shift);
  return _mm512_srli_epi32(_mm512_add_epi32(halves, _mm512_set1_epi32(1)), 1);
}

// Four quads' 128-bit values as one register, quad k in lanes 4k to 4k + 3.
__attribute__((SW_AVX512)) inline __m512i Join4(const __m128i (&q)[4]) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(q[1], q[0])), _mm256_set_m128i(q[3], q[2]), 1);
}

// One channel of four quads' colours (absent quads read as zero and are never written).
__attribute__((SW_AVX512)) inline __m512 Channel16(const swprog::PixelOutput* out, int target, int c, uint32_t m) {
  __m128 q[4];
  for (uint32_t k = 0; k < 4; ++k) {
    const swprog::QuadFloat4& v = out[k].colors[target];
    const float* lanes = c == 0 ? v.x : c == 1 ? v.y : c == 2 ? v.z : v.w;
    q[k] = k < m ? _mm_loadu_ps(lanes) : _mm_setzero_ps();
  }
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_set_m128(q[1], q[0])), _mm256_set_m128(q[3], q[2]), 1);
}
}  // namespace

// WriteBlendedSmallPacked32 four quads at a time in 512-bit registers, for a processor and
// process width that allow it. Each lane goes through the quad forms' operations in their order,
// so the bits are the same; quads with some lanes live are read and written through masks. Quads
// of one call are distinct pixels in practice; where two of a group are the same quad, that group
// goes a quad at a time so that the later one blends over the earlier one's result.
__attribute__((SW_AVX512)) void OutputMerger::WriteBlendedSmall16(int i, const int* qx, const int* qy,
                                                                   const swprog::PixelOutput* out,
                                                                   const uint32_t* live, uint32_t count) const {
  const Target& t = m_targets[i];
  const Target::Packed32& p = t.packed;
  const size_t pitch = t.surface->rowPitch;
  const __m512i keep = _mm512_set1_epi32(static_cast<int32_t>(p.keep));
  __m512i max[4];
  __m512 k[4];
  for (int c = 0; c < 4; ++c) {
    max[c] = _mm512_set1_epi32(static_cast<int32_t>(p.max[c]));
    k[c] = _mm512_set1_ps(m_state.blendFactor[static_cast<size_t>(c)]);
    if (t.clampSource) k[c] = Saturate16(k[c]);
  }
  const D3D11_RENDER_TARGET_BLEND_DESC& b = t.blend;
  for (uint32_t n = 0; n < count; n += 4) {
    const uint32_t m = std::min<uint32_t>(4, count - n);
    bool repeated = false;
    for (uint32_t a = 0; a < m; ++a) {
      for (uint32_t c = a + 1; c < m; ++c) {
        repeated |= qx[n + a] == qx[n + c] && qy[n + a] == qy[n + c] && (live[n + a] & 0xF) != 0 &&
                    (live[n + c] & 0xF) != 0;
      }
    }
    if (repeated) {
      WriteBlendedSmallPacked32(i, qx + n, qy + n, out + n, live + n, m);
      continue;
    }
    uint8_t* row0[4] = {};
    uint8_t* row1[4] = {};
    uint32_t lanes[4] = {};
    __m128i old[4];
    for (uint32_t q = 0; q < 4; ++q) {
      old[q] = _mm_setzero_si128();
      lanes[q] = q < m ? live[n + q] & 0xF : 0;
      if (lanes[q] == 0) continue;
      // The second row only where it is live: a quad on the last row of an odd height lacks it.
      row0[q] = t.surface->Texel(qx[n + q], qy[n + q]);
      row1[q] = (lanes[q] & 0xC) ? row0[q] + pitch : row0[q];
      PrefetchNextTile(row0[q]);
      PrefetchNextTile(row1[q]);
      // Masked loads read no lane that is not live (a quad at the right edge lacks a column).
      old[q] = _mm_unpacklo_epi64(_mm_maskz_loadu_epi32(static_cast<__mmask8>(lanes[q] & 3), row0[q]),
                                  _mm_maskz_loadu_epi32(static_cast<__mmask8>(lanes[q] >> 2), row1[q]));
    }
    const __m512i words = Join4(old);
    __m512 v[4];
    for (int c = 0; c < 4; ++c) v[c] = Channel16(out + n, i, c, m);
    __m512 s1[4], d[4];
    for (int c = 0; c < 4; ++c) {
      s1[c] = Channel16(out + n, 1, c, m);
      const __m512i raw =
          _mm512_and_si512(_mm512_srl_epi32(words, _mm_cvtsi32_si128(p.shift[c])), _mm512_set1_epi32(0xFF));
      d[c] = p.max[c] == 0 ? _mm512_set1_ps(c == 3 ? 1.0f : 0.0f)  // a channel the format lacks
                           : _mm512_div_ps(_mm512_cvtepi32_ps(raw), _mm512_set1_ps(255.0f));
    }
    if (t.clampSource) {
      for (int c = 0; c < 4; ++c) v[c] = Saturate16(v[c]), s1[c] = Saturate16(s1[c]);
    }
    __m512 result[4];
    for (int c = 0; c < 3; ++c) {
      result[c] = Combine16(b.BlendOp, v[c], Factor16(b.SrcBlend, c, v, s1, d, k), d[c],
                            Factor16(b.DestBlend, c, v, s1, d, k));
    }
    result[3] = Combine16(b.BlendOpAlpha, v[3], Factor16(b.SrcBlendAlpha, 3, v, s1, d, k), d[3],
                          Factor16(b.DestBlendAlpha, 3, v, s1, d, k));
    for (int c = 0; c < 4; ++c) v[c] = result[c];
    __m512i encoded = _mm512_setzero_si512();
    for (int c = 0; c < 4; ++c) {
      encoded = _mm512_or_si512(encoded, _mm512_sllv_epi32(EncodeUnorm16(v[c], max[c]),
                                                           _mm512_set1_epi32(p.shift[c])));
    }
    const __m512i word = _mm512_or_si512(_mm512_and_si512(words, keep), _mm512_andnot_si512(keep, encoded));
    alignas(64) uint32_t written[16];
    _mm512_store_si512(written, word);
    for (uint32_t q = 0; q < 4; ++q) {
      if (lanes[q] == 0) continue;
      const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(written + 4 * q));
      if (lanes[q] == 0xF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row0[q]), w);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row1[q]), _mm_unpackhi_epi64(w, w));
        continue;
      }
      _mm_mask_storeu_epi32(row0[q], static_cast<__mmask8>(lanes[q] & 3), w);
      _mm_mask_storeu_epi32(row1[q], static_cast<__mmask8>(lanes[q] >> 2), _mm_unpackhi_epi64(w, w));
    }
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef SW_AVX512

namespace {
// A quad's four texel words of a 32-bit target, lanes in quad order; lanes not in `live` read as 0
// and are never touched (a quad at the right or bottom edge lacks a column or a row).
__attribute__((target("avx2"))) inline __m128i LoadQuadWords(const Surface& surface, int qx, int qy, uint32_t live) {
  const uint8_t* row0 = surface.Texel(qx, qy);
  if (live == 0xF) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + surface.rowPitch)));
  }
  alignas(16) uint32_t words[swprog::kLanes] = {};
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (live & (1u << l)) std::memcpy(&words[l], surface.Texel(qx + (l & 1), qy + (l >> 1)), sizeof(words[l]));
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

// Writes the live lanes of a quad's four texel words.
__attribute__((target("avx2"))) inline void StoreQuadWords(const Surface& surface, int qx, int qy, uint32_t live,
                                                           __m128i word) {
  uint8_t* row0 = surface.Texel(qx, qy);
  if (live == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0 + surface.rowPitch), _mm_unpackhi_epi64(word, word));
    return;
  }
  alignas(16) uint32_t words[swprog::kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), word);
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (live & (1u << l)) std::memcpy(surface.Texel(qx + (l & 1), qy + (l >> 1)), &words[l], sizeof(words[l]));
  }
}
}  // namespace

// WritePlainPacked32 for components of at most 8 bits (RGBA8, BGRA8): two channels of a quad per
// register, encoded in integers (EncodeUnormSmall), which gives the double encode's bits.
__attribute__((target("avx2"))) void OutputMerger::WriteSmallPacked32(int i, const int* qx, const int* qy,
                                                                      const swprog::PixelOutput* out,
                                                                      const uint32_t* live, uint32_t count) const {
  const Target& t = m_targets[i];
  const Target::Packed32& p = t.packed;
  const SmallQuadEncoder encode(p.max, p.shift);
  const size_t pitch = t.surface->rowPitch;
  for (uint32_t k = 0; k < count; ++k) {
    if (live[k] != 0xF) {
      // Some lanes live: encoded alike, only those lanes written.
      if (live[k] != 0) StoreQuadWords(*t.surface, qx[k], qy[k], live[k] & 0xF, encode.Quad(out[k].colors[i]));
      continue;
    }
    uint8_t* row0 = t.surface->Texel(qx[k], qy[k]);
    uint8_t* row1 = row0 + pitch;
    PrefetchNextTile(row0);
    PrefetchNextTile(row1);
    const __m128i word = encode.Quad(out[k].colors[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(word, word));
  }
}

// WriteSmallPacked32 for a target that keeps some of its bits (maskedSmall): the quad's two rows
// are read, and the written components' bits replaced by the encoded channels. Every channel is
// encoded (a channel the format lacks encodes to 0 at max 0), then the kept bits mask out what
// the write mask leaves alone: the bits WritePacked32 gives, without its channel-by-channel loop.
__attribute__((target("avx2"))) void OutputMerger::WriteMaskedSmallPacked32(int i, const int* qx, const int* qy,
                                                                            const swprog::PixelOutput* out,
                                                                            const uint32_t* live,
                                                                            uint32_t count) const {
  const Target& t = m_targets[i];
  const Target::Packed32& p = t.packed;
  const SmallQuadEncoder encode(p.max, p.shift);
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(p.keep));
  const size_t pitch = t.surface->rowPitch;
  for (uint32_t k = 0; k < count; ++k) {
    if (live[k] != 0xF) {
      // Some lanes live: their texels merged alike, read and written lane by lane.
      if (live[k] == 0) continue;
      const uint32_t lanes = live[k] & 0xF;
      const __m128i old = LoadQuadWords(*t.surface, qx[k], qy[k], lanes);
      const __m128i encoded = encode.Quad(out[k].colors[i]);
      StoreQuadWords(*t.surface, qx[k], qy[k], lanes,
                     _mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, encoded)));
      continue;
    }
    uint8_t* row0 = t.surface->Texel(qx[k], qy[k]);
    uint8_t* row1 = row0 + pitch;
    PrefetchNextTile(row0);
    PrefetchNextTile(row1);
    const __m128i old = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1)));
    const __m128i encoded = encode.Quad(out[k].colors[i]);
    const __m128i word = _mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, encoded));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), _mm_unpackhi_epi64(word, word));
  }
}

// WritePacked32's blend for the quads of a blendedSmall target: the destination's components
// are divided by 255 in float instead of double (for every byte b, float(b) / 255 rounds to the
// float that b / 255 in double converts to), the blend runs through the same factor and combine
// steps channel by channel, and the encode and write mask go as in WriteMaskedSmallPacked32.
// The bits are WritePacked32's.
__attribute__((target("avx2"))) void OutputMerger::WriteBlendedSmallPacked32(int i, const int* qx, const int* qy,
                                                                             const swprog::PixelOutput* out,
                                                                             const uint32_t* live,
                                                                             uint32_t count) const {
  const Target& t = m_targets[i];
  const Target::Packed32& p = t.packed;
  const __m128 byteMax = _mm_set1_ps(255.0f);
  const SmallQuadEncoder encode(p.max, p.shift);
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(p.keep));
  const D3D11_RENDER_TARGET_BLEND_DESC& b = t.blend;
  __m128 k[4];
  __m128i shifts[4];
  for (int c = 0; c < 4; ++c) {
    k[c] = _mm_set1_ps(m_state.blendFactor[static_cast<size_t>(c)]);
    if (t.clampSource) k[c] = SaturateQuad(k[c]);
    shifts[c] = _mm_cvtsi32_si128(p.shift[c]);
  }
  for (uint32_t n = 0; n < count; ++n) {
    // Quads with some lanes live (sprite and triangle edges, discarded lanes) blend the same way,
    // their texels read and written lane by lane.
    const uint32_t lanes = live[n] & 0xF;
    if (lanes == 0) continue;
    const uint8_t* row0 = t.surface->Texel(qx[n], qy[n]);
    PrefetchNextTile(row0);
    PrefetchNextTile(row0 + ((lanes & 0xC) ? t.surface->rowPitch : 0));
    const __m128i old = LoadQuadWords(*t.surface, qx[n], qy[n], lanes);
    __m128 d[4];
    for (int c = 0; c < 4; ++c) {
      const __m128i raw = _mm_and_si128(_mm_srl_epi32(old, shifts[c]), _mm_set1_epi32(0xFF));
      d[c] = p.max[c] == 0 ? _mm_set1_ps(c == 3 ? 1.0f : 0.0f)  // a channel the format lacks
                           : _mm_div_ps(_mm_cvtepi32_ps(raw), byteMax);
    }
    const swprog::QuadFloat4& q = out[n].colors[i];
    const swprog::QuadFloat4& q1 = out[n].colors[1];
    __m128 v[4] = {_mm_loadu_ps(q.x), _mm_loadu_ps(q.y), _mm_loadu_ps(q.z), _mm_loadu_ps(q.w)};
    __m128 s1[4] = {_mm_loadu_ps(q1.x), _mm_loadu_ps(q1.y), _mm_loadu_ps(q1.z), _mm_loadu_ps(q1.w)};
    if (t.clampSource) {
      for (int c = 0; c < 4; ++c) v[c] = SaturateQuad(v[c]), s1[c] = SaturateQuad(s1[c]);
    }
    __m128 result[4];
    for (int c = 0; c < 3; ++c) {
      result[c] = CombineQuad(b.BlendOp, v[c], FactorQuad(b.SrcBlend, c, v, s1, d, k), d[c],
                              FactorQuad(b.DestBlend, c, v, s1, d, k));
    }
    result[3] = CombineQuad(b.BlendOpAlpha, v[3], FactorQuad(b.SrcBlendAlpha, 3, v, s1, d, k), d[3],
                            FactorQuad(b.DestBlendAlpha, 3, v, s1, d, k));
    const __m128i encoded =
        encode.Pair(_mm256_set_m128(result[1], result[0]), _mm256_set_m128(result[3], result[2]));
    const __m128i word = _mm_or_si128(_mm_and_si128(old, keep), _mm_andnot_si128(keep, encoded));
    StoreQuadWords(*t.surface, qx[n], qy[n], lanes, word);
  }
}

bool OutputMerger::DepthStencil(int x, int y, float depth, bool frontFacing) const {
  if (!m_depthTest && !m_stencilTest) return true;
  if (m_d24s8) return DepthStencilD24S8(x, y, depth, frontFacing);
  const Surface& surface = m_state.depthStencil;
  const FormatInfo& format = *surface.format;
  uint8_t* texel = surface.Texel(x, y);
  const D3D11_DEPTH_STENCIL_DESC& ds = m_state.depthStencilState;
  const D3D11_DEPTH_STENCILOP_DESC& face = frontFacing ? ds.FrontFace : ds.BackFace;

  uint32_t stencil[4] = {};
  const uint32_t ref = m_state.stencilRef & 0xFFu;
  if (m_stencilTest) {
    DecodeTexelInt(format, texel, stencil);
    const uint32_t mask = ds.StencilReadMask;
    if (!CompareInt(face.StencilFunc, ref & mask, stencil[1] & mask)) {
      stencil[1] = (stencil[1] & ~uint32_t{ds.StencilWriteMask}) |
                   (StencilOp(face.StencilFailOp, stencil[1], ref) & ds.StencilWriteMask);
      EncodeTexelInt(format, stencil, texel, 0x2);
      return false;
    }
  }
  bool depthPassed = true;
  float incoming[4] = {std::clamp(depth, std::min(m_state.viewport.minDepth, m_state.viewport.maxDepth),
                                  std::max(m_state.viewport.minDepth, m_state.viewport.maxDepth)),
                       0, 0, 0};
  if (m_depthTest) {
    // Compare at the surface's precision: the incoming depth goes through the format first.
    uint8_t quantized[16];
    std::memcpy(quantized, texel, format.bytes);
    EncodeTexel(format, incoming, quantized, 0x1);
    float stored[4], converted[4];
    DecodeTexel(format, texel, stored);
    DecodeTexel(format, quantized, converted);
    depthPassed = Compare(ds.DepthFunc, converted[0], stored[0]);
    if (depthPassed && m_depthWrite) std::memcpy(texel, quantized, format.bytes);
  }
  if (m_stencilTest) {
    const D3D11_STENCIL_OP op = depthPassed ? face.StencilPassOp : face.StencilDepthFailOp;
    stencil[1] = (stencil[1] & ~uint32_t{ds.StencilWriteMask}) | (StencilOp(op, stencil[1], ref) & ds.StencilWriteMask);
    EncodeTexelInt(format, stencil, texel, 0x2);
  }
  return depthPassed;
}

bool OutputMerger::DepthStencilD24S8(int x, int y, float depth, bool frontFacing) const {
  uint8_t* texel = m_state.depthStencil.Texel(x, y);
  uint32_t word;
  std::memcpy(&word, texel, sizeof(word));
  const D3D11_DEPTH_STENCIL_DESC& ds = m_state.depthStencilState;
  const D3D11_DEPTH_STENCILOP_DESC& face = frontFacing ? ds.FrontFace : ds.BackFace;
  // Depth in the low 24 bits (unorm), stencil in the high 8 (uint; writes saturate at 255).
  uint32_t stencil = word >> 24;
  const uint32_t ref = m_state.stencilRef & 0xFFu;
  if (m_stencilTest) {
    const uint32_t mask = ds.StencilReadMask;
    if (!CompareInt(face.StencilFunc, ref & mask, stencil & mask)) {
      stencil = (stencil & ~uint32_t{ds.StencilWriteMask}) |
                (StencilOp(face.StencilFailOp, stencil, ref) & ds.StencilWriteMask);
      word = (word & 0x00FFFFFFu) | (std::min(stencil, 255u) << 24);
      std::memcpy(texel, &word, sizeof(word));
      return false;
    }
  }
  bool depthPassed = true;
  if (m_depthTest) {
    // As the codecs quantize and read a 24-bit unorm: the incoming depth at the surface's precision.
    constexpr double kMax = 16777215.0;
    const float incoming = std::clamp(depth, std::min(m_state.viewport.minDepth, m_state.viewport.maxDepth),
                                      std::max(m_state.viewport.minDepth, m_state.viewport.maxDepth));
    const float s = incoming != incoming ? 0.0f : std::clamp(incoming, 0.0f, 1.0f);
    const auto quantized = static_cast<uint32_t>(std::floor(static_cast<double>(s) * kMax + 0.5));
    // The codecs compare the two depths read back as float(q / kMax); that map is strictly
    // increasing over the 2^24 values (consecutive quotients lie more than a float step apart,
    // and 1 is exact), so comparing the integers gives every comparison's answer without the
    // two divisions.
    depthPassed = CompareInt(ds.DepthFunc, quantized, word & 0x00FFFFFFu);
    if (depthPassed && m_depthWrite) {
      word = (word & 0xFF000000u) | quantized;
      std::memcpy(texel, &word, sizeof(word));
    }
  }
  if (m_stencilTest) {
    const D3D11_STENCIL_OP op = depthPassed ? face.StencilPassOp : face.StencilDepthFailOp;
    stencil = (stencil & ~uint32_t{ds.StencilWriteMask}) | (StencilOp(op, stencil, ref) & ds.StencilWriteMask);
    word = (word & 0x00FFFFFFu) | (std::min(stencil, 255u) << 24);
    std::memcpy(texel, &word, sizeof(word));
  }
  return depthPassed;
}

__attribute__((target("avx"))) void OutputMerger::WritePacked32(const Target& t, int i, int qx, int qy,
                                                                const swprog::PixelOutput& out, uint32_t live) const {
  const Target::Packed32& p = t.packed;
  // Only live lanes are read and written: a quad at the right or bottom edge may lack the others.
  // A whole quad is two 8-byte rows, read only when something of them is kept or blended.
  uint8_t* texel[swprog::kLanes] = {};
  __m128i words = _mm_setzero_si128();
  if (live == 0xF) {
    texel[0] = t.surface->Texel(qx, qy);
    texel[2] = texel[0] + t.surface->rowPitch;
    // The stores wait on lines not yet in the cache (most of this path's time without it).
    PrefetchNextTile(texel[0]);
    PrefetchNextTile(texel[2]);
    if (t.blend.BlendEnable || p.keep != 0) {
      words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel[0])),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(texel[2])));
    }
  } else {
    alignas(16) uint32_t old[swprog::kLanes] = {};
    for (int l = 0; l < swprog::kLanes; ++l) {
      texel[l] = (live & (1u << l)) ? t.surface->Texel(qx + (l & 1), qy + (l >> 1)) : nullptr;
      if (texel[l] != nullptr) std::memcpy(&old[l], texel[l], sizeof(old[l]));
    }
    words = _mm_load_si128(reinterpret_cast<const __m128i*>(old));
  }
  const swprog::QuadFloat4& q = out.colors[i];
  __m128 v[4] = {_mm_loadu_ps(q.x), _mm_loadu_ps(q.y), _mm_loadu_ps(q.z), _mm_loadu_ps(q.w)};
  if (t.blend.BlendEnable) {
    const swprog::QuadFloat4& q1 = out.colors[1];
    __m128 s1[4] = {_mm_loadu_ps(q1.x), _mm_loadu_ps(q1.y), _mm_loadu_ps(q1.z), _mm_loadu_ps(q1.w)};
    __m128 d[4], k[4];
    for (int c = 0; c < 4; ++c) {
      k[c] = _mm_set1_ps(m_state.blendFactor[static_cast<size_t>(c)]);
      if (p.max[c] == 0) {
        d[c] = _mm_set1_ps(c == 3 ? 1.0f : 0.0f);  // a channel the format lacks
        continue;
      }
      const __m128i raw = _mm_and_si128(_mm_srl_epi32(words, _mm_cvtsi32_si128(p.shift[c])),
                                        _mm_set1_epi32(static_cast<int>(p.max[c])));
      if (p.srgbChannel[c]) {
        alignas(16) uint32_t r[4];
        alignas(16) float f[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(r), raw);
        for (int l = 0; l < 4; ++l) f[l] = SrgbToLinear(static_cast<float>(r[l]) / static_cast<float>(p.max[c]));
        d[c] = _mm_load_ps(f);
      } else {
        d[c] = DecodeUnormQuad(raw, p.max[c]);
      }
    }
    if (t.clampSource) {
      for (int c = 0; c < 4; ++c) v[c] = SaturateQuad(v[c]), s1[c] = SaturateQuad(s1[c]), k[c] = SaturateQuad(k[c]);
    }
    __m128 result[4];
    for (int c = 0; c < 3; ++c) {
      result[c] = CombineQuad(t.blend.BlendOp, v[c], FactorQuad(t.blend.SrcBlend, c, v, s1, d, k), d[c],
                              FactorQuad(t.blend.DestBlend, c, v, s1, d, k));
    }
    result[3] = CombineQuad(t.blend.BlendOpAlpha, v[3], FactorQuad(t.blend.SrcBlendAlpha, 3, v, s1, d, k), d[3],
                            FactorQuad(t.blend.DestBlendAlpha, 3, v, s1, d, k));
    for (int c = 0; c < 4; ++c) v[c] = result[c];
  }
  __m128i word = _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(p.keep)));
  const uint32_t mask = t.blend.RenderTargetWriteMask & 0xF;
  for (int c = 0; c < 4; ++c) {
    if (!(mask & (1u << c)) || p.max[c] == 0) continue;
    __m128 value = v[c];
    if (p.srgbChannel[c]) {
      alignas(16) float f[4];
      _mm_store_ps(f, value);
      for (float& x : f) x = LinearToSrgb(x);
      value = _mm_load_ps(f);
    }
    word = _mm_or_si128(word, _mm_sll_epi32(EncodeUnormQuad(value, p.max[c]), _mm_cvtsi32_si128(p.shift[c])));
  }
  if (live == 0xF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(texel[0]), word);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(texel[2]), _mm_unpackhi_epi64(word, word));
    return;
  }
  alignas(16) uint32_t written[swprog::kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(written), word);
  for (int l = 0; l < swprog::kLanes; ++l) {
    if (texel[l] != nullptr) std::memcpy(texel[l], &written[l], sizeof(written[l]));
  }
}

void OutputMerger::WriteQuad(int qx, int qy, const swprog::PixelOutput& out, uint32_t live) const {
  for (uint32_t mask = m_colorTargets; mask != 0; mask &= mask - 1) {
    const int i = __builtin_ctz(mask);
    const Target& t = m_targets[i];
    // Lanes 1 and 3 lie in the pixel column qx + 1, which a quad at the right edge may lack; the
    // live mask never holds them then.
    if (t.plainHalf4 && m_f16c) {
      StoreQuadsHalf4F16c(*t.surface, i, &qx, &qy, &out, &live, 1, t.stream);
      continue;
    }
    if (t.maskedSmall) {
      WriteMaskedSmallPacked32(i, &qx, &qy, &out, &live, 1);
      continue;
    }
    if (t.blendedSmall) {
      WriteBlendedSmallPacked32(i, &qx, &qy, &out, &live, 1);
      continue;
    }
    if (t.packed.usable) {
      WritePacked32(t, i, qx, qy, out, live);
      continue;
    }
    for (int lane = 0; lane < swprog::kLanes; ++lane) {
      if (!(live & (1u << lane))) continue;
      WriteTarget(i, qx + (lane & 1), qy + (lane >> 1), out, lane);
    }
  }
}

void OutputMerger::WriteQuads(const int* qx, const int* qy, const swprog::PixelOutput* out, const uint32_t* live,
                              uint32_t count) const {
  if (m_onlyHalf4 >= 0) {
    const Target& t = m_targets[m_onlyHalf4];
    StoreQuadsHalf4F16c(*t.surface, m_onlyHalf4, qx, qy, out, live, count, t.stream);
    return;
  }
  if (m_onlyPacked32 >= 0) {
    WritePlainPacked32(m_onlyPacked32, qx, qy, out, live, count);
    return;
  }
  if (m_onlyMasked32 >= 0) {
    WriteMaskedSmallPacked32(m_onlyMasked32, qx, qy, out, live, count);
    return;
  }
  if (m_onlyBlended32 >= 0) {
    if (m_blended16 && count > 1) {
      WriteBlendedSmall16(m_onlyBlended32, qx, qy, out, live, count);
      return;
    }
    WriteBlendedSmallPacked32(m_onlyBlended32, qx, qy, out, live, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (live[i] != 0) WriteQuad(qx[i], qy[i], out[i], live[i]);
  }
}

void OutputMerger::Finish() const {
  // Streaming stores are weakly ordered: make them visible before the tile is reported done.
  if (m_streams) _mm_sfence();
}

void OutputMerger::WriteColors(int x, int y, const swprog::PixelOutput& out, int lane) const {
  for (uint32_t mask = m_colorTargets; mask != 0; mask &= mask - 1) WriteTarget(__builtin_ctz(mask), x, y, out, lane);
}

void OutputMerger::WriteTarget(int i, int x, int y, const swprog::PixelOutput& out, int lane) const {
  const Target& t = m_targets[i];
  uint8_t* texel = t.surface->Texel(x, y);
  float src[4];
  Lane(out.colors[i], lane, src);
  if (t.plainHalf4) {
    StoreHalf4(src, texel, m_f16c);
    return;
  }
  if (t.blend.BlendEnable) {
    float src1[4], dst[4];
    Lane(out.colors[1], lane, src1);
    if (t.codec.Usable()) {
      t.codec.Decode(texel, dst);
    } else {
      DecodeTexel(*t.surface->format, texel, dst);
    }
    float factor[4];
    std::memcpy(factor, m_state.blendFactor.data(), sizeof(factor));
    if (t.clampSource) {
      for (int c = 0; c < 4; ++c)
        src[c] = Saturate(src[c]), src1[c] = Saturate(src1[c]), factor[c] = Saturate(factor[c]);
    }
    float result[4];
    for (int c = 0; c < 3; ++c) {
      result[c] = Combine(t.blend.BlendOp, src[c], Factor(t.blend.SrcBlend, c, src, src1, dst, factor), dst[c],
                          Factor(t.blend.DestBlend, c, src, src1, dst, factor));
    }
    result[3] = Combine(t.blend.BlendOpAlpha, src[3], Factor(t.blend.SrcBlendAlpha, 3, src, src1, dst, factor), dst[3],
                        Factor(t.blend.DestBlendAlpha, 3, src, src1, dst, factor));
    std::memcpy(src, result, sizeof(src));
  }
  if (t.codec.Usable()) {
    t.codec.Encode(src, texel, t.blend.RenderTargetWriteMask & 0xF);
    return;
  }
  EncodeTexel(*t.surface->format, src, texel, t.blend.RenderTargetWriteMask & 0xF);
}

}  // namespace d3d11sw
