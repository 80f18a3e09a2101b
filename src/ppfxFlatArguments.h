// The one check at the door of every flat member that answers an HRESULT: the arguments an
// application passes are tested before the engine sees them, so a refused call changes nothing.
// The rule itself and the per-member bounds are in ppfxFlatLimits.def.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "GPUPostEffectObject.h"

namespace PPFX::FlatArguments {

// Multiplicative factors with no range of their own (see ppfxFlatLimits.def).
inline constexpr float kFlatFactorLimit = 1.0e4f;
// Every element of every colour matrix, and of the input colour matrix, after a colour-matrix member.
inline constexpr float kFlatMatrixLimit = 1.0e4f;
// Any finite float: an array entry that only has to be a number.
inline constexpr float kFlatAnyFinite = FLT_MAX;

struct Limit {
  std::string_view member;
  int argument;
  int count;  // 0: the argument itself; else a pointer to this many floats
  float lowest;
  float highest;
};

inline constexpr Limit kLimits[] = {
#define PFX_LIMIT(name, argument, lowest, highest) {#name, argument, 0, lowest, highest},
#define PFX_ARRAY(name, argument, count, lowest, highest) {#name, argument, count, lowest, highest},
#include "ppfxFlatLimits.def"
#undef PFX_LIMIT
#undef PFX_ARRAY
};

// The lines of one member, found at compile time.
struct Rule {
  static constexpr int kMaxLines = 12;
  Limit lines[kMaxLines]{};
  int lineCount = 0;
  // Only members that answer an HRESULT can refuse; queries are never checked.
  bool refusable = false;
  // Members that change a colour matrix are also judged by the matrices they leave.
  bool colourMatrix = false;
};

consteval Rule RuleOf(std::string_view member, std::string_view result = "HRESULT") {
  Rule rule;
  rule.refusable = result == "HRESULT";
  for (const Limit& limit : kLimits) {
    if (limit.member != member) continue;
    if (rule.lineCount == Rule::kMaxLines) throw "too many limit lines for one member";
    rule.lines[rule.lineCount++] = limit;
  }
  rule.colourMatrix = member.starts_with("MultiplyColorMatrix") || member == "SetColorMatrix" ||
                      member == "SetColorMatrixAt" || member == "SetInputColorMatrix";
  return rule;
}

inline bool Within(double value, const Limit& limit) {
  return value >= static_cast<double>(limit.lowest) && value <= static_cast<double>(limit.highest);
}

template <class Argument>
bool Acceptable(const Rule& rule, int position, const Argument& value) {
  using T = std::remove_cvref_t<Argument>;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return false;
  }
  for (int i = 0; i < rule.lineCount; ++i) {
    const Limit& limit = rule.lines[i];
    if (limit.argument != position) continue;
    if constexpr (std::is_arithmetic_v<T>) {
      if (limit.count == 0 && !Within(static_cast<double>(value), limit)) return false;
    } else if constexpr (std::is_same_v<T, const float*> || std::is_same_v<T, float*>) {
      if (limit.count > 0 && value != nullptr) {
        for (int k = 0; k < limit.count; ++k) {
          if (!std::isfinite(value[k]) || !Within(static_cast<double>(value[k]), limit)) return false;
        }
      }
    }
  }
  return true;
}

// True when every argument passes the rule.
template <class... Arguments>
bool AcceptArguments(const Rule& rule, const Arguments&... arguments) {
  int position = 0;
  return (Acceptable(rule, position++, arguments) && ...);
}

// The colour matrices as they stand, to judge a member by the matrices it leaves and to undo it.
struct ColourMatrices {
  float transform[PFXMTX_COUNT][16];
  uint8_t valid[PFXMTX_COUNT];
  float input[16];

  explicit ColourMatrices(const CPostEffect& engine);
  bool WithinLimit() const;
  void RestoreTo(CPostEffect& engine) const;
};

// Runs `call` when the arguments pass; a colour-matrix member whose product leaves the matrix
// limit is undone and refused as well.
template <class Call, class... Arguments>
HRESULT Checked(const Rule& rule, CPostEffect* engine, Call&& call, const Arguments&... arguments) {
  if (!AcceptArguments(rule, arguments...)) return E_INVALIDARG;
  if (!rule.colourMatrix || engine == nullptr) return call();
  const ColourMatrices before(*engine);
  const HRESULT result = call();
  if (ColourMatrices(*engine).WithinLimit()) return result;
  before.RestoreTo(*engine);
  return E_INVALIDARG;
}

// What a member answers when no engine exists (before the first Initialize, after the last
// Release): a host that calls out of turn gets a failure or an empty answer, never a crash.
// HRESULT is a plain integer type here, so the member's declared result says which answer it is.
template <class Result>
Result NoEngine(bool answersHresult) {
  if constexpr (std::is_integral_v<Result>) {
    return answersHresult ? static_cast<Result>(E_UNEXPECTED) : Result{};
  } else if constexpr (!std::is_void_v<Result>) {
    return Result{};
  }
}

// The forwarders' door: `Door{&rule, engine, call}(arguments...)` checks the arguments, then runs
// the call; written so that a member list entry's argument list can follow it unchanged.
template <class Call>
struct Door {
  const Rule* rule;
  CPostEffect* engine;
  Call call;

  template <class... Arguments>
  auto operator()(const Arguments&... arguments) -> decltype(call()) {
    if (engine == nullptr) return NoEngine<decltype(call())>(rule->refusable);
    if constexpr (std::is_same_v<decltype(call()), HRESULT>) {
      if (rule->refusable) return Checked(*rule, engine, call, arguments...);
    }
    return call();
  }
};
template <class Call>
Door(const Rule*, CPostEffect*, Call) -> Door<Call>;

}  // namespace PPFX::FlatArguments

// The same door for the members written by hand: returns E_INVALIDARG from the member when its
// arguments fail the rule of ppfxFlatLimits.def.
#define PFX_FLAT_DOOR(name, ...)                                                                   \
  do {                                                                                             \
    if (::PPFX::s_pSinglePostEffect == nullptr) return E_UNEXPECTED;                              \
    static constexpr ::PPFX::FlatArguments::Rule kFlatRule = ::PPFX::FlatArguments::RuleOf(#name); \
    if (!::PPFX::FlatArguments::AcceptArguments(kFlatRule, __VA_ARGS__)) return E_INVALIDARG;      \
  } while (0)
