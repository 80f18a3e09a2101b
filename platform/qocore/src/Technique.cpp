/*
 * Holds two process-wide tables, one of techniques by index and one of vertex layouts by
 * declaration number, and applies their entries to a draw context. Applying checks the number
 * first, then updates the context's shadow state and records a command; a bad number is refused
 * with -1 and changes neither. Names given to GetIndex receive indices after a reserved range, in
 * which the built-in techniques sit at fixed places. A mutex in each container guards the tables
 * that can change at run time.
 */
#include "qocore/Technique.h"

#include <algorithm>

#include "ContextRecording.h"

namespace Qo::Eva {

namespace {

struct GenericTechnique {
  int32_t index;
  const char* name;
  EmGenericProgram program;
};

// The frame applies these indices directly: 5 for the far background's depth reset, 22 and 52
// for copies of stage 0, 50 for the edge-line mask's vertex colours and the scene's plain
// background fills, 13 for the background fills of the blended kinds (the engine's own shader,
// which the device has no program for: its draws are recorded only). Index 1 is the engine's own
// fill of a constant colour.
constexpr GenericTechnique kGenericTechniques[] = {
    {1, "Generic Constant Colour", EmGenericProgram::ConstantColour},
    {5, "Generic Depth Only", EmGenericProgram::DepthOnly},
    {13, "Background Fill Blend", EmGenericProgram::None},
    {22, "Generic Copy Stage 0 A", EmGenericProgram::CopyStage0},
    {kGenericVertexColour, "Generic Vertex Colour", EmGenericProgram::VertexColour},
    {52, "Generic Copy Stage 0 B", EmGenericProgram::CopyStage0},
};

// The columns are declaration number, vertex size in bytes, colour offset, texture coordinate
// offset and a description, with -1 for a part the layout lacks. In declaration 4 the position
// fills bytes 0 to 11, the colour 12 to 15 and the coordinates 16 to 23, which makes 24.
constexpr EmVertexLayout kVertexLayouts[] = {
    {0, 12, -1, -1, "position"},
    {1, 16, 12, -1, "position, colour"},
    {2, 20, -1, 12, "position, texture coordinate"},
    {4, 24, 12, 16, "position, colour, texture coordinate"},
    {7, 28, -1, 12, "position, two texture coordinates"},
    {13, 32, -1, 24, "position, view ray, texture coordinate"},
};

}  // namespace

// ---- EmTechniqueContainer -------------------------------------------------------------------

EmTechniqueContainer* EmTechniqueContainer::GetInstance() {
  // Never deleted, so it can still be used while other statics are being destroyed.
  static EmTechniqueContainer* instance = new EmTechniqueContainer();
  return instance;
}

EmTechniqueContainer::EmTechniqueContainer()
    : names_(kFirstNamedIndex), programs_(kFirstNamedIndex, EmGenericProgram::None) {
  // Reserved slots outside this table keep an empty name, which IsValidIndex and GetName treat as
  // not there. The table's indices must stay below kFirstNamedIndex, since they are used without a
  // check.
  for (const GenericTechnique& generic : kGenericTechniques) {
    names_[generic.index] = generic.name;
    programs_[generic.index] = generic.program;
  }
}

// Finds a name or adds it, so the same name keeps giving the same index. The first new name gets
// kFirstNamedIndex, while a built-in name gives its fixed slot, such as 5 for "Generic Depth
// Only". A full table gives -1 for new names.
int32_t EmTechniqueContainer::GetIndex(const char* name) {
  // An empty name would otherwise match the first unnamed reserved slot, index 0.
  if (name == nullptr || name[0] == '\0') return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(names_.begin(), names_.end(), name);
  if (found != names_.end()) return static_cast<int32_t>(found - names_.begin());
  if (names_.size() >= static_cast<size_t>(kMaxTechniques)) return -1;
  names_.emplace_back(name);
  // Both lists must grow together, because one index serves both.
  programs_.push_back(EmGenericProgram::None);
  return static_cast<int32_t>(names_.size() - 1);
}

bool EmTechniqueContainer::IsValidIndex(int32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index >= 0 && static_cast<size_t>(index) < names_.size() && !names_[index].empty();
}

const char* EmTechniqueContainer::GetName(int32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= names_.size() || names_[index].empty()) return nullptr;
  return names_[index].c_str();
}

EmGenericProgram EmTechniqueContainer::GetProgram(int32_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown index answers like a technique registered by name: no program.
  if (index < 0 || static_cast<size_t>(index) >= programs_.size()) return EmGenericProgram::None;
  return programs_[index];
}

EmResult EmTechniqueContainer::ApplyTechnique(EmDrawContext* context, int32_t index) {
  if (context == nullptr || !IsValidIndex(index)) {
    detail::RefuseOn(context);
    return -1;
  }
  // The shadow changes along with the recorded command, so the two agree on the current technique.
  detail::DeviceState(*context).technique = index;
  detail::RecordOn(*context, Opcode::ApplyTechnique, {index});
  return 0;
}

// ---- EmVsDeclContainer ----------------------------------------------------------------------

EmVsDeclContainer* EmVsDeclContainer::GetInstance() {
  static EmVsDeclContainer* instance = new EmVsDeclContainer();
  return instance;
}

const EmVertexLayout* EmVsDeclContainer::GetLayout(int32_t declaration) {
  for (const EmVertexLayout& layout : kVertexLayouts) {
    if (layout.declaration == declaration) return &layout;
  }
  return nullptr;
}

EmResult EmVsDeclContainer::ApplyVertexDeclaration(EmDrawContext* context, int32_t declaration, int32_t flag) {
  if (context == nullptr || GetLayout(declaration) == nullptr) {
    detail::RefuseOn(context);
    return -1;
  }
  detail::DeviceState(*context).vertexDeclaration = declaration;
  // The flag travels in the command alone; the shadow keeps just the declaration.
  detail::RecordOn(*context, Opcode::ApplyVertexDeclaration, {declaration, flag});
  return 0;
}

EmResult EmVsDeclContainer::BuildInstancedVertexDeclarations(const std::vector<EmInstancedVertexDeclDesign>& designs) {
  // Every design is checked before the stored list is replaced, so a design with no elements or an
  // unknown declaration leaves the earlier set in force. An empty list passes and clears it.
  for (const EmInstancedVertexDeclDesign& design : designs) {
    if (design.elements.empty()) return -1;
    for (const EmInstancedVertexDeclElement& element : design.elements) {
      if (GetLayout(element.declaration) == nullptr) return -1;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  instanced_ = designs;
  return 0;
}

size_t EmVsDeclContainer::GetInstancedDeclarationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return instanced_.size();
}

}  // namespace Qo::Eva
