// Constant data of the depth-of-field bokeh images: the built-in optical profiles and the ordered
// dither of their mip chains.
#pragma once

#include <cstdint>

namespace PPFX {

constexpr uint32_t kBokehOpticsProfiles = 6;
constexpr uint32_t kBokehOpticsProfileWidth = 128;
constexpr uint32_t kBokehOpticsProfileHeight = 64;

// Optical profiles, 0xAARRGGBB row after row: rows over the disc radius (row 0 the rim, the last
// row the centre), columns over a further lens parameter; colour bytes hold the square root of
// the linear intensity.
extern const uint32_t g_aauiBokehOpticsProfile[kBokehOpticsProfiles]
                                              [kBokehOpticsProfileWidth * kBokehOpticsProfileHeight];

// The 4 x 4 ordered-dither matrix over 4, indexed 4 * (x mod 4) + (y mod 4).
extern const float BokehDitherTable[16];

}  // namespace PPFX
