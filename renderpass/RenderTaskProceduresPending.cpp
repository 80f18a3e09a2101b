// Procedures still to come: the edge lines, reflection and water, and the effect passes. Until
// they are written each returns at once, exactly as the procedure does when its feature is off,
// so its State's bindings and clears are skipped.
#include "renderpass/RenderTaskProcedures.h"

namespace Qo::Game::Common {




}  // namespace Qo::Game::Common
