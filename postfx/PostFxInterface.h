// The game side's owner of the post-effect kit: it carries each screen's post-effect state from the
// scene and the host to the kit through graphics-device user commands.
#pragma once

#include <cstdint>

#include "postfx/PostFxInitConfig.h"
#include "postfx/PostFxStateRecords.h"
#include "qocore/Types.h"

namespace PPFX {
class IPfxContext_Dx11;
}

namespace Qo::PostFx {

class PostFxInterface {
 public:
  // ---- bridge (region, public) ----
  // (end of bridge region, public)

  // ---- render tasks and device commands (region, public) ----
  // (end of render tasks and device commands region, public)

  // ---- state mapping (region) ----
  // Hands the whole state to the kit, every setter every frame and always in the same order, so
  // that the kit holds exactly the game's state when the effects run. Switches that are off still
  // send their parameters. Nothing is sent without a context or without the kit's engine; the
  // setters' results are not looked at. `previous` is carried for the command's sake only.
  static void applyPeltaPfxState(PPFX::IPfxContext_Dx11* context, const PostFxInitConfig& config,
                                 const PostFxState_Pelta& current, const PostFxColorFilterState_Pelta& colorFilter,
                                 const PostFxState_Pelta& previous, const PostFxCameraState& camera,
                                 const PostFxRuntimeState_Pelta& runtime);
  // Turns the kit's camera motion blur into a zoom blur towards `centre` by replacing the previous
  // camera with one turned towards the centre and widened by `angle` (radians).
  static void setRadialBlurParam(PPFX::IPfxContext_Dx11* context, PfxRadialBlurCoordinateSys coordinateSys,
                                 const Eva::EmVector& centre, float angle, const PostFxCameraState& camera);
  // out = (point.xyz, 1) x (view x projection for world, projection for view, nothing for clip),
  // divided by its w. A result on the camera plane (w 0) stays undivided rather than infinite.
  static void convertToClipCoordinate(Eva::EmVector& out, const Eva::EmVector& point, PfxCoordinateSys coordinateSys,
                                      const PostFxCameraState& camera);
  // The near end of the depth-factor range: min(10 x near, focus) while depth of field runs with
  // no front level cap and something else needs the near depth resolved; otherwise 0.
  static float calcDepthFactorRangeNear(const PostFxCameraState& camera, const PostFxState_Pelta& state);
  // (end of state mapping region)

 private:
  // ---- bridge (region, private) ----
  // (end of bridge region, private)

  // ---- render tasks and device commands (region, private) ----
  // (end of render tasks and device commands region, private)
};

}  // namespace Qo::PostFx
