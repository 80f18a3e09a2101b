// Procedures still to come: the edge lines, reflection and water, and the effect passes. Until
// they are written each returns at once, exactly as the procedure does when its feature is off,
// so its State's bindings and clears are skipped.
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {

void renderCharaSubBufferEdgeLine(Eva::EmTask&) {}
void renderHUDCharaEdge(Eva::EmTask&) {}
void renderLowRezVfxEdge(Eva::EmTask&) {}
void renderApplyHUDCharaEdge(Eva::EmTask&) {}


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
