// 4 x 4 matrix routines shared by the frame and the scene. Matrices are four rows of four floats
// used with row vectors (p x M, translation in row 3).
#pragma once

#include "qocore/Types.h"

namespace Qo::Game::Common {

float matrixDeterminant(const Eva::EmMatrix& m);
// dst may be src. The determinant is not tested: a singular src gives non-finite elements.
void invertMatrix(Eva::EmMatrix& dst, const Eva::EmMatrix& src);
// The reflection in the plane (nx, ny, nz, d), n of unit length.
void makeReflectionMatrix(Eva::EmMatrix& out, const Eva::EmVector& plane);

}  // namespace Qo::Game::Common
