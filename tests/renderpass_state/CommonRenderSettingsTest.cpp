/*
 * Checks settings held as shared static state: first the values present before any write, then how
 * the setters and ValidateValues treat out-of-range input. Nothing restores the state between
 * cases, so the defaults case has to run before the one that writes, which gtest's default
 * declaration order gives.
 */
#include <gtest/gtest.h>

#include "renderpass/framework/CommonRenderSettings.h"

namespace {

using S = common_render_settings;

TEST(CommonRenderSettings, DefaultsFromLoad) {
  const struct {
    const char* name;
    unsigned int value, expected;
  } cases[] = {
      {"FXAAEnabled", S::GetFXAAEnabled(), 1},
      {"HDREnabled", S::GetHDREnabled(), 1},
      {"MotionBlurEnabled", S::GetMotionBlurEnabled(), 1},
      {"GrassEnabled", S::GetGrassEnabled(), 1},
      {"ShadowMapMultiplier", S::GetShadowMapMultiplier(), 1},
      {"GlareLevel", S::GetGlareLevel(), 1},
      {"DofLevel", S::GetDofLevel(), 1},
      {"LODLevel", S::GetLODLevel(), 1},
      {"LightShaftsEnabled", S::GetLightShaftsEnabled(), 1},
      {"CharactersLimit", S::GetCharactersLimit(), 1},
      {"MassiveParticlesEnabled", S::GetMassiveParticlesEnabled(), 1},
      {"LobbyMode", S::GetLobbyMode(), 0},
      {"TexturesLevel", S::GetTexturesLevel(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

TEST(CommonRenderSettings, SettersStoreAnyValueAndValidationClampsTheLevels) {
  S::SetShadowMapMultiplier(7);
  S::SetGlareLevel(0);
  S::SetDofLevel(5);
  // As a signed number this would be -1 and slip under an upper bound, so the 3 expected after
  // validation needs an unsigned comparison.
  S::SetLODLevel(0xFFFFFFFFu);
  S::SetCharactersLimit(99);
  S::SetTexturesLevel(12);
  S::SetFXAAEnabled(false);
  S::SetLobbyMode(true);
  EXPECT_EQ(S::GetShadowMapMultiplier(), 7u);
  EXPECT_EQ(S::GetLODLevel(), 0xFFFFFFFFu);
  EXPECT_EQ(S::GetFXAAEnabled(), 0u);
  EXPECT_TRUE(S::GetLobbyMode());

  S::ValidateValues();
  // The getters run while this table is built, so it must follow ValidateValues: 7 becomes 3 and 5
  // becomes 2, while 0, 99 and 12 stay.
  const struct {
    const char* name;
    unsigned int value, expected;
  } cases[] = {
      {"ShadowMapMultiplier", S::GetShadowMapMultiplier(), 3},
      {"GlareLevel", S::GetGlareLevel(), 0},
      {"DofLevel", S::GetDofLevel(), 2},
      {"LODLevel", S::GetLODLevel(), 3},
      {"CharactersLimit", S::GetCharactersLimit(), 99},
      {"TexturesLevel", S::GetTexturesLevel(), 12},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;

  // A value below the cap of 3 must survive, which shows that validation doesn't simply force the
  // maximum.
  S::SetShadowMapMultiplier(2);
  S::ValidateValues();
  EXPECT_EQ(S::GetShadowMapMultiplier(), 2u);
}

}  // namespace
