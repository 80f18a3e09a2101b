/*
 * Creates the six cameras of a parameter set and releases them when the set is destroyed. All go
 * through the same two helpers.
 */
#include "scene/SceneParameters.h"

#include "qocore/Camera.h"

namespace Qo::Game::Common {

namespace {

Eva::EmCamera* makeCamera() {
  const Eva::EmCameraCreateDesc desc{1};
  return Eva::EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
}

// Takes the pointer by reference so that the member itself becomes null. A camera that was never
// created is skipped.
void releaseCamera(Eva::EmCamera*& camera) {
  if (camera != nullptr) camera->Release();
  camera = nullptr;
}

}  // namespace

SceneParameters::SceneParameters()
    : mainCamera(makeCamera()),
      mainPrevCamera(makeCamera()),
      mainSavedCamera(makeCamera()),
      devCamera(makeCamera()),
      devPrevCamera(makeCamera()),
      devSavedCamera(makeCamera()) {}

SceneParameters::~SceneParameters() {
  releaseCamera(devCamera);
  releaseCamera(devPrevCamera);
  releaseCamera(devSavedCamera);
  releaseCamera(mainCamera);
  releaseCamera(mainPrevCamera);
  releaseCamera(mainSavedCamera);
}

}  // namespace Qo::Game::Common
