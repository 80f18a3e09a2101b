/*
 * Tests how texel coordinates become Morton indices and how CopyTexels2D uses that order or plain
 * rows. The index functions are checked against worked values, and the 3D form against the 2D one.
 * Swizzled copies are compared with a recursive reference that builds the order from quadrants and
 * halves without calling the encoder, so a mistake in the encoder cannot hide in the expectation.
 * Row copies are checked byte by byte, padding included, and invalid arguments must leave the
 * destination untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "GPUUtil.h"

namespace {

using namespace PPFX;

TEST(Morton, Encode2D) {
  struct Case {
    uint32_t x, y, bitsX, bitsY, index;
  };
  // Bits are interleaved from the lowest up, x before y. For (2, 1) with two bits each, y's bit 0
  // lands on bit 1 and x's bit 1 on bit 2, giving 2 + 4 = 6. For (4, 1) with counts 3 and 1, y is
  // used up after bit 1, so x's bits 1 and 2 move to bits 2 and 3 and the result is 2 + 8 = 10.
  constexpr Case kCases[] = {
      {1, 0, 2, 2, 1},
      {0, 1, 2, 2, 2},
      {3, 3, 2, 2, 15},
      {2, 1, 2, 2, 6},
      // Once x runs out of bits, y's remaining bits follow one another.
      {4, 1, 3, 1, 10},
      {0, 6, 1, 3, 12},
      {7, 0, 3, 0, 7},
      // Bits above a coordinate's count are not taken.
      {5, 0, 2, 2, 1},
      {0, 0xFFu, 2, 2, 10},
      {0, 0, 0, 0, 0},
      {0xFFFFu, 0xFFFFu, 16, 16, 0xFFFFFFFFu},
      {0xFFFFu, 0, 16, 16, 0x55555555u},
      // Bits that would land above bit 31 are dropped, whatever the counts ask for.
      {0xFFFFFFFFu, 0xFFFFFFFFu, 40, 40, 0xFFFFFFFFu},
      {0, 0xFFFFFFFFu, 32, 32, 0xAAAAAAAAu},
      {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeMorton2D(c.x, c.y, c.bitsX, c.bitsY), c.index)
        << "(" << c.x << ", " << c.y << ") bits " << c.bitsX << ", " << c.bitsY;
  }
}

TEST(Morton, Encode3D) {
  struct Case {
    uint32_t x, y, z, bitsX, bitsY, bitsZ, index;
  };
  // With three coordinates the order is x, y, z. For (0, 3, 3), y fills bits 1 and 4 (18) and z
  // fills bits 2 and 5 (36), which adds up to 54.
  constexpr Case kCases[] = {
      {1, 0, 0, 1, 1, 1, 1},
      {0, 1, 0, 1, 1, 1, 2},
      {0, 0, 1, 1, 1, 1, 4},
      {3, 0, 0, 2, 2, 2, 9},
      {0, 3, 3, 2, 2, 2, 54},
      // x and z stop early; y carries on alone.
      {1, 5, 1, 1, 3, 1, 23},
      {0, 4, 0, 1, 3, 1, 16},
      {2, 1, 0, 2, 1, 0, 6},
      {0, 0, 0xFFFFFFFFu, 40, 40, 40, 0x24924924u},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeMorton3D(c.x, c.y, c.z, c.bitsX, c.bitsY, c.bitsZ), c.index)
        << "(" << c.x << ", " << c.y << ", " << c.z << ")";
  }
  // With one coordinate given no bits, the 3D order is the 2D order of the other two.
  for (uint32_t x = 0; x < 8; ++x) {
    // z is 1 here on purpose: with a bit count of 0 it must not reach the index.
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(EncodeMorton3D(x, y, 1, 3, 2, 0), EncodeMorton2D(x, y, 3, 2));
  }
}

// Reference Z order, top down: a square block is laid out quadrant by quadrant (top-left, top-right,
// bottom-left, bottom-right); a longer block is laid out as its first half, then its second half
// along the longer side. Fills the destination index of every texel of a w x h block.
void ReferenceZOrder(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t base, uint32_t width,
                     std::vector<uint32_t>& indexOf) {
  // Width and height must be powers of two. An odd side such as 3 would be halved to 1 and leave a
  // column or row without an index.
  if (w == 1 && h == 1) {
    indexOf[size_t{y0} * width + x0] = base;
  } else if (w > h) {
    ReferenceZOrder(x0, y0, w / 2, h, base, width, indexOf);
    // The second half starts after the texels of the first: in a 4 x 2 block the right half begins
    // at index 4.
    ReferenceZOrder(x0 + w / 2, y0, w / 2, h, base + w / 2 * h, width, indexOf);
  } else if (h > w) {
    ReferenceZOrder(x0, y0, w, h / 2, base, width, indexOf);
    ReferenceZOrder(x0, y0 + h / 2, w, h / 2, base + w * h / 2, width, indexOf);
  } else {
    const uint32_t half = w / 2;
    // Texels per quadrant, which is also the distance between their starting indices: a 4 x 4
    // block uses 0, 4, 8 and 12.
    const uint32_t quarter = half * half;
    ReferenceZOrder(x0, y0, half, half, base, width, indexOf);
    ReferenceZOrder(x0 + half, y0, half, half, base + quarter, width, indexOf);
    ReferenceZOrder(x0, y0 + half, half, half, base + 2 * quarter, width, indexOf);
    ReferenceZOrder(x0 + half, y0 + half, half, half, base + 3 * quarter, width, indexOf);
  }
}

TEST(TexelCopy, SwizzledBlockOfBytes) {
  const uint8_t source[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  uint8_t destination[8] = {};
  ASSERT_EQ(CopyTexels2D(source, destination, 4, 2, 1, true, 0, 0), S_OK);
  // The block is two 2 x 2 squares side by side. Source byte 4, the first of the second row, moves
  // to index 2, and byte 2, the first of the right square, moves to index 4.
  const uint8_t expected[8] = {0, 1, 4, 5, 2, 3, 6, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(destination[i], expected[i]) << i;
}

TEST(TexelCopy, SwizzleMatchesReferenceZOrder) {
  struct Case {
    uint32_t width, height, bytesPerTexel, sourcePitch;
  };
  // Square, wide, tall and single-row blocks; multi-byte texels; padded source rows.
  constexpr Case kCases[] = {{8, 8, 4, 0}, {16, 4, 2, 0}, {2, 16, 8, 24}, {32, 1, 3, 0}, {1, 8, 1, 5}, {1, 1, 16, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpp " << c.bytesPerTexel);
    const uint32_t rowBytes = c.width * c.bytesPerTexel;
    // A pitch of 0 stands for tightly packed rows. In the 2 x 16 case with 8-byte texels a row
    // holds 16 bytes and the pitch of 24 leaves 8 to skip.
    const uint32_t pitch = c.sourcePitch != 0 ? c.sourcePitch : rowBytes;
    std::vector<uint8_t> source(size_t{pitch} * c.height);
    std::iota(source.begin(), source.end(), uint8_t{1});
    std::vector<uint8_t> destination(size_t{rowBytes} * c.height, 0);
    // A destination pitch is ignored when swizzling.
    ASSERT_EQ(
        CopyTexels2D(source.data(), destination.data(), c.width, c.height, c.bytesPerTexel, true, c.sourcePitch, 1),
        S_OK);

    std::vector<uint32_t> indexOf(size_t{c.width} * c.height);
    ReferenceZOrder(0, 0, c.width, c.height, 0, c.width, indexOf);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        for (uint32_t b = 0; b < c.bytesPerTexel; ++b) {
          // The reference gives an index in texels, so it is scaled by the texel size; the bytes
          // inside a texel keep their order.
          ASSERT_EQ(destination[size_t{indexOf[y * c.width + x]} * c.bytesPerTexel + b],
                    source[size_t{y} * pitch + x * c.bytesPerTexel + b])
              << "texel (" << x << ", " << y << ") byte " << b;
        }
      }
    }
  }
}

TEST(TexelCopy, RowsWithPitches) {
  struct Case {
    uint32_t width, height, bytesPerTexel, sourcePitch, destinationPitch;
  };
  constexpr Case kCases[] = {{3, 2, 4, 0, 0}, {3, 3, 2, 10, 0}, {5, 2, 1, 0, 9}, {6, 4, 3, 20, 32}, {7, 1, 1, 7, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitches " << c.sourcePitch << ", "
                                    << c.destinationPitch);
    const uint32_t rowBytes = c.width * c.bytesPerTexel;
    const uint32_t srcPitch = c.sourcePitch != 0 ? c.sourcePitch : rowBytes;
    const uint32_t dstPitch = c.destinationPitch != 0 ? c.destinationPitch : rowBytes;
    std::vector<uint8_t> source(size_t{srcPitch} * c.height);
    std::iota(source.begin(), source.end(), uint8_t{1});
    // The fill shows stray writes into the padding. Source values run from 1 to at most 80 in
    // these cases, so none can be mistaken for 0xEE.
    std::vector<uint8_t> destination(size_t{dstPitch} * c.height, 0xEE);
    ASSERT_EQ(CopyTexels2D(source.data(), destination.data(), c.width, c.height, c.bytesPerTexel, false, c.sourcePitch,
                           c.destinationPitch),
              S_OK);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t i = 0; i < dstPitch; ++i) {
        // The row's bytes arrive; the padding after them is not touched.
        const uint8_t expected = i < rowBytes ? source[size_t{y} * srcPitch + i] : 0xEE;
        ASSERT_EQ(destination[size_t{y} * dstPitch + i], expected) << "row " << y << " byte " << i;
      }
    }
  }
}

TEST(TexelCopy, BadArgumentsCopyNothing) {
  uint8_t source[64];
  // The source contains no zero, so any byte copied by mistake shows up in the zeroed destination.
  std::iota(std::begin(source), std::end(source), uint8_t{1});
  struct Case {
    const char* what;
    bool nullSource, nullDestination;
    uint32_t width, height, bytesPerTexel;
    bool swizzle;
  };
  // Width 6 and height 3 are refused only because of swizzling, which needs powers of two; the row
  // test above copies blocks of 3 x 3 and 6 x 4 successfully.
  constexpr Case kCases[] = {
      {"zero width", false, false, 0, 2, 1, false},       {"zero height", false, false, 2, 0, 1, false},
      {"zero texel size", false, false, 2, 2, 0, false},  {"null source", true, false, 2, 2, 1, false},
      {"null destination", false, true, 2, 2, 1, false},  {"swizzled width 6", false, false, 6, 2, 1, true},
      {"swizzled height 3", false, false, 4, 3, 1, true}, {"zero width swizzled", false, false, 0, 4, 1, true},
  };
  for (const Case& c : kCases) {
    uint8_t destination[64] = {};
    EXPECT_EQ(CopyTexels2D(c.nullSource ? nullptr : source, c.nullDestination ? nullptr : destination, c.width,
                           c.height, c.bytesPerTexel, c.swizzle, 0, 0),
              E_INVALIDARG)
        << c.what;
    // Checked after the error code, since a call could fail and still have written part of the
    // block.
    for (uint8_t byte : destination) ASSERT_EQ(byte, 0) << c.what;
  }
}

// Negative numbers are ordinary values here: -1 equals -1 and gets no special meaning, while a
// mismatch is reported as an invalid argument.
TEST(RequireEqual, EqualOrInvalid) {
  EXPECT_EQ(RequireEqual(5, 5), S_OK);
  EXPECT_EQ(RequireEqual(-1, -1), S_OK);
  EXPECT_EQ(RequireEqual(5, 6), E_INVALIDARG);
  EXPECT_EQ(RequireEqual(0, -1), E_INVALIDARG);
}

}  // namespace
