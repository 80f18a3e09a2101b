// The frame's canvas table: every canvas the frame draws into, made once at Initialize in a fixed
// order, each under its fixed id.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "dyntoon/DynToonRendererInterface.h"
#include "qocore/Engine.h"
#include "renderpass/framework/CanvasHelper.h"
#include "renderpass/framework/CommonRenderSettings.h"
#include "renderpass/GameRenderPass.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::Game::Common {

namespace {

using Qo::Eva::EmCanvasDesc;
using Qo::RenderPass::NO_CANVAS;

// The one table of the module; the framework points at it from createCanvas to releaseCanvas.
FrameCanvasHelper frameCanvasTable;

// Selects the createCanvas branch for a row, and so which CanvasRow fields are read. `count` is
// used for Colour, Portraits and Capture; raising it on a Depth row would still make one canvas.
// `desc` is read for Colour, Depth and Capture, as the other kinds get their descriptions
// elsewhere.
enum class RowKind : uint8_t {
  Colour,  // `count` colour canvases from `id`, one name
  Depth,
  Portraits,  // the atlas canvases the portrait manager describes
  DynToon,    // the toon canvases the toon renderer describes
  Palette,    // the canvas the colour palette describes
  Capture,    // colour canvases that the main-frame capture also takes
};

// A description whose width and height are the shadow-map size.
constexpr uint32_t SHADOW_SIZE = 0xFFFFFFFFu;

struct CanvasRow {
  RowKind kind;
  uint32_t id;
  uint32_t count;
  const char* name;
  EmCanvasDesc desc;
};

constexpr EmCanvasDesc colour(int32_t format, int32_t sizeClass) { return {0, format, sizeClass, 0, 0, {0, 0}}; }
constexpr EmCanvasDesc colourSized(int32_t format, uint32_t width, uint32_t height) {
  return {0, format, 0, width, height, {0, 0}};
}
constexpr EmCanvasDesc depth(int32_t kind, int32_t format, int32_t sizeClass, uint32_t size = 0) {
  return {kind, format, sizeClass, size, size, {0, 0}};
}

constexpr EmCanvasDesc kNoDesc = {};

// Creation order matters to the engine's handle numbering only, but it is kept as the frame has
// always made them.
constexpr CanvasRow kCanvasRows[] = {
    {RowKind::Colour, 0, 1, "Main Scene", colour(0, 1)},
    {RowKind::Colour, 1, 1, "Mrt Scene", colour(0, 1)},
    {RowKind::Colour, 2, 1, "Tmp Scene", colour(0, 1)},
    {RowKind::Colour, 3, 1, "Normal Map", colour(0, 1)},
    {RowKind::Colour, 4, 1, "Velocity Map", colour(0, 1)},
    {RowKind::Colour, 5, 1, "Depth Map PostFx", colour(1, 1)},
    {RowKind::Colour, 6, 1, "HUD Chara Edgeline Map", colour(0, 1)},
    {RowKind::Colour, 7, 1, "VFX Chara Edgeline Map", colour(0, 1)},
    {RowKind::Colour, 8, 1, "Chara Sub Color", colour(0, 1)},
    {RowKind::Colour, 9, 1, "Chara Sub MRT Color", colour(0, 1)},
    {RowKind::Colour, 10, 1, "Far Bg Map", colour(0, 1)},
    {RowKind::Depth, 0, 1, "Main Depth", depth(2, 7, 1)},
    {RowKind::Depth, 5, 1, "VFX Oblect", depth(2, 7, 1)},
    {RowKind::Depth, 1, 1, "Velocity Depth", depth(2, 7, 1)},
    {RowKind::Colour, 233, 1, "Chara Shadow", colourSized(1, SHADOW_SIZE, SHADOW_SIZE)},
    {RowKind::Colour, 234, 1, "Grass Action Map", colourSized(0, 256, 256)},
    {RowKind::Depth, 4, 1, "Chara Shadow Depth", depth(2, 9, 0, SHADOW_SIZE)},
    {RowKind::Colour, 225, 6, "Dynamic Text Buffer", colour(0, 1)},
    {RowKind::Colour, 231, 1, "Static Text Buffer", colour(0, 1)},
    {RowKind::Colour, 232, 1, "Common 2D Buffer", colour(0, 1)},
    {RowKind::Colour, 215, 1, "LowRez", colour(0, 2)},
    {RowKind::Colour, 216, 1, "LowRez Mrt", colour(0, 2)},
    {RowKind::Colour, 217, 1, "LowRez Depth Pfx", colour(1, 2)},
    {RowKind::Colour, 218, 1, "LowRez SSR Src Image", colourSized(0, 640, 45)},
    {RowKind::Colour, 219, 1, "LowRez SSR Result", colourSized(0, 640, 45)},
    {RowKind::Portraits, 172, 42, nullptr, kNoDesc},
    {RowKind::Depth, 3, 1, "LowRez Depth", depth(2, 7, 2)},
    {RowKind::Colour, 214, 1, "Reflect", colour(0, 3)},
    {RowKind::Colour, 220, 1, "LowRezSmoke", colour(0, 3)},
    {RowKind::Colour, 221, 1, "LowRezSmoke Mrt", colour(0, 3)},
    {RowKind::Colour, 222, 1, "LowRezSmoke Temp", colour(0, 3)},
    {RowKind::Colour, 223, 1, "LowRezSmoke Depth Pfx", colour(1, 3)},
    {RowKind::Colour, 224, 1, "LowRez Aux Div4", colour(0, 3)},
    {RowKind::Depth, 2, 1, "Small Depth", depth(3, 7, 3)},
    {RowKind::DynToon, 11, 160, "", kNoDesc},
    {RowKind::Palette, 171, 1, "Common Color Palette", kNoDesc},
    {RowKind::Colour, 235, 1, "Main Frame", colour(0, 1)},
    {RowKind::Capture, 236, 2, "Main Frame Capture", colour(0, 1)},
};

// The atlas canvases of the three portrait types: 28 and 7 at the low-resolution size, 7 for
// the HUD at a fixed size.
constexpr PortraitCanvasDesc makePortraitCanvasDesc() {
  // The entry counts add up to 28 + 7 + 7 = 42, which is also the `count` of the Portraits row and
  // the sum of the positions in kPortraitNames. Change the three together: createCanvas stops at
  // the smallest, so a canvas added in one place alone would not be made.
  PortraitCanvasDesc desc{};
  desc.entries[0] = {28, 2, 0, 0};
  desc.entries[1] = {7, 2, 0, 0};
  desc.entries[2] = {7, 0, 1536, 768};
  desc.baseCanvasId = RENDER_COLOR_BUFFER_PORTRAIT_FIRST;
  return desc;
}

// Names by position in the portrait list: four atlas canvases per "PortraitAT" name, one per
// "PortraitKO" and "PortraitHUD" name.
struct PortraitNameGroup {
  const char* prefix;
  uint32_t positions;
  uint32_t perName;
};
constexpr PortraitNameGroup kPortraitNames[] = {{"PortraitAT", 28, 4}, {"PortraitKO", 7, 1}, {"PortraitHUD", 7, 1}};

// Finds the group by subtracting the size of each group passed, then numbers the names from 1.
// Position 5 gives 5 / 4 + 1 = 2, so "PortraitAT2"; position 30 becomes 2 after the first group
// and gives "PortraitKO3". From 42 on it returns false and leaves `name` unwritten.
bool portraitName(uint32_t position, char (&name)[Qo::RenderPass::CanvasInfo::NAME_LENGTH]) {
  for (const PortraitNameGroup& group : kPortraitNames) {
    if (position < group.positions) {
      std::snprintf(name, sizeof(name), "%s%u", group.prefix, position / group.perName + 1);
      return true;
    }
    position -= group.positions;
  }
  return false;
}

// Turns the configured canvas number into the last toon id. A negative number asks for the whole
// range, 0 gives the id just before the first, and large numbers stop at the end of the range. If
// the first id is 11, as in the DynToon row, 3 gives 11 - 1 + 3 = 13. The sum is made in 64 bits
// so that a number near the int32_t limit cannot overflow before std::min cuts it.
uint32_t dynToonLastId(int32_t canvasNum) {
  const int64_t last = canvasNum < 0 ? int64_t{RENDER_COLOR_BUFFER_DYNTOON_LAST}
                                     : int64_t{RENDER_COLOR_BUFFER_DYNTOON_FIRST} - 1 + canvasNum;
  return static_cast<uint32_t>(std::min<int64_t>(last, RENDER_COLOR_BUFFER_DYNTOON_LAST));
}

}  // namespace

// The multiplier is a shift count, not a factor: 1 doubles the base size and 2 makes it four times
// as large. At 0 the shadow canvases are still described, at 1 by 1, and the shadow-caster
// procedures return early on the same zero.
uint32_t GameRenderPass::shadowMapSize() {
  const uint32_t multiplier = common_render_settings::GetShadowMapMultiplier();
  if (multiplier == 0) return 1;
  // The engine refuses canvases above 16384 anyway; the cap only keeps the shift defined.
  return SHADOW_MAP_BASE_SIZE << std::min(multiplier, 21u);
}

// Handles are given out while the framework points at this table. Before createCanvas, after
// releaseCanvas or while another helper is current, the caller gets NO_CANVAS instead of a lookup
// in a table that is not in use.
uint32_t GameRenderPass::colorHandle(RenderColorBufferId id) const {
  if (Qo::RenderPass::GetCanvasHelper() != &frameCanvasTable) return NO_CANVAS;
  return frameCanvasTable.GetHandleCB(id);
}

uint32_t GameRenderPass::depthHandle(RenderDepthBufferId id) const {
  if (Qo::RenderPass::GetCanvasHelper() != &frameCanvasTable) return NO_CANVAS;
  return frameCanvasTable.GetHandleDB(id);
}

// Both parameters are ignored; sizes come from the descriptions and the shadow setting. A second
// call while the table is current returns at once, so a changed setting needs releaseCanvas first,
// or SwapShadowMaps for the shadow size.
void GameRenderPass::createCanvas(unsigned int, unsigned int) {
  Qo::RenderPass::CanvasHelperBase* current = Qo::RenderPass::GetCanvasHelper();
  if (current == &frameCanvasTable) return;
  if (current != nullptr) current->Release(false);
  Qo::RenderPass::SetCanvasHelper(&frameCanvasTable);
  frameCanvasTable.Create(RENDER_COLOR_BUFFER_NUM, RENDER_DEPTH_BUFFER_NUM);

  // Read once, before the loop, so that the colour and depth shadow canvases get the same size.
  const uint32_t shadowSize = shadowMapSize();
  auto withShadowSize = [shadowSize](EmCanvasDesc desc) {
    // Width alone marks the placeholder, and both dimensions are then replaced; the 256 by 256
    // grass map passes through unchanged.
    if (desc.width == SHADOW_SIZE) desc.width = desc.height = shadowSize;
    return desc;
  };
  auto addColour = [](uint32_t id, const char* name, const EmCanvasDesc& desc) {
    frameCanvasTable.Add(static_cast<RenderColorBufferId>(id), name, desc);
  };

  for (const CanvasRow& row : kCanvasRows) {
    switch (row.kind) {
      case RowKind::Colour:
        // Ids run upwards from `id` under one shared name: the dynamic text row, 225 with count 6,
        // makes 225 to 230. A larger count would run into 231, which the next row owns.
        for (uint32_t i = 0; i < row.count; ++i) addColour(row.id + i, row.name, withShadowSize(row.desc));
        break;
      case RowKind::Depth:
        frameCanvasTable.Add(static_cast<RenderDepthBufferId>(row.id), row.name, withShadowSize(row.desc));
        break;
      case RowKind::Portraits: {
        PortraitManager::CanvasDescList descs;
        const PortraitCanvasDesc desc = makePortraitCanvasDesc();
        try {
          if (PortraitManager* manager = PortraitManager::GetInstancePtr()) {
            manager->MakePortraitCanvasDesc(descs, desc);
          } else {
            PortraitManager::AppendPortraitCanvasDescs(descs, desc);
          }
        } catch (const std::bad_alloc&) {
          // The canvases already described are made; the others stay empty.
        }
        for (uint32_t position = 0; position < descs.size() && position < row.count; ++position) {
          char name[Qo::RenderPass::CanvasInfo::NAME_LENGTH];
          if (!portraitName(position, name)) break;
          addColour(static_cast<uint32_t>(descs[position].first), name, descs[position].second);
        }
        break;
      }
      case RowKind::DynToon: {
        Qo::DynToon::DynToonRendererInterface::CanvasDescList descs;
        try {
          Qo::DynToon::DynToonRendererInterface::MakeDynToonCanvasDesc(
              static_cast<int>(row.id), static_cast<int>(dynToonLastId(initConfig.dynToonCanvasNum)), descs);
        } catch (const std::bad_alloc&) {
        }
        for (const auto& [id, desc] : descs) addColour(static_cast<uint32_t>(id), row.name, desc);
        break;
      }
      case RowKind::Palette: {
        EmCanvasDesc desc{};
        colorPalette.MakeColorPaletteCanvasDesc(desc);
        addColour(row.id, row.name, desc);
        // Comes after addColour because the handle is looked up by id, which needs the canvas to
        // be in the table.
        colorPalette.RegisterCanvas(frameCanvasTable.GetHandleCB(static_cast<RenderColorBufferId>(row.id)));
        break;
      }
      case RowKind::Capture:
        for (uint32_t i = 0; i < row.count; ++i) {
          addColour(row.id + i, row.name, row.desc);
          mainFrameCapture.AddCanvasInfo(frameCanvasTable.GetHandleCB(static_cast<RenderColorBufferId>(row.id + i)));
        }
        break;
    }
  }
}

void GameRenderPass::releaseCanvas() {
  // Does nothing on a second call or while another helper is installed, so that a helper set by
  // someone else is not cleared here.
  if (Qo::RenderPass::GetCanvasHelper() != &frameCanvasTable) return;
  frameCanvasTable.Release(false);
  Qo::RenderPass::SetCanvasHelper(nullptr);
  // The capture's entries are the capture canvases just removed; the next table adds its own.
  mainFrameCapture.Finalize();
}

unsigned int GameRenderPass::GetTextureHandle(CanvasId id) {
  struct Source {
    bool depth;
    uint32_t id;
  };
  // Indexed by CanvasId, so the entries have to stay in that enum's order. An entry left off the
  // end would be zero-initialised and stand for colour id 0, the main scene canvas.
  constexpr Source kSources[CANVAS_ID_NUM] = {
      {false, RENDER_COLOR_BUFFER_CHARA_SHADOW},
      {false, RENDER_COLOR_BUFFER_NORMAL_MAP},
      {false, RENDER_COLOR_BUFFER_DEPTH_MAP_POSTFX},
      {false, RENDER_COLOR_BUFFER_GRASS_ACTION_MAP},
      {false, RENDER_COLOR_BUFFER_REFLECT},
      {false, RENDER_COLOR_BUFFER_LOWREZ_AUX_DIV4},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST + 1},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST + 2},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST + 3},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST + 4},
      {false, RENDER_COLOR_BUFFER_DYNAMIC_TEXT_FIRST + 5},
      {false, RENDER_COLOR_BUFFER_STATIC_TEXT},
      {false, RENDER_COLOR_BUFFER_COMMON_2D},
      {false, RENDER_COLOR_BUFFER_UNUSED_239},
  };
  if (id >= CANVAS_ID_NUM) return NO_CANVAS;
  Source source = kSources[id];
  // In shadow map mode 1 the shadow is read from the depth canvas instead of the colour one.
  // `source` is a copy, so the override lasts for this call.
  if (id == CANVAS_ID_CHARA_SHADOW && Qo::GE::Engine::GetInstance()->GetDeviceSettings()->shadowMapMode == 1) {
    source = {true, RENDER_DEPTH_BUFFER_CHARA_SHADOW_DEPTH};
  }
  return source.depth ? depthHandle(static_cast<RenderDepthBufferId>(source.id))
                      : colorHandle(static_cast<RenderColorBufferId>(source.id));
}

// Resizes the two existing shadow canvases through their handles to what the multiplier asks for
// now, leaving the rest of the table alone. createCanvas must have run.
void GameRenderPass::SwapShadowMaps() {
  const uint32_t colourShadow = colorHandle(RENDER_COLOR_BUFFER_CHARA_SHADOW);
  const uint32_t depthShadow = depthHandle(RENDER_DEPTH_BUFFER_CHARA_SHADOW_DEPTH);
  // Both canvases or neither: resizing one alone would leave the colour and depth shadow maps at
  // different sizes.
  if (colourShadow == NO_CANVAS || depthShadow == NO_CANVAS) return;
  const uint32_t size = shadowMapSize();
  // The depth canvas is made with format 9 but recreated with format 7.
  frameCanvasTable.Swap(colourShadow, colourSized(1, size, size));
  frameCanvasTable.Swap(depthShadow, depth(2, 7, 0, size));
}

}  // namespace Qo::Game::Common
