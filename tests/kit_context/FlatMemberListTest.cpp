// The flat members' name list checked at compile time: every same-name forward has exactly the
// parameters, result and constness of its engine member, so no argument is converted on the way.
#include <gtest/gtest.h>

#include "ppfxContext.h"

namespace {

using PPFX::CPostEffect;
using PPFX::IPfxBaseContext;

// The cast does not compile unless the engine has a member of exactly that type; sizeof keeps the
// check a constant expression (comparing a member pointer with null is not one for every compiler).
#define PFX_FORWARD(result, name, params, args, qualifier)                                          \
  static_assert(sizeof(static_cast<result(CPostEffect::*) params qualifier>(&CPostEffect::name)) != 0, \
                #name);
#define PFX_FORWARD_AS(result, name, params, call)
#define PFX_OWN(name)
#include "ppfxFlatMembers.def"
#undef PFX_FORWARD
#undef PFX_FORWARD_AS
#undef PFX_OWN

}  // namespace
