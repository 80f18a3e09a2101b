// Message sites of the kit. Every message is two deliveries of the sink: a prefix naming the kit
// source file (PPFX_SOURCE_FILE, defined by each source file before use), the line and the level,
// then the text. The master switch and the level's switch are tested first.
#pragma once

#include "ppfx.h"

#define PPFX_LOG_WITH_PREFIX_(levelSwitch, levelText, ...)                                       \
  do {                                                                                           \
    if (PPFX::s_uiMessageEnable >= 1 && PPFX::levelSwitch >= 1) {                                \
      PPFX::PrintMessage(PPFX_SOURCE_FILE "(%d) : " levelText, __LINE__);                        \
      PPFX::PrintMessage(__VA_ARGS__);                                                           \
    }                                                                                            \
  } while (0)

#define PPFX_ERROR(...) PPFX_LOG_WITH_PREFIX_(s_uiMessageError, "Jun 15 2016 PPFX ERROR: ", __VA_ARGS__)
#define PPFX_WARNING(...) PPFX_LOG_WITH_PREFIX_(s_uiMessageWarning, "Jun 15 2016 PPFX WARNING: ", __VA_ARGS__)
#define PPFX_INFO(...) PPFX_LOG_WITH_PREFIX_(s_uiMessageInfo, "PPFX: ", __VA_ARGS__)
#define PPFX_EFFECT(...) PPFX_LOG_WITH_PREFIX_(s_uiMessageEffect, "PPFX FX: ", __VA_ARGS__)

// Report lines carry the bare prefix, without file and line.
#define PPFX_REPORT(...)                                                                         \
  do {                                                                                           \
    if (PPFX::s_uiMessageEnable >= 1 && PPFX::s_uiMessageReport >= 1) {                          \
      PPFX::PrintMessage("PPFX: ");                                                              \
      PPFX::PrintMessage(__VA_ARGS__);                                                           \
    }                                                                                            \
  } while (0)
