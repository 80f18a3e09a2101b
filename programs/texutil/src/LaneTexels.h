// One lane of a quad's four-channel value as four floats, and back: the kernels that work a lane at a
// time read their samples and write their outputs through these.
#pragma once

#include "SwProgram.h"

namespace texutil {

inline void GetLane(const swprog::QuadFloat4& q, int lane, float* rgba) {
  rgba[0] = q.x[lane];
  rgba[1] = q.y[lane];
  rgba[2] = q.z[lane];
  rgba[3] = q.w[lane];
}

inline void PutLane(swprog::QuadFloat4& q, int lane, const float* rgba) {
  q.x[lane] = rgba[0];
  q.y[lane] = rgba[1];
  q.z[lane] = rgba[2];
  q.w[lane] = rgba[3];
}

}  // namespace texutil
