/*
 * Carries three live-block counts from the probe library to its caller.
 */
#pragma once

#include <cstddef>

struct ModuleProbeCounts {
  size_t before;
  size_t during;
  size_t after;
};

extern "C" ModuleProbeCounts ModuleProbe_NewAndDelete();
