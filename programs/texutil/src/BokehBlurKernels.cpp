// Kernels of the image-based bokeh blur.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> BokehBlurKernelList() { return {}; }

}  // namespace texutil
