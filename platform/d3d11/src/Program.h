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

// A pixel program's kernels: the quad kernel, and its span kernel when it has one.
struct PixelKernels {
  swprog::PixelKernel quad = nullptr;
  swprog::PixelSpanKernel span = nullptr;
  explicit operator bool() const { return quad != nullptr; }
  bool operator==(const PixelKernels&) const = default;
};

class PixelProgram final : public DeviceChild<ID3D11PixelShader>, public ProgramCore {
 public:
  static HRESULT Create(Device* device, const void* blob, SIZE_T size, ID3D11PixelShader** ppShader);
  swprog::PixelKernel Kernel() const { return m_kernels.quad; }
  swprog::PixelSpanKernel SpanKernel() const { return m_kernels.span; }

  explicit PixelProgram(Device* device) : RefCounted(device, true) {}
  void Set(swprog::ProgramInfo info, PixelKernels kernels) {
    m_info = std::move(info);
    m_kernels = kernels;
  }

 private:
  PixelKernels m_kernels;
};

class ComputeProgram final : public DeviceChild<ID3D11ComputeShader>, public ProgramCore {
 public:
  static HRESULT Create(Device* device, const void* blob, SIZE_T size, ID3D11ComputeShader** ppShader);
  swprog::ComputeKernel Kernel() const { return m_kernel; }

  explicit ComputeProgram(Device* device) : RefCounted(device, true) {}
  void Set(swprog::ProgramInfo info, swprog::ComputeKernel kernel) {
    m_info = std::move(info);
    m_kernel = kernel;
  }

 private:
  swprog::ComputeKernel m_kernel = nullptr;
};

// The kernels registered under a name; null when there is none.
swprog::VertexKernel FindVertexKernel(const std::string& name);
PixelKernels FindPixelKernel(const std::string& name);
swprog::ComputeKernel FindComputeKernel(const std::string& name);

}  // namespace d3d11sw
