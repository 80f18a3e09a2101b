// The schedule as it is documented, written in the documentation's own notation and read by
// ScheduleNotation.h, so that a row here can be compared with the documented row by eye. The
// palette's row 3, the decals' row 31, the particles' rows 59-60 and the point lights' rows 70-73
// are those subsystems' own States (their procedures are private to them; DecalRowTest,
// ParticleRowsTest and PointLightRowsTest check theirs further): a row without a procedure is
// checked by position, name, key, sub-scene and pass only.
#pragma once

#include "dyntoon/DynToonRendererInterface.h"
#include "postfx/PostFxInterface.h"
#include "qocore/Task.h"
#include "renderpass/framework/RenderPassProcedures.h"
#include "renderpass/RenderTaskProcedures.h"

namespace rptest {

using namespace Qo::Game::Common;
using Qo::RenderPass::renderBindingOnly;
using Qo::RenderPass::renderBlendLowRez;
using Qo::RenderPass::renderDepthCopy;
using Qo::RenderPass::renderOffsetBlur;

// Sets out the expected schedule in two tables joined by task number: one lists the tasks with the
// condition under which each appears, the other what a task binds, clears and sets. The test keeps
// the rows whose condition holds for the start flags and switches, in table order, and compares
// them one by one with the State pool, so the order of the rows is checked as well as their
// contents. A task with a procedure but no binding row must leave its block flags and render flags
// at zero. New condition words also need a branch in the test's Applies, which fails on a word it
// does not know.
struct ExpectedTask {
  // Links the row to its binding and is not the pool index, which counts only the rows that apply.
  // With all switches at zero and the palette initialised, rows 3, 4, 13 and 14 take indices 0, 1,
  // 2 and 3. Number 71 stands twice because its two conditions exclude each other, so at most one
  // of them enters a schedule.
  int number;
  // Compared character by character with the State's name and with that of the engine task made
  // from it, so spelling and case count. It need not be unique: rows 46 to 49 share "SS Reflex
  // Image", and a search by name has to expect several hits there.
  const char* name;
  // Orders the engine tasks, with creation order deciding between equal keys. The table does not
  // follow the keys: row 57 has 0x4380000 and the next row 0x152FFFF. That is why the test matches
  // a run log entry to its State by creation number, counted from the lowest in the run, and not
  // by its place in the log.
  uint32_t key;
  // Second part of the priority under which the task's commands are recorded, after scene 0. Rows
  // may share one and be told apart by pass, as rows 8 to 12 do with sub-scene 10 and passes 0 to
  // 4. The value -1 marks updates without a sub-scene, though the updates in rows 59 and 86 carry
  // 1.
  int32_t subScene;
  // Third part of the priority, and it also decides the user value. Passes 1 and 3 use the band
  // 4i+4 to 4i+7 for pool index i, the others 0. Row 14 has pass 1, so at index 3 it records from
  // 16 to 19; water puts three rows before it, and at index 6 the band starts at 28. Adding a row
  // therefore shifts the bands of the pass 1 and pass 3 tasks behind it.
  int32_t pass;
  // Null makes the test's CheckState return before it reads the binding, so a binding row given to
  // such a task would go unchecked. Otherwise the address must match. Several rows may share a
  // procedure: renderBindingOnly serves rows 6, 25, 41, 52, 69 and 84, which differ in what their
  // States bind, clear and set.
  Qo::Eva::EmTaskProcedure procedure;
  // "always", "decal", "dyntoon", "water", "0x20", "0x100", "0x1", "velocity on", "bg edge", "ssr", "vfx on",
  // "divided", "fxaa" (no post effects, no colour filter), "color filter", "massive", "postfx" (post
  // effects on), "postfx temp" (post effects on and the bridge's result goes to the temporary buffer).
  const char* when;
};

// clang-format off
inline const ExpectedTask kExpectedTasks[] = {
    {1, "DynToon Update", 0xFFFFFF, -1, 0, Qo::DynToon::DynToonRendererInterface::taskProcUpdate, "dyntoon"},
    {2, "DynToon Render", 0x1000050, 2, 0, Qo::DynToon::DynToonRendererInterface::taskProcRender, "dyntoon"},
    {3, "Common Color Palette Render", 0x1000061, 3, 0, nullptr, "palette"},
    {4, "Small Scene", 0x1000070, 4, 0, renderSmallScene, "always"},
    {5, "Reflect Reset", 0x10000FE, 8, 0, renderReflectReset, "water"},
    {6, "Reflect Mask", 0x10000FF, 8, 1, renderBindingOnly, "water"},
    {7, "Reflect", 0x1000100, 9, 0, renderReflect, "water"},
    {8, "PreRenderShadow", 0x1000300, 10, 0, preRenderShadow, "0x20"},
    {9, "RigidShadowAlphaKill", 0x1000301, 10, 1, renderRigidShadowAlphaKill, "0x20"},
    {10, "SkinningShadowAlphaKill", 0x1000302, 10, 2, renderSkinningShadowAlphaKill, "0x20"},
    {11, "RigidShadow", 0x1000303, 10, 3, renderRigidShadow, "0x20"},
    {12, "SkinningShadow", 0x1000304, 10, 4, renderSkinningShadow, "0x20"},
    {13, "renderGrassActionMap", 0x1000500, 11, 0, renderGrassActionMap, "always"},
    {14, "CharaSubBuffer Normal", 0x1410000, 12, 1, renderCharaSubBufferNormal, "always"},
    {15, "CharaSubBuffer Color", 0x1420000, 13, 0, renderCharaSubBufferColor, "always"},
    {16, "CharaSubBuffer EdgeLine", 0x1430000, 14, 11, renderCharaSubBufferEdgeLine, "always"},
    {17, "renderNormalDepthMap", 0x1500000, 21, 0, renderNormalDepthMap, "always"},
    {18, "renderFlatNormalDepthMap", 0x1500001, 21, 2, renderFlatNormalDepthMap, "always"},
    {19, "renderVelocityMap", 0x1510000, 22, 0, renderVelocityMap, "velocity on"},
    {20, "renderVelocityMapRigid", 0x1510001, 22, 2, renderVelocityMapRigid, "velocity on"},
    {21, "renderVelocityMapReset", 0x1510002, 22, 4, renderVelocityMapReset, "velocity on"},
    {22, "renderHUDCharaEdge", 0x1525000, 23, 2, renderHUDCharaEdge, "always"},
    {23, "BGTransparent", 0x1550000, 25, 0, renderBgTransparent, "always"},
    {24, "Far BG Clear", 0x1550001, 26, 0, renderFarBgClear, "always"},
    {25, "ChangeMainRT", 0x15FFFFF, 26, 2, renderBindingOnly, "always"},
    {26, "MenuCmnBg Begin", 0x15FFFFE, 27, 0, renderMenuCmnBgBegin, "always"},
    {27, "MenuCmnBg End", 0x15FFFFE, 27, 15, renderMenuCmnBgEnd, "always"},
    {28, "Chara Begin", 0x15FFFFE, 28, 0, renderCharaBegin, "always"},
    {29, "Chara End", 0x15FFFFE, 28, 11, renderCharaEnd, "always"},
    {30, "StageMainOpaqueBegin", 0x15FFFFF, 28, 11, renderStageMainOpaqueBegin, "always"},
    {31, "Update Decal Management", 0x1700000, -1, 0, nullptr, "decal"},
    {32, "StageMainOpaqueEnd", 0x15FFFFF, 29, 5, renderStageMainOpaqueEnd, "always"},
    {33, "EdgeLine", 0x3500000, 29, 5, renderEdgeLine, "always"},
    {34, "Far BG", 0x3550000, 30, 0, renderFarBg, "always"},
    {35, "Far BG Reset", 0x3550001, 30, 15, renderFarBgReset, "always"},
    {36, "renderVfxBgPre", 0x3550002, 31, 0, renderVfxBgPre, "always"},
    {37, "renderVfxBgPost", 0x3550003, 31, 15, renderVfxBgPost, "always"},
    {38, "Merge CharaSubBuffer Transparent", 0x35FFFFF, 32, 0, renderMergeCharaSubBufferTransparent, "always"},
    {39, "BgEdgeLineMask", 0x3600000, 32, 2, renderBgEdgeLineMask, "always"},
    {40, "BgEdgeLine", 0x3600001, 32, 5, renderBgEdgeLine, "bg edge"},
    {41, "No Edge And No Depth Test of Water", 0x3700000, 33, 0, renderBindingOnly, "always"},
    {42, "renderVfxBgNoEdgePre", 0x3700001, 34, 0, renderVfxBgNoEdgePre, "always"},
    {43, "renderVfxBgNoEdgePost", 0x3700001, 34, 15, renderVfxBgNoEdgePost, "always"},
    {44, "DepthBuf To PfxDepth For Water Reset", 0x3800000, 35, 0, renderDepthBufToPfxDepthReset, "water"},
    {45, "DepthBuf To PfxDepth For Water", 0x3800000, 35, 1, renderDepthBufToPfxDepth, "water"},
    {46, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, "ssr"},
    {47, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, "ssr"},
    {48, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, "ssr"},
    {49, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, "ssr"},
    {50, "SS Reflection Image", 0x3900000, 36, 1, renderSSReflectionImage, "ssr"},
    {51, "SS Reflection Merge", 0x3900000, 36, 2, renderBlendLowRez, "ssr"},
    {52, "Post SS Reflection", 0x3900000, 36, 15, renderBindingOnly, "always"},
    {53, "Water", 0x4000000, 37, 0, renderWater, "water"},
    {54, "DepthBuf To PfxDepth Reset", 0x4440000, 39, 0, renderDepthBufToPfxDepthReset, "always"},
    {55, "DepthBuf To PfxDepth", 0x4440000, 39, 1, renderDepthBufToPfxDepth, "always"},
    {56, "Merge BGTransparent", 0x4300000, 40, 10, renderMergeBgTransparent, "always"},
    {57, "BG Fill", 0x4380000, 41, 0, renderBgFill, "always"},
    {58, "Pre VFX", 0x152FFFF, 43, 0, renderPreVfx, "always"},
    {59, "Update Massive Particles", 0xFFFFFF, 1, 0, nullptr, "massive"},
    {60, "Render Massive Particles", 0x4390000, 44, 1, nullptr, "massive"},
    {61, "renderVfxTranslucentDraw", 0x1530000, 45, 0, renderVfxTranslucentDraw, "vfx on"},
    {62, "renderVfxZAssistDraw", 0x1535000, 46, 0, renderVfxZAssistDraw, "vfx on"},
    {63, "renderVfxZAssistDraw Reset", 0x1535001, 46, 15, renderVfxZAssistDrawReset, "vfx on"},
    {64, "renderVfxTranslucentApply", 0x1537500, 47, 0, renderVfxTranslucentApply, "vfx on"},
    {65, "renderVfxClear", 0x1539999, 47, 15, renderVfxClear, "vfx on"},
    {66, "renderDrawBackDivided", 0x6900000, 61, 0, renderDrawBackDivided, "divided"},
    {67, "Velocity Map Stencil Mask", 0x4420000, 49, 2, renderVelocityMapStencilMask, "velocity on"},
    {68, "Velocity Map Mask", 0x4420000, 49, 3, renderVelocityMapMask, "velocity on"},
    {69, "Change RT", 0x4420001, 49, 4, renderBindingOnly, "always"},
    // ---- point lights (rows 70-73): the manager's own States, checked further by PointLightRowsTest ----
    {70, "Update SSPL", 0x4480000, -1, 0, nullptr, "sspl"},
    {71, "SSPL Extension", 0x4480001, 50, 0, nullptr, "sspl extension"},
    {71, "SSPL", 0x4480001, 50, 0, nullptr, "sspl plain"},
    {72, "SSPL", 0x4480001, 50, 0, nullptr, "sspl"},
    {73, "SSPL", 0x4480001, 50, 0, nullptr, "sspl"},
    {74, "Copy Pfx Depth LowRez", 0x4500000, 51, 0, renderCopyPfxDepth, "0x100"},
    {75, "Depth To Depth", 0x4500000, 51, 0, renderDepthCopy, "0x100"},
    {76, "Low Rez", 0x4500000, 51, 0, renderLowRez, "0x1"},
    {77, "Copy Pfx Depth Smoke", 0x4500000, 52, 0, renderCopyPfxDepth, "0x100"},
    {78, "Detph To Depth", 0x4500000, 52, 0, renderDepthCopy, "0x1"},
    {79, "Low Rez Smoke", 0x4500000, 52, 0, renderLowRez, "0x1"},
    {80, "Low Rez Vfx Edge", 0x4500000, 53, 0, renderLowRezVfxEdge, "0x1"},
    {81, "LowRezBlur", 0x5100000, 54, 0, renderOffsetBlur, "0x1"},
    {82, "LowRezComposite", 0x5100000, 54, 1, renderLowRezComposite, "0x1"},
    {83, "Merge BG Sub", 0x5100001, 54, 2, renderMergeBgSub, "always"},
    {84, "Merge BG Sub Clear", 0x5100002, 54, 3, renderBindingOnly, "always"},
    {85, "MergeCharaSubBuffer Final", 0x5100003, 54, 4, renderMergeCharaSubBufferFinal, "always"},
    {86, "Update PostEffect", 0xFFFFFF, 1, 0, Qo::PostFx::PostFxInterface::updatePostFx, "postfx"},
    {87, "Render PostEffect", 0x5500000, 55, 0, Qo::PostFx::PostFxInterface::renderPostFx, "postfx"},
    {88, "Pre Distortion", 0x5500000, 55, 11, Qo::PostFx::PostFxInterface::renderPreDistortion, "postfx temp"},
    {89, "Render Distortion Ground", 0x5500000, 56, 0, Qo::PostFx::PostFxInterface::renderDistortionGround, "postfx temp"},
    {90, "PreFXAA", 0x5500000, 57, 0, renderPreFxaa, "fxaa"},
    {91, "FXAA", 0x5500000, 57, 2, renderFxaa, "fxaa"},
    {92, "ColorFilter", 0x5500000, 57, 3, renderColorFilter, "color filter"},
    {93, "Apply HUDCharaEdge", 0x6000000, 59, 2, renderApplyHUDCharaEdge, "always"},
};

// What a State must hold besides its identity, one text per column in the form that
// ScheduleNotation.h parses. An empty text is a requirement too: the matching flag must be clear.
// In the begin block targets give 0x1, clear 0x2 and textures 0x4, so row 22, which has all three,
// expects 0x7. The post parameters are the exception, since an empty text there leaves them
// uncompared.
struct ExpectedBinding {
  // The test takes the first row with the task's number, so a second one would never be read.
  // Without a row, as for task 5, all columns count as empty. Number 25 is special: with
  // background edge lines on, the test replaces this row by its own, which ends on C2+C1 in place
  // of C0+C1.
  int number;
  // One or two colour canvases joined by "+", then "; depth " and the depth canvas. With a single
  // colour, target 1 must hold the "no canvas" value. Row 90, "keep; depth none", still sets the
  // targets flag: it expects 0xFFFFFFFF for the colour and 0 for the depth. For "back buffer" the
  // canvas handles are not compared.
  const char* targets;
  // Mask, colour and depth, in that order; all three are needed, because the parser throws when a
  // part is absent. Row 6 gives mask 0x3f, colour 0xFF404040 and depth 1. A clear does not depend
  // on targets: row 7 names none, so its begin flags must be 0x2 alone.
  const char* clear;
  // The order of the entries counts, since entry i is compared with the State's texture i, while
  // the slot is a value of its own: row 50 lists slot 12 before slot 10. Put a space after the
  // comma between entries and none inside the brackets, or the text splits in the wrong places.
  // The sampler made for an entry is checked against the same five words.
  const char* textures;
  // Only the groups named here have their values compared, but the flags must match in full. Row
  // 67 has Z, S and M, so it expects 0x1 + 0x2 + 0x10 = 0x13. Writing "M 0x0/0x0" is not the same
  // as leaving M out: it requires the flag to be set and both masks to be zero. An S item also
  // requires the stencil to be enabled.
  const char* renderState;
  // Written like targets but checked against the end block, which holds what the task leaves bound
  // for those after it. Row 55 draws into C5 and ends on C0+C1 with D0. Rows 25 and 52 have
  // nothing but an end, so their begin flags must be 0.
  const char* end;
  // The mode, then any of u1 to u6 with its value; a float not named here is not compared. Row 49
  // expects mode 0 with u2 45 and u4 180, which is 360 times 0.125 and 360 times 0.5. The
  // comparison is exact, so write values that a float can hold without rounding, or the very
  // literal that the State is given.
  const char* postParam;
};

// "->" stands for the arrow of a texture entry. Tasks 46 to 49 are written out from the four
// copies' own table (target; depth none, Z 0/0, B 0x1220122, source on slot 0, mode 0 with
// 640, 360 x heightScaleA, 640, 360 x heightScaleB).
inline const ExpectedBinding kExpectedBindings[] = {
    {4, "C224; depth none", "", "", "Z 0/0, B 0x1220122", "", "3"},
    {6, "C214; depth D2", "0x3f, 0xFF404040, 1", "", "", "", ""},
    {7, "", "0x10, 0, 1", "", "Z 1/1, cull 1", "", ""},
    {8, "C233; depth D4", "0x3f, 0xFFFFFFFF, 1", "", "", "", ""},
    {13, "C234; depth none", "", "", "", "", ""},
    {14, "C3; depth D0", "0x3f, 0x808000, 1", "", "B 0x1220122", "", ""},
    {15, "C0+C9; depth D0", "0x3f, 0, 1", "", "M 0xf/0xf", "", ""},
    {16, "C8; depth none", "", "C3->0, C0->1", "Z 0/0, B 0x1220122, M 0xf/0xf", "", "1"},
    {17, "C3+C7; depth D0", "0x3f, 0x808000, 1", "", "M 0xf/0xf", "", ""},
    {19, "C4; depth D1", "0x3f, 0x808080, 1", "", "cull 0", "", ""},
    {22, "C6; depth keep", "0xf, 0, 1", "C3->0 (3,3;1,1,1), D0->1 (3,3;1,1,1), C171->2 (3,3;1,1,1), C7->3 (3,3;1,1,1)", "Z 0/0, B 0x1220122, M 0xf/0xf", "", "1"},
    {23, "C215+C216; depth D3", "", "", "M 0xf/0x0", "", ""},
    {24, "C10; depth none", "0xf, 0, 1", "", "", "", ""},
    {25, "", "", "", "", "C0+C1; depth D0", ""},
    {33, "", "", "C3->0", "Z 0/0, S ref 0x80 cmp 3 masks 0x80/0x80 ops 1/1/1, B 0x6250625, M 0xf/0x0", "", "1"},
    {35, "", "", "", "Z 1/1, M 0x0/0x0", "", "1"},
    {38, "", "", "C8->0 (3,3;1,1,2), C9->1 (3,3;1,1,1), C5->2 (3,3;1,1,1)", "Z 1/1, S ref 0x80 cmp 8 masks 0x80/0x80 ops 1/1/3, B 0x6250625", "", "1"},
    {39, "", "", "", "Z 0/0, S ref 0x80 cmp 3 masks 0x80/0x80 ops 1/1/1, B 0x1220122, M 0x8/0x0", "", "1"},
    {40, "C0+C1; depth none", "", "C2->0, D0->1", "Z 0/0, B 0x1220122, M 0xf/0x0", "", "1"},
    {41, "C0+C1; depth D0", "", "", "Z 1/1, B 0x6250625", "", ""},
    {45, "C5; depth none", "", "D0->0", "Z 0/0, B 0x1220122", "", "1"},
    {46, "C215; depth none", "", "C0->0", "Z 0/0, B 0x1220122", "", "0, u1 640, u2 360, u3 640, u4 360"},
    {47, "C216; depth none", "", "C215->0", "Z 0/0, B 0x1220122", "", "0, u1 640, u2 360, u3 640, u4 180"},
    {48, "C215; depth none", "", "C216->0", "Z 0/0, B 0x1220122", "", "0, u1 640, u2 360, u3 640, u4 180"},
    {49, "C218; depth none", "", "C215->0", "Z 0/0, B 0x1220122", "", "0, u1 640, u2 45, u3 640, u4 180"},
    {50, "C219; depth none", "0xf, 0, 1", "C218->12 (3,3;2,2,2), C5->10 (3,3;1,1,1)", "Z 0/0, B 0x1220122", "", "0, u1 640, u2 45, u3 640, u4 45"},
    {51, "C214; depth none", "", "C219->0", "Z 0/0, B 0x6250625, M 0x7/0xf", "", "3"},
    {52, "", "", "", "", "C0+C1; depth D0", ""},
    {53, "", "", "C5->10 (1,1;1,1,1)", "Z 1/1", "", ""},
    {55, "C5; depth none", "", "D0->0", "Z 0/0, B 0x1220122", "C0+C1; depth D0", "1"},
    {56, "", "", "C215->0 (3,3;2,2,2), D3->10 (3,3;1,1,2)", "Z 1/0, B 0x6210625, M 0xf/0x0", "", "2"},
    {57, "", "", "C5->10 (1,1;1,1,1), C2->11 (1,1;1,1,1)", "Z 0/0, S ref 0x80 cmp 6 masks 0x80/0x80 ops 1/1/1, M 0xf/0x0", "", "1"},
    {58, "", "", "C5->10 (1,1;1,1,1), C2->11 (1,1;1,1,1)", "B 0x6250625", "", ""},
    {61, "C6+C1; depth D5", "0x30, 0, 1", "C5->10 (1,1;1,1,1)", "Z 1/1, B 0x1220122, M 0xf/0xf", "", ""},
    {62, "C6+C1; depth D5", "", "", "Z 1/1, B 0x1220122, M 0xf/0xf", "", ""},
    {64, "C0; depth D5", "", "C6->0 (3,3;1,1,1)", "Z 0/0, S ref 0x20 cmp 3 masks 0x20/0x20 ops 1/1/1, B 0x6250625, M 0xf/0xf", "", "1"},
    {65, "C6; depth keep", "0xf, 0, 1", "", "M 0xf/0xf", "", ""},
    {66, "back buffer", "", "", "Z 0/0, B 0x1220122, M 0xf/0xf", "", "1"},
    {67, "C4; depth D1", "", "C2->0 (3,3;1,1,1)", "Z 1/0, S ref 0x40 cmp 3 masks 0x40/0x40 ops 1/1/2, M 0x0/0x0", "", "1"},
    {68, "C4; depth D1", "", "D0->0 (3,3;1,1,1)", "Z 1/0, S ref 0x40 cmp 3 masks 0x40/0x40 ops 1/1/1, B 0x1220122, M 0x8/0x0", "", "1"},
    {69, "C0+C1; depth D0", "", "", "", "", ""},
    {74, "C217; depth none", "", "C5->0", "Z 0/0", "", "2"},
    {75, "C215+C216; depth D3", "", "D0->0", "", "", "2"},
    {76, "C215+C216; depth D3", "", "C217->10 (1,1;1,1,1)", "E15", "", ""},
    {77, "C223; depth none", "", "C217->0", "Z 0/0", "", "3"},
    {78, "C220+C221; depth D2", "", "D0->0", "", "", "3"},
    {79, "C220+C221; depth D2", "", "C223->10 (1,1;1,1,1)", "", "", ""},
    {80, "", "", "C7->0 (1,1;1,1,1), C171->1 (3,3;1,1,1)", "B 0x2220222, E15", "", "1"},
    {81, "C222; depth none", "", "C220->0", "", "", "3, u5 0.5, u6 0.5"},
    {82, "C0+C1; depth none", "", "C215->0, C222->1, C216->2, C221->3", "B 0x5220522, M 0x7/0xf", "", "1"},
    {83, "C5; depth D0", "", "C10->0 (3,3;2,2,2)", "Z 1/0, S ref 0x0 cmp 3 masks 0xc0/0x0 ops 1/1/1, B 0x1220122, M 0xf/0x0", "", "1"},
    {84, "C10; depth none", "0xf, 0, 1", "", "", "", ""},
    {85, "C0+C1; depth none", "", "C8->0 (3,3;2,2,2), C9->1 (3,3;2,2,2)", "Z 0/1, B 0x6250625, M 0xf/0xf", "", "1"},
    {89, "", "", "", "B 0x1220122", "", "1"},
    {90, "keep; depth none", "", "C0->0", "Z 0/0, B 0x1220122, M 0xf/0xf", "", "1"},
    {91, "", "", "", "Z 0/0, B 0x1220122", "", "1"},
    {92, "", "", "", "", "", "1"},
    {93, "", "", "C6->0 (3,3;2,2,2)", "Z 0/0, B 0x6250625", "", "1"},
};
// clang-format on

}  // namespace rptest
