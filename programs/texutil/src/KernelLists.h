// The pixel kernels of the library by group, one list per source file; Kernels() joins them after
// the vertex kernels.
#pragma once

#include <span>

#include "texutil/TexUtilPrograms.h"

namespace texutil {

std::span<const Kernel> MadKernelList();     // MadKernels.cpp and the multiply-add families
std::span<const Kernel> ColourKernelList();  // ColourKernels.cpp: colour, lens, tone and transfer
std::span<const Kernel> DofKernelList();     // DofKernels.cpp: depth-of-field support

}  // namespace texutil
