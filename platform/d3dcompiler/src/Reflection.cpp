// Reflection over the program container. The buffer, variable and type interfaces are members of
// the reflection object, so they live exactly as long as it does.
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "SwProgramContainer.h"
#include "d3dcompiler.h"

namespace {

// Answers shader reflection queries out of a parsed swprog::ProgramInfo. D3DReflect parses the
// blob and moves the result into a Reflection, which builds one wrapper per constant buffer, and
// each of those builds one per variable. The wrappers copy no program data: they hold pointers
// into the ProgramInfo and fill the platform's descriptions from it on request. A wrapper around
// null represents an object that does not exist, and its GetDesc returns E_FAIL.
class ReflectionType final : public ID3D11ShaderReflectionType {
 public:
  explicit ReflectionType(const swprog::VariableInfo* variable) : m_variable(variable) {}
  HRESULT STDMETHODCALLTYPE GetDesc(D3D11_SHADER_TYPE_DESC* pDesc) override {
    if (pDesc == nullptr) return E_INVALIDARG;
    if (m_variable == nullptr) return E_FAIL;
    *pDesc = {};
    // Class and type are cast without a mapping, so the container has to store them under the
    // platform's own enumerator numbers.
    pDesc->Class = static_cast<D3D_SHADER_VARIABLE_CLASS>(m_variable->cls);
    pDesc->Type = static_cast<D3D_SHADER_VARIABLE_TYPE>(m_variable->type);
    pDesc->Rows = m_variable->rows;
    pDesc->Columns = m_variable->columns;
    pDesc->Elements = m_variable->elements;
    return S_OK;
  }

 private:
  const swprog::VariableInfo* m_variable;
};

class ReflectionVariable final : public ID3D11ShaderReflectionVariable {
 public:
  // The type gets the same pointer, so an invalid variable has an invalid type: GetType never
  // returns null, and the failure shows at the type's GetDesc.
  explicit ReflectionVariable(const swprog::VariableInfo* variable) : m_variable(variable), m_type(variable) {}
  HRESULT STDMETHODCALLTYPE GetDesc(D3D11_SHADER_VARIABLE_DESC* pDesc) override {
    if (pDesc == nullptr) return E_INVALIDARG;
    if (m_variable == nullptr) return E_FAIL;
    *pDesc = {};
    // Points into the string held by the reflection object; a caller that needs the name after the
    // last Release must copy it.
    pDesc->Name = m_variable->name.c_str();
    pDesc->StartOffset = m_variable->offset;
    pDesc->Size = m_variable->size;
    pDesc->uFlags = m_variable->flags;
    // All ones means that no texture or sampler is used; 0 would name a real slot.
    pDesc->StartTexture = ~0u;
    pDesc->StartSampler = ~0u;
    return S_OK;
  }
  ID3D11ShaderReflectionType* STDMETHODCALLTYPE GetType() override { return &m_type; }

 private:
  const swprog::VariableInfo* m_variable;
  ReflectionType m_type;
};

class ReflectionBuffer final : public ID3D11ShaderReflectionConstantBuffer {
 public:
  // A null buffer is the platform's "invalid" object: its calls fail and it hands out invalid
  // variables, so callers that do not check indices do not crash.
  explicit ReflectionBuffer(const swprog::ConstantBufferInfo* buffer) : m_buffer(buffer), m_invalid(nullptr) {
    // With no variables added, every index falls through to m_invalid.
    if (buffer == nullptr) return;
    m_variables.reserve(buffer->variables.size());
    for (const swprog::VariableInfo& v : buffer->variables) m_variables.emplace_back(&v);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(D3D11_SHADER_BUFFER_DESC* pDesc) override {
    if (pDesc == nullptr) return E_INVALIDARG;
    if (m_buffer == nullptr) return E_FAIL;
    *pDesc = {};
    pDesc->Name = m_buffer->name.c_str();
    pDesc->Type = D3D_CT_CBUFFER;
    pDesc->Variables = static_cast<UINT>(m_buffer->variables.size());
    pDesc->Size = m_buffer->size;
    return S_OK;
  }
  ID3D11ShaderReflectionVariable* STDMETHODCALLTYPE GetVariableByIndex(UINT Index) override {
    // With 3 variables, indices 0 to 2 give real objects and 3 or more give m_invalid. The vector
    // does not grow after construction, so the returned address stays good.
    return Index < m_variables.size() ? static_cast<ID3D11ShaderReflectionVariable*>(&m_variables[Index]) : &m_invalid;
  }

 private:
  const swprog::ConstantBufferInfo* m_buffer;
  std::vector<ReflectionVariable> m_variables;
  ReflectionVariable m_invalid;
};

class Reflection final : public ID3D11ShaderReflection {
 public:
  // The program data must be in m_info before the loop takes addresses of its buffers. Changing
  // m_info.buffers later would leave the wrappers dangling.
  explicit Reflection(swprog::ProgramInfo info) : m_info(std::move(info)), m_invalid(nullptr) {
    m_buffers.reserve(m_info.buffers.size());
    for (const swprog::ConstantBufferInfo& b : m_info.buffers) m_buffers.emplace_back(&b);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ID3D11ShaderReflection) &&
        !IsEqualGUID(riid, IID_ID3D11ShaderReflection_Earlier)) {
      return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    *ppvObject = static_cast<ID3D11ShaderReflection*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (m_refs.load() == 0) return 0;
    // Kept in a local because m_refs no longer exists once the object has deleted itself.
    const ULONG remaining = --m_refs;
    if (remaining == 0) delete this;
    return remaining;
  }

  HRESULT STDMETHODCALLTYPE GetDesc(D3D11_SHADER_DESC* pDesc) override {
    if (pDesc == nullptr) return E_INVALIDARG;
    *pDesc = {};
    // Shader model 4.0 of the stage, in the platform's version word (program type in the high half).
    const UINT programType = m_info.stage == swprog::Stage::kPixel ? 0 : 1;
    // A pixel program gives 0x00000040, the other stage 0x00010040.
    pDesc->Version = (programType << 16) | (4 << 4) | 0;
    pDesc->Creator = "software device program container";
    pDesc->ConstantBuffers = static_cast<UINT>(m_info.buffers.size());
    pDesc->BoundResources = static_cast<UINT>(m_info.bindings.size());
    pDesc->InputParameters = static_cast<UINT>(m_info.inputs.size());
    // A pixel program's depth output is one more output parameter, as on the platform.
    pDesc->OutputParameters = m_info.stage == swprog::Stage::kPixel ? m_info.targets + (m_info.writesDepth ? 1 : 0)
                                                                     : m_info.varyings + 1;
    return S_OK;
  }
  ID3D11ShaderReflectionConstantBuffer* STDMETHODCALLTYPE GetConstantBufferByIndex(UINT Index) override {
    return Index < m_buffers.size() ? static_cast<ID3D11ShaderReflectionConstantBuffer*>(&m_buffers[Index])
                                    : &m_invalid;
  }
  HRESULT STDMETHODCALLTYPE GetResourceBindingDesc(UINT ResourceIndex, D3D11_SHADER_INPUT_BIND_DESC* pDesc) override {
    // Unlike the buffer lookup there is no invalid object to return, so a bad index fails here and
    // leaves *pDesc untouched.
    if (pDesc == nullptr || ResourceIndex >= m_info.bindings.size()) return E_INVALIDARG;
    const swprog::BindingInfo& b = m_info.bindings[ResourceIndex];
    *pDesc = {};
    pDesc->Name = b.name.c_str();
    pDesc->Type = static_cast<D3D_SHADER_INPUT_TYPE>(b.type);
    pDesc->BindPoint = b.bindPoint;
    pDesc->BindCount = b.bindCount;
    pDesc->ReturnType = static_cast<D3D_RESOURCE_RETURN_TYPE>(b.returnType);
    pDesc->Dimension = static_cast<D3D_SRV_DIMENSION>(b.dimension);
    // All ones is the platform's value for a texture that is not multisampled; other kinds of
    // binding report 0.
    pDesc->NumSamples = b.type == D3D_SIT_TEXTURE ? ~0u : 0u;
    return S_OK;
  }

 private:
  // Private, so that outside code cannot delete the object or put it on the stack; its life ends
  // through Release.
  ~Reflection() = default;

  // Starts at 1: this is the reference D3DReflect passes to its caller, without an AddRef.
  std::atomic<ULONG> m_refs{1};
  // Declared before the wrappers that point into it, so it is constructed before them and
  // destroyed after them.
  swprog::ProgramInfo m_info;
  std::vector<ReflectionBuffer> m_buffers;
  ReflectionBuffer m_invalid;
};

}  // namespace

HRESULT D3DReflect(LPCVOID pSrcData, SIZE_T SrcDataSize, REFIID pInterface, void** ppReflector) {
  if (ppReflector == nullptr) return E_INVALIDARG;
  *ppReflector = nullptr;
  // The id is checked before the blob is parsed, so a wrong id gives E_NOINTERFACE even when the
  // blob is malformed too.
  if (!IsEqualGUID(pInterface, IID_ID3D11ShaderReflection) &&
      !IsEqualGUID(pInterface, IID_ID3D11ShaderReflection_Earlier)) {
    return E_NOINTERFACE;
  }
  swprog::ProgramInfo info;
  if (!swprog::ReadProgram(pSrcData, SrcDataSize, &info)) return E_INVALIDARG;
  auto* reflection = new (std::nothrow) Reflection(std::move(info));
  if (reflection == nullptr) return E_OUTOFMEMORY;
  *ppReflector = reflection;
  return S_OK;
}
