// One bilinear tap of an encoded source decoded texel by texel, for the kernels that average light
// in a picture held in an HDR encoding. Header only, for the kernels' own translation units.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "SwProgram.h"
#include "SwSimd.h"
#include "texutil/HdrEncoding.h"

namespace texutil {

// One bilinear tap of an encoded source, decoded texel by texel and interpolated after: the
// sampler's own filter would interpolate the stored values, and between a lamp and its dark
// neighbour the stored midpoint decodes to a small part of the light the two share. `texel` is the
// source's texel size; the four texel centres are read in one call (at a centre the sampler gives
// that texel, and its addressing mode still applies at the edges).
inline void SampleDecodedBilinear(const swprog::Resources& resources, uint32_t texture, uint32_t sampler,
                                  const swprog::QuadCoords& at, const float* texel, HdrEncoding encoding,
                                  const HdrFactors& k, swprog::QuadFloat4& out) {
  swprog::QuadCoords corners[4];
  float fx[swprog::kLanes], fy[swprog::kLanes];
  for (int l = 0; l < swprog::kLanes; ++l) {
    const float x = at.u[l] / texel[0] - 0.5f, y = at.v[l] / texel[1] - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    fx[l] = x - x0;
    fy[l] = y - y0;
    const float u0 = (x0 + 0.5f) * texel[0], v0 = (y0 + 0.5f) * texel[1];
    for (int c = 0; c < 4; ++c) {
      corners[c].u[l] = (c & 1) != 0 ? u0 + texel[0] : u0;
      corners[c].v[l] = (c & 2) != 0 ? v0 + texel[1] : v0;
      corners[c].w[l] = at.w[l];
    }
  }
  swprog::QuadFloat4 texels[4];
  resources.SampleQuads(texture, sampler, corners, 4, texels);
  for (int l = 0; l < swprog::kLanes; ++l) {
    float sum[4] = {};
    for (int c = 0; c < 4; ++c) {
      float rgba[4] = {texels[c].x[l], texels[c].y[l], texels[c].z[l], texels[c].w[l]};
      DecodeHdr(encoding, k, rgba);
      const float w = ((c & 1) != 0 ? fx[l] : 1.0f - fx[l]) * ((c & 2) != 0 ? fy[l] : 1.0f - fy[l]);
      for (int ch = 0; ch < 4; ++ch) sum[ch] += w * rgba[ch];
    }
    out.x[l] = sum[0];
    out.y[l] = sum[1];
    out.z[l] = sum[2];
    out.w[l] = sum[3];
  }
}

// A level of an 8-bit encoded source read straight from its rows, for the kernels whose decoded
// taps would otherwise cost four sampler calls each: what SampleDecodedBilinear gives, texel by
// texel decoded and then interpolated, where the level is laid out as rows and its texel grid is
// the one the kernel's texel size describes.
//
// The encodings that decode a channel at a time (and the luminance multiplier of RGBALUM) decode
// through a table of the 256 stored values, filled once per draw (the kernel's prepared block);
// the others decode each texel as DecodeHdr does.
struct DecodeTable {
  // REINHARDRGB and LOGRGB: the curve at b / 255 for stored value b. RGBALUM: the multiplier times
  // the scale (what DecodeHdr multiplies the colour by) for alpha b.
  float value[256];
};

inline bool TableDecodes(HdrEncoding encoding) {
  return encoding == HdrEncoding::kREINHARDRGB || encoding == HdrEncoding::kLOGRGB ||
         encoding == HdrEncoding::kRGBALUM;
}

inline void FillDecodeTable(HdrEncoding encoding, const HdrFactors& k, DecodeTable& table) {
  for (int b = 0; b < 256; ++b) {
    const float stored = static_cast<float>(b) * (1.0f / 255.0f);
    float& v = table.value[b];
    switch (encoding) {
      case HdrEncoding::kREINHARDRGB:
        v = DecodeReinhardCurve(stored, k.reinhardRGB);
        break;
      case HdrEncoding::kLOGRGB:
        v = DecodeLogCurve(stored, k.logRGB);
        break;
      case HdrEncoding::kRGBALUM:
        v = (1.0f + stored * k.rgbaLum[2]) * k.rgbaLum[0];
        break;
      default:
        v = stored;
        break;
    }
  }
}

class DecodedRows {
 public:
  // Serves only where the level is 8-bit rows whose edges the reader can address as the sampler
  // does, and whose size is the texel size's grid; `table` is the draw's (FillDecodeTable with the
  // same encoding and factors), or null where the encoding needs none.
  DecodedRows(const swprog::Resources& resources, uint32_t texture, uint32_t sampler, const float* texel,
              HdrEncoding encoding, const HdrFactors& k, const DecodeTable* table)
      : m_encoding(encoding), m_factors(k), m_table(table) {
    swprog::LevelRows rows;
    if (!resources.LevelRowsOf(texture, sampler, 0.0f, &rows)) return;
    if (rows.rows != swprog::TexelRows::kUnorm8x4 || rows.edges == swprog::TexelEdges::kOther) return;
    if (TableDecodes(encoding) && table == nullptr) return;
    // The kernel places its taps on the grid of its texel size; a level of another size would be
    // read at other places than the sampler reads it.
    if (std::fabs(texel[0] * static_cast<float>(rows.width) - 1.0f) > 1e-5f ||
        std::fabs(texel[1] * static_cast<float>(rows.height) - 1.0f) > 1e-5f) {
      return;
    }
    m_rows = rows;
    m_texel[0] = texel[0];
    m_texel[1] = texel[1];
    m_ready = true;
#if defined(__x86_64__)
    // The gathers take 32-bit byte offsets.
    m_gathers = swsimd::Has(swsimd::Width::kAvx2) && TableDecodes(encoding) && rows.width >= 2 && rows.height >= 2 &&
                rows.rowPitch * rows.height < (size_t{1} << 31);
#endif
  }

  bool Ready() const { return m_ready; }

  // SampleDecodedBilinear's value at `at`; false, with nothing written, where a lane's place is not
  // a finite point near the level (the sampler then answers for the quad).
  bool Bilinear(const swprog::QuadCoords& at, swprog::QuadFloat4& out) const {
    switch (m_encoding) {
      case HdrEncoding::kREINHARDRGB:
      case HdrEncoding::kLOGRGB:
        return BilinearAs<kChannelTable>(at, out);
      case HdrEncoding::kRGBALUM:
        return BilinearAs<kMultiplierTable>(at, out);
      default:
        return BilinearAs<kEachTexel>(at, out);
    }
  }

  // Bilinear for `count` places: served[i] says whether out[i] was written.
  void BilinearTaps(const swprog::QuadCoords* at, uint32_t count, swprog::QuadFloat4* out, bool* served) const {
#if defined(__x86_64__)
    if (m_gathers) {
      GatheredTaps(at, count, out, served);
      return;
    }
#endif
    for (uint32_t i = 0; i < count; ++i) served[i] = Bilinear(at[i], out[i]);
  }

 private:
  enum Form { kChannelTable, kMultiplierTable, kEachTexel };

  template <Form kForm>
  bool BilinearAs(const swprog::QuadCoords& at, swprog::QuadFloat4& out) const {
    int32_t x0[swprog::kLanes], y0[swprog::kLanes];
    float fx[swprog::kLanes], fy[swprog::kLanes];
    constexpr float kFar = 1 << 24;
    for (int l = 0; l < swprog::kLanes; ++l) {
      const float x = at.u[l] / m_texel[0] - 0.5f, y = at.v[l] / m_texel[1] - 0.5f;
      if (!(std::fabs(x) < kFar && std::fabs(y) < kFar)) return false;
      const float fx0 = std::floor(x), fy0 = std::floor(y);
      fx[l] = x - fx0;
      fy[l] = y - fy0;
      x0[l] = static_cast<int32_t>(fx0);
      y0[l] = static_cast<int32_t>(fy0);
    }
    swprog::Lane4 sums[swprog::kLanes];
    for (int l = 0; l < swprog::kLanes; ++l) {
      const uint8_t* row0 = m_rows.data + Address(y0[l], m_rows.height) * m_rows.rowPitch;
      const uint8_t* row1 = m_rows.data + Address(y0[l] + 1, m_rows.height) * m_rows.rowPitch;
      const uint32_t left = Address(x0[l], m_rows.width) * 4u, right = Address(x0[l] + 1, m_rows.width) * 4u;
      const float gx = 1.0f - fx[l], gy = 1.0f - fy[l];
      // The corners in the order and with the weights SampleDecodedBilinear sums them.
      swprog::Lane4 sum = Decode<kForm>(row0 + left) * (gx * gy);
      sum += Decode<kForm>(row0 + right) * (fx[l] * gy);
      sum += Decode<kForm>(row1 + left) * (gx * fy[l]);
      sum += Decode<kForm>(row1 + right) * (fx[l] * fy[l]);
      sums[l] = sum;
    }
    for (int l = 0; l < swprog::kLanes; ++l) {
      out.x[l] = sums[l][0];
      out.y[l] = sums[l][1];
      out.z[l] = sums[l][2];
      out.w[l] = sums[l][3];
    }
    return true;
  }

#if defined(__x86_64__)
  // BilinearAs for the table forms, the four lanes at once, with the same products and sums in the
  // same order (so the same bits); false where a lane's footprint reaches past the level's edges.
  __attribute__((target("avx2"), always_inline)) inline bool GatheredBilinear(const swprog::QuadCoords& at,
                                                       swprog::QuadFloat4& out) const {
    const __m128 x = _mm_sub_ps(_mm_div_ps(_mm_loadu_ps(at.u), _mm_set1_ps(m_texel[0])), _mm_set1_ps(0.5f));
    const __m128 y = _mm_sub_ps(_mm_div_ps(_mm_loadu_ps(at.v), _mm_set1_ps(m_texel[1])), _mm_set1_ps(0.5f));
    const __m128 x0 = _mm_floor_ps(x), y0 = _mm_floor_ps(y);
    // Inside when 0 <= x0 <= width - 2 (a NaN fails the compares).
    const __m128 inside =
        _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x0, _mm_setzero_ps()),
                              _mm_cmple_ps(x0, _mm_set1_ps(static_cast<float>(m_rows.width) - 2.0f))),
                   _mm_and_ps(_mm_cmpge_ps(y0, _mm_setzero_ps()),
                              _mm_cmple_ps(y0, _mm_set1_ps(static_cast<float>(m_rows.height) - 2.0f))));
    if (_mm_movemask_ps(inside) != 0xF) return false;
    const __m128 fx = _mm_sub_ps(x, x0), fy = _mm_sub_ps(y, y0);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    const __m128 weights[4] = {_mm_mul_ps(gx, gy), _mm_mul_ps(fx, gy), _mm_mul_ps(gx, fy), _mm_mul_ps(fx, fy)};
    const __m128i pitch = _mm_set1_epi32(static_cast<int32_t>(m_rows.rowPitch));
    const __m128i offset = _mm_add_epi32(_mm_mullo_epi32(_mm_cvttps_epi32(y0), pitch),
                                         _mm_slli_epi32(_mm_cvttps_epi32(x0), 2));
    const __m128i offsets[4] = {offset, _mm_add_epi32(offset, _mm_set1_epi32(4)), _mm_add_epi32(offset, pitch),
                                _mm_add_epi32(offset, _mm_add_epi32(pitch, _mm_set1_epi32(4)))};
    const auto* base = reinterpret_cast<const int*>(m_rows.data);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128 unit = _mm_set1_ps(1.0f / 255.0f);
    const float* table = m_table->value;
    const bool multiplier = m_encoding == HdrEncoding::kRGBALUM;
    __m128 sum[4];
    // The corners' gathers all start before any sum waits on one.
    __m128i t[4];
    for (int c = 0; c < 4; ++c) t[c] = _mm_i32gather_epi32(base, offsets[c], 1);
    for (int c = 0; c < 4; ++c) {
      const __m128i r = _mm_and_si128(t[c], byte), g = _mm_and_si128(_mm_srli_epi32(t[c], 8), byte);
      const __m128i b = _mm_and_si128(_mm_srli_epi32(t[c], 16), byte), a = _mm_srli_epi32(t[c], 24);
      __m128 rgba[4];
      if (multiplier) {
        const __m128 m = _mm_i32gather_ps(table, a, 4);
        rgba[0] = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(r), unit), m);
        rgba[1] = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(g), unit), m);
        rgba[2] = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(b), unit), m);
        rgba[3] = one;
      } else {
        rgba[0] = _mm_i32gather_ps(table, r, 4);
        rgba[1] = _mm_i32gather_ps(table, g, 4);
        rgba[2] = _mm_i32gather_ps(table, b, 4);
        rgba[3] = _mm_mul_ps(_mm_cvtepi32_ps(a), unit);
      }
      if (c == 0) {
        for (int ch = 0; ch < 4; ++ch) sum[ch] = _mm_mul_ps(rgba[ch], weights[0]);
      } else {
        for (int ch = 0; ch < 4; ++ch) sum[ch] = _mm_add_ps(sum[ch], _mm_mul_ps(rgba[ch], weights[c]));
      }
    }
    _mm_storeu_ps(out.x, sum[0]);
    _mm_storeu_ps(out.y, sum[1]);
    _mm_storeu_ps(out.z, sum[2]);
    _mm_storeu_ps(out.w, sum[3]);
    return true;
  }

  // One call for a batch, so that the gathers of one place overlap the sums of the last.
  __attribute__((target("avx2"))) void GatheredTaps(const swprog::QuadCoords* at, uint32_t count,
                                                   swprog::QuadFloat4* out, bool* served) const {
    for (uint32_t i = 0; i < count; ++i) {
      served[i] = GatheredBilinear(at[i], out[i]) || Bilinear(at[i], out[i]);
    }
  }
#endif

  template <Form kForm>
  swprog::Lane4 Decode(const uint8_t* t) const {
    constexpr float kUnit = 1.0f / 255.0f;
    if constexpr (kForm == kChannelTable) {
      const float* v = m_table->value;
      return swprog::Lane4{v[t[0]], v[t[1]], v[t[2]], static_cast<float>(t[3]) * kUnit};
    } else if constexpr (kForm == kMultiplierTable) {
      const float m = m_table->value[t[3]];
      return swprog::Lane4{static_cast<float>(t[0]) * kUnit * m, static_cast<float>(t[1]) * kUnit * m,
                           static_cast<float>(t[2]) * kUnit * m, 1.0f};
    } else {
      float rgba[4];
      for (int ch = 0; ch < 4; ++ch) rgba[ch] = static_cast<float>(t[ch]) * kUnit;
      DecodeHdr(m_encoding, m_factors, rgba);
      return swprog::Lane4{rgba[0], rgba[1], rgba[2], rgba[3]};
    }
  }

  // Texel i of a row of n as the sampler's addressing gives it.
  uint32_t Address(int32_t i, uint32_t n) const {
    if (i >= 0 && static_cast<uint32_t>(i) < n) return static_cast<uint32_t>(i);
    const int64_t size = n;
    if (m_rows.edges == swprog::TexelEdges::kClamp) return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, size - 1));
    int64_t m = i % (2 * size);
    if (m < 0) m += 2 * size;
    return static_cast<uint32_t>(m < size ? m : 2 * size - 1 - m);
  }

  HdrEncoding m_encoding;
  HdrFactors m_factors;
  const DecodeTable* m_table;
  swprog::LevelRows m_rows{};
  float m_texel[2] = {};
  bool m_ready = false;
  bool m_gathers = false;
};

}  // namespace texutil
