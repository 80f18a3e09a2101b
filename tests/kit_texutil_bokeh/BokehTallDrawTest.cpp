// The image-based bokeh blur over a picture wide and tall enough that the device hands a thread
// runs one below the other and the thread's decoded rows carry over from run to run (and wrap
// around their band): on 2, 3 and 8 threads the bytes of one thread, and those of the same kernel
// with the rows hidden from it (every tap through the device's level batch).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BokehDrawFixture.h"
#include "SwSimd.h"
#include "texutil/BokehDecodedRows.h"

namespace bokeh_tall_draw_test {

constexpr const char* kBatchOnlyName = "test.ps.bokeh_tall_batch_only";
constexpr const char* kAsIsName = "test.ps.bokeh_tall_as_is";

// 5 x 36 tiles: a partial tile on the right (28 columns) and a last tile row of 2 rows.
struct BokehTallDraw : bokehdraw::BokehDrawTest<540, 282> {
  void SetUp() override {
    BokehDrawTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(kAsIsName, kit->pixel, kit->span));
    ASSERT_TRUE(
        d3d11sw::RegisterPixelKernel(kBatchOnlyName, &bokehdraw::BokehWithout<&swprog::Resources::m_levelRows>));
  }
  void TearDown() override {
    aids->SetThreadCount(0);
    BokehDrawTest::TearDown();
  }

  // Taps reaching up to 0.05 of the picture (14 rows, 27 columns) from every pixel whose stored
  // factor is not near zero, the mask's ramp cutting some taps (`limit`: the radius's limit in
  // place of 0.05). The tap vectors are returned.
  std::vector<std::array<float, 2>> UploadConstants(uint32_t seed, float limit = 0.05f) {
    std::vector<std::array<float, 2>> taps;
    std::vector<float> words = BokehWords(seed, 91, [&](auto at, std::mt19937&) {
      at(swprog::Constant::afRGBA_Offset, 0)[0] = 0.08f;
      at(swprog::Constant::afRGBA_Offset, 1)[3] = 0.01f;
      at(swprog::Constant::afRGBA_Modulate, 0)[0] = limit;
      at(swprog::Constant::afRGBA_Modulate, 0)[3] = 0.01f;
      at(swprog::Constant::afRGBA_Modulate, 1)[0] = 4.0f;
      at(swprog::Constant::afRGBA_Modulate, 1)[1] = -0.5f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[2] = 2.0f;
      at(swprog::Constant::fParam_DepthOfFieldFactorScaleOffset, 0)[3] = -1.0f;
    });
    for (uint32_t i = 0; i < 91; ++i) {
      const float* tap = Word(words, swprog::Constant::afUV_TexCoordOffsetP32, i);
      taps.push_back({tap[0], tap[1]});
    }
    WriteConstants(words);
    return taps;
  }
};

TEST_F(BokehTallDraw, ThreadsGiveOneThreadsBytesAndTheBatchs) {
  struct Case {
    const char* what;
    uint32_t taps, kind, form;
    bool sourceAsMask;
  };
  const Case cases[] = {
      {"background masked, 37 taps", 37, 1, 0, false},
      {"foreground, optics, 19 taps", 19, 2, 2, false},
      {"composite, the source as its own mask, 19 taps", 19, 4, 1, true},
  };
  BindBokehSamplers();
  BindPicture(0, kW, kH, 71);
  BindPicture(2, 8, 8, 73);
  BindPicture(3, 8, 8, 74);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sourceAsMask) {
      ID3D11ShaderResourceView* bound[] = {views[0].Get()};
      context->PSSetShaderResources(1, 1, bound);
    } else {
      BindPicture(1, kW, kH, 72);
    }
    UploadConstants(500 + c.taps + c.kind * 7 + c.form);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    aids->SetThreadCount(1);
    const std::vector<uint8_t> one = DrawFull(kAsIsName, variant);
    const std::vector<uint8_t> batch = DrawFull(kBatchOnlyName, variant);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), batch.size());
    const auto firstDifference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    };
    EXPECT_EQ(firstDifference(one, batch), static_cast<std::ptrdiff_t>(one.size())) << "one thread against the batch";
    for (const unsigned threads : {2u, 3u, 8u}) {
      aids->SetThreadCount(threads);
      const uint64_t runsBefore = texutil::BokehDecodedRuns();
      const std::vector<uint8_t> got = DrawFull(kAsIsName, variant);
      ASSERT_EQ(got.size(), one.size());
      EXPECT_EQ(firstDifference(got, one), static_cast<std::ptrdiff_t>(one.size())) << threads << " threads";
      // The decoded rows serve where the processor width reaches AVX2.
      if (texutil::BokehDecodedRows() && swsimd::Has(swsimd::Width::kAvx2)) {
        EXPECT_GT(texutil::BokehDecodedRuns(), runsBefore) << threads << " threads: no thread decoded rows";
      }
    }
  }
}

// Each thread keeps the rows its quads read decoded in a band of a bounded number of rows, reused
// as the thread goes down the picture. Radius limits from a few rows of taps to most of what the
// band holds: every quad whose taps all lie well inside the picture is summed from the decoded
// rows in the row form (a band that could not hold a quad's taps would hand it to the slower
// loops, with the same bytes), on one thread and on three and eight, and the bytes are one
// thread's and the batch's.
TEST_F(BokehTallDraw, BandHoldsEveryLimitsTapRows) {
  struct Case {
    const char* what;
    uint32_t taps, kind, form;
    float limit;
    bool sourceAsMask;
  };
  const Case cases[] = {
      {"background masked, 19 taps, radius up to 0.01", 19, 1, 4, 0.01f, false},
      {"foreground, 37 taps, radius up to 0.05", 37, 2, 4, 0.05f, false},
      {"composite, the source as its own mask, 61 taps, radius up to 0.2", 61, 4, 4, 0.2f, true},
  };
  BindBokehSamplers();
  BindPicture(0, kW, kH, 81);
  BindPicture(2, 8, 8, 83);
  BindPicture(3, 8, 8, 84);
  const bool rowForm = swsimd::Has(swsimd::Width::kAvx512) && texutil::BokehRowForm() && texutil::BokehDecodedRows() &&
                       texutil::BokehAvx512();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sourceAsMask) {
      ID3D11ShaderResourceView* bound[] = {views[0].Get()};
      context->PSSetShaderResources(1, 1, bound);
    } else {
      BindPicture(1, kW, kH, 82);
    }
    const std::vector<std::array<float, 2>> taps = UploadConstants(900 + c.taps + c.kind, c.limit);
    // The quads whose pixels' taps (at most the limit times the largest tap vector from the pixel)
    // lie three texels or more inside the picture.
    float reachU = 0.0f, reachV = 0.0f;
    for (uint32_t i = 0; i < c.taps; ++i) {
      reachU = std::max(reachU, std::fabs(taps[i][0]));
      reachV = std::max(reachV, std::fabs(taps[i][1]));
    }
    const double marginX = reachU * c.limit * kW + 3.0, marginY = reachV * c.limit * kH + 3.0;
    uint64_t interior = 0;
    for (UINT qy = 0; qy + 1 < kH; qy += 2) {
      for (UINT qx = 0; qx + 1 < kW; qx += 2) {
        const bool in = qx + 0.5 >= marginX && qx + 1.5 <= kW - marginX && qy + 0.5 >= marginY &&
                        qy + 1.5 <= kH - marginY;
        interior += in ? 1 : 0;
      }
    }
    ASSERT_GT(interior, 0u);
    const swprog::Variant variant{c.taps, 0, c.kind * 8 + c.form};
    aids->SetThreadCount(1);
    uint64_t before = texutil::BokehRowFormQuads();
    const std::vector<uint8_t> one = DrawFull(kAsIsName, variant);
    if (rowForm) {
      EXPECT_GE(texutil::BokehRowFormQuads() - before, interior) << "one thread";
    }
    const std::vector<uint8_t> batch = DrawFull(kBatchOnlyName, variant);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), batch.size());
    EXPECT_TRUE(one == batch) << "one thread against the batch";
    for (const unsigned threads : {3u, 8u}) {
      aids->SetThreadCount(threads);
      before = texutil::BokehRowFormQuads();
      const std::vector<uint8_t> got = DrawFull(kAsIsName, variant);
      if (rowForm) {
        EXPECT_GE(texutil::BokehRowFormQuads() - before, interior) << threads << " threads";
      }
      EXPECT_TRUE(got == one) << threads << " threads";
    }
  }
}

}  // namespace bokeh_tall_draw_test
