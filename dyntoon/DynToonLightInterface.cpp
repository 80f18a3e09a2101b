#include "dyntoon/DynToonLightInterface.h"

#include "qocore/Draw.h"
#include "qocore/GeDevice.h"

namespace Qo::DynToon {

DynToonLightInterface::DynToonLightInterface() = default;

DynToonLightInterface::~DynToonLightInterface() {
  initialized = 0;
  shutdownLightSrcManagement();
}

void DynToonLightInterface::Initialize() {
  setupLightSrcManagement();
  initialized = 1;
}

void DynToonLightInterface::Finalize() {
  initialized = 0;
  shutdownLightSrcManagement();
}

bool DynToonLightInterface::FreeRing::PushBack(IDynToonLightSource* source) {
  if (count >= LIGHT_SRC_POOL_SIZE) return false;
  slots[(head + count) % LIGHT_SRC_POOL_SIZE] = source;
  ++count;
  return true;
}

IDynToonLightSource* DynToonLightInterface::FreeRing::PopFront() {
  if (count == 0) return nullptr;
  IDynToonLightSource* source = slots[head];
  head = (head + 1) % LIGHT_SRC_POOL_SIZE;
  --count;
  return source;
}

int32_t DynToonLightInterface::poolIndex(LightSourceImplType kind, const IDynToonLightSource* source) {
  for (uint32_t i = 0; i < LIGHT_SRC_POOL_SIZE; ++i) {
    if (getLightSrcPoolElement(kind, i) == source) return static_cast<int32_t>(i);
  }
  return -1;
}

IDynToonLightSource* DynToonLightInterface::takeFree(LightSourceImplType kind) {
  IDynToonLightSource* source = freeQueues[kind].PopFront();
  if (source == nullptr) return nullptr;
  const int32_t index = poolIndex(kind, source);
  if (index >= 0 && !inUse[kind][index]) {
    inUse[kind][index] = true;
    ++inUseCounts[kind];
  }
  source->Clear();
  return source;
}

DynToonLightSourceBasic* DynToonLightInterface::CreateLightSourceBasic() {
  return static_cast<DynToonLightSourceBasic*>(takeFree(LIGHT_SRC_IMPL_BASIC));
}

DynToonLightSourceEmLight* DynToonLightInterface::CreateLightSourceEmLight(Qo::Eva::EmLight* light) {
  auto* source = static_cast<DynToonLightSourceEmLight*>(takeFree(LIGHT_SRC_IMPL_EMLIGHT));
  if (source != nullptr) source->setEmLight(light);
  return source;
}

void DynToonLightInterface::ReleaseLightSource(IDynToonLightSource* source) {
  if (source == nullptr) return;
  for (int k = 0; k < LIGHT_SRC_IMPL_NUM; ++k) {
    const auto kind = static_cast<LightSourceImplType>(k);
    // Only a source found in use goes back to a queue, so releasing twice cannot queue it twice
    // (and the queue, with room for the whole pool, always takes it).
    const int32_t index = poolIndex(kind, source);
    if (index >= 0 && inUse[kind][index]) {
      inUse[kind][index] = false;
      --inUseCounts[kind];
      freeQueues[kind].PushBack(source);
      break;
    }
  }
  clearLightSrc(source);
}

void DynToonLightInterface::ApplyShaderConstants(Qo::Eva::EmDrawContext* ctx, const IDynToonLightSource* source,
                                                 const Qo::Eva::EmVector* position) {
  if (ctx == nullptr || source == nullptr) return;
  Qo::Eva::EmGeDeviceContext* device = ctx->GetGeDeviceContext();
  if (device == nullptr) return;

  Qo::Eva::EmVector where{};
  if (position != nullptr) {
    where = *position;
  } else {
    source->GetPosition(where);
  }
  const float first[12] = {
      source->GetBaseAlpha(),        source->GetBlendAlpha(),      0.0f, 0.0f,  //
      source->GetAttenuationStart(), source->GetAttenuationEnd(), 0.0f, 0.0f,  //
      where.x,                       where.y,                      where.z, 1.0f,
  };
  device->SetPixelShaderConstantF(PS_REG_ALPHA_ATTENUATION_POSITION, first, 3);

  Qo::Eva::EmColor diffuse{}, rim{}, specular{};
  source->GetDiffuseColor(diffuse);
  source->GetRimColor(rim);
  source->GetSpecularColor(specular);
  const float colors[12] = {
      diffuse.r,  diffuse.g,  diffuse.b,  diffuse.a,   //
      rim.r,      rim.g,      rim.b,      rim.a,       //
      specular.r, specular.g, specular.b, specular.a,
  };
  device->SetPixelShaderConstantF(PS_REG_COLORS, colors, 3);
}

size_t DynToonLightInterface::GetFreeCount(LightSourceImplType kind) const {
  return kind >= 0 && kind < LIGHT_SRC_IMPL_NUM ? freeQueues[kind].count : 0;
}

size_t DynToonLightInterface::GetInUseCount(LightSourceImplType kind) const {
  return kind >= 0 && kind < LIGHT_SRC_IMPL_NUM ? inUseCounts[kind] : 0;
}

void DynToonLightInterface::setupLightSrcManagement() {
  for (int k = 0; k < LIGHT_SRC_IMPL_NUM; ++k) {
    const auto kind = static_cast<LightSourceImplType>(k);
    freeQueues[kind].Clear();
    inUseCounts[kind] = 0;
    for (uint32_t i = 0; i < LIGHT_SRC_POOL_SIZE; ++i) {
      IDynToonLightSource* source = getLightSrcPoolElement(kind, i);
      clearLightSrc(source);
      inUse[kind][i] = false;
      freeQueues[kind].PushBack(source);
    }
  }
}

void DynToonLightInterface::shutdownLightSrcManagement() {
  for (int kind = 0; kind < LIGHT_SRC_IMPL_NUM; ++kind) {
    freeQueues[kind].Clear();
    inUseCounts[kind] = 0;
    for (bool& used : inUse[kind]) used = false;
  }
}

IDynToonLightSource* DynToonLightInterface::getLightSrcPoolElement(LightSourceImplType kind, uint32_t index) {
  if (index >= LIGHT_SRC_POOL_SIZE) return nullptr;
  switch (kind) {
    case LIGHT_SRC_IMPL_BASIC:
      return &basicPool[index];
    case LIGHT_SRC_IMPL_EMLIGHT:
      return &emLightPool[index];
    default:
      return nullptr;
  }
}

void DynToonLightInterface::clearLightSrc(IDynToonLightSource* source) {
  if (source != nullptr) source->Clear();
}

}  // namespace Qo::DynToon
