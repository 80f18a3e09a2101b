// The suffixes that form the texture-utility technique names, in the column order of the shader
// set's tables. The shader set forms the names it looks up from them and the family table forms
// the names the pack holds from them, so the two can never spell a column apart. Header only:
// the module reads these tables without linking the program library.
#pragma once

namespace texutil {

// Encoding pairs (source_destination); column 0 is the plain form.
inline constexpr const char* kPairSuffix[22] = {"",
                                                "_REINHARDRGB_RGB",
                                                "_REINHARDRGB_RGBFAST",
                                                "_RGB_REINHARDRGB",
                                                "_REINHARDRGBLUM_RGB",
                                                "_REINHARDRGBLUM_RGBFAST",
                                                "_RGB_REINHARDRGBLUM",
                                                "_LOGRGB_RGB",
                                                "_LOGRGB_RGBFAST",
                                                "_RGB_LOGRGB",
                                                "_LOGRGBLUM_RGB",
                                                "_LOGRGBLUM_RGBFAST",
                                                "_RGB_LOGRGBLUM",
                                                "_RGBALUM_RGB",
                                                "_RGBALUM_RGBFAST",
                                                "_RGB_RGBALUM",
                                                "_REINHARDRGB_REINHARDRGB",
                                                "_REINHARDRGBLUM_REINHARDRGBLUM",
                                                "_LOGRGB_LOGRGB",
                                                "_LOGRGBLUM_LOGRGBLUM",
                                                "_RGBALUM_RGBALUM",
                                                "_ALPHA_RGB"};
// Depth cast types.
inline constexpr const char* kCastSuffix[7] = {"_RVALUE", "_GVALUE", "_BVALUE", "_AVALUE",
                                               "_RGBA8",  "_ARGB8",  "_ABGR8"};
// Depth ranges: plain and unsigned-normalised.
inline constexpr const char* kRangeSuffix[2] = {"", "_USNORM"};
// Tone-map curves; curves 1 and 14 share one name.
inline constexpr const char* kCurveSuffix[16] = {"_LINEAR",
                                                 "_LINEARSAT",
                                                 "_REINHARD",
                                                 "_REINHARD_PREMAP",
                                                 "_REINHARDLUM",
                                                 "_REINHARDLUM_PREMAP",
                                                 "_LOG",
                                                 "_LOG_PREMAP",
                                                 "_LOGLUM",
                                                 "_LOGLUM_PREMAP",
                                                 "",
                                                 "_SENSITOMETRIC_PREMAP",
                                                 "_REINHARD_LINEARSAT_PREMAP",
                                                 "_REINHARD_SENSITOMETRIC_PREMAP",
                                                 "_LINEARSAT",
                                                 "_ALPHALUM_PREMAP"};
// Tone-map option bits, from bit 0 up.
inline constexpr const char* kOptionSuffix[7] = {"_PreMatrix", "_Dither", "_Vignette", "_VignetteSim",
                                                 "_Exposure",  "_Matrix", "_Gamma"};

}  // namespace texutil
