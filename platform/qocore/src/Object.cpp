/*
 * Draws indexed triangle meshes, one index range per material, by recording commands into a draw
 * context. An object checks its description, then creates its vertex and index buffers in the
 * shared pools. A compiled object holds a second vertex buffer with the positions already moved by
 * a world matrix, and borrows the index buffer and ranges of the object it was made from. Both
 * kinds of draw go through drawWith, which wraps each range in its material's callbacks.
 */
#include "qocore/Object.h"

#include "Recorder.h"
#include "qocore/Compute.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/Material.h"
#include "qocore/Technique.h"

namespace Qo::Eva {

namespace {

constexpr uint32_t kPositionStride = 12;
// The positions are uploaded as raw memory, so the array must be exactly three packed floats.
static_assert(sizeof(std::array<float, 3>) == kPositionStride);
constexpr int32_t kTriangleList = 4;
constexpr int32_t kIndices16 = 0;

bool ValidDesc(const EmObjectDesc& desc) {
  if (desc.positions.empty() || desc.indices.empty() || desc.indices.size() % 3 != 0) return false;
  for (uint16_t index : desc.indices) {
    if (index >= desc.positions.size()) return false;
  }
  // Without materials the ranges in the description are ignored, and the constructor makes one
  // range over all indices.
  if (desc.materials == nullptr) return true;
  // Range k is drawn with material k, so the two counts must match.
  if (desc.materialRanges.size() != static_cast<size_t>(desc.materials->GetSize())) return false;
  for (const EmObjectIndexRange& range : desc.materialRanges) {
    // The sum is taken in 64 bits because 32 bits could wrap: first 4294967292 plus count 6 would
    // become 2 and pass the check. Ranges may overlap or leave triangles out.
    if (range.count == 0 || range.count % 3 != 0 || range.first % 3 != 0 ||
        uint64_t{range.first} + range.count > desc.indices.size()) {
      return false;
    }
  }
  return true;
}

// The id must be below kCallbackIds, since the result of GetCallbacks is dereferenced without a
// check. A null material has no callbacks to run.
void RunCallbacks(const EmMaterial* material, uint32_t id, EmDrawContext* context, uint8_t state) {
  if (material == nullptr) return;
  // A copy: a callback may unregister itself.
  const std::vector<IEmMaterialCallbackFunctor*> callbacks = *material->GetCallbacks(id);
  for (IEmMaterialCallbackFunctor* callback : callbacks) callback->Callback(context, state);
}

}  // namespace

EmObject::EmObject(const EmObjectDesc& desc) {
  // A rejected description leaves the object without positions, ranges or buffers; the draw calls
  // then count a refusal instead of recording.
  if (!ValidDesc(desc)) return;
  positions_ = desc.positions;
  materials_ = desc.materials;
  // With 36 indices and no materials this gives the single range {0, 36}.
  ranges_ = desc.materials != nullptr
                ? desc.materialRanges
                : std::vector<EmObjectIndexRange>{{0, static_cast<uint32_t>(desc.indices.size())}};
  vertexBuffer_ = EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(
      static_cast<uint32_t>(positions_.size()), kPositionStride, positions_.data(), 0, 0);
  indexBuffer_ = EmIndexBufferMemoryPool::GetInstance()->CreateAddIB(static_cast<uint32_t>(desc.indices.size()),
                                                                    desc.indices.data(), kIndices16, 0);
  // If the object did not become valid, both handles go back to the pools, so a buffer whose
  // partner failed is not kept.
  if (!IsValid()) {
    EmVertexBufferMemoryPool::GetInstance()->SafeRemove(vertexBuffer_);
    EmIndexBufferMemoryPool::GetInstance()->SafeRemove(indexBuffer_);
  }
}

EmObject::~EmObject() {
  EmVertexBufferMemoryPool::GetInstance()->SafeRemove(vertexBuffer_);
  EmIndexBufferMemoryPool::GetInstance()->SafeRemove(indexBuffer_);
}

void EmObject::Draw(EmDrawContext* context, uint32_t mode) { drawWith(context, vertexBuffer_, mode); }

void EmObject::DrawCompiled(EmDrawContext* context, const EmObjectCompiled* compiled, uint32_t mode) {
  if (context == nullptr) return;
  // The compiled vertices are drawn with this object's indices and ranges, so a compiled object
  // made from another mesh is refused.
  if (compiled == nullptr || compiled->GetObject() != this) {
    return detail::DrawAccess::GetRecorder(*context)->CountRefusal();
  }
  drawWith(context, compiled->GetVertexBuffer(), mode);
}

void EmObject::drawWith(EmDrawContext* context, uint32_t vertexBuffer, uint32_t mode) {
  // Without a context there is no recorder to count a refusal on, so the call just returns.
  if (context == nullptr) return;
  if (!IsValid() || vertexBuffer == kNoBuffer) return detail::DrawAccess::GetRecorder(*context)->CountRefusal();
  // Callbacks receive the low eight bits of the mode: 0x102 reaches them as 2.
  const auto state = static_cast<uint8_t>(mode & 0xFFu);
  EmTechniqueContainer* techniques = EmTechniqueContainer::GetInstance();
  EmGeDeviceContext* device = context->GetGDC();
  for (size_t k = 0; k < ranges_.size(); ++k) {
    const EmMaterial* material = materials_ != nullptr ? materials_->GetMaterial(static_cast<int32_t>(k)) : nullptr;
    // Callbacks 0 and 1 run before the technique and buffers are set, and 2 and 3 after the draw
    // call.
    RunCallbacks(material, 0, context, state);
    RunCallbacks(material, 1, context, state);
    const char* techName = material != nullptr ? material->GetTechName() : nullptr;
    // A missing or empty technique name selects the default technique.
    const int32_t technique =
        techName != nullptr && techName[0] != '\0' ? techniques->GetIndex(techName) : kDefaultTechnique;
    techniques->ApplyTechnique(context, technique);
    EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, kPositionDeclaration, 0);
    // The buffers are bound again for every range, because callbacks may have bound others since
    // the last draw.
    EmVertexBufferMemoryPool::GetInstance()->SetVertexBuffer(context, vertexBuffer);
    EmIndexBufferMemoryPool::GetInstance()->SetIndexBuffer(context, indexBuffer_);
    const auto count = static_cast<int32_t>(ranges_[k].count);
    // A range of 36 indices is drawn as 12 triangles in one instance.
    device->DrawIndexedInstancedPrimitive(kTriangleList, count, count / 3, 1, static_cast<int32_t>(ranges_[k].first),
                                          0);
    RunCallbacks(material, 2, context, state);
    RunCallbacks(material, 3, context, state);
  }
}

EmObjectCompiled::EmObjectCompiled(const EmObject& object, const EmMatrix& world) : object_(&object) {
  if (!object.IsValid()) return;
  std::vector<std::array<float, 3>> placed;
  placed.reserve(object.GetPositions().size());
  for (const std::array<float, 3>& p : object.GetPositions()) {
    std::array<float, 3> q{};
    for (int c = 0; c < 3; ++c) {
      // The point is a row vector with an implied w of 1, so row 3 of the matrix is the
      // translation. With identity rows above and (5, 0, 0) in row 3, the point (1, 2, 3) becomes
      // (6, 2, 3). The fourth column is not used, so there is no perspective divide.
      q[c] = p[0] * world.m[0][c] + p[1] * world.m[1][c] + p[2] * world.m[2][c] + world.m[3][c];
    }
    placed.push_back(q);
  }
  vertexBuffer_ = EmVertexBufferMemoryPool::GetInstance()->CreateAddVB(static_cast<uint32_t>(placed.size()),
                                                                      kPositionStride, placed.data(), 0, 0);
}

EmObjectCompiled::~EmObjectCompiled() { EmVertexBufferMemoryPool::GetInstance()->SafeRemove(vertexBuffer_); }

}  // namespace Qo::Eva
