// The multiply-add tap kernels (MadKernels.cpp), listed by Kernels().
#pragma once

#include "SwProgram.h"

namespace texutil {

void MadT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadT1Span(const swprog::Env& env, const swprog::PixelInput* in, swprog::PixelOutput* out, uint32_t quads);
void MadScalarWeightT1Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);
void MadT2Quad(const swprog::Env& env, const swprog::PixelInput& in, swprog::PixelOutput& out);

}  // namespace texutil
