// The colour, lens, chromatic, tone-map and output-transfer kernels.
#include "KernelLists.h"

namespace texutil {

std::span<const Kernel> ColourKernelList() { return {}; }

}  // namespace texutil
