/*
 * Checks the framework's display record, sizes and profile keys, and the settings kept by the draw
 * and engine singletons. The tests set values through the public calls, then read them back
 * through getters or by copying a record into 32-bit words, which pins the place of a field as
 * well as its value. The singletons are shared, so what one test sets is still there for the next.
 * Two checks rely on starting values, the job key's 4 and a shadow map mode of 0, and must run
 * before anything changes those.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qocore/Draw.h"
#include "qocore/Engine.h"
#include "qocore/Framework.h"

namespace {

using Qo::Afx::IFramework;

// Readers take the display record by word: 8 to 11 the viewport, 14 and 15 the screen size.
TEST(FrameworkTest, DisplayRecordWordsFollowTheSizes) {
  IFramework* framework = IFramework::GetInstance();
  ASSERT_TRUE(framework->SetClientSize(1600, 900));
  ASSERT_TRUE(framework->SetScreenSize(1920, 1080));
  ASSERT_TRUE(framework->SetViewport(10, 20, 1580, 860));
  framework->SetDisplayMode(1);

  const Qo::Afx::DisplayInfo* display = framework->GetDisplayInfo(0);
  ASSERT_NE(display, nullptr);
  uint32_t words[16];
  std::memcpy(words, display, sizeof(words));
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[8], 10u);
  EXPECT_EQ(words[9], 20u);
  EXPECT_EQ(words[10], 1580u);
  EXPECT_EQ(words[11], 860u);
  EXPECT_EQ(words[14], 1920u);
  EXPECT_EQ(words[15], 1080u);
  EXPECT_EQ(framework->GetDisplayInfo(1), nullptr);

  EXPECT_EQ(framework->GetClientWidth(), 1600u);
  EXPECT_EQ(framework->GetClientHeight(), 900u);
  EXPECT_EQ(framework->GetViewportX(), 10);
  EXPECT_EQ(framework->GetViewportHeight(), 860);
  EXPECT_EQ(framework->GetScreenWidth(), 1920u);
  // Client and screen size both give 16:9, while the viewport would give 1580 / 860, about 1.84.
  EXPECT_FLOAT_EQ(framework->GetAspectRatio(), 16.0f / 9.0f);
}

TEST(FrameworkTest, BadSizesAreRefused) {
  IFramework* framework = IFramework::GetInstance();
  // Copied by value, so the comparison at the end shows that no refused call changed part of the
  // record, such as the valid 720 beside a zero width.
  const Qo::Afx::DisplayInfo before = *framework->GetDisplayInfo(0);
  EXPECT_FALSE(framework->SetClientSize(0, 720));
  EXPECT_FALSE(framework->SetScreenSize(1280, 0));
  EXPECT_FALSE(framework->SetViewport(-1, 0, 100, 100));
  EXPECT_FALSE(framework->SetViewport(0, 0, 0, 100));
  EXPECT_EQ(std::memcmp(&before, framework->GetDisplayInfo(0), sizeof(before)), 0);
}

TEST(FrameworkTest, ProfileKeys) {
  Qo::Afx::Profile& profile = IFramework::GetInstance()->GetProfile();
  const char* key = "System/Job/ConcurrencyLevel";
  EXPECT_EQ(profile.GetInt(key), 4);  // the stand-in's job system has four workers
  const struct {
    int set;
    int expected;
  } cases[] = {{0, 0}, {8, 8}, {-1, -1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(profile.SetInt(key, c.set));
    // The fallback of 99 shows that a stored 0 or -1 counts as a value and is not taken for a
    // missing key.
    EXPECT_EQ(profile.GetInt(key, 99), c.expected);
  }
  EXPECT_EQ(profile.GetInt("No/Such/Key", 3), 3);
  EXPECT_EQ(profile.GetInt(nullptr, 3), 3);
  EXPECT_FALSE(profile.SetInt(nullptr, 1));
  EXPECT_TRUE(profile.Remove(key));
  EXPECT_FALSE(profile.Remove(key));
  // Once removed, the key reads as the plain fallback of 0 and does not return to its initial 4.
  EXPECT_EQ(profile.GetInt(key), 0);
}

TEST(FrameworkTest, FullScreenSizeAndSettings) {
  Qo::Eva::EmDraw* draw = Qo::Eva::EmDraw::GetInstance();
  draw->SetFullScreenSize(1920, 1080);
  uint32_t width = 0, height = 0;
  draw->GetFullScreenSize(width, height);
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);

  Qo::GE::Engine* engine = Qo::GE::Engine::GetInstance();
  EXPECT_EQ(engine->GetDeviceSettings()->shadowMapMode, 0u);
  Qo::GE::DeviceSettings settings{};
  settings.shadowMapMode = 1;
  engine->SetDeviceSettings(settings);
  uint32_t words[16];
  std::memcpy(words, engine->GetDeviceSettings(), sizeof(words));
  // Word 8 means that shadowMapMode sits 32 bytes into the settings record.
  EXPECT_EQ(words[8], 1u);
}

}  // namespace
