/*
 * Keeps one unowned, module-wide pointer: a later install replaces the earlier one, and null
 * clears it.
 */
#include "renderpass/framework/FrameServices.h"

namespace Qo::Game::Common {

namespace {
IFrameServices* installedFrame = nullptr;
}  // namespace

IFrameServices* FrameServices() { return installedFrame; }

void InstallFrameServices(IFrameServices* services) { installedFrame = services; }

}  // namespace Qo::Game::Common
