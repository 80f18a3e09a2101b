// The holders of the frame's singletons that live beside their part's initialiser and finaliser
// (one file per part). Each returns null while its subsystem has not joined the frame.
#pragma once

#include "renderpass/framework/Singleton.h"

namespace Qo::Game::Common {

Qo::SingletonObjBase* createDynToonLightManagerHolder();
Qo::SingletonObjBase* createSSPLManagerHolder();

}  // namespace Qo::Game::Common
