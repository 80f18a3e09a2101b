// Techniques and vertex declarations by index. The stand-in has no shader package: every name a
// caller looks up becomes a technique of its own (recorded when applied, not shaded, but for the
// few names the device has programs for; docs/qocore.md), except the generic techniques, which
// sit at fixed indices because the frame applies them without lookup.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class EmDrawContext;

// What a generic technique does when the device draws with it.
enum class EmGenericProgram : uint8_t {
  None,            // a named technique without a program: the draw is recorded, pixels stay
  DepthOnly,       // position only; writes depth, no colour
  CopyStage0,      // copies the texture of stage 0 over the primitive
  VertexColour,    // outputs the vertex colour
  ConstantColour,  // outputs pixel-shader register c0
};

// The generic technique whose draws output the vertex colour; the draw utility's vertex-colour
// shader draws as it does.
inline constexpr int32_t kGenericVertexColour = 50;

class QOCORE_API EmTechniqueContainer {
 public:
  static EmTechniqueContainer* GetInstance();

  // Indices below kFirstNamedIndex are reserved for the generic techniques; names looked up get
  // indices from kFirstNamedIndex on, in the order they are first asked for.
  static constexpr int32_t kFirstNamedIndex = 64;
  static constexpr int32_t kMaxTechniques = 4096;

  // The index of `name`; -1 for a null or empty name or when the container is full.
  int32_t GetIndex(const char* name);
  // The name of a technique; null for an index that holds none.
  const char* GetName(int32_t index) const;
  EmGenericProgram GetProgram(int32_t index) const;
  bool IsValidIndex(int32_t index) const;

  // Makes `index` the technique of the context's following draws. -1 (nothing changes, one refusal
  // counted) for a null context or an index that holds no technique.
  EmResult ApplyTechnique(EmDrawContext* context, int32_t index);

 private:
  EmTechniqueContainer();
  mutable std::mutex mutex_;
  std::vector<std::string> names_;  // by index; empty: no technique
  std::vector<EmGenericProgram> programs_;
};

// One element of an instanced declaration: the declaration it extends, the stream it reads and
// whether that stream advances per instance.
struct EmInstancedVertexDeclElement {
  int32_t declaration;
  int32_t stream;
  uint8_t perInstance;
};

struct EmInstancedVertexDeclDesign {
  std::vector<EmInstancedVertexDeclElement> elements;
  int32_t flags;
};

// A vertex layout: position (3 floats) at offset 0, then optional fields.
struct EmVertexLayout {
  int32_t declaration;
  uint32_t stride;
  int32_t colourOffset;    // packed 32-bit colour, -1 when absent
  int32_t texCoordOffset;  // first texture coordinate (2 floats), -1 when absent
  const char* name;
};

class QOCORE_API EmVsDeclContainer {
 public:
  static EmVsDeclContainer* GetInstance();

  // The layout of a declaration; null for an unknown one.
  static const EmVertexLayout* GetLayout(int32_t declaration);

  // Makes `declaration` the vertex declaration of the context's following draws; `flag` is
  // passed through. -1 (nothing changes, one refusal counted) for a null context or an unknown
  // declaration.
  EmResult ApplyVertexDeclaration(EmDrawContext* context, int32_t declaration, int32_t flag);

  // Builds one instanced declaration per design, replacing the earlier set. -1, and the earlier
  // set stays, when a design is empty or names an unknown declaration.
  EmResult BuildInstancedVertexDeclarations(const std::vector<EmInstancedVertexDeclDesign>& designs);
  size_t GetInstancedDeclarationCount() const;

 private:
  EmVsDeclContainer() = default;
  mutable std::mutex mutex_;
  std::vector<EmInstancedVertexDeclDesign> instanced_;
};

}  // namespace Qo::Eva
