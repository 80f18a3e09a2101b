// Message sites of the kit. Every message is two deliveries of the sink: a prefix naming the kit
// source file (PPFX_SOURCE_FILE, defined by each source file before use, as LogFileName names it),
// the line and the level, then the text. The master switch and the level's switch are tested first.
#pragma once

#include <string_view>

#include "ppfx.h"

namespace PPFX {

// The file a message names. Several kit files were split for size from one file the log has always
// named (the engine, the glare, the render-texture array, the texture utility, the context's
// entry); their messages keep that name, so that a log reads the same whichever part of the split
// wrote it. Every other file names itself. PPFX_SOURCE_FILE itself stays the file's own path: it is
// also the file argument of the kit's allocations.
constexpr const char* LogFileName(const char* source) {
  constexpr struct {
    std::string_view from;
    const char* name;
  } kSplitFiles[] = {
      {"..\\src\\GPU\\GPUPostEffect", "..\\src\\GPU\\GPUPostEffect.cpp"},
      {"..\\src\\GPU\\GPURenderGlare", "..\\src\\GPU\\GPURenderGlare.cpp"},
      {"..\\src\\GPU\\GPURenderTextureArray", "..\\src\\GPU\\GPURenderTextureArray.cpp"},
      {"..\\src\\GPU\\GPUTextureUtil", "..\\src\\GPU\\GPUTextureUtil.cpp"},
      {"..\\src\\ppfxContext", "..\\src\\ppfx.cpp"},
  };
  const std::string_view file(source);
  for (const auto& split : kSplitFiles) {
    if (file.starts_with(split.from)) return split.name;
  }
  return source;
}

}  // namespace PPFX

#define PPFX_LOG_WITH_PREFIX_(levelSwitch, levelText, ...)                                       \
  do {                                                                                           \
    if (PPFX::s_uiMessageEnable >= 1 && PPFX::levelSwitch >= 1) {                                \
      constexpr const char* logFile_ = PPFX::LogFileName(PPFX_SOURCE_FILE);                      \
      PPFX::PrintMessage("%s(%d) : " levelText, logFile_, __LINE__);                              \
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
