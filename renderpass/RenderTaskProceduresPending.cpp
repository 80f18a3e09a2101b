// Procedures whose work reads the scene, the post-effect bridge or the scene's managers. Until
// those join the frame each returns at once, exactly as the procedure does when its feature is
// off, so its State's bindings and clears are skipped.
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {

void renderCharaSubBufferNormal(Eva::EmTask&) {}
void renderCharaSubBufferColor(Eva::EmTask&) {}
void renderBgTransparent(Eva::EmTask&) {}
void renderFarBgClear(Eva::EmTask&) {}
void renderStageMainOpaqueBegin(Eva::EmTask&) {}
void renderFarBg(Eva::EmTask&) {}
void renderFarBgReset(Eva::EmTask&) {}
void renderMergeCharaSubBufferTransparent(Eva::EmTask&) {}
void renderMergeBgTransparent(Eva::EmTask&) {}
void renderBgFill(Eva::EmTask&) {}
void renderMergeBgSub(Eva::EmTask&) {}
void renderMergeCharaSubBufferFinal(Eva::EmTask&) {}

void renderCharaSubBufferEdgeLine(Eva::EmTask&) {}
void renderHUDCharaEdge(Eva::EmTask&) {}
void renderLowRezVfxEdge(Eva::EmTask&) {}
void renderApplyHUDCharaEdge(Eva::EmTask&) {}

void renderReflectReset(Eva::EmTask&) {}
void renderReflect(Eva::EmTask&) {}
void renderWater(Eva::EmTask&) {}

void renderVfxBgPre(Eva::EmTask&) {}
void renderVfxBgPost(Eva::EmTask&) {}
void renderVfxBgNoEdgePre(Eva::EmTask&) {}
void renderVfxBgNoEdgePost(Eva::EmTask&) {}
void renderPreVfx(Eva::EmTask&) {}
void renderVfxTranslucentDraw(Eva::EmTask&) {}
void renderVfxZAssistDraw(Eva::EmTask&) {}
void renderVfxZAssistDrawReset(Eva::EmTask&) {}
void renderVfxTranslucentApply(Eva::EmTask&) {}
void renderVfxClear(Eva::EmTask&) {}
void renderLowRez(Eva::EmTask&) {}

}  // namespace Qo::Game::Common
