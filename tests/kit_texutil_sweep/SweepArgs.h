// The argument sweep's call builder. A member's entry is one lambda that calls the member, taking
// each argument from the builder by name and base value. The first call records the arguments (their
// kinds, in the order the compiler evaluates them); every later call hands out the base values but
// for one argument, which gets one of the degenerate values of its kind. So a member's table of cases
// is made from its one call, and an argument added to the call is swept without another line.
#pragma once

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <functional>
#include <map>

#include "GPUInterfaceTexture.h"

namespace PPFX {
class CRenderTexture;
}

namespace sweep {

enum class Kind { Float, Int, Count, Array, Texture, Textures, RenderTexture };

struct Slot {
  std::string name;
  Kind kind;
};

// The degenerate values of each kind: the finite ones first, then NaN and the infinities, then the
// largest floats; a sweep takes the values up to the end of its range (Values below).
inline const std::vector<float>& FloatValues() {
  static const std::vector<float> v = {0.0f, -1.0f, 1e-30f, NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
  return v;
}
constexpr size_t kFiniteFloats = 3;
constexpr size_t kNotLargestFloats = 6;
inline const std::vector<int32_t>& IntValues() {
  static const std::vector<int32_t> v = {0, -1, INT32_MIN, INT32_MAX, 5, 9, 1000};
  return v;
}
// Counts at and past the tables the members hold (8, 16, 28, 32 and 64 entries).
inline const std::vector<uint32_t>& CountValues() {
  static const std::vector<uint32_t> v = {0u, 9u, 17u, 29u, 33u, 65u, 1000u, 0x80000000u, UINT32_MAX};
  return v;
}
// Arrays: null, then every element set to one value.
inline const std::vector<float>& ArrayValues() {
  static const std::vector<float> v = {0.0f, -1.0f, NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX};
  return v;
}
constexpr size_t kFiniteArrayValues = 2;
constexpr size_t kNotLargestArrayValues = 5;
// The float values a sweep tries: the finite ones, those and NaN and the infinities, or all.
enum class Values { kFinite, kNotLargest, kAll };
// How many variants of the kind a sweep tries.
inline size_t VariantCount(Kind kind, Values values = Values::kAll) {
  const auto pick = [values](size_t finite, size_t notLargest, size_t all) {
    return values == Values::kFinite ? finite : (values == Values::kNotLargest ? notLargest : all);
  };
  switch (kind) {
    case Kind::Float:
      return pick(kFiniteFloats, kNotLargestFloats, FloatValues().size());
    case Kind::Int: return IntValues().size();
    case Kind::Count: return CountValues().size();
    case Kind::Array:
      return pick(kFiniteArrayValues, kNotLargestArrayValues, ArrayValues().size()) + 1;
    case Kind::Texture: return 2;   // null, the bound target itself
    case Kind::Textures: return 3;  // null array, a null first element, the bound target first
    case Kind::RenderTexture: return 4;  // null, one without a texture, the destination, the source
  }
  return 0;
}

// Arrays are long enough for any count the members could take from CountValues() below 1000 and for
// 1000 float4 entries, so that a member reading as many entries as its count says reads this
// builder's memory: a count past a member's table must be refused by the member, not by luck.
constexpr size_t kArrayFloats = 4 * 1024 + 64;
constexpr size_t kArrayTextures = 1024 + 8;

class Args {
 public:
  // input: the colour image every texture argument gets; depth: the one-channel depth image that
  // the arguments named "depth" get instead (the depth passes draw nothing from a colour format).
  Args(PPFX::IGPUTexture* input, PPFX::IGPUTexture* depth, PPFX::IGPUTexture* target)
      : m_input(input), m_depth(depth), m_target(target) {}

  // Starts a call: recording (no slot varied) or with slot `slot` at variant `variant`.
  void Begin(int slot, size_t variant) {
    m_cursor = 0;
    m_slot = slot;
    m_variant = variant;
    m_store.clear();
    m_textureStore.clear();
  }
  const std::vector<Slot>& Slots() const { return m_slots; }

  // Render textures by name, made on first use by `make` (each name its own); `empty` holds no
  // texture. The ones named "destination" and "source" are the variants' stand-ins.
  void SetRenderTextures(std::function<PPFX::CRenderTexture*(const std::string&)> make, PPFX::CRenderTexture* empty) {
    m_make = std::move(make);
    m_empty = empty;
  }
  PPFX::CRenderTexture* Named(const std::string& name) {
    if (auto given = m_givenRender.find(name); given != m_givenRender.end()) return given->second;
    auto found = m_named.find(name);
    if (found != m_named.end()) return found->second;
    PPFX::CRenderTexture* made = m_make(name);
    m_named[name] = made;
    return made;
  }
  PPFX::CRenderTexture* R(const char* name) {
    const bool varied = Next(name, Kind::RenderTexture);
    if (!varied) return Named(name);
    switch (m_variant) {
      case 0: return nullptr;
      case 1: return m_empty;
      case 2: return Named("destination");
      default: return Named("source");
    }
  }

  float F(const char* name, float base) {
    const bool varied = Next(name, Kind::Float);
    return varied ? FloatValues()[m_variant] : base;
  }
  int32_t I(const char* name, int32_t base) {
    const bool varied = Next(name, Kind::Int);
    return varied ? IntValues()[m_variant] : base;
  }
  uint32_t U(const char* name, uint32_t base) {
    const bool varied = Next(name, Kind::Count);
    return varied ? CountValues()[m_variant] : base;
  }
  // An array of floats: the base pattern repeated.
  const float* P(const char* name, std::initializer_list<float> pattern) {
    const bool varied = Next(name, Kind::Array);
    if (varied && m_variant == 0) return nullptr;
    std::vector<float>& a = m_store.emplace_back(kArrayFloats);
    const std::vector<float> base(pattern);
    for (size_t i = 0; i < a.size(); ++i) a[i] = varied ? ArrayValues()[m_variant - 1] : base[i % base.size()];
    return a.data();
  }
  PPFX::IGPUTexture* T(const char* name) {
    const bool varied = Next(name, Kind::Texture);
    if (varied) return m_variant == 0 ? nullptr : m_target;
    if (auto given = m_given.find(name); given != m_given.end()) return given->second;
    return std::string(name) == "depth" ? m_depth : m_input;
  }
  PPFX::IGPUTexture* const* TA(const char* name) {
    const bool varied = Next(name, Kind::Textures);
    if (varied && m_variant == 0) return nullptr;
    std::vector<PPFX::IGPUTexture*>& a = m_textureStore.emplace_back(kArrayTextures, m_input);
    for (size_t i = 0; !m_givenList.empty() && i < a.size(); ++i) a[i] = m_givenList[i % m_givenList.size()];
    if (varied) a[0] = m_variant == 1 ? nullptr : m_target;
    return a.data();
  }

  // Arguments given by name, in place of the base values (a varied slot still takes its variant):
  // the door oracles hand each texture argument its own texture, or two arguments one texture.
  // A texture list's entries are the given list's, repeated. Cleared by Give({}, {}, {}).
  void Give(std::map<std::string, PPFX::IGPUTexture*> textures, std::vector<PPFX::IGPUTexture*> list,
            std::map<std::string, PPFX::CRenderTexture*> renderTextures) {
    m_given = std::move(textures);
    m_givenList = std::move(list);
    m_givenRender = std::move(renderTextures);
  }

  // What the current call varies, for the failure messages.
  std::string Describe() const {
    if (m_slot < 0) return "base call";
    const Slot& s = m_slots[static_cast<size_t>(m_slot)];
    std::string value;
    switch (s.kind) {
      case Kind::Float: value = Text(FloatValues()[m_variant]); break;
      case Kind::Int: value = std::to_string(IntValues()[m_variant]); break;
      case Kind::Count: value = std::to_string(CountValues()[m_variant]); break;
      case Kind::Array: value = m_variant == 0 ? "null" : "all " + Text(ArrayValues()[m_variant - 1]); break;
      case Kind::Texture: value = m_variant == 0 ? "null" : "the target"; break;
      case Kind::Textures: value = m_variant == 0 ? "null" : (m_variant == 1 ? "first null" : "first the target"); break;
      case Kind::RenderTexture: {
        static const char* const kNames[4] = {"null", "without a texture", "the destination", "the source"};
        value = kNames[m_variant];
        break;
      }
    }
    return s.name + " = " + value;
  }

 private:
  // Shortest form, so that 1e-30 does not read as 0.
  static std::string Text(float v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }
  // Records the slot on the first call; whether this slot is the varied one.
  bool Next(const char* name, Kind kind) {
    const size_t k = m_cursor++;
    if (k >= m_slots.size()) m_slots.push_back({name, kind});
    return static_cast<int>(k) == m_slot;
  }

  PPFX::IGPUTexture* m_input;
  PPFX::IGPUTexture* m_depth;
  PPFX::IGPUTexture* m_target;
  std::vector<Slot> m_slots;
  size_t m_cursor = 0;
  int m_slot = -1;
  size_t m_variant = 0;
  std::function<PPFX::CRenderTexture*(const std::string&)> m_make;
  PPFX::CRenderTexture* m_empty = nullptr;
  std::map<std::string, PPFX::CRenderTexture*> m_named;
  std::map<std::string, PPFX::IGPUTexture*> m_given;
  std::vector<PPFX::IGPUTexture*> m_givenList;
  std::map<std::string, PPFX::CRenderTexture*> m_givenRender;
  std::deque<std::vector<float>> m_store;
  std::deque<std::vector<PPFX::IGPUTexture*>> m_textureStore;
};

}  // namespace sweep
