// One bilinear tap of an encoded source decoded texel by texel, for the kernels that average light
// in a picture held in an HDR encoding. Header only, for the kernels' own translation units.
#pragma once

#include <cmath>
#include <cstdint>

#include "SwProgram.h"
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

}  // namespace texutil
