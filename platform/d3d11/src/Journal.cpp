#include "Journal.h"

#include <cstdio>

#include "Device.h"

namespace d3d11sw::journal {

std::string Obj(const Device& device, IUnknown* object) {
  if (object == nullptr) return "null";
  const UINT64 id = device.GetObjectId(object);
  if (id == 0) return "foreign";
  // Appended rather than concatenated: g++ 12 at -O3 misreads "literal" + string as an
  // overlapping copy (-Wrestrict) and the release build stops.
  std::string text = "#";
  text += std::to_string(id);
  return text;
}

std::string Num(UINT64 value) { return std::to_string(value); }
std::string Int(INT value) { return std::to_string(value); }

std::string Hex(UINT value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", value);
  return text;
}

std::string Flt(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

std::string Floats(const float* values, int count) {
  if (values == nullptr) return "null";
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ", ";
    text += Flt(values[i]);
  }
  return text + "]";
}

std::string Box(const D3D11_BOX* box) {
  if (box == nullptr) return "null";
  std::string text = "{";
  text += Join({Num(box->left), Num(box->top), Num(box->front), Num(box->right), Num(box->bottom), Num(box->back)});
  text += "}";
  return text;
}

std::string Join(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

}  // namespace d3d11sw::journal
