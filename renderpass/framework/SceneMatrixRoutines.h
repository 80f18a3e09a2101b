// 4 x 4 matrix routines shared by the scene, the shadow fit, the grass action map and the
// post-effect bridge. Matrices are four rows of four floats used with row vectors (p x M,
// translation in row 3); view spaces are left-handed and projections map depth to 0 ... 1.
#pragma once

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Game::Common {

// a = a x b (a applies first); b may be a itself. Returns a.
QO_RENDERPASS_API Eva::EmMatrix& mulMatrixInPlace(Eva::EmMatrix& a, const Eva::EmMatrix& b);
// Left-handed view looking from eye towards target. An up vector along the view leaves the x axis
// zero; nothing is reported.
QO_RENDERPASS_API void makeLookAtMatrix(Eva::EmMatrix& out, const Eva::EmVector& eye, const Eva::EmVector& target,
                                        const Eva::EmVector& up);
// x and y of the box map to -1 ... 1, z to 0 ... 1.
QO_RENDERPASS_API void makeOrthoOffCenterMatrix(Eva::EmMatrix& out, float left, float right, float bottom, float top,
                                                float zNear, float zFar);

}  // namespace Qo::Game::Common
