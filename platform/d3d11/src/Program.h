// Vertex and pixel programs: a parsed program blob and the kernel that the registry gave for it.
#pragma once

#include "Object.h"
#include "SwProgramContainer.h"

namespace d3d11sw {

class ProgramCore : public virtual RefCounted {
 public:
  ProgramCore() : RefCounted(nullptr, false) {}
  const swprog::ProgramInfo& Info() const { return m_info; }

 protected:
  swprog::ProgramInfo m_info;
};

class VertexProgram final : public DeviceChild<ID3D11VertexShader>, public ProgramCore {
 public:
  // E_INVALIDARG for a null, malformed or pixel blob and for a kernel the registry does not know.
  static HRESULT Create(Device* device, const void* blob, SIZE_T size, ID3D11VertexShader** ppShader);
  swprog::VertexKernel Kernel() const { return m_kernel; }

  explicit VertexProgram(Device* device) : RefCounted(device, true) {}
  void Set(swprog::ProgramInfo info, swprog::VertexKernel kernel) {
    m_info = std::move(info);
    m_kernel = kernel;
  }

 private:
  swprog::VertexKernel m_kernel = nullptr;
};

class PixelProgram final : public DeviceChild<ID3D11PixelShader>, public ProgramCore {
 public:
  static HRESULT Create(Device* device, const void* blob, SIZE_T size, ID3D11PixelShader** ppShader);
  swprog::PixelKernel Kernel() const { return m_kernel; }

  explicit PixelProgram(Device* device) : RefCounted(device, true) {}
  void Set(swprog::ProgramInfo info, swprog::PixelKernel kernel) {
    m_info = std::move(info);
    m_kernel = kernel;
  }

 private:
  swprog::PixelKernel m_kernel = nullptr;
};

// The kernels registered under a name; null when there is none.
swprog::VertexKernel FindVertexKernel(const std::string& name);
swprog::PixelKernel FindPixelKernel(const std::string& name);

}  // namespace d3d11sw
