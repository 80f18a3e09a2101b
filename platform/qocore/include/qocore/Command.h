// The commands that draw contexts record. Every call that changes device, shader or draw-context
// state appends one entry to its context's log; the device later plays a frame's entries in
// priority order. The log is what the engine's playback and its state simulator walk.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "qocore/Export.h"

namespace Qo::Eva {

// Which object of a draw context recorded an entry.
// Host: a marker that a test's host callback records where host drawing happens.
enum class CommandSource : uint8_t { Device, Shader, Draw, Host };

// X(opcode, arguments): the arguments as the entry keeps them. i[] are integer words (handles and
// pointers as their integer value), f[] floats, data the bytes copied at record time, pointer the
// address read at playback.
#define QO_COMMAND_LIST(X)                                                             \
  X(SetSystemPrioritySubScene, "i: kind, number")                                      \
  X(SetAlphaBlendPriority, "i: scene, number")                                         \
  X(SetZBufferState, "i: test, write")                                                 \
  X(ApplyZBufferState, "")                                                             \
  X(SetZTestFunc, "i: comparison")                                                     \
  X(SetStencilBufferState, "i: enable")                                                \
  X(SetStencilTestFunc, "i: reference, comparison, mask A, mask B")                    \
  X(SetStencilOperation, "i: fail, depth fail, pass")                                  \
  X(SetBlendState, "i: target, blend")                                                 \
  X(SetCullMode, "i: mode")                                                            \
  X(ApplyCullMode, "")                                                                 \
  X(SetColorBufferMask, "i: mask")                                                     \
  X(SetColorBufferMaskMrt, "i: mask, target")                                          \
  X(SetAlphaTestFunc, "i: comparison, reference")                                      \
  X(SetAlphaTestState, "i: enable")                                                    \
  X(ApplyAlphaTestFunc, "")                                                            \
  X(SetClipPlaneFlag, "i: flags")                                                      \
  X(ResetRenderTarget, "")                                                             \
  X(SetRenderTarget, "i: index, surface")                                              \
  X(SetDepthStencil, "i: surface")                                                     \
  X(ApplyRenderTarget, "")                                                             \
  X(SetViewport, "i: x, y, width, height; f: min z, max z")                            \
  X(ClearBuffer, "i: mask, colour, stencil; f: depth")                                 \
  X(SetTexture, "i: stage, texture")                                                   \
  X(SetTextureFilter, "i: stage, min, mag, mip, anisotropy")                           \
  X(SetTextureAddressUV, "i: stage, u, v")                                             \
  X(SetVertexShaderConstantF, "i: register, count; data: 4 x count floats")            \
  X(SetPixelShaderConstantF, "i: register, count; data: 4 x count floats")             \
  X(SetPixelShaderConstantDirectF, "i: register, count; pointer: 4 x count floats")    \
  X(DrawPrimitiveDirect, "i: type, count, stride, vertex declaration; data: vertices") \
  X(UserCommand, "i: id, payload size; pointer: command record (payload at byte 16)")  \
  X(ApplyInitialShaderParameter, "")                                                   \
  X(SetViewMatrix, "data: 16 floats")                                                  \
  X(SetFogEnable, "i: enable, flag; f: near, far, colour (4), parameter (4)")          \
  X(SetHeightFog, "f: 4 values")                                                       \
  X(ApplyFogParameter, "")                                                             \
  X(SetSkinningEnable, "i: enable, mode")                                              \
  X(SetMrtGlareEnable, "i: enable, param A, param B, param C, flag; "                 \
    "f: scalar 0, colour (4), scalar 1 (the scalar form)")                             \
  X(SetMrtDepthEnable, "i: enable, param A, param B, flag")                            \
  X(ApplyMrtGlare, "i: set")                                                           \
  X(SetLodViewportEnable, "i: enable, flag; f: scale x, scale y, 1/x, 1/y")            \
  X(SetFixProjectionXEnable, "i: enable, vector present, flag; f: vector")             \
  X(ApplyFixProjXEnable, "i: enable in force")                                         \
  X(CopyContext, "i: source context")                                                  \
  X(SetMaterialEnable, "i: enable")                                                    \
  X(SetTextureEnable, "i: enable")                                                     \
  X(SetPrevPaletteMatrixEnable, "i: enable")                                           \
  X(SetCommonMaterial, "i: technique")                                                 \
  X(ApplyCommonMaterial, "i: mode")                                                    \
  X(SetStencilObjectModeEnable, "i: enable")                                           \
  X(SetModeBits, "i: bits, enable")                                                    \
  X(SetStateWord, "i: word index, value")                                              \
  X(SetDrawMode, "i: mode")                                                            \
  X(SetFrustumCullingEnable, "i: enable, frustum; data: view matrix when given")       \
  X(SetAmbOclEnable, "i: enable, object, flag")                                        \
  X(HostDraw, "i: host draw index")                                                    \
  X(ApplyTechnique, "i: technique")                                                    \
  X(ApplyVertexDeclaration, "i: declaration, flag")                                    \
  X(SetSampler, "i: shader stage, register, sampler")                                  \
  X(SetCanvasRenderTarget, "i: index, canvas")                                         \
  X(SetCanvasDepthStencil, "i: canvas")                                                \
  X(SetCanvasTexture, "i: stage, canvas (0: none)")                                    \
  X(SetCanvasVertexTexture, "i: stage, canvas (0: none)")                              \
  X(SetDrawUtilScreenSize, "i: width, height")                                         \
  X(SetDrawUtilShader, "i: vertex type")                                              \
  X(SetContainerTexture, "i: stage, container, texture index")                         \
  X(SetContainerVertexTexture, "i: slot, container, texture index")                    \
  X(DrawFillRect2D,                                                                    \
    "i: type 5, count 2, stride 16, declaration 1, colours (2 words each 2); "        \
    "f: x, y, width, height, depth, screen width, screen height; data: clip-space vertices") \
  X(SetGenericBuffer, "i: shader stage, register, type, buffer id")                    \
  X(ComputeBatch, "i: dispatches; data: the encoded batch")                            \
  X(CopyStructureCount, "i: destination id, offset, source id")                        \
  X(DrawIndexedInstancedIndirectPrimitive,                                             \
    "i: type, argument buffer id, offset; data: view, projection, world (16 floats each)") \
  X(SetVertexBuffer, "i: vertex buffer id")                                            \
  X(SetIndexBuffer, "i: index buffer id")                                              \
  X(SetWorldMatrix, "data: 16 floats")                                                 \
  X(DrawIndexedInstancedPrimitive,                                                     \
    "i: type, index count, primitive count, instances, start index, base vertex; "     \
    "data: index width, stride (32 bits each), the indices and vertices it reads")     \
  X(SetLightDirection, "i: light; f: direction (4)")                                   \
  X(SetLightDiffuseColor, "i: light; f: colour (4)")                                   \
  X(SetLightSpecularColor, "i: light; f: colour (4)")                                  \
  X(SetLightRimColor, "f: colour (4)")                                                 \
  X(SetLightRimColorParam, "f: front, back")                                           \
  X(SetHemiSphereUpperColor, "f: colour (4)")                                          \
  X(SetHemiSphereMiddleColor, "f: colour (4)")                                         \
  X(SetHemiSphereLowerColor, "f: colour (4)")                                          \
  X(ApplyLightVectorParameter, "")                                                     \
  X(ApplyLightColorParameter, "")                                                      \
  X(AssignMergeLight, "i: group bits; f: target position (4)")                        \
  X(SetProjectionMatrix, "data: 16 floats")                                            \
  X(SetViewMatrixPrev, "data: 16 floats")                                              \
  X(SetProjectionMatrixPrev, "data: 16 floats")                                        \
  X(SetLightProjectionMatrix_SM, "data: 16 floats")                                    \
  X(SetLightViewMatrix_SM, "data: 16 floats")                                          \
  X(SetLightScaleBiasMatrix_SM, "f: width, height")                                    \
  X(SetLightProjectionMatrix_PM, "data: 16 floats")                                    \
  X(SetLightViewMatrix_PM, "data: 16 floats")                                          \
  X(SetLightScaleBiasMatrix_PM, "f: width, height")                                    \
  X(SetShadowMapParameter, "i: flag; f: size, depth bias, depth-bias scale")           \
  X(SetShadowMapColor, "i: flag; f: colour (4)")                                       \
  X(SetElapsedTime, "f: time (4)")                                                     \
  X(SetFadeColor, "i: flag; f: value; data: colours A, B, C (4 floats each)")          \
  X(DrawFullScreenRect2D,                                                              \
    "as DrawFillRect2D, the rectangle being the whole 2D screen")

// Defines the record of one logged command: what it is, who recorded it, under which priority it
// plays, and its arguments. The command list expands into the opcodes, and its argument strings
// document how each opcode uses the entry's storage. A recorder fills an entry through SetInts,
// SetFloats and SetData, or by writing the fields directly; playback reads back the counted words,
// the copied bytes and, for some commands, memory that the entry merely points to. Recorder and
// reader share no other description of the layout, so an argument that moves in one must move in
// the other and in the list.
enum class Opcode : uint16_t {
// Takes the name and drops the argument string. The macro is undefined again after the enum, so
// another expansion of the list can define its own.
#define QO_COMMAND_ENUM(name, args) name,
  // Values follow the list order from 0: SetSystemPrioritySubScene is 0, SetAlphaBlendPriority 1,
  // SetZBufferState 2. A command inserted in the middle renumbers all that follow it, while Count
  // stays equal to the number of commands because it comes last.
  QO_COMMAND_LIST(QO_COMMAND_ENUM)
#undef QO_COMMAND_ENUM
      Count
};

// An entry whose opcode was never set holds Opcode::Count, which names no command, so that value
// can reach this call as well.
QOCORE_API const char* GetOpcodeName(Opcode opcode);

// The priority a command is played under; the device stream orders by scene, sub-scene, pass,
// then user value, and keeps record order among equals.
struct Priority {
  // The member order is the sort order, since the defaulted comparison goes through the members as
  // declared. Swapping two of them would change the order of playback without any compile error.
  int32_t scene = 0;
  int32_t subScene = 0;
  int32_t pass = 0;
  // Unsigned, unlike the three above it: a scene of -1 sorts before 0, but a user value of
  // 0xFFFFFFFF sorts last.
  uint32_t user = 0;
  // Compares member by member and stops at the first difference: {1, 0, 0, 9} comes before {1, 0,
  // 1, 0}, because pass 0 < 1 decides before the user values are looked at. Entries with equal
  // priorities compare as equal, so keeping their record order is up to the sort, which must be
  // stable or also compare the sequence. The defaulted operator brings == with it.
  auto operator<=>(const Priority&) const = default;
};

// Copying an entry duplicates the bytes in data but just the address in pointer, so copies share
// the memory that is read at playback.
struct CommandEntry {
  uint64_t sequence = 0;  // engine-wide record order
  uint32_t frame = 0;     // frame of the recording context (see docs/qocore.md)
  int context = 0;        // index of the draw context
  Priority priority;      // the applied priority at record time
  // Count marks an entry that has not been given a command yet; a recorder has to replace it.
  Opcode opcode = Opcode::Count;
  CommandSource source = CommandSource::Device;
  // The default is the closed state, so recording into an open buffer has to set this explicitly.
  bool bufferOpen = false;  // false: recorded while the command buffer was closed
  // How many words of i are arguments; the words beyond that carry no meaning. Eight bits are
  // ample for a limit of 6, and likewise for the 12 floats.
  uint8_t intCount = 0;
  uint8_t floatCount = 0;
  // 64 bits wide so that a pointer or handle fits as an integer. Six words are exactly what
  // DrawIndexedInstancedPrimitive needs: type, index count, primitive count, instances, start
  // index and base vertex.
  std::array<int64_t, 6> i{};
  // The longest float list, that of SetFogEnable, takes 10: near, far, a colour of 4 and a
  // parameter of 4. Larger sets go to data, such as the 16 floats of a matrix, or the three
  // colours of SetFadeColor, which together with its value would make 13.
  std::array<float, 12> f{};
  // Owned by the entry, so the recorder's source may change or go away once it has been copied.
  std::vector<std::byte> data;    // copied at record time
  // Not owned. The memory must stay alive until playback, and whatever is written to it after
  // recording is what playback sees. None of the setters below touch it or its size, so recorders
  // assign both themselves.
  const void* pointer = nullptr;  // read at playback
  size_t pointerBytes = 0;
  // A user command: the procedure its id named when it was recorded, as an integer. Playback
  // compares it with the procedure the id names then, to tell a payload recorded for another command.
  uint64_t userProcedure = 0;

  // The scalar arguments, in order (at most the six the entry holds).
  void SetInts(std::initializer_list<int64_t> values) {
    // Starts over instead of appending, but does not clear the old words: {1, 2, 3} followed by
    // {9} leaves 9, 2, 3 in the array with a count of 1. Readers must therefore go by the count.
    intCount = 0;
    for (int64_t value : values) {
      // Tested before the write, so the index stays within 0 to 5. Surplus values are dropped
      // without notice: a list of eight keeps its first six and ends with a count of 6, so a
      // command with more arguments needs data for the rest.
      if (intCount == i.size()) break;
      i[intCount++] = value;
    }
  }
  // The float arguments, in order (at most the twelve the entry holds).
  void SetFloats(std::initializer_list<float> values) {
    // As with the integers, a second call replaces the first, and floats beyond the new count keep
    // their old values.
    floatCount = 0;
    for (float value : values) {
      // A full 4x4 matrix does not fit: of 16 floats the last four would be lost, which is why
      // matrices are recorded through SetData.
      if (floatCount == f.size()) break;
      f[floatCount++] = value;
    }
  }
  // Copies `size` bytes into data.
  void SetData(const void* bytes, size_t size) {
    const auto* first = static_cast<const std::byte*>(bytes);
    // Replaces earlier contents, and a size of 0 leaves data empty. The source must not lie inside
    // this entry's own data, because assign may overwrite or free that storage while reading from
    // it.
    data.assign(first, first + size);
  }

  // Returns a fresh copy of the bytes viewed as floats. It does not look at the opcode, so it
  // suits entries whose data is purely floats, such as a matrix. DrawIndexedInstancedPrimitive
  // starts its data with two 32-bit integers followed by indices, which would come out as
  // meaningless numbers.
  std::vector<float> DataAsFloats() const {
    // The division rounds down, so bytes that do not fill a float are left out: 64 bytes give 16
    // floats, and 70 bytes give 17 with 2 bytes ignored.
    std::vector<float> floats(data.size() / sizeof(float));
    // Copies the rounded size instead of data.size(), which could run past the end of floats.
    // memcpy avoids reading the byte storage through a float pointer, and the test keeps it from
    // being called with the null pointers that empty vectors may return.
    if (!floats.empty()) std::memcpy(floats.data(), data.data(), floats.size() * sizeof(float));
    return floats;
  }
};

}  // namespace Qo::Eva
