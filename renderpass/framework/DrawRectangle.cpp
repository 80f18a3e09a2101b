/*
 * Builds a four-vertex strip on the CPU, then records it into the draw context as one direct draw
 * in pixel coordinates. The public functions differ mainly in the corners, texture coordinates and
 * depth settings they pick. Nearly all hand a finished Strip to drawRectangle, which sets the
 * render state, has drawStrip copy the vertices into command memory, upload the matrix and draw,
 * and then sets fixed state values. DrawRectangleScreenViewPos bypasses drawRectangle: it applies
 * its declaration first, sets its own shader constant and calls drawStrip directly.
 */
#include "renderpass/framework/DrawRectangle.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "qocore/Draw.h"
#include "qocore/Framework.h"
#include "qocore/Technique.h"
#include "renderpass/framework/MatrixRoutines.h"
#include "renderpass/framework/RenderPassFramework.h"

namespace Qo::RenderPass {

namespace {

using Eva::EmDrawContext;

constexpr int32_t STRIP = 5;
constexpr int32_t STRIP_PRIMITIVES = 2;
// Each declaration goes with a fixed number of words per vertex in the builders below: 3 for
// position, 4 for colour, 5 for one texture-coordinate set, 7 for two and 8 for the view ray. A
// layout and its Put list must change together.
constexpr int32_t DECL_POSITION = 0;
constexpr int32_t DECL_COLOUR = 1;
constexpr int32_t DECL_TEXCOORD = 2;
constexpr int32_t DECL_TWO_TEXCOORDS = 7;
constexpr int32_t DECL_VIEW_RAY = 13;

struct Point {
  float x, y;
};
using Quad = Point[4];

// The four vertices of a strip as 32-bit words, in the layout of its vertex declaration.
struct Strip {
  int32_t declaration;
  // Eight words is the widest layout, filled exactly by the view ray. Put does not check the
  // length of its list, so a longer one needs a larger array.
  uint32_t words[4][8] = {};
  // Taken from the latest Put, so all four vertices need lists of equal length; 5 words, for
  // example, make a stride of 20 bytes.
  uint32_t wordCount = 0;  // per vertex

  explicit Strip(int32_t decl) : declaration(decl) {}
  uint32_t Stride() const { return wordCount * 4u; }
  void Put(int vertex, std::initializer_list<float> values) {
    uint32_t k = 0;
    for (float value : values) words[vertex][k++] = std::bit_cast<uint32_t>(value);
    wordCount = k;
  }
  // The fourth 0.0f only makes Put count 4 words; the colour then replaces it as raw bits, without
  // conversion to float.
  void PutColour(int vertex, float x, float y, uint32_t colour) {
    Put(vertex, {x, y, 0.0f, 0.0f});
    words[vertex][3] = colour;
  }
};

// The scale of texture coordinates: the used part of the source while the LOD viewport is on.
Point textureScale() {
  Point scale{1.0f, 1.0f};
  if (GetLodViewportTextureEnable() != 0) GetLodViewportScale(scale.x, scale.y);
  return scale;
}

// Pixel (x, y) of a w x h target to clip space: c0..c3 are the columns of the row-vector matrix
// with rows (2/w, 0, 0, 0), (0, 2/-h, 0, 0), (0, 0, 1, 0), (-(1/w)w, -(1/-h)h, -0, 1).
void uploadPixelToClip(Eva::EmGeDeviceContext* device, float w, float h) {
  // Negating h flips the axis, since pixel y runs down and clip y runs up. On a 1280 x 720 target,
  // pixel (0, 0) goes to (-1, 1) and (1280, 720) to (1, -1); z passes through and w is 1. Both
  // sizes must be non-zero.
  const float nh = -h;
  const float columns[16] = {2.0f / w, 0.0f,      0.0f, -(1.0f / w) * w,   //
                             0.0f,     2.0f / nh, 0.0f, -(1.0f / nh) * h,  //
                             0.0f,     0.0f,      1.0f, -0.0f,             //
                             0.0f,     0.0f,      0.0f, 1.0f};
  device->SetVertexShaderConstantF(0, columns, 4);
}

// Copies the strip into command memory and draws it over a w x h target. No memory left: no draw.
void drawStrip(EmDrawContext* context, const Strip& strip, float w, float h, bool applyDeclaration) {
  Eva::EmGeDeviceContext* device = context->GetGDC();
  const uint32_t stride = strip.Stride();
  void* vertices = device->AllocCommandBuffer(4u * stride, 16);
  if (vertices != nullptr) {
    // Rows of words lie 32 bytes apart but the drawn vertices are packed at the stride, so each is
    // copied by itself: at stride 20 they start at bytes 0, 20, 40 and 60.
    for (int v = 0; v < 4; ++v) std::memcpy(static_cast<char*>(vertices) + v * stride, strip.words[v], stride);
  }
  // The matrix and any requested declaration are still recorded when the allocation fails; only
  // the draw is left out.
  uploadPixelToClip(device, w, h);
  if (applyDeclaration) Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, strip.declaration, -1);
  if (vertices != nullptr) device->DrawPrimitiveDirect(STRIP, STRIP_PRIMITIVES, vertices, stride);
}

void drawRectangle(EmDrawContext* context, float sw, float sh, int test, int write, const Strip& strip) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  device->SetZBufferState(test, write);
  device->SetCullMode(0);
  // Unlike depth and culling, this setting is not set again after the draw.
  context->GetShaderContext()->SetFixProjectionXEnable(0, nullptr, 1);
  drawStrip(context, strip, sw, sh, true);
  device->SetZBufferState(1, 1);
  device->SetCullMode(2);
}

// Runs column by column: a 100 x 50 rectangle at (10, 20) gives (10, 20), (10, 70), (110, 20),
// (110, 70). The strip's two triangles share the diagonal from bottom left to top right.
void baseCorners(Quad& corners, float rw, float rh, float x, float y) {
  corners[0] = {x, y};
  corners[1] = {x, y + rh};
  corners[2] = {x + rw, y};
  corners[3] = {x + rw, y + rh};
}

// Texture coordinates of the base corners, scaled.
void baseTexCoords(Quad& coords, Point scale) {
  // The order must match baseCorners, or the image lands on the wrong corners.
  coords[0] = {0.0f, 0.0f};
  coords[1] = {0.0f, scale.y};
  coords[2] = {scale.x, 0.0f};
  coords[3] = {scale.x, scale.y};
}

Strip texturedStrip(float rw, float rh, float x, float y, Point scale) {
  Quad corners, coords;
  baseCorners(corners, rw, rh, x, y);
  baseTexCoords(coords, scale);
  Strip strip(DECL_TEXCOORD);
  for (int v = 0; v < 4; ++v) strip.Put(v, {corners[v].x, corners[v].y, 0.0f, coords[v].x, coords[v].y});
  return strip;
}

// Words 0 to 2 hold the position, 3 and 4 set 0, 5 and 6 set 1; constantSet1Strip relies on these
// places when it overwrites set 1.
Strip twoSetStrip(float rw, float rh, float x, float y, Point scale0, Point scale1) {
  Quad corners, set0, set1;
  baseCorners(corners, rw, rh, x, y);
  baseTexCoords(set0, scale0);
  baseTexCoords(set1, scale1);
  Strip strip(DECL_TWO_TEXCOORDS);
  for (int v = 0; v < 4; ++v) {
    strip.Put(v, {corners[v].x, corners[v].y, 0.0f, set0[v].x, set0[v].y, set1[v].x, set1[v].y});
  }
  return strip;
}

// Base corners with set 0 scaled and one constant coordinate in set 1.
Strip constantSet1Strip(float rw, float rh, float x, float y, Point set1) {
  Strip strip = twoSetStrip(rw, rh, x, y, textureScale(), {0.0f, 0.0f});
  for (int v = 0; v < 4; ++v) {
    strip.words[v][5] = std::bit_cast<uint32_t>(set1.x);
    strip.words[v][6] = std::bit_cast<uint32_t>(set1.y);
  }
  return strip;
}

// The pixel matrix leaves z alone and w is 1, so z is the depth in clip space as given.
Strip positionStrip(float rw, float rh, float z) {
  Quad corners;
  baseCorners(corners, rw, rh, 0.0f, 0.0f);
  Strip strip(DECL_POSITION);
  for (int v = 0; v < 4; ++v) strip.Put(v, {corners[v].x, corners[v].y, z});
  return strip;
}

constexpr Eva::EmCmpType DEFAULT_DEPTH_COMPARISON = 4;
constexpr Eva::EmCmpType ALWAYS = 8;

// The textured rectangle with the depth test on under `comparison`; the comparison goes back to
// the default afterwards.
void drawDepthTested(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y,
                     Eva::EmCmpType comparison, int write) {
  // Needed besides the check in drawRectangle, because the comparison is set through the context
  // before that call.
  if (context == nullptr) return;
  context->GetGDC()->SetZTestFunc(comparison);
  drawRectangle(context, sw, sh, 1, write, texturedStrip(rw, rh, x, y, textureScale()));
  context->GetGDC()->SetZTestFunc(DEFAULT_DEPTH_COMPARISON);
}

}  // namespace

void DrawRectangleBaseDepthControl(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y,
                                   int test, int write) {
  drawRectangle(context, sw, sh, test, write, texturedStrip(rw, rh, x, y, textureScale()));
}

void DrawRectangleBase(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y) {
  DrawRectangleBaseDepthControl(context, sw, sh, rw, rh, x, y, 0, 0);
}

void DrawRectangleBaseDebug(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y) {
  drawRectangle(context, sw, sh, 0, 0, texturedStrip(rw, rh, x, y, {1.0f, 1.0f}));
}

void DrawRectangleBaseZTest(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y,
                            Eva::EmCmpType comparison) {
  drawDepthTested(context, sw, sh, rw, rh, x, y, comparison, 0);
}

void DrawRectangleBaseZTestWrite(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y,
                                 Eva::EmCmpType comparison) {
  drawDepthTested(context, sw, sh, rw, rh, x, y, comparison, 1);
}

// The test stays on and ALWAYS lets every pixel pass, so the strip's z of 0 is what gets written.
void DrawRectangleBaseZWrite(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y) {
  DrawRectangleBaseZTestWrite(context, sw, sh, rw, rh, x, y, ALWAYS);
}

void DrawRectangleBaseUV2Scale1(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y) {
  drawRectangle(context, sw, sh, 0, 0, twoSetStrip(rw, rh, x, y, {1.0f, 1.0f}, textureScale()));
}

void DrawRectangleBaseUV2Scale2(EmDrawContext* context, float sw, float sh, float rw, float rh, float x, float y) {
  drawRectangle(context, sw, sh, 0, 0, twoSetStrip(rw, rh, x, y, textureScale(), textureScale()));
}

void DrawRectangleBaseUV2Scale2LowRez(EmDrawContext* context, float sw, float sh, float rw, float rh, float x,
                                      float y) {
  const Point scale = textureScale();
  // Set 0 shrinks only with both switches on: while the LOD viewport texture is off, textureScale
  // has already answered (1, 1).
  const Point scale0 = GetRenderLodLowRezEnable() != 0 ? scale : Point{1.0f, 1.0f};
  drawRectangle(context, sw, sh, 0, 0, twoSetStrip(rw, rh, x, y, scale0, scale));
}

void DrawRectangleColor(EmDrawContext* context, float sw, float sh, float rw, float rh, float /*x*/, float /*y*/,
                        unsigned int colour) {
  Quad corners;
  baseCorners(corners, rw, rh, 0.0f, 0.0f);
  Strip strip(DECL_COLOUR);
  for (int v = 0; v < 4; ++v) strip.PutColour(v, corners[v].x, corners[v].y, colour);
  drawRectangle(context, sw, sh, 0, 0, strip);
}

void DrawRectangleFine(EmDrawContext* context, float sw, float sh, float x0, float y0, float x1, float y1, float x2,
                       float y2, float x3, float y3, float u0, float v0, float u1, float v1, float u2, float v2,
                       float u3, float v3, float ox, float oy) {
  const Point scale = textureScale();
  const Quad corners = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
  const Quad coords = {{u0, v0}, {u1, v1}, {u2, v2}, {u3, v3}};
  Strip strip(DECL_TEXCOORD);
  for (int v = 0; v < 4; ++v) {
    // The offset moves positions only and the LOD scale touches coordinates only: x 10 with ox 5
    // lands at 15, and u 1 with a scale of 0.5 becomes 0.5.
    strip.Put(v, {corners[v].x + ox, corners[v].y + oy, 0.0f, coords[v].x * scale.x, coords[v].y * scale.y});
  }
  drawRectangle(context, sw, sh, 0, 0, strip);
}

void DrawRectangleOffsetUV(EmDrawContext* context, float sw, float sh, float rw, float rh, float du, float dv, float x,
                           float y) {
  // This one runs its corners row by row: top left, top right, bottom left, bottom right.
  const Point scale = textureScale();
  // This order winds the opposite way from baseCorners, which makes no difference here because
  // drawRectangle turns culling off.
  const Quad corners = {{x, y}, {x + rw, y}, {x, y + rh}, {x + rw, y + rh}};
  const Quad coords = {{0.0f, 0.0f}, {scale.x, 0.0f}, {0.0f, scale.y}, {scale.x, scale.y}};
  // Pixels become a fraction of the rectangle: du 4 over rw 1280 is 0.003125. The LOD scale is not
  // applied, and rw and rh must be non-zero.
  const Point offset{du / rw, dv / rh};
  Strip strip(DECL_TWO_TEXCOORDS);
  for (int v = 0; v < 4; ++v) {
    strip.Put(v, {corners[v].x, corners[v].y, 0.0f, coords[v].x, coords[v].y, offset.x, offset.y});
  }
  drawRectangle(context, sw, sh, 0, 0, strip);
}

void DrawRectangleOffsetUVEdge(EmDrawContext* context, float sw, float sh, float rw, float rh, float ex, float ey,
                               float x, float y) {
  // Edge widths are authored for a 1280-pixel-wide screen, 720 high when wide, 960 otherwise.
  const float rowScale = Afx::IFramework::GetInstance()->GetAspectRatio() > 1.5f ? 1.0f / 720.0f : 1.0f / 960.0f;
  // The size of the rectangle plays no part here. With ey 2, a 16:9 screen (1.78) gives 2 / 720
  // and a 4:3 screen (1.33) gives 2 / 960.
  drawRectangle(context, sw, sh, 0, 0, constantSet1Strip(rw, rh, x, y, {ex / 1280.0f, ey * rowScale}));
}

void DrawRectanglePosition(EmDrawContext* context, float sw, float sh, float rw, float rh) {
  drawRectangle(context, sw, sh, 0, 0, positionStrip(rw, rh, 0.0f));
}

void DrawRectanglePositionDepth(EmDrawContext* context, float sw, float sh, float rw, float rh, float depth, int test,
                                int write) {
  drawRectangle(context, sw, sh, test, write, positionStrip(rw, rh, depth));
}

void DrawRectangleScreenViewPos(Eva::EmDrawContext* context, float /*sw*/, float /*sh*/, float rw, float rh, float x,
                                float y) {
  if (context == nullptr) return;
  Eva::EmGeDeviceContext* device = context->GetGDC();
  Eva::EmShaderContext* shader = context->GetShaderContext();
  // Applied here, which is why drawStrip is told at the end not to apply a declaration.
  Eva::EmVsDeclContainer::GetInstance()->ApplyVertexDeclaration(context, DECL_VIEW_RAY, -1);

  Eva::EmMatrix projection;
  float nearClip = 0.0f, farClip = 0.0f;
  shader->GetProjectionMatrix(projection);
  shader->GetNearFar(nearClip, farClip);
  const float sizeAndClip[4] = {rw, rh, nearClip, farClip};
  device->SetVertexShaderConstantF(43, sizeAndClip, 1);

  // Each corner of the near plane taken back to view space and scaled to unit depth: the ray
  // along which the pixel shader finds the view position of a depth.
  Eva::EmMatrix inverse;
  Game::Common::invertMatrix(inverse, projection);
  auto rayThrough = [&inverse, nearClip](float cx, float cy) {
    float q[4];
    // Multiplies the row vector (cx, cy, 0, 1) by the inverse; row 2 drops out because clip z is 0
    // on the near plane. Dividing by q[3] gives the view-space point, and dividing by nearClip
    // brings it to unit depth: with near 0.1, an x of -0.08 becomes -0.8. The near distance must
    // not be 0.
    for (int k = 0; k < 4; ++k) q[k] = cx * inverse.m[0][k] + cy * inverse.m[1][k] + inverse.m[3][k];
    const float scale = q[3] * nearClip;
    return Eva::EmVector{q[0] / scale, q[1] / scale, q[2] / scale, q[3] / scale};
  };
  struct CornerSpec {
    float px, py, cx, cy, u, v;
  };
  // The clip corners stay at -1 and 1 whatever x and y are, so the rays span the whole projection.
  // Culling is left as the caller set it, so the winding of this row-by-row order matters.
  const CornerSpec corners[4] = {{x, y, -1.0f, 1.0f, 0.0f, 0.0f},
                                 {x + rw, y, 1.0f, 1.0f, 1.0f, 0.0f},
                                 {x, y + rh, -1.0f, -1.0f, 0.0f, 1.0f},
                                 {x + rw, y + rh, 1.0f, -1.0f, 1.0f, 1.0f}};
  Strip strip(DECL_VIEW_RAY);
  for (int v = 0; v < 4; ++v) {
    const Eva::EmVector ray = rayThrough(corners[v].cx, corners[v].cy);
    strip.Put(v, {corners[v].px, corners[v].py, 0.0f, ray.x, ray.y, ray.z, corners[v].u, corners[v].v});
  }
  // Passing (rw, rh) as the target makes a rectangle at the origin fill clip space.
  drawStrip(context, strip, rw, rh, false);
}

}  // namespace Qo::RenderPass
