// The colour, lens, chromatic, tone-map and output-transfer kernels (ColourKernels.cpp), listed by
// Kernels().
#pragma once

#include "SwProgram.h"

namespace texutil {

// The ten kernels share one signature, the same as that of the quad kernels in ComposeKernels.cpp.
// One PixelInput holds a whole quad, with kLanes lanes per varying, and since nothing is returned,
// results can leave only through `out`. Change a parameter type here and in the definition
// together: a mismatch still compiles, as a separate overload, and callers of this one then fail
// to link.
void ConstantColorQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void ConstantColorOQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void BrightPassQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void LensDistortionQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void TransformMadQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void ChromaticAberrationQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void FeedbackQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void Fxaa2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void TonemapHDRQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void OptoElectronicTransferQuad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);

}  // namespace texutil
