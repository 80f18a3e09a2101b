/*
 * Turns a main and a blend source, a ratio and optional per-block custom colours into one bindable
 * toon texture. Cluster and ratio setters record the request, draw() then records the passes whose
 * inputs changed, and SetTexture() binds the result. Without customisation, ratios 0 and 1 use a
 * source directly; other mixes, and active customisation, need a blended canvas, except in the
 * simplified unit, which just picks a source. Canvases and custom colours are borrowed from the
 * shared renderer instance in initialize() and handed back in neutralize().
 */
#include "dyntoon/DynToonRenderingUnit.h"

#include <new>

#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Canvas.h"
#include "qocore/Draw.h"
#include "qocore/DrawUtil.h"
#include "qocore/GeDevice.h"
#include "qocore/Sampler.h"
#include "qocore/ShaderContext.h"
#include "qocore/Technique.h"
#include "qocore/Texture.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::DynToon {

using Qo::Eva::EmColor32;
using Qo::Eva::EmDrawContext;

namespace {

// Doubles as the failure result of allocCanvas() and as the mark of a slot without a canvas, so
// canvas fields are compared with it before they are drawn to.
constexpr uint32_t kNoCanvas = 0xFFFFFFFF;
constexpr int32_t kBlendTechnique = 91;
// The technique number is this base plus the method, so methods 0 to 7 cover 92 to 99; method 3,
// for instance, gives 95. The sum still goes through GetTechIndex() before it is applied.
constexpr int32_t kFirstCustomTechnique = 92;
constexpr Qo::GE::Blend kReplaceBlend = 0x01220122u;

struct MethodEntry {
  const char* technique;
  EmColor32 defaultColor;
};
// Indexed directly by method number, so the row order matters: moving a row would pair a method
// with another one's name and default colour, while the technique drawn, worked out from
// kFirstCustomTechnique, would stay as it was.
constexpr MethodEntry kMethods[TRU_COLOR_CUSTOMIZE_METHOD_NUM] = {
    {"DTMAP_BLEND_CST_YUV_MODIFIED", 0x00000000}, {"DTMAP_BLEND_CST_ADD", 0x00000000},
    {"DTMAP_BLEND_CST_LU_BIAS_A2BR", 0x7F000000}, {"DTMAP_BLEND_CST_LU_MOD", 0xFF000000},
    {"DTMAP_BLEND_CST_LU_MOD_A2BR", 0x7F000000},  {"DTMAP_BLEND_CST_MUL", 0xFFFFFFFF},
    {"DTMAP_BLEND_CST_HSV", 0xFFFF7F7F},          {"DTMAP_BLEND_CST_HSV_ABSHUE", 0xFF007F7F},
};

// Guards the indexing of kMethods. The "no method" value -1 fails here, so a unit can hold it
// without reading outside the table.
bool hasTechnique(TRUColorCustomizeMethod method) { return method >= 0 && method < TRU_COLOR_CUSTOMIZE_METHOD_NUM; }

// Fetched anew at each use, and callers test the result, because a unit may be set up or torn down
// while no renderer instance exists.
DynToonRendererInterface* renderer() { return DynToonRendererInterface::GetInstancePtr(); }

uint32_t allocCanvas() {
  DynToonRendererInterface* r = renderer();
  return r ? r->AllocToonCanvas() : kNoCanvas;
}

void freeCanvas(uint32_t canvas) {
  if (DynToonRendererInterface* r = renderer()) r->FreeToonCanvas(canvas);
}

// Sets the sampler for the pixel stage alone. The source setters use it as well, so despite the
// name it also serves the inputs of a blend pass.
void bindOutputSampler(EmDrawContext* context, uint32_t slot, uint32_t sampler) {
  if (Qo::Eva::EmSamplerMemoryPool* pool = Qo::Eva::EmSamplerMemoryPool::GetInstance())
    pool->SetSampler(context, Qo::GE::kPixelStage, slot, sampler);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TRUColorCustomizer

TRUColorCustomizer::~TRUColorCustomizer() = default;

const char* TRUColorCustomizer::GetMethodTechniqueName(TRUColorCustomizeMethod m) {
  return hasTechnique(m) ? kMethods[m].technique : nullptr;
}

EmColor32 TRUColorCustomizer::GetMethodDefaultColor(TRUColorCustomizeMethod m) {
  return hasTechnique(m) ? kMethods[m].defaultColor : 0;
}

void TRUColorCustomizer::SetColorCustomizeEnable(int32_t on) { enable = on; }
int32_t TRUColorCustomizer::GetColorCustomizeEnable() const { return enable; }

// Choosing -1 is allowed and switches customisation off through isColorCustomizeActive(), while
// the enable flag and the stored colours stay for a later method.
void TRUColorCustomizer::ChangeColorCustomizeMethod(TRUColorCustomizeMethod m) {
  if (m < TRU_COLOR_CUSTOMIZE_METHOD_NONE || m >= TRU_COLOR_CUSTOMIZE_METHOD_NUM) return;
  method = m;
}

TRUColorCustomizeMethod TRUColorCustomizer::GetColorCustomizeMethod() const { return method; }
uint32_t TRUColorCustomizer::GetCustomizeBlockNum() const { return 8; }

// A return of 0 leaves the caller's record untouched. It covers a missing custom colour, a block
// past 7 and a custom colour that reports itself invalid.
int32_t TRUColorCustomizer::GetColorCustomizeColors(BlockCustomColors& colors, uint32_t block) const {
  if (!customColor || block >= 8 || !customColor->IsValid()) return 0;
  colors.enable = customColor->IsEnabled(block);
  customColor->GetColor(colors.colors, 4, block);
  return 1;
}

// Both setters run before their results are combined, so a failed enable does not keep the colours
// from being written. When 0 comes back for a valid block, one half may still have taken effect.
int32_t TRUColorCustomizer::SetColorCustomizeColors(uint32_t block, const BlockCustomColors& colors) {
  if (!customColor || block >= 8) return 0;
  const int32_t enabled = customColor->SetEnable(block, colors.enable);
  const int32_t coloured = customColor->SetColor(block, colors.colors, 4);
  return enabled && coloured ? 1 : 0;
}

// Returns 0 with the map untouched when no custom colour is set up. Otherwise old entries go and
// keys 0 to 7 are filled; a block that cannot be read still gets a zeroed record, so a result of 1
// does not vouch for each block.
int32_t TRUColorCustomizer::GetColorCustomizeBatchColors(std::map<uint32_t, BlockCustomColors>& colors) const {
  if (!customColor) return 0;
  colors.clear();
  for (uint32_t b = 0; b < 8; ++b) {
    // Zeroed for each block, because a failed read writes nothing and would otherwise leave
    // indeterminate values to be copied.
    BlockCustomColors record{};
    GetColorCustomizeColors(record, b);
    colors[b] = record;
  }
  return 1;
}

// Here the position in the vector stands for the block number, which is why an unreadable block
// must still add a record: skipping block 2 would shift block 3 into its place.
int32_t TRUColorCustomizer::GetColorCustomizeBatchColors(std::vector<BlockCustomColors>& colors) const {
  if (!customColor) return 0;
  colors.clear();
  for (uint32_t b = 0; b < 8; ++b) {
    BlockCustomColors record{};
    GetColorCustomizeColors(record, b);
    colors.push_back(record);
  }
  return 1;
}

// Blocks absent from the map keep their colours, and keys above 7 are ignored. The count is of
// records passed on, not of successful writes: keys 1, 3 and 9 give 2.
int32_t TRUColorCustomizer::SetColorCustomizeBatchColors(const std::map<uint32_t, BlockCustomColors>& colors) {
  if (!customColor) return 0;
  int32_t set = 0;
  for (uint32_t b = 0; b < 8; ++b) {
    auto it = colors.find(b);
    if (it == colors.end()) continue;
    SetColorCustomizeColors(b, it->second);
    ++set;
  }
  return set;
}

// Records belong to blocks by position. A vector of 3 writes blocks 0 to 2 and leaves the rest
// alone; one of 10 passes on the first 8.
int32_t TRUColorCustomizer::SetColorCustomizeBatchColors(const std::vector<BlockCustomColors>& colors) {
  if (!customColor) return 0;
  int32_t set = 0;
  for (uint32_t b = 0; b < 8 && b < colors.size(); ++b) {
    SetColorCustomizeColors(b, colors[b]);
    ++set;
  }
  return set;
}

// Reads the block first so that its enable flag survives, then overwrites the four colours. With
// method -1 there is no default to apply, and 0 is returned before anything is touched.
int32_t TRUColorCustomizer::ResetColorCustomizeColorsToMethodDefault(uint32_t block) {
  if (!hasTechnique(method)) return 0;
  BlockCustomColors record{};
  if (!GetColorCustomizeColors(record, block)) return 0;
  for (EmColor32& c : record.colors) c = kMethods[method].defaultColor;
  return SetColorCustomizeColors(block, record);
}

int32_t TRUColorCustomizer::ResetAllColorCustomizeColorsToMethodDefault() {
  int32_t count = 0;
  for (uint32_t b = 0; b < 8; ++b) count += ResetColorCustomizeColorsToMethodDefault(b) != 0 ? 1 : 0;
  return count;
}

// Restarts with customisation off and method 0. The old pointer is overwritten without being
// freed, so a unit that already holds a custom colour must go through shutdownColorCustomize()
// first. With no renderer the pointer becomes null and customisation cannot become active.
void TRUColorCustomizer::setupColorCustomize() {
  enable = 0;
  DynToonRendererInterface* r = renderer();
  customColor = r ? r->AllocCustomColor() : nullptr;
  method = 0;
}

// The pointer is cleared after being handed back, so that the colour accessors return early
// instead of reaching an object this unit has given up.
void TRUColorCustomizer::shutdownColorCustomize() {
  enable = 0;
  if (DynToonRendererInterface* r = renderer()) r->FreeCustomColor(customColor);
  customColor = nullptr;
  method = 0;
}

int32_t TRUColorCustomizer::isColorCustomizeSetUp() const { return customColor != nullptr ? 1 : 0; }

// Decides between the plain and the custom blend. Three conditions must hold together: the flag, a
// custom colour object and a method from 0 to 7.
int32_t TRUColorCustomizer::isColorCustomizeActive() const {
  return enable != 0 && customColor != nullptr && hasTechnique(method) ? 1 : 0;
}

// Answers 1 without a custom colour, since there is nothing whose change could call for a redraw.
int32_t TRUColorCustomizer::isCustomColorUpToDate() const { return customColor ? customColor->IsUpToDate() : 1; }

// Called once a custom blend has been recorded, so that the same colours do not ask for another
// one at the next draw().
void TRUColorCustomizer::markCustomColorUpToDate() {
  if (customColor) customColor->MarkUpToDate();
}

uint32_t TRUColorCustomizer::getBlockCustomColorEnableList() const {
  return customColor ? customColor->GetBlockCustomColorEnableList() : 0;
}

// A null result makes the custom pass clear the canvas to its fallback colour instead of drawing.
// The address comes from the custom colour object, so do not keep it past
// shutdownColorCustomize().
const DynToonCluster* TRUColorCustomizer::getCustomColorDynToonCluster() const {
  return customColor ? &customColor->GetDynToonCluster() : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Source binders and the draw passes

IDynToonRenderingUnit::~IDynToonRenderingUnit() = default;
IDynToonSrcTexSetter::~IDynToonSrcTexSetter() = default;

void CanvasHandleTexSetter::apply(EmDrawContext* context, uint32_t textureSlot) const {
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetTexture(context, textureSlot, canvas);
  bindOutputSampler(context, textureSlot, sampler);
}

// A null container or a negative index leaves the slot's texture binding as it was, though the
// sampler is still set. isBlendDrawable() turns such a source away beforehand when the ratio would
// let it contribute.
void EmtcTexSetter::apply(EmDrawContext* context, uint32_t textureSlot) const {
  if (container && index >= 0) container->SetTexture(context, static_cast<int32_t>(textureSlot), static_cast<uint32_t>(index));
  bindOutputSampler(context, textureSlot, sampler);
}

namespace DynToonDrawPass {
namespace {

// Carries the context, device and sizes of one pass from begin() to its closing state. A caller
// must stop when begin() returns false, as device may still be null then, and must put the saved
// screen size back once it has drawn.
struct PassScope {
  EmDrawContext* context = nullptr;
  Qo::Eva::EmGeDeviceContext* device = nullptr;
  uint32_t savedWidth = 0, savedHeight = 0;
  uint32_t width = 0, height = 0;

  // The common set-up; false (nothing recorded) without a context or for a canvas the portfolio
  // does not hold.
  bool begin(uint32_t canvas) {
    context = Qo::Eva::EmDraw::GetInstance() ? Qo::Eva::EmDraw::GetInstance()->GetContext(0) : nullptr;
    Qo::Eva::EmCanvasPortfolio* portfolio = Qo::Eva::EmCanvasPortfolio::GetInstance();
    Qo::Eva::EmCanvas* target = portfolio ? portfolio->GetCanvas(canvas) : nullptr;
    if (!context || !target) return false;
    device = context->GetGeDeviceContext();
    // Read before the screen size is switched to the canvas below; the passes put it back at their
    // end, so later drawing is not left with the canvas dimensions.
    Qo::Eva::EmDrawUtil::GetScreenSize(context, savedWidth, savedHeight);
    portfolio->SetRenderTarget(context, 0, canvas);
    // Target 1 and the depth buffer are unbound so that the pass writes to the canvas alone; what
    // an earlier pass had bound there would otherwise stay attached.
    device->SetRenderTarget(1, nullptr);
    device->SetDepthStencil(nullptr);
    device->ApplyRenderTarget();
    target->GetPixelSizeTex(width, height);
    Qo::Eva::EmDrawUtil::SetScreenSize(context, width, height);
    device->SetBlendState(0, kReplaceBlend);
    device->SetAlphaTestState(0);
    device->SetZBufferState(0, 0);
    device->SetViewport({0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), 0.0f, 1.0f});
    // Zero sizes are refused because width and height are divisors in loadPixelProjection() and
    // drawStrip().
    return width != 0 && height != 0;
  }

  // Maps canvas pixels to clip space, each row being dotted with (x, y, z, 1). On a canvas 256
  // wide, x = 0 gives -1, x = 128 gives 0 and x = 256 gives 1; y runs the other way, from 1 at the
  // top to -1 at the bottom.
  void loadPixelProjection() const {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const float rows[16] = {2.0f / w, 0, 0, -1.0f, 0, -2.0f / h, 0, 1.0f, 0, 0, 1.0f, -0.0f, 0, 0, 0, 1.0f};
    device->SetVertexShaderConstantF(0, rows, 4);
  }

  // Writes the cluster's strip into command memory and draws it; the primitive count is the
  // estimate, held to what the written vertices form (leading joins count more than they draw).
  void drawStrip(const DynToonCluster& cluster, uint32_t overrideMask, EmColor32 overrideColour,
                 int32_t technique, bool vertexColourShader) const {
    uint32_t bytes = 0, primitives = 0;
    cluster.EstimateVertexDataSize(&bytes, &primitives, nullptr);
    // Nothing to draw: the canvas keeps the colour its caller has just cleared it to.
    if (bytes == 0) return;
    void* memory = device->AllocCommandBuffer(bytes, 16);
    if (!memory) return;
    // Height comes before width in this call, whereas the reciprocals after them run width first.
    // Swapping a pair would still compile, as the types match.
    cluster.CreateVertexData(memory, bytes, height, width, 1.0f / static_cast<float>(width),
                             1.0f / static_cast<float>(height), overrideMask, overrideColour);
    const uint32_t vertices = bytes / GetVertexStride();
    // A strip of n vertices forms n - 2 triangles, so 10 vertices allow 8; a higher count would
    // make the draw read past the written vertices.
    if (primitives > vertices - 2) primitives = vertices - 2;
    loadPixelProjection();
    context->GetShaderContext()->SetFixProjectionXEnable(0, nullptr, 1);
    if (vertexColourShader) {
      Qo::Eva::EmDrawUtil::SetShader(context, Qo::Eva::EmDrawUtil::kVertexColourShader);
    } else {
      context->GetShaderContext()->ApplyFixProjXEnable();
      Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(context, technique);
    }
    Qo::Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, 4, -1);
    device->DrawPrimitiveDirect(5, static_cast<int32_t>(primitives), memory, GetVertexStride());
  }

  // Closes the two blend passes. Depth and culling go to fixed values, not to what was set before;
  // the screen size is the one thing restored from saved values. Render target and viewport stay
  // on the canvas, so later drawing must set its own.
  void endBlend() const {
    device->SetBlendState(0, kReplaceBlend);
    device->SetZBufferState(1, 1);
    device->SetCullMode(2);
    Qo::Eva::EmDrawUtil::SetScreenSize(context, savedWidth, savedHeight);
  }
};

// The ratio sits in the first component of pixel constant 110; the other three are padding, since
// constants are set four floats at a time.
void setRatio(Qo::Eva::EmGeDeviceContext* device, float ratio) {
  const float c110[4] = {ratio, 0.0f, 0.0f, 0.0f};
  device->SetPixelShaderConstantF(110, c110, 1);
}

}  // namespace

// Draws one cluster's strip in its vertex colours. A null cluster leaves the canvas filled with
// 0xFF00FF00, so a missing one shows as bright green instead of old contents.
void drawClusterToCanvas(uint32_t canvas, const DynToonCluster* cluster) {
  PassScope pass;
  if (!pass.begin(canvas)) return;
  if (!cluster) {
    pass.device->ClearBuffer(15, 0xFF00FF00, 1.0f, 0);
  } else {
    pass.device->ClearBuffer(15, 0xFF000000, 1.0f, 0);
    // The last argument selects the vertex colour shader, so the technique of -1 is not looked at.
    pass.drawStrip(*cluster, 0, 0, -1, true);
  }
  pass.device->SetZBufferState(1, 1);
  pass.device->SetCullMode(2);
  pass.device->SetTextureAddressUV(0, 1, 1);
  Qo::Eva::EmDrawUtil::SetScreenSize(pass.context, pass.savedWidth, pass.savedHeight);
}

// Mixes two textures over the whole canvas. It does without a clear because the rectangle spans
// the full width and height and overwrites what was there.
void blendTexturesToCanvas(uint32_t canvas, const IDynToonSrcTexSetter& source0, const IDynToonSrcTexSetter& source1,
                           float ratio) {
  PassScope pass;
  if (!pass.begin(canvas)) return;
  source0.apply(pass.context, 0);
  source1.apply(pass.context, 1);
  setRatio(pass.device, ratio);
  pass.context->GetShaderContext()->SetFixProjectionXEnable(0, nullptr, 1);
  Qo::Eva::EmTechniqueContainer::GetInstance()->ApplyTechnique(pass.context,
                                                               Qo::RenderPass::GetTechIndex(kBlendTechnique));
  Qo::Eva::EmDrawUtil::SetVertexDeclaration(pass.context, 2);
  Qo::Eva::EmDrawUtil::ApplyMatrix2D(pass.context);
  Qo::Eva::EmDrawUtil::DrawFillRect2DBase(pass.context, 0.0f, 0.0f, static_cast<float>(pass.width),
                                          static_cast<float>(pass.height), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
  pass.endBlend();
}

// Mixes two sources through the strip of the custom colour cluster, block by block. The method is
// tested before begin(), so one without a technique records no state at all.
void blendCustomColorsToCanvas(uint32_t canvas, const DynToonCluster* customCluster, uint32_t enableBits,
                               TRUColorCustomizeMethod method, const IDynToonSrcTexSetter& source0,
                               const IDynToonSrcTexSetter& source1, float ratio) {
  PassScope pass;
  if (!hasTechnique(method) || !pass.begin(canvas)) return;
  source0.apply(pass.context, 0);
  source1.apply(pass.context, 1);
  if (!customCluster) {
    pass.device->ClearBuffer(15, 0xFF00FF00, 1.0f, 0);
  } else {
    pass.device->ClearBuffer(15, 0xFF000000, 1.0f, 0);
    float enabled[8];
    // One float per block, packed into vertex constants 243 for blocks 0 to 3 and 244 for blocks 4
    // to 7. An enableBits of 0x05 gives 1.0 for blocks 0 and 2 and 0.0 for the others.
    for (uint32_t b = 0; b < 8; ++b) enabled[b] = (enableBits >> b) & 1 ? 1.0f : 0.0f;
    pass.device->SetVertexShaderConstantF(243, enabled, 2);
    setRatio(pass.device, ratio);
    // drawStrip() issues the draw itself, so sources, block flags and ratio have to be set before
    // this point.
    pass.drawStrip(*customCluster, 2, 0x00000000, Qo::RenderPass::GetTechIndex(kFirstCustomTechnique + method), false);
  }
  pass.endBlend();
}

}  // namespace DynToonDrawPass

// ---------------------------------------------------------------------------------------------------
// Dytc

DynToonRenderingUnitDytc::DynToonRenderingUnitDytc() : IDynToonRenderingUnit(TRU_TYPE_DYTC) {
  // Slots start without a canvas so that neutralize(), run from the destructor, finds none to hand
  // back if the unit was not initialised.
  for (TexSlotState& s : slots) s = {TEX_SLOT_CLUSTER, 0, -1, kNoCanvas};
}

DynToonRenderingUnitDytc::~DynToonRenderingUnitDytc() { neutralize(); }

void DynToonRenderingUnitDytc::SetMainCluster(const char*) {}

// Reuses a slot that already has the cluster, else takes the slot the blend source does not use.
// With cluster 3 in slot 0 as main and 5 in slot 1 as blend, asking for 5 just moves mainSlot to
// 1, without a redraw; main and blend then share a slot. The ratio drops to 0, so set it after
// this call.
void DynToonRenderingUnitDytc::SetMainCluster(int32_t handle) {
  if (slots[0].cluster == handle) {
    mainSlot = 0;
  } else if (slots[1].cluster == handle) {
    mainSlot = 1;
  } else {
    mainSlot = blendSlot == 0 ? 1 : 0;
    setBaseTexSlotCluster(mainSlot, handle);
  }
  SetBlendRatio(0.0f);
}

// Mirrors SetMainCluster() but keeps clear of the main slot and leaves the ratio alone. With
// mainSlot unset, a new handle goes to slot 0, and the next new main cluster then takes slot 1.
void DynToonRenderingUnitDytc::SetBlendCluster(int32_t handle) {
  if (slots[0].cluster == handle) {
    blendSlot = 0;
  } else if (slots[1].cluster == handle) {
    blendSlot = 1;
  } else {
    blendSlot = mainSlot == 0 ? 1 : 0;
    setBaseTexSlotCluster(blendSlot, handle);
  }
}

void DynToonRenderingUnitDytc::SetBlendRatio(float ratio) { blendRatio = ratio; }

int32_t DynToonRenderingUnitDytc::GetClusterNum() const { return container ? container->GetDynToonClusterNum() : 0; }

int32_t DynToonRenderingUnitDytc::GetMainCluster() { return validSlot(mainSlot) ? slots[mainSlot].cluster : -1; }
int32_t DynToonRenderingUnitDytc::GetBlendCluster() { return validSlot(blendSlot) ? slots[blendSlot].cluster : -1; }

// Active customisation forces slot 2 even at ratio 0 or 1, because the cluster slots hold plain
// colours. Otherwise 0 or less shows the main slot, 1 or more the blend slot, and 0.25, say, the
// mix. The answer can be SLOT_UNSET, so it must be checked before it is used as an index.
int32_t DynToonRenderingUnitDytc::getRenderedSlot() const {
  if (needsColorCustom()) return 2;
  if (blendRatio <= 0.0f) return mainSlot;
  if (blendRatio >= 1.0f) return blendSlot;
  return 2;
}

// Yields kNoCanvas when the chosen source has not been set or its slot got no canvas; SetTexture()
// then leaves the texture slot alone.
uint32_t DynToonRenderingUnitDytc::getRenderedCanvas() const {
  const int32_t slot = getRenderedSlot();
  return validSlot(slot) ? slots[slot].canvas : kNoCanvas;
}

uint32_t DynToonRenderingUnitDytc::GetTexture() { return getRenderedCanvas(); }

int32_t DynToonRenderingUnitDytc::needsBlending() const { return getRenderedSlot() == 2 ? 1 : 0; }

void DynToonRenderingUnitDytc::SetTexture(EmDrawContext* context, uint32_t textureSlot) const {
  const uint32_t canvas = getRenderedCanvas();
  if (canvas == kNoCanvas) return;
  bindOutputSampler(context, textureSlot, outputSampler);
  Qo::Eva::EmCanvasPortfolio::GetInstance()->SetTexture(context, textureSlot, canvas);
}

void DynToonRenderingUnitDytc::SetTexture(EmDrawContext* context) const { SetTexture(context, 4); }

void DynToonRenderingUnitDytc::setSamplerHandle(uint32_t output, uint32_t source) {
  outputSampler = output;
  sourceSampler = source;
}

void DynToonRenderingUnitDytc::registerCanvasToUnit(uint32_t canvas) {
  // A canvas the unit cannot list goes straight back, or no one would ever free it.
  try {
    spareCanvases.push_back(canvas);
  } catch (const std::bad_alloc&) {
    freeCanvas(canvas);
    throw;
  }
}

// Does nothing if the slot already has a canvas or no spare remains. In the second case the slot
// keeps kNoCanvas and is passed over when drawing.
void DynToonRenderingUnitDytc::assignCanvasToSlot(TexSlotState& state) {
  if (state.canvas != kNoCanvas || spareCanvases.empty()) return;
  // Held first: when the heap has no room for the record the canvas stays a spare.
  heldCanvases.insert(spareCanvases.front());
  state.canvas = spareCanvases.front();
  spareCanvases.pop_front();
}

// Moves a canvas from held to spare. state.canvas keeps its value, so the caller must reset the
// slot, as finalizeTexSlot() does right after. The lookup keeps a canvas that is not held,
// kNoCanvas included, out of the spares.
void DynToonRenderingUnitDytc::resignCanvasFromSlot(TexSlotState& state) {
  auto it = heldCanvases.find(state.canvas);
  if (it == heldCanvases.end()) return;
  heldCanvases.erase(it);
  spareCanvases.push_back(state.canvas);
}

// Reaches the spare canvases alone; those held by slots must be resigned first, or they stay
// allocated.
void DynToonRenderingUnitDytc::unregisterAllCanvasFromUnit(int32_t release) {
  if (release) {
    for (uint32_t canvas : spareCanvases) freeCanvas(canvas);
  }
  spareCanvases.clear();
}

// Clears the rendered mark even if the handle is unchanged, so the slot is drawn again. The
// blended slot has no cluster of its own and stores -1 whatever is passed.
void DynToonRenderingUnitDytc::setBaseTexSlotCluster(int32_t slot, int32_t handle) {
  if (!validSlot(slot)) return;
  slots[slot].rendered = 0;
  slots[slot].cluster = slots[slot].type == TEX_SLOT_BLENDED ? -1 : handle;
}

// Overwrites the slot without resigning a canvas it may hold, so it expects one fresh from the
// constructor or finalizeTexSlot().
void DynToonRenderingUnitDytc::initializeTexSlot(int32_t slot, TexSlotType type) {
  slots[slot] = {type, 0, -1, kNoCanvas};
  assignCanvasToSlot(slots[slot]);
}

void DynToonRenderingUnitDytc::finalizeTexSlot(int32_t slot) {
  resignCanvasFromSlot(slots[slot]);
  slots[slot] = {TEX_SLOT_CLUSTER, 0, -1, kNoCanvas};
}

// Canvases are registered before the slots are initialised, since slots take them from the spares
// in the order 0, 1, 2. If just two allocations succeed, the blended slot goes without: single
// clusters still draw, but mixes do not. Both cluster slots begin with cluster 0, while mainSlot
// stays unset until SetMainCluster().
void DynToonRenderingUnitDytc::initialize() {
  mainSlot = SLOT_UNSET;
  blendRatio = 0.0f;
  for (int i = 0; i < TEX_SLOT_NUM; ++i) {
    const uint32_t canvas = allocCanvas();
    if (canvas != kNoCanvas) registerCanvasToUnit(canvas);
  }
  setupColorCustomize();
  initializeTexSlot(0, TEX_SLOT_CLUSTER);
  initializeTexSlot(1, TEX_SLOT_CLUSTER);
  initializeTexSlot(2, TEX_SLOT_BLENDED);
  setBaseTexSlotCluster(0, 0);
  setBaseTexSlotCluster(1, 0);
  prepared = 1;
}

// Slots are finalised before the canvases are unregistered, because that step puts held canvases
// on the spare list, the one list that gets freed.
void DynToonRenderingUnitDytc::neutralize() {
  prepared = 0;
  container = nullptr;
  for (int i = 0; i < TEX_SLOT_NUM; ++i) finalizeTexSlot(i);
  shutdownColorCustomize();
  unregisterAllCanvasFromUnit(1);
}

void DynToonRenderingUnitDytc::invalidateTexSlotRendered(int32_t slot) { slots[slot].rendered = 0; }

void DynToonRenderingUnitDytc::invalidateRendered() {
  for (int i = 0; i < TEX_SLOT_NUM; ++i) invalidateTexSlotRendered(i);
}

int32_t DynToonRenderingUnitDytc::needsRerendering(int32_t slot) const { return slots[slot].rendered == 0 ? 1 : 0; }

// A cluster slot needs a cluster handle besides its canvas, whereas the blended slot carries -1
// and needs the canvas alone.
int32_t DynToonRenderingUnitDytc::isDrawable(const TexSlotState& state) const {
  if (state.canvas == kNoCanvas) return 0;
  return state.type != TEX_SLOT_CLUSTER || state.cluster >= 0 ? 1 : 0;
}

// Also marks the blended slot stale, because its picture may have been mixed from the old contents
// of this slot. Without a container the pass gets a null cluster and fills the canvas with its
// fallback colour.
int32_t DynToonRenderingUnitDytc::drawTexSlot(int32_t slot) {
  TexSlotState& state = slots[slot];
  if (!isDrawable(state)) return 0;
  const DynToonCluster* cluster = container ? container->GetToonCluster(static_cast<uint32_t>(state.cluster)) : nullptr;
  DynToonDrawPass::drawClusterToCanvas(state.canvas, cluster);
  state.rendered = 1;
  slots[2].rendered = 0;
  return 1;
}

// Compares the request with lastBlend, then falls back on the slot's rendered mark, which
// drawTexSlot() clears when a source is redrawn. Colour edits count just while customisation is
// active, so making them with it switched off costs no pass.
int32_t DynToonRenderingUnitDytc::needsRerenderingBlend(int32_t slot, int32_t main, int32_t blend) const {
  const int32_t active = isColorCustomizeActive();
  if (blendRatio != lastBlend.ratio || main != lastBlend.main || blend != lastBlend.blend ||
      active != lastBlend.customActive || method != lastBlend.method || (active && !isCustomColorUpToDate()))
    return 1;
  return needsRerendering(slot);
}

// The main slot must be valid, and so must the blend slot above ratio 0. draw() passes 2 as the
// target while the setters choose 0 or 1, which keeps a canvas from being sampled while it is
// drawn to.
int32_t DynToonRenderingUnitDytc::drawTexSlotBlend(int32_t slot, int32_t main, int32_t blend) {
  TexSlotState& target = slots[slot];
  if (target.canvas == kNoCanvas || !validSlot(main)) return 0;
  const int32_t active = isColorCustomizeActive();
  const bool blendNeeded = blendRatio > 0.0f;
  if (blendNeeded && !validSlot(blend)) return 0;
  const CanvasHandleTexSetter mainSource(slots[main].canvas, sourceSampler);
  const CanvasHandleTexSetter blendSource(validSlot(blend) ? slots[blend].canvas : kNoCanvas, sourceSampler);
  if (active) {
    if (blendNeeded) {
      DynToonDrawPass::blendCustomColorsToCanvas(target.canvas, getCustomColorDynToonCluster(),
                                                 getBlockCustomColorEnableList(), method, mainSource, blendSource,
                                                 blendRatio);
    } else {
      // At ratio 0 the main canvas serves as both sources, so customisation works before a blend
      // cluster has been chosen.
      DynToonDrawPass::blendCustomColorsToCanvas(target.canvas, getCustomColorDynToonCluster(),
                                                 getBlockCustomColorEnableList(), method, mainSource, mainSource, 0.0f);
    }
    markCustomColorUpToDate();
  } else {
    DynToonDrawPass::blendTexturesToCanvas(target.canvas, mainSource, blendSource, blendRatio);
  }
  // Stored with the very values just drawn, so that the next request is compared with what is on
  // the canvas.
  lastBlend = {main, blend, blendRatio, active, method};
  target.rendered = 1;
  return 1;
}

// Cluster slots go first, because the blend samples their canvases. With ratio 0.25 and two newly
// set clusters this records three passes; a second call with nothing changed records none.
void DynToonRenderingUnitDytc::draw() {
  for (int32_t slot = 0; slot < TEX_SLOT_NUM; ++slot) {
    const TexSlotState& s = slots[slot];
    if (s.type == TEX_SLOT_CLUSTER && s.rendered == 0 && s.cluster >= 0 && s.canvas != kNoCanvas) drawTexSlot(slot);
  }
  // Without customisation an end ratio shows a cluster slot directly, so the blend is skipped.
  // lastBlend stays as it was, and a return to the same mix can reuse the canvas if its sources
  // were not redrawn.
  if (!isColorCustomizeActive()) {
    if (blendRatio <= 0.0f && mainSlot != 2) return;
    if (blendRatio >= 1.0f && blendSlot != 2) return;
  }
  if (needsRerenderingBlend(2, mainSlot, blendSlot)) drawTexSlotBlend(2, mainSlot, blendSlot);
}

// ---------------------------------------------------------------------------------------------------
// Emtc

DynToonRenderingUnitEmtc::DynToonRenderingUnitEmtc() : IDynToonRenderingUnit(TRU_TYPE_EMTC) {}

DynToonRenderingUnitEmtc::~DynToonRenderingUnitEmtc() { neutralize(); }

void DynToonRenderingUnitEmtc::SetMainCluster(const char*) {}

// The index is stored as given and resolved by getTextureId() at each use, so it may be set before
// the container. A ratio meant for the new main texture must be set after this call, which forces
// it to 0.
void DynToonRenderingUnitEmtc::SetMainCluster(int32_t index) {
  mainIndex = index;
  SetBlendRatio(0.0f);
}

void DynToonRenderingUnitEmtc::SetBlendCluster(int32_t index) { blendIndex = index; }
void DynToonRenderingUnitEmtc::SetBlendRatio(float ratio) { blendRatio = ratio; }

int32_t DynToonRenderingUnitEmtc::GetClusterNum() const {
  return container ? static_cast<int32_t>(container->GetTextureNum()) : 0;
}

// Turns an index outside the container into -1: with 6 textures, 5 stays 5 and 6 becomes -1.
// Without a container the count is 0, so a non-negative result also proves that container is set.
int32_t DynToonRenderingUnitEmtc::getTextureId(int32_t index) const {
  return index >= 0 && index < GetClusterNum() ? index : -1;
}

// Has to agree with the test in draw(): where this answers TEX_SOURCE_BLENDED, draw() must keep
// the canvas current, or SetTexture() would bind an outdated picture.
DynToonRenderingUnitEmtc::TexSourceType DynToonRenderingUnitEmtc::getTexSourceType() const {
  if (isColorCustomizeActive()) return TEX_SOURCE_BLENDED;
  if (blendRatio <= 0.0f) return TEX_SOURCE_MAIN;
  if (blendRatio >= 1.0f) return TEX_SOURCE_BLEND;
  return TEX_SOURCE_BLENDED;
}

int32_t DynToonRenderingUnitEmtc::needsBlending() const {
  return isColorCustomizeActive() || (blendRatio > 0.0f && blendRatio < 1.0f) ? 1 : 0;
}

// A missing blend texture is tolerated at ratio 0 or below, where customisation works on the main
// texture alone; above that both indices must resolve.
int32_t DynToonRenderingUnitEmtc::isBlendDrawable() const {
  if (getTextureId(mainIndex) < 0) return 0;
  if (getTextureId(blendIndex) < 0 && blendRatio > 0.0f) return 0;
  return blendedCanvas != kNoCanvas ? 1 : 0;
}

// Compares resolved ids, not raw indices, so an index that falls outside the container, or comes
// back into it, counts as a change.
int32_t DynToonRenderingUnitEmtc::needsRerenderingBlend() const {
  const int32_t active = isColorCustomizeActive();
  if (blendRatio != lastBlend.ratio || getTextureId(mainIndex) != lastBlend.main ||
      getTextureId(blendIndex) != lastBlend.blend || active != lastBlend.customActive || method != lastBlend.method ||
      (active && !isCustomColorUpToDate()))
    return 1;
  return rendered == 0 ? 1 : 0;
}

// Returns 0 with lastBlend and rendered unchanged when a source or the canvas is missing, so the
// next draw() tries again.
int32_t DynToonRenderingUnitEmtc::drawTexBlend() {
  if (!isBlendDrawable()) return 0;
  const int32_t main = getTextureId(mainIndex), blend = getTextureId(blendIndex);
  const int32_t active = isColorCustomizeActive();
  const EmtcTexSetter mainSource(container, main, sourceSampler);
  const EmtcTexSetter blendSource(container, blend, sourceSampler);
  if (active) {
    if (blendRatio > 0.0f) {
      DynToonDrawPass::blendCustomColorsToCanvas(blendedCanvas, getCustomColorDynToonCluster(),
                                                 getBlockCustomColorEnableList(), method, mainSource, blendSource,
                                                 blendRatio);
    } else {
      DynToonDrawPass::blendCustomColorsToCanvas(blendedCanvas, getCustomColorDynToonCluster(),
                                                 getBlockCustomColorEnableList(), method, mainSource, mainSource, 0.0f);
    }
    markCustomColorUpToDate();
  } else {
    DynToonDrawPass::blendTexturesToCanvas(blendedCanvas, mainSource, blendSource, blendRatio);
  }
  lastBlend = {main, blend, blendRatio, active, method};
  rendered = 1;
  return 1;
}

// Ratios 0 and 1 without customisation record nothing, since SetTexture() then binds the
// container's own texture.
void DynToonRenderingUnitEmtc::draw() {
  if (!isColorCustomizeActive() && (blendRatio <= 0.0f || blendRatio >= 1.0f)) return;
  if (needsRerenderingBlend()) drawTexBlend();
}

// The sampler follows once the texture is bound. A missing source or a negative result leaves the
// slot's sampler alone, so it still matches the texture already there.
void DynToonRenderingUnitEmtc::SetTexture(EmDrawContext* context, uint32_t textureSlot) const {
  bool bound = false;
  switch (getTexSourceType()) {
    case TEX_SOURCE_BLENDED:
      if (blendedCanvas != kNoCanvas)
        bound = Qo::Eva::EmCanvasPortfolio::GetInstance()->SetTexture(context, textureSlot, blendedCanvas) >= 0;
      break;
    case TEX_SOURCE_MAIN:
    case TEX_SOURCE_BLEND: {
      const int32_t index = getTextureId(getTexSourceType() == TEX_SOURCE_MAIN ? mainIndex : blendIndex);
      if (index >= 0)
        bound = container->SetTexture(context, static_cast<int32_t>(textureSlot), static_cast<uint32_t>(index)) >= 0;
      break;
    }
  }
  if (bound) bindOutputSampler(context, textureSlot, outputSampler);
}

void DynToonRenderingUnitEmtc::SetTexture(EmDrawContext* context) const { SetTexture(context, 4); }

void DynToonRenderingUnitEmtc::setSamplerHandle(uint32_t output, uint32_t source) {
  outputSampler = output;
  sourceSampler = source;
}

void DynToonRenderingUnitEmtc::setupBlendCanvas() { blendedCanvas = allocCanvas(); }
void DynToonRenderingUnitEmtc::shutdownBlendCanvas() { freeCanvas(blendedCanvas); }

void DynToonRenderingUnitEmtc::initialize() {
  blendRatio = 0.0f;
  // The canvas comes fresh from the queue: what an earlier life of the unit drew is not in it,
  // even when the next blend asks for the same sources and ratio.
  rendered = 0;
  setupBlendCanvas();
  // Turns customisation off and resets the method, so colour settings have to be applied after
  // initialize().
  setupColorCustomize();
  prepared = 1;
}

void DynToonRenderingUnitEmtc::neutralize() {
  prepared = 0;
  container = nullptr;
  shutdownColorCustomize();
  shutdownBlendCanvas();
}

// ---------------------------------------------------------------------------------------------------
// EmtcSimplified

DynToonRenderingUnitEmtcSimplified::DynToonRenderingUnitEmtcSimplified()
    : IDynToonRenderingUnit(TRU_TYPE_EMTC_SIMPLIFIED) {}

DynToonRenderingUnitEmtcSimplified::~DynToonRenderingUnitEmtcSimplified() { neutralize(); }

void DynToonRenderingUnitEmtcSimplified::SetMainCluster(const char*) {}

void DynToonRenderingUnitEmtcSimplified::SetMainCluster(int32_t index) {
  mainIndex = index;
  SetBlendRatio(0.0f);
}

void DynToonRenderingUnitEmtcSimplified::SetBlendCluster(int32_t index) { blendIndex = index; }
void DynToonRenderingUnitEmtcSimplified::SetBlendRatio(float ratio) { blendRatio = ratio; }

int32_t DynToonRenderingUnitEmtcSimplified::GetClusterNum() const {
  return container ? static_cast<int32_t>(container->GetTextureNum()) : 0;
}

int32_t DynToonRenderingUnitEmtcSimplified::getTextureId(int32_t index) const {
  return index >= 0 && index < GetClusterNum() ? index : -1;
}

// Picks a source by threshold instead of mixing: 0.49 still shows the main texture, 0.5 the blend
// one. There is no fallback, so an index that does not resolve leaves the slot as it was, even if
// the other index is valid.
void DynToonRenderingUnitEmtcSimplified::SetTexture(EmDrawContext* context, uint32_t textureSlot) const {
  const int32_t index = getTextureId(blendRatio < 0.5f ? mainIndex : blendIndex);
  if (index < 0) return;
  if (container->SetTexture(context, static_cast<int32_t>(textureSlot), static_cast<uint32_t>(index)) < 0) return;
  bindOutputSampler(context, textureSlot, outputSampler);
}

void DynToonRenderingUnitEmtcSimplified::SetTexture(EmDrawContext* context) const { SetTexture(context, 4); }

// Hands one block's colours to the pixel shader, as this unit has no canvas to mix them into. If
// they cannot be read nothing is written, and constants 101 to 105 keep their earlier values.
void DynToonRenderingUnitEmtcSimplified::SetShaderParameter(EmDrawContext* context, uint32_t block) const {
  BlockCustomColors record{};
  if (!context || !GetColorCustomizeColors(record, block)) return;
  constexpr float kScale = 0.003921569f;
  // Five constants of four floats: the block's flag leads in 101, padded with zeros, and the
  // colours follow in 102 to 105.
  float registers[20] = {record.enable ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
  for (int line = 0; line < 4; ++line) {
    const EmColor32 c = record.colors[line];
    float* r = registers + 4 * (line + 1);
    // The top byte of the colour goes last. 0xFF007F7F becomes about 0, 0.498, 0.498, 1.0, since
    // kScale is close to 1/255 and 127 times it is 0.498.
    r[0] = static_cast<float>((c >> 16) & 0xFF) * kScale;
    r[1] = static_cast<float>((c >> 8) & 0xFF) * kScale;
    r[2] = static_cast<float>(c & 0xFF) * kScale;
    r[3] = static_cast<float>((c >> 24) & 0xFF) * kScale;
  }
  context->GetGeDeviceContext()->SetPixelShaderConstantF(101, registers, 5);
}

void DynToonRenderingUnitEmtcSimplified::setSamplerHandle(uint32_t output, uint32_t source) {
  outputSampler = output;
  sourceSampler = source;
}

void DynToonRenderingUnitEmtcSimplified::initialize() {
  blendRatio = 0.0f;
  setupColorCustomize();
  prepared = 1;
}

// Clearing the container makes both indices resolve to -1, so SetTexture() binds nothing until a
// container is set again.
void DynToonRenderingUnitEmtcSimplified::neutralize() {
  prepared = 0;
  container = nullptr;
  shutdownColorCustomize();
}

}  // namespace Qo::DynToon
