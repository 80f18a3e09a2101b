// Toon rendering units: each produces the one toon-ramp texture a light source's shading samples,
// either by drawing clusters of a toon container into its own canvases (Dytc) or from the ready
// textures of a texture container (Emtc, and EmtcSimplified, which never draws). Units live in the
// renderer's pools and draw only what changed since their last draw.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "dyntoon/DynToonModel.h"
#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmDrawContext;
class EmTextureContainer;
}  // namespace Qo::Eva

namespace Qo::DynToon {

class DynToonCustomColor;
class DynToonRendererInterface;
class DynToonRUController;

enum TRUType : int32_t { TRU_TYPE_DYTC = 0, TRU_TYPE_EMTC = 1, TRU_TYPE_EMTC_SIMPLIFIED = 2, TRU_TYPE_NUM = 3 };
// Lies past TRU_TYPE_NUM, so it must not index a table sized by that. The cast is well defined
// because the enum has a fixed underlying type.
inline constexpr TRUType TRU_TYPE_NONE = static_cast<TRUType>(4);

// Methods 0 to 7 select a custom-colour technique; -1 is "no method".
using TRUColorCustomizeMethod = int32_t;
inline constexpr TRUColorCustomizeMethod TRU_COLOR_CUSTOMIZE_METHOD_NONE = -1;
// Sizes the technique table as well as the range check, so raising it calls for a new row there; a
// missing row would be zero-filled and have a null technique name.
inline constexpr int32_t TRU_COLOR_CUSTOMIZE_METHOD_NUM = 8;

// Colour customisation, inherited by the units beside their common interface. The colours live in
// an object borrowed from the renderer between setupColorCustomize() and shutdownColorCustomize();
// outside that span the colour setters and getters return 0.
class QO_RENDERPASS_API TRUColorCustomizer {
 public:
  // Settings of one block. Its enable flag is separate from the switch for the whole unit set by
  // SetColorCustomizeEnable().
  struct BlockCustomColors {
    int32_t enable;
    // Packed with alpha in the top byte.
    Qo::Eva::EmColor32 colors[4];
  };

  virtual ~TRUColorCustomizer();
  virtual void SetColorCustomizeEnable(int32_t enable);
  // Returns the number of blocks passed on, so 0 can mean an empty map as well as a missing custom
  // colour.
  virtual int32_t SetColorCustomizeBatchColors(const std::map<uint32_t, BlockCustomColors>& colors);
  virtual int32_t SetColorCustomizeBatchColors(const std::vector<BlockCustomColors>& colors);
  virtual int32_t SetColorCustomizeColors(uint32_t block, const BlockCustomColors& colors);
  // Methods outside -1 … 7 are refused (the method stays): they have neither a technique nor a
  // default colour.
  virtual void ChangeColorCustomizeMethod(TRUColorCustomizeMethod method);
  // Works from the method set at the time of the call, so change the method first; a later change
  // does not alter colours already stored.
  virtual int32_t ResetColorCustomizeColorsToMethodDefault(uint32_t block);
  virtual int32_t ResetAllColorCustomizeColorsToMethodDefault();
  virtual int32_t GetColorCustomizeEnable() const;
  virtual int32_t GetColorCustomizeBatchColors(std::map<uint32_t, BlockCustomColors>& colors) const;
  virtual int32_t GetColorCustomizeBatchColors(std::vector<BlockCustomColors>& colors) const;
  virtual int32_t GetColorCustomizeColors(BlockCustomColors& colors, uint32_t block) const;
  virtual TRUColorCustomizeMethod GetColorCustomizeMethod() const;
  // Block numbers run from 0 to one less than this; a higher one makes the colour setter and
  // getter return 0.
  virtual uint32_t GetCustomizeBlockNum() const;

  // Null for a method without a technique, -1 included, so test the result before using it as a
  // string.
  static const char* GetMethodTechniqueName(TRUColorCustomizeMethod method);
  // Gives 0 for a method without a default. That is also the real default of methods 0 and 1, so a
  // 0 does not show that the method is invalid.
  static Qo::Eva::EmColor32 GetMethodDefaultColor(TRUColorCustomizeMethod method);

 protected:
  // The renderer keeps a unit's custom colour across its own re-initialisation.
  friend class DynToonRendererInterface;
  // Called from the units' initialize() and undone by shutdownColorCustomize() in their
  // neutralize().
  void setupColorCustomize();
  void shutdownColorCustomize();
  int32_t isColorCustomizeSetUp() const;
  // Customisation takes effect only with a method that has a technique.
  int32_t isColorCustomizeActive() const;
  int32_t isCustomColorUpToDate() const;
  void markCustomColorUpToDate();
  uint32_t getBlockCustomColorEnableList() const;
  const DynToonCluster* getCustomColorDynToonCluster() const;

  int32_t enable = 0;
  // Returned to the renderer, not deleted here. Null means that customisation is not set up.
  DynToonCustomColor* customColor = nullptr;
  // Starts at 0, which has a technique, so after set-up switching enable on is enough to make
  // customisation active.
  TRUColorCustomizeMethod method = 0;
};

// Common interface of the unit kinds. The expected order is initialize(), then main cluster, blend
// cluster and ratio, then draw(), then SetTexture(). The source container is set on the concrete
// class, and neutralize() drops it.
class QO_RENDERPASS_API IDynToonRenderingUnit {
 public:
  explicit IDynToonRenderingUnit(TRUType type) : truType(type) {}
  virtual ~IDynToonRenderingUnit();
  virtual int32_t IsPrepared() const { return prepared; }
  virtual TRUType GetTRUType() const { return truType; }
  virtual void SetMainCluster(const char* name) = 0;
  virtual void SetMainCluster(int32_t index) = 0;
  virtual void SetBlendCluster(int32_t index) = 0;
  virtual void SetBlendRatio(float ratio) = 0;
  virtual int32_t GetClusterNum() const = 0;
  virtual int32_t GetMainCluster() = 0;
  virtual int32_t GetBlendCluster() = 0;
  virtual float GetBlendRatio() const = 0;
  // Binds what is ready and draws nothing itself, so after a change draw() has to come first.
  virtual void SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const = 0;
  virtual void SetTexture(Qo::Eva::EmDrawContext* context) const = 0;
  // A canvas handle, with 0xFFFFFFFF for none. The units fed by a texture container give that
  // value throughout, so their result has to be bound with SetTexture().
  virtual uint32_t GetTexture() = 0;
  virtual void SetShaderParameter(Qo::Eva::EmDrawContext* context, uint32_t block) const = 0;
  virtual void initialize() = 0;
  virtual void neutralize() = 0;
  virtual void draw() = 0;
  // For content that has changed behind the same cluster numbers and ratio, which the drawing
  // units cannot notice by comparing requests.
  virtual void invalidateRendered() = 0;
  virtual void setUnchangeSamplerStateOption(int32_t option) = 0;
  virtual void setSamplerHandle(uint32_t output, uint32_t source) = 0;

  uint32_t GetOutputSamplerHandle() const { return outputSampler; }
  uint32_t GetSourceSamplerHandle() const { return sourceSampler; }
  int32_t GetUnchangeSamplerStateOption() const { return unchangeSamplerStateOption; }

 protected:
  // The renderer records which controller holds the unit, so that freeing the unit itself (all
  // units at once, or the renderer going away) lets that controller go too.
  friend class DynToonRendererInterface;
  DynToonRUController* owner = nullptr;
  // Set to 1 by initialize() and back to 0 by neutralize(). draw() and SetTexture() do not test
  // it, so that is up to the caller.
  int32_t prepared = 0;
  TRUType truType;
  int32_t unchangeSamplerStateOption = 0;
  // Applies to the finished texture bound for shading, while sourceSampler applies to the inputs
  // of the blend passes.
  uint32_t outputSampler = 0xFFFFFFFF;
  uint32_t sourceSampler = 0xFFFFFFFF;
};

// A source texture of one blend draw.
class QO_RENDERPASS_API IDynToonSrcTexSetter {
 public:
  virtual ~IDynToonSrcTexSetter();
  // Lets the blend passes bind a source without knowing whether it is a canvas or a texture in a
  // container.
  virtual void apply(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const = 0;
};

// Source for the unit that mixes its own canvases. It keeps the bare handle, so the canvas must
// stay allocated while the setter is in use.
class QO_RENDERPASS_API CanvasHandleTexSetter final : public IDynToonSrcTexSetter {
 public:
  CanvasHandleTexSetter(uint32_t canvasHandle, uint32_t samplerHandle) : canvas(canvasHandle), sampler(samplerHandle) {}
  void apply(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const override;

 private:
  uint32_t canvas;
  uint32_t sampler;
};

// Keeps a plain pointer to the container and does not own it, so the units build it on the stack
// for a single blend.
class QO_RENDERPASS_API EmtcTexSetter final : public IDynToonSrcTexSetter {
 public:
  EmtcTexSetter(const Qo::Eva::EmTextureContainer* textures, int32_t textureIndex, uint32_t samplerHandle)
      : container(textures), index(textureIndex), sampler(samplerHandle) {}
  void apply(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const override;

 private:
  const Qo::Eva::EmTextureContainer* container;
  int32_t index;
  uint32_t sampler;
};

// The three passes the drawing units record into draw context 0 (inside the render task).
namespace DynToonDrawPass {
QO_RENDERPASS_API void drawClusterToCanvas(uint32_t canvas, const DynToonCluster* cluster);
QO_RENDERPASS_API void blendTexturesToCanvas(uint32_t canvas, const IDynToonSrcTexSetter& source0,
                                             const IDynToonSrcTexSetter& source1, float ratio);
// Records nothing for a method outside 0 to 7. Bit n of enableBits switches block n on.
QO_RENDERPASS_API void blendCustomColorsToCanvas(uint32_t canvas, const DynToonCluster* customCluster,
                                                 uint32_t enableBits, TRUColorCustomizeMethod method,
                                                 const IDynToonSrcTexSetter& source0,
                                                 const IDynToonSrcTexSetter& source1, float ratio);
}  // namespace DynToonDrawPass

// The record of the last blend draw: a change in any of it asks for a new blend.
struct DynToonLastBlend {
  // Slot numbers in the Dytc unit but texture ids in the Emtc unit, which is why the two start
  // with different unset marks.
  int32_t main;
  int32_t blend;
  float ratio;
  int32_t customActive;
  TRUColorCustomizeMethod method;
};

// Keeps two clusters drawn in slots 0 and 1 and their mix in slot 2, so going back and forth
// between two clusters costs no redraw as long as both keep their slots.
class QO_RENDERPASS_API DynToonRenderingUnitDytc final : public IDynToonRenderingUnit, public TRUColorCustomizer {
 public:
  enum TexSlotType : int32_t { TEX_SLOT_CLUSTER = 0, TEX_SLOT_BLENDED = 1 };
  static constexpr int32_t TEX_SLOT_POOL_NUM = 2;
  // Two cluster slots plus the blended one. The drawing code addresses the blended slot by the
  // literal 2, so a change here has to be followed there.
  static constexpr int32_t TEX_SLOT_NUM = 3;
  // Equals no slot index, so validSlot() rejects it, and the setters comparing it with 0 treat
  // slot 0 as free.
  static constexpr int32_t SLOT_UNSET = 4;
  struct TexSlotState {
    TexSlotType type;
    // 0 asks draw() for a new pass; drawing the slot sets it to 1.
    int32_t rendered;
    // -1 when no cluster is assigned, as in the blended slot.
    int32_t cluster;
    uint32_t canvas;
  };

  DynToonRenderingUnitDytc();
  ~DynToonRenderingUnitDytc() override;

  void SetMainCluster(const char* name) override;
  void SetMainCluster(int32_t handle) override;
  void SetBlendCluster(int32_t handle) override;
  void SetBlendRatio(float ratio) override;
  int32_t GetClusterNum() const override;
  int32_t GetMainCluster() override;
  int32_t GetBlendCluster() override;
  float GetBlendRatio() const override { return blendRatio; }
  void SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const override;
  void SetTexture(Qo::Eva::EmDrawContext* context) const override;
  uint32_t GetTexture() override;
  void SetShaderParameter(Qo::Eva::EmDrawContext*, uint32_t) const override {}
  void initialize() override;
  void neutralize() override;
  void draw() override;
  void invalidateRendered() override;
  void setUnchangeSamplerStateOption(int32_t) override {}
  void setSamplerHandle(uint32_t output, uint32_t source) override;
  virtual int32_t GetBlockNum() const { return 0; }

  DynToonContainer* GetToonContainer() const { return container; }
  // Not owned. The rendered marks stay as they are, so call invalidateRendered() as well if the
  // same cluster numbers are to be drawn from the new container.
  void setToonContainer(DynToonContainer* source) { container = source; }
  // Needs a slot from 0 to 2, so filter out SLOT_UNSET when passing on a result of GetMainSlot()
  // or GetBlendSlot().
  const TexSlotState& GetTexSlotState(int32_t slot) const { return slots[slot]; }
  int32_t GetMainSlot() const { return mainSlot; }
  int32_t GetBlendSlot() const { return blendSlot; }

 protected:
  void setBaseTexSlotCluster(int32_t slot, int32_t handle);
  void initializeTexSlot(int32_t slot, TexSlotType type);
  void finalizeTexSlot(int32_t slot);
  void resignCanvasFromSlot(TexSlotState& state);
  void assignCanvasToSlot(TexSlotState& state);
  void registerCanvasToUnit(uint32_t canvas);
  // With release at 0 the spares are dropped from the list without being returned to the renderer.
  void unregisterAllCanvasFromUnit(int32_t release);
  void invalidateTexSlotRendered(int32_t slot);
  int32_t needsRerendering(int32_t slot) const;
  int32_t needsRerenderingBlend(int32_t slot, int32_t main, int32_t blend) const;
  int32_t isDrawable(const TexSlotState& state) const;
  int32_t drawTexSlot(int32_t slot);
  int32_t drawTexSlotBlend(int32_t slot, int32_t main, int32_t blend);
  int32_t getRenderedSlot() const;
  uint32_t getRenderedCanvas() const;
  int32_t needsBlending() const;
  int32_t needsColorCustom() const { return isColorCustomizeActive(); }

 private:
  static bool validSlot(int32_t slot) { return slot >= 0 && slot < TEX_SLOT_NUM; }

  int32_t mainSlot = SLOT_UNSET;
  int32_t blendSlot = SLOT_UNSET;
  float blendRatio = 0.0f;
  // The method of -1 differs from the 0 chosen at set-up, so the first comparison normally reports
  // a change.
  DynToonLastBlend lastBlend{SLOT_UNSET, SLOT_UNSET, 0.0f, 0, TRU_COLOR_CUSTOMIZE_METHOD_NONE};
  // Together with heldCanvases this tracks what the unit must give back. A canvas is either spare
  // or held by a slot, and changes sides in assignCanvasToSlot() and resignCanvasFromSlot().
  std::deque<uint32_t> spareCanvases;
  std::set<uint32_t> heldCanvases;
  TexSlotState slots[TEX_SLOT_NUM];
  DynToonContainer* container = nullptr;
};

// Binds the container's texture directly where one source is enough, and needs its single canvas
// just for mixed or customised results.
class QO_RENDERPASS_API DynToonRenderingUnitEmtc final : public IDynToonRenderingUnit, public TRUColorCustomizer {
 public:
  enum TexSourceType : int32_t { TEX_SOURCE_MAIN = 0, TEX_SOURCE_BLEND = 1, TEX_SOURCE_BLENDED = 2 };

  DynToonRenderingUnitEmtc();
  ~DynToonRenderingUnitEmtc() override;

  void SetMainCluster(const char* name) override;
  void SetMainCluster(int32_t index) override;
  void SetBlendCluster(int32_t index) override;
  void SetBlendRatio(float ratio) override;
  int32_t GetClusterNum() const override;
  int32_t GetMainCluster() override { return mainIndex; }
  int32_t GetBlendCluster() override { return blendIndex; }
  float GetBlendRatio() const override { return blendRatio; }
  void SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const override;
  void SetTexture(Qo::Eva::EmDrawContext* context) const override;
  uint32_t GetTexture() override { return 0xFFFFFFFF; }
  void SetShaderParameter(Qo::Eva::EmDrawContext*, uint32_t) const override {}
  void initialize() override;
  void neutralize() override;
  void draw() override;
  void invalidateRendered() override { rendered = 0; }
  void setUnchangeSamplerStateOption(int32_t) override {}
  void setSamplerHandle(uint32_t output, uint32_t source) override;
  virtual int32_t GetBlockNum() const { return 0; }

  Qo::Eva::EmTextureContainer* GetTextureContainer() const { return container; }
  // Not owned. lastBlend does not record the container, so pair this with invalidateRendered()
  // when the same indices now mean other textures.
  void setTextureContainer(Qo::Eva::EmTextureContainer* source) { container = source; }
  uint32_t GetBlendedCanvas() const { return blendedCanvas; }

 protected:
  uint32_t getBlendedTex() const { return blendedCanvas; }
  TexSourceType getTexSourceType() const;
  int32_t getTextureId(int32_t index) const;
  int32_t isBlendDrawable() const;
  int32_t needsBlending() const;
  int32_t needsRerenderingBlend() const;
  int32_t drawTexBlend();
  void setupBlendCanvas();
  void shutdownBlendCanvas();

 private:
  int32_t mainIndex = -1;
  int32_t blendIndex = -1;
  float blendRatio = 0.0f;
  DynToonLastBlend lastBlend{-1, -1, 0.0f, 0, TRU_COLOR_CUSTOMIZE_METHOD_NONE};
  uint32_t blendedCanvas = 0xFFFFFFFF;
  // At 0 it forces a blend even if lastBlend matches the request.
  int32_t rendered = 0;
  Qo::Eva::EmTextureContainer* container = nullptr;
};

// Records no passes and holds no canvas: the ratio selects one of two textures, and custom colours
// reach the shader as constants through SetShaderParameter(), one block per call.
class QO_RENDERPASS_API DynToonRenderingUnitEmtcSimplified final : public IDynToonRenderingUnit,
                                                                   public TRUColorCustomizer {
 public:
  DynToonRenderingUnitEmtcSimplified();
  ~DynToonRenderingUnitEmtcSimplified() override;

  void SetMainCluster(const char* name) override;
  void SetMainCluster(int32_t index) override;
  void SetBlendCluster(int32_t index) override;
  void SetBlendRatio(float ratio) override;
  int32_t GetClusterNum() const override;
  int32_t GetMainCluster() override { return mainIndex; }
  int32_t GetBlendCluster() override { return blendIndex; }
  float GetBlendRatio() const override { return blendRatio; }
  void SetTexture(Qo::Eva::EmDrawContext* context, uint32_t textureSlot) const override;
  void SetTexture(Qo::Eva::EmDrawContext* context) const override;
  uint32_t GetTexture() override { return 0xFFFFFFFF; }
  void SetShaderParameter(Qo::Eva::EmDrawContext* context, uint32_t block) const override;
  void initialize() override;
  void neutralize() override;
  void draw() override {}
  void invalidateRendered() override {}
  // The one unit kind that stores the option; the other two ignore the call and keep 0.
  void setUnchangeSamplerStateOption(int32_t option) override { unchangeSamplerStateOption = option; }
  void setSamplerHandle(uint32_t output, uint32_t source) override;
  virtual int32_t GetBlockNum() const { return 0; }

  Qo::Eva::EmTextureContainer* GetTextureContainer() const { return container; }
  void setTextureContainer(Qo::Eva::EmTextureContainer* source) { container = source; }

 protected:
  int32_t getTextureId(int32_t index) const;

 private:
  // Kept as requested, possibly out of range; getTextureId() checks it against the container at
  // each use.
  int32_t mainIndex = -1;
  int32_t blendIndex = -1;
  float blendRatio = 0.0f;
  Qo::Eva::EmTextureContainer* container = nullptr;
};

}  // namespace Qo::DynToon
