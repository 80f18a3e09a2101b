#include "PointSpanRows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <immintrin.h>

#include "Codec.h"
#include "HalfRange.h"
#include "QuadTexels.h"
#include "UnormQuad.h"
#include "d3d11sw.h"

namespace d3d11sw {
namespace {

// Components decoded through a table are at most this wide (R11G11B10's 11-bit floats).
constexpr int kMaxTableBits = 12;

// Whether an 8-bit component's table is byte x (1 / 255) in float, bit for bit: then the bytes
// convert in registers instead of being looked up.
bool TimesOneOver255(const std::vector<float>& table) {
  for (uint32_t raw = 0; raw < 256; ++raw) {
    const float product = static_cast<float>(raw) * (1.0f / 255.0f);
    if (std::memcmp(&product, &table[raw], sizeof(float)) != 0) return false;
  }
  return true;
}

// A component's every value as the texture's own decoder reads it: the component's raw value
// alone in a texel word (components convert alone in the formats served), decoded, its channel
// kept. Made once per process for each format, decoder and component, and kept for its life.
struct ComponentTable {
  DXGI_FORMAT format;
  TextureUnit::Decode decode;
  int component;
  std::vector<float> values;
  bool timesOneOver255;  // 8 bits, each value byte x (1 / 255) in float, bit for bit
};

// Every thread of a draw asks for its tables as its run begins, all threads at once: each thread
// remembers the tables it was given (they live as long as the process), so that only the first
// asking queues at the lock.
const ComponentTable* TableFor(const FormatInfo& format, TextureUnit::Decode decode, int component) {
  constexpr size_t kSeen = 16;
  thread_local std::array<const ComponentTable*, kSeen> seen{};
  thread_local size_t nextSeen = 0;
  for (const ComponentTable* t : seen) {
    if (t != nullptr && t->format == format.format && t->decode == decode && t->component == component) return t;
  }
  static std::mutex lock;
  static std::vector<std::unique_ptr<ComponentTable>> tables;
  const std::lock_guard<std::mutex> guard(lock);
  const auto remember = [&](const ComponentTable* t) {
    seen[nextSeen++ % kSeen] = t;
    return t;
  };
  for (const auto& t : tables) {
    if (t->format == format.format && t->decode == decode && t->component == component) return remember(t.get());
  }
  const Component& c = format.components[component];
  auto table = std::make_unique<ComponentTable>();
  table->format = format.format;
  table->decode = decode;
  table->component = component;
  table->values.resize(size_t{1} << c.bits);
  for (uint32_t raw = 0; raw < table->values.size(); ++raw) {
    const uint64_t word = uint64_t{raw} << c.bitOffset;
    uint8_t texel[16] = {};
    std::memcpy(texel, &word, sizeof(word));
    float rgba[4];
    decode(format, texel, rgba);
    table->values[raw] = rgba[c.channel];
  }
  table->timesOneOver255 = c.bits == 8 && TimesOneOver255(table->values);
  tables.push_back(std::move(table));
  return remember(tables.back().get());
}

// How a decoder reads a 16-bit float component, against the processor's conversion.
enum class HalfRead { kConverted, kCanonicalNaN, kOther };

// F16C's conversion of one half.
__attribute__((target("f16c"))) float ConvertHalf(uint16_t half) {
  return _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(half)));
}

// Whether component `component` (a half) decodes as the processor converts it (kConverted), or so
// but with every NaN the quiet NaN without payload and with the half's sign (kCanonicalNaN), for
// all 65536 values. Worked out once per process for each format, decoder and component.
HalfRead HalfReadFor(const FormatInfo& format, TextureUnit::Decode decode, int component) {
  struct Known {
    DXGI_FORMAT format;
    TextureUnit::Decode decode;
    int component;
    HalfRead read;
  };
  // Remembered by each thread as TableFor's tables are.
  constexpr size_t kSeen = 16;
  thread_local std::array<Known, kSeen> seen{};
  thread_local size_t seenCount = 0;
  for (size_t i = 0; i < std::min(seenCount, kSeen); ++i) {
    const Known& k = seen[i];
    if (k.format == format.format && k.decode == decode && k.component == component) return k.read;
  }
  const auto remember = [&](HalfRead read) {
    seen[seenCount++ % kSeen] = Known{format.format, decode, component, read};
    return read;
  };
  static std::mutex lock;
  static std::vector<Known> known;
  const std::lock_guard<std::mutex> guard(lock);
  for (const Known& k : known) {
    if (k.format == format.format && k.decode == decode && k.component == component) return remember(k.read);
  }
  const Component& c = format.components[component];
  bool converted = true, canonical = true;
  for (uint32_t half = 0; half < 0x10000; ++half) {
    const uint64_t word = uint64_t{half} << c.bitOffset;
    uint8_t texel[16] = {};
    std::memcpy(texel, &word, sizeof(word));
    float rgba[4];
    decode(format, texel, rgba);
    uint32_t got, f16c;
    std::memcpy(&got, &rgba[c.channel], 4);
    const float value = ConvertHalf(static_cast<uint16_t>(half));
    std::memcpy(&f16c, &value, 4);
    const bool nan = (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
    const uint32_t fixed = nan ? (f16c & 0x80000000u) | 0x7FC00000u : f16c;
    converted &= got == f16c;
    canonical &= got == fixed;
  }
  const HalfRead read = converted ? HalfRead::kConverted : canonical ? HalfRead::kCanonicalNaN : HalfRead::kOther;
  known.push_back({format.format, decode, component, read});
  return remember(read);
}

// One channel of a kWords source, its constants in registers for the whole row.
struct ChannelReader {
  SpanSource::PartKind kind;
  __m128i shift;
  __m256i mask;
  __m256 fill;  // an absent channel's value
  const float* table;
  bool canonicalNaN;  // kHalf: NaNs read as the quiet NaN without payload, keeping their sign
};

// A layout's part kinds are template arguments for the commonest formats (the reads then compile
// to straight code), or kRuntime: read from the source, one switch per channel and texel group.
constexpr int kRuntime = -1;
constexpr int K(SpanSource::PartKind kind) { return static_cast<int>(kind); }

// A group of texels: eight of a row, a channel's eight values in one register.
constexpr uint32_t kGroup = 8;

// One channel of eight texel words (lane k the word of texel k).
template <int kKind>
__attribute__((target("avx2,f16c"), always_inline)) inline __m256 ReadChannel(const ChannelReader& r, __m256i words) {
  using P = SpanSource::PartKind;
  const int kind = kKind == kRuntime ? K(r.kind) : kKind;
  if (kind == K(P::kAbsent)) return r.fill;
  const __m256i raw = _mm256_and_si256(_mm256_srl_epi32(words, r.shift), r.mask);
  switch (kind) {
    case K(P::kUnorm8):
      return _mm256_mul_ps(_mm256_cvtepi32_ps(raw), _mm256_set1_ps(1.0f / 255.0f));
    case K(P::kHalf): {
      // The values fit 16 bits: packed in order, they are the eight halves.
      const __m256 v =
          _mm256_cvtph_ps(_mm_packus_epi32(_mm256_castsi256_si128(raw), _mm256_extracti128_si256(raw, 1)));
      if (!r.canonicalNaN) return v;
      const __m256 canonical = _mm256_or_ps(_mm256_and_ps(v, _mm256_set1_ps(-0.0f)),
                                            _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000)));
      return _mm256_blendv_ps(v, canonical, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    }
    case K(P::kFloat):
      return _mm256_castsi256_ps(raw);
    case K(P::kTable):
    default:
      return _mm256_i32gather_ps(r.table, raw, 4);
  }
}

// Eight texel words from `at`, texel k in lane k.
__attribute__((target("avx2,f16c"), always_inline)) inline __m256i LoadWords(int bytes, const uint8_t* at) {
  if (bytes == 1) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
  if (bytes == 2) return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Eight RGBA16F texels as floats by channel: the halves regrouped by channel (a transpose of
// 16-bit values), then one conversion per channel.
__attribute__((target("avx2,f16c"), always_inline)) inline void DecodeHalf4(const uint8_t* at, __m256 v[4]) {
  const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));       // texels 0, 1
  const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));  // 2, 3
  const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));  // 4, 5
  const __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));  // 6, 7
  const __m128i a = _mm_unpacklo_epi16(x0, x1);  // r0 r2 g0 g2 b0 b2 a0 a2
  const __m128i b = _mm_unpackhi_epi16(x0, x1);  // r1 r3 g1 g3 b1 b3 a1 a3
  const __m128i c = _mm_unpacklo_epi16(x2, x3);  // r4 r6 ...
  const __m128i d = _mm_unpackhi_epi16(x2, x3);  // r5 r7 ...
  const __m128i e = _mm_unpacklo_epi16(a, b);    // r0 r1 r2 r3 g0 g1 g2 g3
  const __m128i f = _mm_unpackhi_epi16(a, b);    // b0 b1 b2 b3 a0 a1 a2 a3
  const __m128i g = _mm_unpacklo_epi16(c, d);    // r4 r5 r6 r7 g4 g5 g6 g7
  const __m128i h = _mm_unpackhi_epi16(c, d);    // b4 ... a7
  v[0] = _mm256_cvtph_ps(_mm_unpacklo_epi64(e, g));
  v[1] = _mm256_cvtph_ps(_mm_unpackhi_epi64(e, g));
  v[2] = _mm256_cvtph_ps(_mm_unpacklo_epi64(f, h));
  v[3] = _mm256_cvtph_ps(_mm_unpackhi_epi64(f, h));
}

// Four RGBA16F pixels of a row from channel registers, converted and interleaved as the output
// merger stores a whole quad.
__attribute__((target("avx2,f16c"), always_inline)) inline void EncodeHalf4(__m128 r, __m128 g, __m128 b, __m128 a,
                                                                           uint8_t* to, bool stream) {
  const __m128i rg = HalvesInRange(_mm256_set_m128(g, r));
  const __m128i ba = HalvesInRange(_mm256_set_m128(a, b));
  const __m128i rb = _mm_unpacklo_epi16(rg, ba);
  const __m128i ga = _mm_unpackhi_epi16(rg, ba);
  if (stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(rb, ga));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi16(rb, ga));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(rb, ga));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi16(rb, ga));
  }
}

using RowsFn = void (*)(const SpanSource& s, const uint8_t* from, size_t fromPitch, const SpanTarget& t, uint8_t* to,
                        size_t toPitch, uint32_t pixels, const float weights[4], intptr_t ahead);

// kBytes 0: the texel size read from the source at run time.
template <SpanTarget::Kind kTarget, SpanSource::Kind kSource, int kBytes, int k0, int k1, int k2, int k3>
__attribute__((target("avx2,f16c"))) void Rows(const SpanSource& s, const uint8_t* from, size_t fromPitch,
                                               const SpanTarget& t, uint8_t* to, size_t toPitch, uint32_t pixels,
                                               const float weights[4], intptr_t ahead) {
  constexpr size_t kOut = kTarget == SpanTarget::Kind::kPacked32 ? 4 : 8;
  const int bytes = kBytes != 0 ? kBytes : s.bytes;
  const size_t in = static_cast<size_t>(bytes);
  __m256 w[4];
  ChannelReader readers[4];
  __m128i shifts[4];
  __m256d maxes[4];
  // Components of up to 8 bits encode in integers (EncodeUnormSmall), wider ones in double.
  bool small = true;
  for (int c = 0; c < 4; ++c) small = small && t.max[c] <= 255;
  __m256i smallMax[4], smallShift[4];
  for (int c = 0; c < 4; ++c) {
    smallMax[c] = _mm256_set1_epi32(static_cast<int32_t>(t.max[c]));
    smallShift[c] = _mm256_set1_epi32(t.shift[c]);
  }
  for (int c = 0; c < 4; ++c) {
    w[c] = _mm256_set1_ps(weights[c]);
    const SpanSource::Part& p = s.parts[c];
    readers[c] = {p.kind, _mm_cvtsi32_si128(p.shift), _mm256_set1_epi32(static_cast<int32_t>(p.mask)),
                  _mm256_set1_ps(c == 3 ? 1.0f : 0.0f), p.table, p.canonicalNaN};
    shifts[c] = _mm_cvtsi32_si128(t.shift[c]);
    maxes[c] = _mm256_set1_pd(static_cast<double>(t.max[c]));
  }
  // Streaming stores need 16-byte alignment of every pixel group written.
  const bool stream =
      kTarget == SpanTarget::Kind::kHalf4 && t.stream && ((reinterpret_cast<uintptr_t>(to) | toPitch) & 15) == 0;
  auto group = [&](const uint8_t* at, uint8_t* out, bool streamed) __attribute__((target("avx2,f16c"))) {
    __m256 v[4];
    if constexpr (kSource == SpanSource::Kind::kHalf4) {
      DecodeHalf4(at, v);
    } else {
      const __m256i words = LoadWords(bytes, at);
      v[0] = ReadChannel<k0>(readers[0], words);
      v[1] = ReadChannel<k1>(readers[1], words);
      v[2] = ReadChannel<k2>(readers[2], words);
      v[3] = ReadChannel<k3>(readers[3], words);
    }
    // The kernel's weighting: 0 + texel x weight, channel by channel.
    for (int c = 0; c < 4; ++c) v[c] = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(v[c], w[c]));
    if constexpr (kTarget == SpanTarget::Kind::kPacked32) {
      // Every channel is the target's (PointSpanTarget serves only such targets).
      __m256i word = _mm256_setzero_si256();
      if (small) {
        for (int c = 0; c < 4; ++c) {
          word = _mm256_or_si256(word, _mm256_sllv_epi32(EncodeUnormSmall(v[c], smallMax[c]), smallShift[c]));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), word);
        return;
      }
      for (int c = 0; c < 4; ++c) {
        const __m128i low = EncodeUnormQuad(_mm256_castps256_ps128(v[c]), maxes[c]);
        const __m128i high = EncodeUnormQuad(_mm256_extractf128_ps(v[c], 1), maxes[c]);
        word = _mm256_or_si256(word, _mm256_sll_epi32(_mm256_set_m128i(high, low), shifts[c]));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), word);
    } else {
      EncodeHalf4(_mm256_castps256_ps128(v[0]), _mm256_castps256_ps128(v[1]), _mm256_castps256_ps128(v[2]),
                  _mm256_castps256_ps128(v[3]), out, streamed);
      EncodeHalf4(_mm256_extractf128_ps(v[0], 1), _mm256_extractf128_ps(v[1], 1), _mm256_extractf128_ps(v[2], 1),
                  _mm256_extractf128_ps(v[3], 1), out + 32, streamed);
    }
  };
  // Every line of both target rows, and of the texel rows read next, asked for up front: the
  // stores would otherwise wait for each line in turn (a run's rows are a few hundred bytes of rows
  // thousands apart, which the processor's own prefetchers pick up too late). Addresses are formed
  // as integers: prefetches never fault, and the hint may point past the texture.
  for (size_t row = 0; row < 2; ++row) {
    if (!stream) {
      const uintptr_t begin = reinterpret_cast<uintptr_t>(to) + row * toPitch;
      for (uintptr_t at = begin & ~uintptr_t{63}; at < begin + pixels * kOut; at += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
      }
    }
    const uintptr_t next = reinterpret_cast<uintptr_t>(from) + row * fromPitch + static_cast<uintptr_t>(ahead);
    for (uintptr_t at = next & ~uintptr_t{63}; at < next + pixels * in; at += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
    }
  }
  for (size_t row = 0; row < 2; ++row) {
    const uint8_t* src = from + row * fromPitch;
    uint8_t* dst = to + row * toPitch;
    uint32_t x = 0;
    for (; x + kGroup <= pixels; x += kGroup) group(src + x * in, dst + x * kOut, stream);
    if (x < pixels) {
      // The last few pixels read and written through local copies, so that nothing past the rows
      // is touched.
      alignas(32) uint8_t texels[kGroup * 8] = {};
      alignas(32) uint8_t out[kGroup * 8];
      std::memcpy(texels, src + x * in, (pixels - x) * in);
      group(texels, out, false);
      std::memcpy(dst + x * kOut, out, (pixels - x) * kOut);
    }
  }
}

}  // namespace

SpanSource MakeSpanSource(const TextureUnit& unit) {
  SpanSource s;
  if (GeneralPathsOnly() || !HasAvx2() || unit.format == nullptr || unit.decode == nullptr || unit.volume ||
      unit.levelCount != 1) {
    return s;
  }
  const FormatInfo& f = *unit.format;
  if (f.cls != FormatClass::kColor || f.blockSize != 1 || f.componentCount < 1 || f.componentCount > 4) return s;
  if (f.format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    // Read by the processor's conversion, as its decoder reads it (checked on every channel).
    for (int i = 0; i < 4; ++i) {
      if (HalfReadFor(f, unit.decode, i) != HalfRead::kConverted) return s;
    }
    s.kind = SpanSource::Kind::kHalf4;
    s.bytes = 8;
    return s;
  }
  if (f.bytes != 1 && f.bytes != 2 && f.bytes != 4) return s;
  uint32_t channels = 0;
  for (int i = 0; i < f.componentCount; ++i) {
    const Component& c = f.components[i];
    if (c.channel > 3 || (channels & (1u << c.channel)) || c.bits == 0 || c.bitOffset + c.bits > 8 * f.bytes) {
      return SpanSource{};
    }
    channels |= 1u << c.channel;
    SpanSource::Part& p = s.parts[c.channel];
    p.shift = c.bitOffset;
    p.mask = c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
    if (c.kind == NumberKind::kFloat && c.bits == 16) {
      const HalfRead read = HalfReadFor(f, unit.decode, i);
      if (read == HalfRead::kOther) return SpanSource{};
      p.kind = SpanSource::PartKind::kHalf;
      p.canonicalNaN = read == HalfRead::kCanonicalNaN;
    } else if (c.kind == NumberKind::kFloat && c.bits == 32) {
      p.kind = SpanSource::PartKind::kFloat;
    } else if ((c.kind == NumberKind::kUnorm || c.kind == NumberKind::kSrgb || c.kind == NumberKind::kUFloat) &&
               c.bits <= kMaxTableBits) {
      const ComponentTable* table = TableFor(f, unit.decode, i);
      p.table = table->values.data();
      p.kind = c.kind == NumberKind::kUnorm && table->timesOneOver255 ? SpanSource::PartKind::kUnorm8
                                                                      : SpanSource::PartKind::kTable;
    } else {
      return SpanSource{};
    }
  }
  s.kind = SpanSource::Kind::kWords;
  s.bytes = f.bytes;
  return s;
}

namespace {

// The rows for a source and target: the commonest layouts compiled each on its own.
template <SpanTarget::Kind kT>
RowsFn PickRows(const SpanSource& s) {
  using P = SpanSource::PartKind;
  using SK = SpanSource::Kind;
  constexpr int A = K(P::kAbsent), U = K(P::kUnorm8), T = K(P::kTable), H = K(P::kHalf), F = K(P::kFloat);
  if (s.kind == SK::kHalf4) return Rows<kT, SK::kHalf4, 8, A, A, A, A>;
  const auto is = [&s](int bytes, int k0, int k1, int k2, int k3) {
    return s.bytes == bytes && K(s.parts[0].kind) == k0 && K(s.parts[1].kind) == k1 && K(s.parts[2].kind) == k2 &&
           K(s.parts[3].kind) == k3;
  };
  if (is(4, U, U, U, U)) return Rows<kT, SK::kWords, 4, U, U, U, U>;  // RGBA8, BGRA8
  if (is(4, T, T, T, T)) return Rows<kT, SK::kWords, 4, T, T, T, T>;  // R10G10B10A2
  if (is(4, T, T, T, U)) return Rows<kT, SK::kWords, 4, T, T, T, U>;  // sRGB with a unorm alpha
  if (is(4, T, T, T, A)) return Rows<kT, SK::kWords, 4, T, T, T, A>;  // R11G11B10
  if (is(4, H, H, A, A)) return Rows<kT, SK::kWords, 4, H, H, A, A>;  // RG16F
  if (is(4, F, A, A, A)) return Rows<kT, SK::kWords, 4, F, A, A, A>;  // R32F
  if (is(2, T, T, A, A)) return Rows<kT, SK::kWords, 2, T, T, A, A>;  // RG8
  if (is(1, T, A, A, A)) return Rows<kT, SK::kWords, 1, T, A, A, A>;  // R8
  if (is(2, U, U, A, A)) return Rows<kT, SK::kWords, 2, U, U, A, A>;
  if (is(1, U, A, A, A)) return Rows<kT, SK::kWords, 1, U, A, A, A>;
  return Rows<kT, SK::kWords, 0, kRuntime, kRuntime, kRuntime, kRuntime>;
}

thread_local uint64_t t_pointRowPixels = 0;

}  // namespace

uint64_t PointRowPixelsOnThisThread() { return t_pointRowPixels; }

void WritePointRows(const SpanSource& source, const uint8_t* from, size_t fromPitch, const SpanTarget& target,
                    uint8_t* to, size_t toPitch, uint32_t pixels, const float weights[4], intptr_t ahead) {
  if (source.kind == SpanSource::Kind::kNone) return;
  RowsFn rows = nullptr;
  if (target.kind == SpanTarget::Kind::kPacked32) {
    rows = PickRows<SpanTarget::Kind::kPacked32>(source);
  } else if (target.kind == SpanTarget::Kind::kHalf4) {
    rows = PickRows<SpanTarget::Kind::kHalf4>(source);
  }
  if (rows == nullptr) return;
  rows(source, from, fromPitch, target, to, toPitch, pixels, weights, ahead);
  t_pointRowPixels += 2 * uint64_t{pixels};
}

}  // namespace d3d11sw
