#pragma once

// The module is built with hidden visibility; this macro marks what the host may reach: the
// extern "C" entry points and the exported classes.
#define QO_RENDERPASS_API __attribute__((visibility("default")))
