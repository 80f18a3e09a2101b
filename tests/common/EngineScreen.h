// The engine stand-in set to a fresh screen of one size, as the frame fixtures start every test:
// new draw contexts, no canvases, and the client, screen and viewport all of that size.
#pragma once

#include <cstdint>

#include "qocore/Canvas.h"
#include "qocore/Framework.h"
#include "qocore/testing/StandIn.h"

namespace rptest {

// False when the stand-in refuses the context count or the size.
inline bool ResetEngineScreen(int drawContexts, uint32_t width, uint32_t height) {
  if (!Qo::StandIn::ResetDrawContexts(drawContexts)) return false;
  Qo::Eva::EmCanvasPortfolio::GetInstance()->Reset();
  Qo::Afx::IFramework* framework = Qo::Afx::IFramework::GetInstance();
  return framework->SetClientSize(width, height) && framework->SetScreenSize(width, height) &&
         framework->SetViewport(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

}  // namespace rptest
