// The glare-support, luminance-query, normal-depth and effect-mask kernels.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> GlareKernelList() { return {}; }

}  // namespace texutil
