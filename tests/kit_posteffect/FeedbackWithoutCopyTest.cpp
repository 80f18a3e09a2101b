// Feedback initialised without its tone-map copy blends the previous frame into the tone-mapped
// picture exactly as the form with the copy does, without reading the target it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "d3d11sw.h"
#include "win32_testing.h"

namespace feedback_without_copy_test {

namespace {

// Frames of a picture that changes from one frame to the next, so that the history shows, with
// feedback at a base weight of a half: the back buffer of each frame.
struct FeedbackForms : FrameFixture {
  std::vector<std::vector<uint32_t>> Frames(uint32_t flags) {
    InitializeWith(flags);
    EXPECT_EQ(effect->SetGlareParameters(0.0f, 0.0f, 1, 1.0f), S_OK);
    EXPECT_EQ(effect->SetExposureBias(1.0f, 0.0f), S_OK);  // no dither
    EXPECT_EQ(effect->SetFeedbackEnable(true), S_OK);
    EXPECT_EQ(effect->SetFeedbackParameters(0.5f, -1.0f, 0.0f), S_OK);
    std::vector<std::vector<uint32_t>> frames;
    const float colours[3][3] = {{0.8f, 0.1f, 0.05f}, {0.05f, 0.6f, 0.2f}, {0.1f, 0.2f, 0.9f}};
    for (const auto& colour : colours) {
      HandOver(Uniform(colour[0], colour[1], colour[2]));
      ClearBackBuffer(0.0f);
      frames.push_back(Frame());
    }
    return frames;
  }
};

TEST_F(FeedbackForms, WithoutTheCopyTheBlendMatchesTheCopyForm) {
  d3d11sw::TestAids* aids = d3d11sw::GetTestAids(device.Get());
  ASSERT_NE(aids, nullptr);
  const std::vector<std::vector<uint32_t>> withCopy = Frames(PPFX::PFXINIT_FEEDBACK);
  ASSERT_EQ(effect->Uninitialize(nullptr), S_OK);
  const std::vector<std::vector<uint32_t>> withoutCopy = Frames(PPFX::PFXINIT_FEEDBACK | 0x1000000);
  ASSERT_EQ(withoutCopy.size(), withCopy.size());
  for (size_t f = 0; f < withCopy.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(withoutCopy[f].size(), withCopy[f].size());
    for (size_t i = 0; i < withCopy[f].size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(std::abs(Channel(withoutCopy[f][i], c) - Channel(withCopy[f][i], c)), 1)
            << "texel " << i << " channel " << c;
      }
    }
  }
  EXPECT_EQ(aids->GetHazardCount(), 0u) << "a pass read the target it wrote";
}

}  // namespace

}  // namespace feedback_without_copy_test
