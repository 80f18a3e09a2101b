// The canvas table: every canvas of the frame under a fixed id, with its name and engine handle.
// The framework keeps a pointer to the current table and releases it when it is finalised.
#pragma once

#include <cstdint>

#include "qocore/Canvas.h"
#include "qocore/Types.h"
#include "renderpass/framework/CanvasIds.h"
#include "renderpass/framework/Export.h"

namespace Qo::RenderPass {

class QO_RENDERPASS_API CanvasInfo {
 public:
  static constexpr uint32_t NAME_LENGTH = 32;
  static constexpr uint32_t NO_HANDLE = 0xFFFFFFFFu;

  CanvasInfo();
  CanvasInfo(const CanvasInfo& other) = default;
  CanvasInfo& operator=(const CanvasInfo& other);
  CanvasInfo& operator=(CanvasInfo&& other);

  // The name's chars; a name of 32 chars carries no terminator.
  const char* GetName() const { return name; }
  // Copies at most 32 chars and zero-fills the rest.
  void SetName(const char* source);
  unsigned int GetHandle() const { return handle; }
  void SetHandle(unsigned int value) { handle = value; }

 private:
  char name[NAME_LENGTH];
  uint32_t handle;
};

class QO_RENDERPASS_API CanvasInfoList {
 public:
  struct InfoArray {
    CanvasInfo* entries;
    uint32_t count;
  };

  CanvasInfoList() = default;
  ~CanvasInfoList();
  // A copy gets arrays of its own with the same entries: two lists sharing arrays would free them
  // twice. An array that cannot be allocated is left out of the copy.
  CanvasInfoList(const CanvasInfoList& other);
  CanvasInfoList& operator=(const CanvasInfoList& other);

  // Replaces the arrays with `colourCount` and `depthCount` empty entries; a count of 0 or less,
  // or no memory, leaves that array out.
  void Create(int colourCount, int depthCount);
  void Release();

  // Null without the array or for an id past its end.
  CanvasInfo* GetColorBufferInfo(unsigned int id) const;
  CanvasInfo* GetTextureInfo(unsigned int id) const { return GetColorBufferInfo(id); }
  CanvasInfo* GetDepthBufferInfo(unsigned int id) const;
  unsigned int GetColorBufferInfoNum() const;
  unsigned int GetTextureInfoNum() const { return GetColorBufferInfoNum(); }
  unsigned int GetDepthBufferInfoNum() const;
  // Nothing without the array or for an id past its end.
  void SetColorBufferInfo(unsigned int id, const CanvasInfo& info);
  void SetTextureInfo(unsigned int id, const CanvasInfo& info) { SetColorBufferInfo(id, info); }
  void SetDepthBufferInfo(unsigned int id, const CanvasInfo& info);

 private:
  static InfoArray* makeArray(int count);
  static InfoArray* copyArray(const InfoArray* source);
  static void freeArray(InfoArray*& array);
  static CanvasInfo* entryOf(const InfoArray* array, unsigned int id);

  InfoArray* colour = nullptr;
  InfoArray* depth = nullptr;
};

class QO_RENDERPASS_API CanvasHelperBase {
 public:
  // Removes every canvas of the table from the engine (the flag is handed to the engine's
  // removal) and frees the table's arrays.
  virtual void Release(bool flag) = 0;
  // Frees the arrays but removes no canvas: at unload the engine may be gone already.
  virtual ~CanvasHelperBase();

  const CanvasInfoList& GetCanvasInfoList() const { return list; }
  CanvasInfoList& GetCanvasInfoList() { return list; }

 protected:
  CanvasHelperBase() = default;
  CanvasHelperBase(const CanvasHelperBase&) = default;
  CanvasHelperBase& operator=(const CanvasHelperBase&) = default;

  CanvasInfoList list;
};

template <typename ColorId, typename DepthId>
class QO_RENDERPASS_API CanvasHelper : public CanvasHelperBase {
 public:
  CanvasHelper() = default;
  CanvasHelper(const CanvasHelper&) = default;
  CanvasHelper& operator=(const CanvasHelper&) = default;
  ~CanvasHelper() override = default;

  void Create(ColorId colourCount, DepthId depthCount);
  // Creates the canvas and enters it under `id`; on an engine failure the result is returned and
  // the table stays as it was. An id the table has no entry for makes no canvas (-1).
  Eva::EmResult Add(ColorId id, const char* name, const Eva::EmCanvasDesc& desc);
  Eva::EmResult Add(DepthId id, const char* name, const Eva::EmCanvasDesc& desc);
  // 0xFFFFFFFF without the array or for an id past its end.
  unsigned int GetHandleCB(ColorId id) const;
  unsigned int GetHandleDB(DepthId id) const;
  // Recreates the canvas under the same handle.
  Eva::EmResult Swap(unsigned int handle, const Eva::EmCanvasDesc& desc);
  void Release(bool flag) override;
};

extern template class CanvasHelper<Game::Common::RenderColorBufferId, Game::Common::RenderDepthBufferId>;

}  // namespace Qo::RenderPass

namespace Qo::Game::Common {
using FrameCanvasHelper = Qo::RenderPass::CanvasHelper<RenderColorBufferId, RenderDepthBufferId>;
}
