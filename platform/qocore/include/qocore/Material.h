// Materials of a model: a name, the name of the technique they draw with, shader parameters by id
// and callbacks the engine runs while it draws them. The stand-in has no model format: a
// container is made from a description (a test's or a host's).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class IEmMaterialCallbackFunctor;

using EmShaderParamId = int32_t;

struct EmMaterialParamDesc {
  EmShaderParamId id;
  std::vector<float> values;  // the parameter's size is the number of values
  bool writable = true;       // a read-only parameter refuses SetParameter
};

struct EmMaterialDesc {
  std::string name;
  std::string techName;
  std::vector<EmMaterialParamDesc> parameters;
};

class QOCORE_API EmMaterial {
 public:
  static constexpr uint32_t kCallbackIds = 4;

  const char* GetMaterialName() const { return name_.c_str(); }
  const char* GetTechName() const { return techName_.c_str(); }
  // Reads `count` floats of parameter `id`: 0, or -1 (out untouched) for a null out, a parameter
  // the material does not have or a count above its size.
  EmResult GetParameter(EmShaderParamId id, float* out, uint32_t count) const;
  // Writes the first `count` floats: 0, or -1 (nothing changes) as GetParameter and for a
  // read-only parameter.
  EmResult SetParameter(EmShaderParamId id, const float* values, uint32_t count);
  // Callback lists by id 0 to 3, in registration order. -1 for an id out of range or a null
  // functor; registering one twice keeps one entry; unregistering one not listed is -1.
  EmResult RegisterCallback(uint32_t id, IEmMaterialCallbackFunctor* functor);
  EmResult UnregisterCallback(uint32_t id, IEmMaterialCallbackFunctor* functor);
  const std::vector<IEmMaterialCallbackFunctor*>* GetCallbacks(uint32_t id) const;

  explicit EmMaterial(const EmMaterialDesc& desc);

 private:
  struct Parameter {
    std::vector<float> values;
    bool writable;
  };
  std::string name_;
  std::string techName_;
  std::map<EmShaderParamId, Parameter> parameters_;
  std::vector<IEmMaterialCallbackFunctor*> callbacks_[kCallbackIds];
};

class QOCORE_API EmMaterialContainer {
 public:
  explicit EmMaterialContainer(const std::vector<EmMaterialDesc>& materials);
  EmMaterialContainer(const EmMaterialContainer&) = delete;
  EmMaterialContainer& operator=(const EmMaterialContainer&) = delete;

  int32_t GetSize() const { return static_cast<int32_t>(materials_.size()); }
  // Null for an index out of range.
  EmMaterial* GetMaterial(int32_t index);
  const EmMaterial* GetMaterial(int32_t index) const;
  // The index of the first material of that name; -1 for none or a null name.
  int32_t GetIndex(const char* name) const;
  // The name of material `index`; null out of range.
  const char* GetMaterialName(int32_t index) const;

 private:
  std::vector<EmMaterial> materials_;
};

}  // namespace Qo::Eva
