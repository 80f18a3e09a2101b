// Drawable objects over a mesh. The stand-in has no model format: an object is made from a
// description (positions, 16-bit triangle-list indices, an optional material container with the
// index range each material draws). Drawing records one indexed draw per material, with the
// material's callbacks run around it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;
class EmMaterialContainer;
class EmObjectCompiled;

// Indices `first` to `first + count - 1` of the object's index list.
struct EmObjectIndexRange {
  uint32_t first = 0;
  uint32_t count = 0;
};

struct EmObjectDesc {
  std::vector<std::array<float, 3>> positions;
  std::vector<uint16_t> indices;  // a triangle list
  // Not owned; it must outlive the object. Without one the whole index list is one draw.
  EmMaterialContainer* materials = nullptr;
  // With a container: one range per material, range k drawn with material k.
  std::vector<EmObjectIndexRange> materialRanges;
};

class QOCORE_API EmObject {
 public:
  // The technique of a draw whose material names none (or that has no material): the generic
  // depth-only technique, so that the draw executes.
  static constexpr int32_t kDefaultTechnique = 5;
  // The vertex declaration of the positions (12 bytes).
  static constexpr int32_t kPositionDeclaration = 0;

  // A description with no positions, an index naming no position, a range count that is not the
  // container's material count, or a range that is empty, not whole triangles or past the index
  // list makes an object that is not valid: it draws nothing.
  explicit EmObject(const EmObjectDesc& desc);
  ~EmObject();
  EmObject(const EmObject&) = delete;
  EmObject& operator=(const EmObject&) = delete;

  bool IsValid() const { return vertexBuffer_ != kNoBuffer && indexBuffer_ != kNoBuffer; }
  const std::vector<std::array<float, 3>>& GetPositions() const { return positions_; }

  // For each draw (material 0 first): the material's callbacks of ids 0 and 1, the material's
  // technique (kDefaultTechnique when it names none), the position declaration, the object's
  // buffers, one indexed triangle-list draw, then the callbacks of ids 2 and 3; each id's
  // callbacks in registration order, given the low byte of `mode` as their state byte.
  // Refused (counted on the context, nothing recorded) for an object that is not valid; nothing
  // happens for a null context.
  void Draw(EmDrawContext* context, uint32_t mode);
  // The same with the compiled object's positions; refused for a null compiled object or one
  // compiled from another object.
  void DrawCompiled(EmDrawContext* context, const EmObjectCompiled* compiled, uint32_t mode);

 private:
  static constexpr uint32_t kNoBuffer = 0xFFFFFFFFu;
  void drawWith(EmDrawContext* context, uint32_t vertexBuffer, uint32_t mode);

  std::vector<std::array<float, 3>> positions_;
  EmMaterialContainer* materials_ = nullptr;
  std::vector<EmObjectIndexRange> ranges_;
  uint32_t vertexBuffer_ = kNoBuffer;
  uint32_t indexBuffer_ = kNoBuffer;
};

// An object placed in the world: its positions as row vectors times `world` (translation in row
// 3), in a vertex buffer of its own. It draws only with the object it was compiled from.
class QOCORE_API EmObjectCompiled {
 public:
  EmObjectCompiled(const EmObject& object, const EmMatrix& world);
  ~EmObjectCompiled();
  EmObjectCompiled(const EmObjectCompiled&) = delete;
  EmObjectCompiled& operator=(const EmObjectCompiled&) = delete;

  const EmObject* GetObject() const { return object_; }
  uint32_t GetVertexBuffer() const { return vertexBuffer_; }

 private:
  const EmObject* object_;
  uint32_t vertexBuffer_ = 0xFFFFFFFFu;
};

}  // namespace Qo::Eva
