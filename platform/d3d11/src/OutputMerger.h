// The output merger of one pixel: depth and stencil tests with their writes, then blending, write
// masks and format conversion (sRGB encoded on write) of every colour target.
#pragma once

#include "Codec.h"
#include "CpuFeatures.h"
#include "Draw.h"
#include "PointSpanRows.h"

namespace d3d11sw {

class OutputMerger {
 public:
  explicit OutputMerger(const DrawState& state);

  // Runs the stencil and depth tests at a pixel and applies their writes; true when it passed.
  bool DepthStencil(int x, int y, float depth, bool frontFacing) const;
  // DepthStencil for a D24_UNORM_S8_UINT surface: the same values, read and written as one word.
  bool DepthStencilD24S8(int x, int y, float depth, bool frontFacing) const;
  // Blends and writes lane `lane` of the program's outputs at a pixel.
  void WriteColors(int x, int y, const swprog::PixelOutput& out, int lane) const;
  // Writes the live lanes of a quad whose top-left pixel is (qx, qy), when no depth or stencil
  // test stands between the program and the targets.
  void WriteQuad(int qx, int qy, const swprog::PixelOutput& out, uint32_t live) const;
  // WriteQuad for several quads, in order; quads without live lanes are skipped.
  void WriteQuads(const int* qx, const int* qy, const swprog::PixelOutput* out, const uint32_t* live,
                  uint32_t count) const;

  // Call when a thread has written its tile.
  void Finish() const;

  bool WritesColor() const { return m_colorTargets != 0; }
  // Depth or stencil tests run at all (without them every pixel passes).
  bool Tests() const { return m_depthTest || m_stencilTest; }
  // The slot of the one colour target when WriteQuads writes it as plain RGBA16F, else -1; and
  // whether that target's whole quads bypass the cache.
  int OnlyHalf4() const { return m_onlyHalf4; }
  bool Streams(int target) const { return target >= 0 && m_targets[target].stream; }
  // How point spans (TileRaster.cpp) may write the one colour target, slot 0: RGBA16F as WriteQuads
  // stores it, or a 32-bit unorm word written whole (no blending, every channel, four
  // components and no sRGB one, every bit of the texel a component's) as WritePacked32 encodes it; kNone for
  // anything else.
  SpanTarget PointSpanTarget() const;
  // Whether a target of this format, blended and masked so, takes the whole-quad masked write
  // (Target::maskedSmall) or blended write (Target::blendedSmall) on a processor with AVX2 and
  // the shortcuts on.
  static bool WritesMaskedSmall(const FormatInfo& format, const D3D11_RENDER_TARGET_BLEND_DESC& blend);
  static bool WritesBlendedSmall(const FormatInfo& format, const D3D11_RENDER_TARGET_BLEND_DESC& blend);

 private:
  void WriteTarget(int i, int x, int y, const swprog::PixelOutput& out, int lane) const;

  struct Target {
    // A 32-bit format of three or four unorm or sRGB components of at most 10 bits (RGBA8,
    // BGRA8, their sRGB forms, R10G10B10A2): whole quads blend and encode in registers, four
    // lanes at once. Decided per draw; the lane-at-a-time path stays the reference.
    struct Packed32 {
      bool usable = false;
      uint32_t keep = 0;         // bits of a texel that the write mask leaves as they were
      uint8_t shift[4] = {};     // of each channel's component
      uint32_t max[4] = {};      // 2^bits - 1; 0 where the format lacks the channel
      bool srgbChannel[4] = {};  // the channel's component is sRGB
    };
    const Surface* surface = nullptr;
    D3D11_RENDER_TARGET_BLEND_DESC blend{};
    bool clampSource = false;  // normalized formats clamp what they blend
    bool plainHalf4 = false;   // RGBA16F written without blending, all channels
    bool stream = false;       // plainHalf4 and large: whole quads bypass the cache
    PackedCodec codec;         // the generic codecs' reads and writes inline, where the format allows
    Packed32 packed;
    // Packed32 of components of at most 8 bits written without blending but with some bits kept
    // (a write mask, or bits no component owns), none of the written components sRGB: quads
    // merge their encoded channels into the texels read back (WriteMaskedSmallPacked32), partly
    // live ones lane by lane.
    bool maskedSmall = false;
    // Packed32 blended, every component 8 bits (or absent) and none sRGB: quads, partly live ones
    // too, read their destination in float and encode in integers (WriteBlendedSmallPacked32).
    bool blendedSmall = false;
  };
  static void BuildPacked32(const FormatInfo& format, uint32_t writeMask, Target::Packed32* out);
  // Packed32 written without blending, every channel, four components, none sRGB, every bit of
  // the texel a component's: whole quads need no read of the target.
  static bool PlainPacked32(const Target& t);
  static bool MaskedSmallPacked32(const Target& t);
  static bool BlendedSmallPacked32(const Target& t);
  void WritePlainPacked32(int i, const int* qx, const int* qy, const swprog::PixelOutput* out, const uint32_t* live,
                          uint32_t count) const;
  void WritePacked32(const Target& t, int i, int qx, int qy, const swprog::PixelOutput& out, uint32_t live) const;
  void WriteSmallPacked32(int i, const int* qx, const int* qy, const swprog::PixelOutput* out, const uint32_t* live,
                          uint32_t count) const;
  void WriteMaskedSmallPacked32(int i, const int* qx, const int* qy, const swprog::PixelOutput* out,
                                const uint32_t* live, uint32_t count) const;
  void WriteBlendedSmallPacked32(int i, const int* qx, const int* qy, const swprog::PixelOutput* out,
                                 const uint32_t* live, uint32_t count) const;
  // WriteBlendedSmallPacked32 four quads at a time in 512-bit registers.
  void WriteBlendedSmall16(int i, const int* qx, const int* qy, const swprog::PixelOutput* out,
                           const uint32_t* live, uint32_t count) const;
  const DrawState& m_state;
  // Half floats convert with F16C: decided with the merger, per draw, at the width the process
  // (or a test's scope) allows, as every other path of the draw is.
  bool m_f16c = HasAvxF16c();
  bool m_depthTest = false;
  bool m_stencilTest = false;
  bool m_depthWrite = false;
  bool m_d24s8 = false;  // the depth-stencil surface is D24_UNORM_S8_UINT and shortcuts are on
  uint32_t m_colorTargets = 0;
  bool m_streams = false;  // some target streams
  // The one colour target when it is the only one and plainHalf4 on a processor that converts
  // halves (the commonest case, which WriteQuads serves in one loop); -1 otherwise.
  int m_onlyHalf4 = -1;
  // The one colour target when it is the only one and PlainPacked32 (WriteQuads serves it in one
  // loop, point spans write it themselves); -1 otherwise.
  int m_onlyPacked32 = -1;
  // The one colour target when it is the only one and maskedSmall (blendedSmall); -1 otherwise.
  int m_onlyMasked32 = -1;
  int m_onlyBlended32 = -1;
  // WriteQuads writes the one blendedSmall target through WriteBlendedSmall16.
  bool m_blended16 = false;
  Target m_targets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
};

}  // namespace d3d11sw
