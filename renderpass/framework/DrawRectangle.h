// Rectangles in pixels for full-screen and partial-screen passes. Each function records one
// four-vertex triangle strip with a vertex-shader matrix (VS c0 to c3) that maps the target's
// pixels to clip space. (sw, sh) is the target size, (rw, rh) the rectangle size and (x, y) its
// top-left corner. Each turns culling off for the draw and leaves depth test and write on and cull
// mode 2 behind, whatever was set before.
#pragma once

#include <cstdint>

#include "qocore/Types.h"
#include "renderpass/framework/Export.h"

namespace Qo::Eva {
class EmDrawContext;
}

namespace Qo::RenderPass {

// Texture coordinates run 0 to (sU, sV): 1, or the LOD viewport scale while the LOD viewport
// texture switch is on.
QO_RENDERPASS_API void DrawRectangleBaseDepthControl(Eva::EmDrawContext* context, float sw, float sh, float rw,
                                                     float rh, float x, float y, int test, int write);
QO_RENDERPASS_API void DrawRectangleBase(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh, float x,
                                         float y);
// As DrawRectangleBase, with texture coordinates 0 to 1 whatever the LOD viewport.
QO_RENDERPASS_API void DrawRectangleBaseDebug(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                              float x, float y);
// Depth test on with the given comparison, no depth write; the comparison goes back to 4.
QO_RENDERPASS_API void DrawRectangleBaseZTest(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                              float x, float y, Eva::EmCmpType comparison);
QO_RENDERPASS_API void DrawRectangleBaseZTestWrite(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                   float x, float y, Eva::EmCmpType comparison);
// Writes depth everywhere (comparison 8), then sets the comparison back to 4.
QO_RENDERPASS_API void DrawRectangleBaseZWrite(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                               float x, float y);
// Two texture-coordinate sets: set 0 unscaled, set 1 scaled by (sU, sV).
QO_RENDERPASS_API void DrawRectangleBaseUV2Scale1(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                  float x, float y);
// Both sets scaled by (sU, sV).
QO_RENDERPASS_API void DrawRectangleBaseUV2Scale2(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                  float x, float y);
// Set 0 scaled only while the low-resolution LOD switch is also on; set 1 scaled.
QO_RENDERPASS_API void DrawRectangleBaseUV2Scale2LowRez(Eva::EmDrawContext* context, float sw, float sh, float rw,
                                                        float rh, float x, float y);
// A rectangle of one colour; it starts at the origin (x and y are not used).
QO_RENDERPASS_API void DrawRectangleColor(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh, float x,
                                          float y, unsigned int colour);
// Four free corners (in strip order) with their texture coordinates, moved by (ox, oy).
QO_RENDERPASS_API void DrawRectangleFine(Eva::EmDrawContext* context, float sw, float sh, float x0, float y0, float x1,
                                         float y1, float x2, float y2, float x3, float y3, float u0, float v0, float u1,
                                         float v1, float u2, float v2, float u3, float v3, float ox, float oy);
// Set 1 carries the offset (du / rw, dv / rh) at every corner.
QO_RENDERPASS_API void DrawRectangleOffsetUV(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                             float du, float dv, float x, float y);
// Set 1 carries the edge offset (ex / 1280, ey / 720) on wide screens, (ex / 1280, ey / 960)
// otherwise, at every corner.
QO_RENDERPASS_API void DrawRectangleOffsetUVEdge(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                 float ex, float ey, float x, float y);
// Positions only, from the origin.
QO_RENDERPASS_API void DrawRectanglePosition(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh);
QO_RENDERPASS_API void DrawRectanglePositionDepth(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh,
                                                  float depth, int test, int write);
// Each vertex carries the view-space ray of its screen corner at unit depth, for passes that
// rebuild view positions from depth; VS c43 gets (rw, rh, near, far). The target size arguments are
// not used: the rectangle is its own target. Changes no depth, cull or projection state.
void DrawRectangleScreenViewPos(Eva::EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y);

}  // namespace Qo::RenderPass
