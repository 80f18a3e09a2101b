// Float-to-integer conversions that are defined for every float. A plain cast of NaN, of an
// infinity or of a value outside the integer's range is undefined behaviour, and the kit converts
// numbers an application chose (rectangles, counts, colours) on their way to the device. Every such
// conversion in the kit, the bridge and the particle presets goes through here.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace PPFX {

// The value truncated toward zero as a cast does, saturated to the integer's range; NaN gives
// `nanValue` (0 unless the caller knows a better neutral value).
template <std::integral Integer, std::floating_point Real>
inline Integer SaturatingCast(Real value, Integer nanValue = Integer{0}) {
  if (std::isnan(value)) return nanValue;
  // Compared in long double, where every integer bound up to 64 bits is exact: a value at or past
  // a bound takes the bound, anything strictly inside truncates to a representable integer.
  const long double v = static_cast<long double>(value);
  constexpr long double lowest = static_cast<long double>(std::numeric_limits<Integer>::lowest());
  constexpr long double highest = static_cast<long double>(std::numeric_limits<Integer>::max());
  if (v <= lowest) return std::numeric_limits<Integer>::lowest();
  if (v >= highest) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(v);
}

// True for a float that is neither NaN nor infinite.
inline bool IsFiniteFloat(float value) { return std::isfinite(value); }

}  // namespace PPFX
