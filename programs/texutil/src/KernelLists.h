// The pixel kernels of the library by group, one list per source file; Kernels() joins them after
// the vertex kernels.
#pragma once

#include <span>

#include "texutil/TexUtilPrograms.h"

namespace texutil {

std::span<const Kernel> MadKernelList();     // MadKernels.cpp and the multiply-add families
std::span<const Kernel> ColourKernelList();  // ColourKernels.cpp: colour, lens, tone and transfer
std::span<const Kernel> DofKernelList();     // DofKernels.cpp: depth-of-field support
std::span<const Kernel> GlareKernelList();   // GlareKernels.cpp: glare support, normal-depth, effect masks
std::span<const Kernel> ScreenKernelList();  // ScreenKernels.cpp: screen passes, ambient occlusion
std::span<const Kernel> MotionKernelList();  // MotionKernels.cpp: camera motion blur, heat shimmer
std::span<const Kernel> DofScatterKernelList();  // DofScatterKernels.cpp: depth-of-field scatter sprites
std::span<const Kernel> BokehBlurKernelList();   // BokehBlurKernels.cpp: image-based bokeh blur

}  // namespace texutil
