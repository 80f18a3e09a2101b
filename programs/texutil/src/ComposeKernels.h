// The kernels of the passes that combine several textures (ComposeKernels.cpp), listed by
// MadKernelList(). docs/texutil-kernels-compose.md gives their formulas.
#pragma once

#include "SwProgram.h"

namespace texutil {

void MadTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadTnSpan(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads);
void TexCoordOffsetMadTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void TexCoordMadT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void TexCoordMadT1Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out,
                       uint32_t quads);
void MadLumGammaTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadOffsetTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadOffsetVignetteTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MaxColorTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MaxColorLumGammaTnQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadColorGradingLutT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadCocT2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);

// The largest finite value every float format of a render target holds (the 10-bit float's, the
// blue of 11:11:10; a half float holds up to 65504). A pass whose arithmetic takes a finite colour
// past it, where a setting's own range cannot prevent it, holds the colour there rather than write
// an infinity.
inline constexpr float kLargestFloatTargetValue = 64512.0f;

// The luminance gamma of the LumGamma forms on one colour: its luminance l becomes l^x, the colour
// keeping its hue (rgb x l^x / l), black where l <= 0; each channel held to
// +-kLargestFloatTargetValue; alpha unchanged.
void ApplyLuminanceGamma(float* rgba, float x);

}  // namespace texutil
