// Casts from the device's interfaces to its classes, with the same results as dynamic_cast.
// A dynamic_cast across the virtual RefCounted base walks the class hierarchy and compares type
// names; on binding calls it cost more than the rest of the call. The dynamic type of a
// polymorphic object is one load away, and when it is one of the device's own final classes the
// cast is a fixed adjustment. Equal type_info addresses prove the type; unequal ones prove
// nothing (a type may have two type_info objects across libraries), so every other object,
// foreign ones included, still takes the checked cast.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "Program.h"
#include "Resource.h"
#include "State.h"
#include "View.h"

namespace d3d11sw {

template <class... Classes>
struct ClassList {};

// The device's classes that implement an interface, the commonest first. Contexts and the
// device are left out (they are never bound, and their header needs this one); they take the
// checked cast.
template <class Interface>
struct ClassesOf {
  using type = ClassList<>;
};

#define D3D11SW_CLASSES(Interface, ...) \
  template <>                           \
  struct ClassesOf<Interface> {         \
    using type = ClassList<__VA_ARGS__>; \
  };
D3D11SW_CLASSES(ID3D11Buffer, Buffer)
D3D11SW_CLASSES(ID3D11Texture1D, Texture1D)
D3D11SW_CLASSES(ID3D11Texture2D, Texture2D)
D3D11SW_CLASSES(ID3D11Texture3D, Texture3D)
D3D11SW_CLASSES(ID3D11Resource, Texture2D, Buffer, Texture1D, Texture3D)
D3D11SW_CLASSES(ID3D11ShaderResourceView, ShaderResourceView)
D3D11SW_CLASSES(ID3D11RenderTargetView, RenderTargetView)
D3D11SW_CLASSES(ID3D11DepthStencilView, DepthStencilView)
D3D11SW_CLASSES(ID3D11UnorderedAccessView, UnorderedAccessView)
D3D11SW_CLASSES(ID3D11View, ShaderResourceView, RenderTargetView, DepthStencilView, UnorderedAccessView)
D3D11SW_CLASSES(ID3D11BlendState, BlendState)
D3D11SW_CLASSES(ID3D11DepthStencilState, DepthStencilState)
D3D11SW_CLASSES(ID3D11RasterizerState, RasterizerState)
D3D11SW_CLASSES(ID3D11SamplerState, SamplerState)
D3D11SW_CLASSES(ID3D11InputLayout, InputLayout)
D3D11SW_CLASSES(ID3D11VertexShader, VertexProgram)
D3D11SW_CLASSES(ID3D11PixelShader, PixelProgram)
D3D11SW_CLASSES(ID3D11ComputeShader, ComputeProgram)
D3D11SW_CLASSES(ID3D11Query, Query)
D3D11SW_CLASSES(ID3D11Asynchronous, Query)
D3D11SW_CLASSES(ID3D11DeviceChild, PixelProgram, VertexProgram, ComputeProgram)
D3D11SW_CLASSES(IUnknown, ShaderResourceView, Buffer, SamplerState, PixelProgram, VertexProgram,
                RenderTargetView, Texture2D, BlendState, RasterizerState, DepthStencilState,
                InputLayout, DepthStencilView, UnorderedAccessView, ComputeProgram, Query, Texture1D,
                Texture3D)
#undef D3D11SW_CLASSES

namespace cast_detail {

// True when the object's dynamic type is Class; result is then the cast (null when To is not a
// base of Class, as dynamic_cast would answer for a final class).
template <class To, class Class, class From>
bool IsClass(From* object, const std::type_info& dynamic, To*& result) {
  if (&dynamic != &typeid(Class)) return false;
  static_assert(std::is_base_of_v<From, Class>);
  if constexpr (std::is_convertible_v<Class*, To*>) {
    result = static_cast<Class*>(object);
  } else {
    result = nullptr;
  }
  return true;
}

template <class To, class From, class... Classes>
To* CastAmong(From* object, ClassList<Classes...>) {
  To* result = nullptr;
  const std::type_info& dynamic = typeid(*object);
  if ((IsClass<To, Classes>(object, dynamic, result) || ...)) return result;
  return dynamic_cast<To*>(object);
}

}  // namespace cast_detail

// dynamic_cast<To*>(object) for a pointer to one of the device's interfaces.
template <class To, class From>
To* Cast(From* object) {
  static_assert(!std::is_const_v<From>);
  if (object == nullptr) return nullptr;
  return cast_detail::CastAmong<To>(object, typename ClassesOf<From>::type{});
}

}  // namespace d3d11sw
