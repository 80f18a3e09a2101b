// The depth-of-field support kernels.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> DofKernelList() { return {}; }

}  // namespace texutil
