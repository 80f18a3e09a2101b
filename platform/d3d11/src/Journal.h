// Argument text for the call journal.
#pragma once

#include <initializer_list>
#include <string>

#include "d3d11.h"

namespace d3d11sw {

class Device;

namespace journal {

std::string Obj(const Device& device, IUnknown* object);
std::string Num(UINT64 value);
std::string Int(INT value);
std::string Hex(UINT value);
std::string Flt(float value);
std::string Floats(const float* values, int count);
std::string Box(const D3D11_BOX* box);
std::string Join(std::initializer_list<std::string> parts);

template <class T>
std::string Objs(const Device& device, UINT count, T* const* objects) {
  if (objects == nullptr) return "null";
  std::string text = "[";
  for (UINT i = 0; i < count; ++i) {
    if (i) text += ", ";
    text += Obj(device, objects[i]);
  }
  return text + "]";
}

template <class T>
std::string Nums(UINT count, const T* values) {
  if (values == nullptr) return "null";
  std::string text = "[";
  for (UINT i = 0; i < count; ++i) {
    if (i) text += ", ";
    text += Num(values[i]);
  }
  return text + "]";
}

}  // namespace journal
}  // namespace d3d11sw
