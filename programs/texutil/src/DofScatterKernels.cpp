// Kernels of the depth-of-field scatter sprites (vertex and pixel kernels).
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> DofScatterKernelList() { return {}; }

}  // namespace texutil
