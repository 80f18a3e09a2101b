// The camera motion-blur and heat-shimmer kernels.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> MotionKernelList() { return {}; }

}  // namespace texutil
