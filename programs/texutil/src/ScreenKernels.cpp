// The screen-pass and ambient-occlusion kernels.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> ScreenKernelList() { return {}; }

}  // namespace texutil
