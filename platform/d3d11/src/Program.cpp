#include "Program.h"

#include <map>
#include <mutex>
#include <new>

#include "d3d11sw.h"

namespace d3d11sw {
namespace {

// Process-wide: program libraries register their kernels once, whichever device runs them.
struct Registry {
  std::mutex mutex;
  std::map<std::string, swprog::VertexKernel, std::less<>> vertex;
  std::map<std::string, PixelKernels, std::less<>> pixel;
  std::map<std::string, swprog::ComputeKernel, std::less<>> compute;
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

template <class Kernel>
bool Register(std::map<std::string, Kernel, std::less<>>& table, const char* name, Kernel kernel) {
  if (name == nullptr || *name == '\0' || !kernel) return false;
  std::lock_guard<std::mutex> lock(GetRegistry().mutex);
  auto [it, inserted] = table.emplace(name, kernel);
  return inserted || it->second == kernel;
}

template <class Kernel>
Kernel Find(const std::map<std::string, Kernel, std::less<>>& table, const std::string& name) {
  std::lock_guard<std::mutex> lock(GetRegistry().mutex);
  auto it = table.find(name);
  return it == table.end() ? Kernel{} : it->second;
}

template <class Object, class Interface, class Kernel>
HRESULT CreateProgram(Device* device, const void* blob, SIZE_T size, swprog::Stage stage,
                      Kernel (*find)(const std::string&), Interface** out) {
  if (out) *out = nullptr;
  swprog::ProgramInfo info;
  if (!swprog::ReadProgram(blob, size, &info) || info.stage != stage) return E_INVALIDARG;
  Kernel kernel = find(info.kernel);
  if (!kernel) return E_INVALIDARG;
  if (out == nullptr) return S_FALSE;
  auto* program = new (std::nothrow) Object(device);
  if (program == nullptr) return E_OUTOFMEMORY;
  program->Set(std::move(info), kernel);
  *out = program;
  return S_OK;
}

}  // namespace

swprog::VertexKernel FindVertexKernel(const std::string& name) { return Find(GetRegistry().vertex, name); }
PixelKernels FindPixelKernel(const std::string& name) { return Find(GetRegistry().pixel, name); }
swprog::ComputeKernel FindComputeKernel(const std::string& name) { return Find(GetRegistry().compute, name); }

bool RegisterComputeKernel(const char* name, swprog::ComputeKernel kernel) {
  return Register(GetRegistry().compute, name, kernel);
}

HRESULT ComputeProgram::Create(Device* device, const void* blob, SIZE_T size, ID3D11ComputeShader** ppShader) {
  return CreateProgram<ComputeProgram>(device, blob, size, swprog::Stage::kCompute, &FindComputeKernel, ppShader);
}

struct EmptyKernelRegistry::Saved {
  std::map<std::string, swprog::VertexKernel, std::less<>> vertex;
  std::map<std::string, PixelKernels, std::less<>> pixel;
  std::map<std::string, swprog::ComputeKernel, std::less<>> compute;
};

EmptyKernelRegistry::EmptyKernelRegistry() : saved_(new Saved) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  saved_->vertex.swap(r.vertex);
  saved_->pixel.swap(r.pixel);
  saved_->compute.swap(r.compute);
}

EmptyKernelRegistry::~EmptyKernelRegistry() {
  Registry& r = GetRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.vertex.swap(saved_->vertex);
    r.pixel.swap(saved_->pixel);
    r.compute.swap(saved_->compute);
  }
  delete saved_;
}

bool RegisterVertexKernel(const char* name, swprog::VertexKernel kernel) {
  return Register(GetRegistry().vertex, name, kernel);
}
bool RegisterPixelKernel(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span) {
  return Register(GetRegistry().pixel, name, PixelKernels{kernel, span});
}

HRESULT VertexProgram::Create(Device* device, const void* blob, SIZE_T size, ID3D11VertexShader** ppShader) {
  return CreateProgram<VertexProgram>(device, blob, size, swprog::Stage::kVertex, &FindVertexKernel, ppShader);
}

HRESULT PixelProgram::Create(Device* device, const void* blob, SIZE_T size, ID3D11PixelShader** ppShader) {
  return CreateProgram<PixelProgram>(device, blob, size, swprog::Stage::kPixel, &FindPixelKernel, ppShader);
}

}  // namespace d3d11sw
