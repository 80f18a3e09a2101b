// The names the kit's frame gives its objects (for the logs and the resource records), built in a
// buffer of their own: naming never asks the heap for a block, so a name cannot fail where the
// heap has nothing left, and the allocation of the object itself is the one that answers.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace PPFX {

struct PostEffectName {
  char text[160];
  const char* c_str() const { return text; }
};

// printf-style; a longer text is cut to the buffer.
inline PostEffectName MakePostEffectName(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline PostEffectName MakePostEffectName(const char* format, ...) {
  PostEffectName name;
  va_list args;
  va_start(args, format);
  std::vsnprintf(name.text, sizeof(name.text), format, args);
  va_end(args);
  return name;
}

}  // namespace PPFX
