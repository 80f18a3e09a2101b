// The scene encodings' curves for the tests that check a pass averages light: one colour channel
// from light to its stored value and back, written out from the encodings' definitions (the range
// a, the scale b and the ratio g = a / b), not from the kernels' header. A lamp at the top of such a
// range is a thousand times the mid-grey its scene is exposed for.
#pragma once

#include <cmath>

namespace encoded_light {

struct Curve {
  virtual ~Curve() = default;
  virtual float Encode(float c) const = 0;
  virtual float Decode(float y) const = 0;
};

struct Linear : Curve {
  float Encode(float c) const override { return c; }
  float Decode(float y) const override { return y; }
};

// Extended Reinhard on s = c / b with its white point at the top: y = s (1 + s / g^2) / (1 + s),
// decoded through the root of s^2 / g^2 + s (1 - y) - y = 0.
struct Reinhard : Curve {
  Reinhard(float scale, float ratio) : b(scale), g2(double{ratio} * ratio) {}
  float Encode(float c) const override {
    const double s = c / b;
    return static_cast<float>(s * (1.0 + s / g2) / (1.0 + s));
  }
  float Decode(float y) const override {
    const double k = 1.0 - y;
    return static_cast<float>((std::sqrt(k * k + 4.0 * y / g2) - k) * g2 / 2.0 * b);
  }
  double b, g2;
};

// The logarithm over [0, a] whose exponent f makes (e^f - 1) / f the ratio g:
// y = ln(1 + c (e^f - 1) / a) / f.
struct Logarithm : Curve {
  Logarithm(float range, float ratio) : a(range) {
    double low = 1e-3, high = 64.0;
    for (int i = 0; i < 200; ++i) {
      const double mid = 0.5 * (low + high);
      ((std::exp(mid) - 1.0) / mid < ratio ? low : high) = mid;
    }
    f = 0.5 * (low + high);
  }
  float Encode(float c) const override { return static_cast<float>(std::log1p(c / a * std::expm1(f)) / f); }
  float Decode(float y) const override { return static_cast<float>(std::expm1(y * f) / std::expm1(f) * a); }
  double a, f = 0.0;
};

}  // namespace encoded_light
