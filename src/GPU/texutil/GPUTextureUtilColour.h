// What the colour and tone passes share between their sources, and the noise generators' states
// for callers that need to know whether a pass moved them.
#pragma once

#include <cstdint>

namespace PPFX {

// The film-grain rectangle for four generator states: origin (k0, k1) in [-1, 1], extent 2048 x
// (aspect, 1) / (grain size x scale), mirrored by the signs of k2 and k3.
void CalcGrainRect(const uint32_t* states4, float aspect, float scale, float grainWidth, float grainHeight,
                   float* rect4);
// The four states of the lens passes' image-sensor noise and of the tone map's film grain; both
// generators start from kNoiseFirstStates.
inline constexpr uint32_t kNoiseFirstStates[4] = {1u, 13201u, 401051u, 3057u};
const uint32_t* GetLensNoiseStates();
const uint32_t* GetTonemapGrainStates();
// Puts both generators back to their first state: a texture utility made anew draws the noise of
// a fresh process, so that a kit initialised again draws what it drew the first time.
void ResetNoiseStates();
void ResetLensNoiseStates();  // the lens passes' generator alone

// The sensitometric tables, 21 samples over [0, 1].
float SensitometricTableA(float x);
float SensitometricTableB(float x);

}  // namespace PPFX
