/*
 * Describes the frame's render schedule as constant data: the tasks and the condition for adding
 * each, what they bind, and the source, target and scales of the reflection image steps. The row
 * number ties the tables together, so a task, its binding row and its reflection row carry the
 * same one, and renumbering a task means renumbering it in each table. Rows are plain values with
 * no logic; findBindingRow is the lookup from a number to its bindings. Many tasks have no binding
 * row, so a user of the tables has to cope with a missing one.
 */
#include "renderpass/RenderScheduleTables.h"

#include <iterator>

namespace Qo::Game::Common::schedule {

namespace {
using RenderPass::renderBindingOnly;
using RenderPass::renderBlendLowRez;
using RenderPass::renderDepthCopy;
using RenderPass::renderOffsetBlur;
// Shortens the rows that belong to a manager. Those rows have a null procedure and name a
// ManagerCall instead, while each row with another condition has a procedure, so the condition
// must be looked at before the procedure is used. A new row has to keep to one of the two forms.
// Rows 46 to 49 write out ManagerCall::None only to reach the field behind it, which numbers them
// 0 to 3.
constexpr When Manager = When::Manager;
}  // namespace

// clang-format off
const TaskRow taskTable[] = {
    // number, name, key, sub-scene, pass, procedure, added when
    {1, "DynToon Update", 0xFFFFFF, -1, 0, nullptr, Manager, ManagerCall::DynToon},
    {2, "DynToon Render", 0x1000050, 2, 0, nullptr, Manager, ManagerCall::DynToon},
    {3, "Common Color Palette Render", 0x1000061, 3, 0, nullptr, Manager, ManagerCall::ColorPalette},
    {4, "Small Scene", 0x1000070, 4, 0, renderSmallScene, When::Always},
    {5, "Reflect Reset", 0x10000FE, 8, 0, renderReflectReset, When::Water},
    {6, "Reflect Mask", 0x10000FF, 8, 1, renderBindingOnly, When::Water},
    {7, "Reflect", 0x1000100, 9, 0, renderReflect, When::Water},
    {8, "PreRenderShadow", 0x1000300, 10, 0, preRenderShadow, When::StartShadow},
    {9, "RigidShadowAlphaKill", 0x1000301, 10, 1, renderRigidShadowAlphaKill, When::StartShadow},
    {10, "SkinningShadowAlphaKill", 0x1000302, 10, 2, renderSkinningShadowAlphaKill, When::StartShadow},
    {11, "RigidShadow", 0x1000303, 10, 3, renderRigidShadow, When::StartShadow},
    {12, "SkinningShadow", 0x1000304, 10, 4, renderSkinningShadow, When::StartShadow},
    {13, "renderGrassActionMap", 0x1000500, 11, 0, renderGrassActionMap, When::Always},
    {14, "CharaSubBuffer Normal", 0x1410000, 12, 1, renderCharaSubBufferNormal, When::Always},
    {15, "CharaSubBuffer Color", 0x1420000, 13, 0, renderCharaSubBufferColor, When::Always},
    {16, "CharaSubBuffer EdgeLine", 0x1430000, 14, 11, renderCharaSubBufferEdgeLine, When::Always},
    {17, "renderNormalDepthMap", 0x1500000, 21, 0, renderNormalDepthMap, When::Always},
    {18, "renderFlatNormalDepthMap", 0x1500001, 21, 2, renderFlatNormalDepthMap, When::Always},
    {19, "renderVelocityMap", 0x1510000, 22, 0, renderVelocityMap, When::VelocityMapOn},
    {20, "renderVelocityMapRigid", 0x1510001, 22, 2, renderVelocityMapRigid, When::VelocityMapOn},
    {21, "renderVelocityMapReset", 0x1510002, 22, 4, renderVelocityMapReset, When::VelocityMapOn},
    {22, "renderHUDCharaEdge", 0x1525000, 23, 2, renderHUDCharaEdge, When::Always},
    {23, "BGTransparent", 0x1550000, 25, 0, renderBgTransparent, When::Always},
    {24, "Far BG Clear", 0x1550001, 26, 0, renderFarBgClear, When::Always},
    {25, "ChangeMainRT", 0x15FFFFF, 26, 2, renderBindingOnly, When::Always},
    {26, "MenuCmnBg Begin", 0x15FFFFE, 27, 0, renderMenuCmnBgBegin, When::Always},
    {27, "MenuCmnBg End", 0x15FFFFE, 27, 15, renderMenuCmnBgEnd, When::Always},
    {28, "Chara Begin", 0x15FFFFE, 28, 0, renderCharaBegin, When::Always},
    {29, "Chara End", 0x15FFFFE, 28, 11, renderCharaEnd, When::Always},
    {30, "StageMainOpaqueBegin", 0x15FFFFF, 28, 11, renderStageMainOpaqueBegin, When::Always},
    {31, "Update Decal Management", 0x1700000, -1, 0, nullptr, Manager, ManagerCall::Decal},
    {32, "StageMainOpaqueEnd", 0x15FFFFF, 29, 5, renderStageMainOpaqueEnd, When::Always},
    {33, "EdgeLine", 0x3500000, 29, 5, renderEdgeLine, When::Always},
    {34, "Far BG", 0x3550000, 30, 0, renderFarBg, When::Always},
    {35, "Far BG Reset", 0x3550001, 30, 15, renderFarBgReset, When::Always},
    {36, "renderVfxBgPre", 0x3550002, 31, 0, renderVfxBgPre, When::Always},
    {37, "renderVfxBgPost", 0x3550003, 31, 15, renderVfxBgPost, When::Always},
    {38, "Merge CharaSubBuffer Transparent", 0x35FFFFF, 32, 0, renderMergeCharaSubBufferTransparent, When::Always},
    {39, "BgEdgeLineMask", 0x3600000, 32, 2, renderBgEdgeLineMask, When::Always},
    {40, "BgEdgeLine", 0x3600001, 32, 5, renderBgEdgeLine, When::BgEdgeLine},
    {41, "No Edge And No Depth Test of Water", 0x3700000, 33, 0, renderBindingOnly, When::Always},
    {42, "renderVfxBgNoEdgePre", 0x3700001, 34, 0, renderVfxBgNoEdgePre, When::Always},
    {43, "renderVfxBgNoEdgePost", 0x3700001, 34, 15, renderVfxBgNoEdgePost, When::Always},
    {44, "DepthBuf To PfxDepth For Water Reset", 0x3800000, 35, 0, renderDepthBufToPfxDepthReset, When::Water},
    {45, "DepthBuf To PfxDepth For Water", 0x3800000, 35, 1, renderDepthBufToPfxDepth, When::Water},
    {46, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, When::SSReflection, ManagerCall::None, 0},
    {47, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, When::SSReflection, ManagerCall::None, 1},
    {48, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, When::SSReflection, ManagerCall::None, 2},
    {49, "SS Reflex Image", 0x3900000, 36, 0, renderSSReflexImage, When::SSReflection, ManagerCall::None, 3},
    {50, "SS Reflection Image", 0x3900000, 36, 1, renderSSReflectionImage, When::SSReflection},
    {51, "SS Reflection Merge", 0x3900000, 36, 2, renderBlendLowRez, When::SSReflection},
    {52, "Post SS Reflection", 0x3900000, 36, 15, renderBindingOnly, When::Always},
    {53, "Water", 0x4000000, 37, 0, renderWater, When::Water},
    {54, "DepthBuf To PfxDepth Reset", 0x4440000, 39, 0, renderDepthBufToPfxDepthReset, When::Always},
    {55, "DepthBuf To PfxDepth", 0x4440000, 39, 1, renderDepthBufToPfxDepth, When::Always},
    {56, "Merge BGTransparent", 0x4300000, 40, 10, renderMergeBgTransparent, When::Always},
    {57, "BG Fill", 0x4380000, 41, 0, renderBgFill, When::Always},
    {58, "Pre VFX", 0x152FFFF, 43, 0, renderPreVfx, When::Always},
    {59, "Update Massive Particles", 0xFFFFFF, 1, 0, nullptr, Manager, ManagerCall::MassiveParticles},
    {60, "Render Massive Particles", 0x4390000, 44, 1, nullptr, Manager, ManagerCall::MassiveParticles},
    {61, "renderVfxTranslucentDraw", 0x1530000, 45, 0, renderVfxTranslucentDraw, When::VfxTranslucentOn},
    {62, "renderVfxZAssistDraw", 0x1535000, 46, 0, renderVfxZAssistDraw, When::VfxTranslucentOn},
    {63, "renderVfxZAssistDraw Reset", 0x1535001, 46, 15, renderVfxZAssistDrawReset, When::VfxTranslucentOn},
    {64, "renderVfxTranslucentApply", 0x1537500, 47, 0, renderVfxTranslucentApply, When::VfxTranslucentOn},
    {65, "renderVfxClear", 0x1539999, 47, 15, renderVfxClear, When::VfxTranslucentOn},
    {66, "renderDrawBackDivided", 0x6900000, 61, 0, renderDrawBackDivided, When::DrawBackDivided},
    {67, "Velocity Map Stencil Mask", 0x4420000, 49, 2, renderVelocityMapStencilMask, When::VelocityMapOn},
    {68, "Velocity Map Mask", 0x4420000, 49, 3, renderVelocityMapMask, When::VelocityMapOn},
    {69, "Change RT", 0x4420001, 49, 4, renderBindingOnly, When::Always},
    {70, "Update SSPL", 0x4480000, -1, 0, nullptr, Manager, ManagerCall::SSPL},
    {71, "SSPL", /* "SSPL Extension" with the extension */ 0x4480001, 50, 0, nullptr, Manager, ManagerCall::SSPL},
    {72, "SSPL", 0x4480001, 50, 0, nullptr, Manager, ManagerCall::SSPL},
    {73, "SSPL", 0x4480001, 50, 0, nullptr, Manager, ManagerCall::SSPL},
    {74, "Copy Pfx Depth LowRez", 0x4500000, 51, 0, renderCopyPfxDepth, When::StartLowRezDepth},
    {75, "Depth To Depth", 0x4500000, 51, 0, renderDepthCopy, When::StartLowRezDepth},
    {76, "Low Rez", 0x4500000, 51, 0, renderLowRez, When::StartLowRez},
    {77, "Copy Pfx Depth Smoke", 0x4500000, 52, 0, renderCopyPfxDepth, When::StartLowRezDepth},
    {78, "Detph To Depth", 0x4500000, 52, 0, renderDepthCopy, When::StartLowRez},
    {79, "Low Rez Smoke", 0x4500000, 52, 0, renderLowRez, When::StartLowRez},
    {80, "Low Rez Vfx Edge", 0x4500000, 53, 0, renderLowRezVfxEdge, When::StartLowRez},
    {81, "LowRezBlur", 0x5100000, 54, 0, renderOffsetBlur, When::StartLowRez},
    {82, "LowRezComposite", 0x5100000, 54, 1, renderLowRezComposite, When::StartLowRez},
    {83, "Merge BG Sub", 0x5100001, 54, 2, renderMergeBgSub, When::Always},
    {84, "Merge BG Sub Clear", 0x5100002, 54, 3, renderBindingOnly, When::Always},
    {85, "MergeCharaSubBuffer Final", 0x5100003, 54, 4, renderMergeCharaSubBufferFinal, When::Always},
    {86, "Update PostEffect", 0xFFFFFF, 1, 0, nullptr, Manager, ManagerCall::PostFx},
    {87, "Render PostEffect", 0x5500000, 55, 0, nullptr, Manager, ManagerCall::PostFx},
    {88, "Pre Distortion", 0x5500000, 55, 11, nullptr, Manager, ManagerCall::PostFx},
    {89, "Render Distortion Ground", 0x5500000, 56, 0, nullptr, Manager, ManagerCall::PostFx},
    {90, "PreFXAA", 0x5500000, 57, 0, renderPreFxaa, When::Fxaa},
    {91, "FXAA", 0x5500000, 57, 2, renderFxaa, When::Fxaa},
    {92, "ColorFilter", 0x5500000, 57, 3, renderColorFilter, When::ColorFilter},
    {93, "Apply HUDCharaEdge", 0x6000000, 59, 2, renderApplyHUDCharaEdge, When::Always},
};

// Empty braces leave a column at its default, and the condition for a task stands only in
// taskTable. Rows are linked through canvas numbers: row 74 writes canvas 217, which rows 76 and
// 77 sample; row 77 writes 223 for row 79; row 81 samples 220 and writes 222, which row 82 merges
// with 215, 216 and 221 into 0 and 1. A canvas changed in a writing row must therefore change in
// its readers too. Order counts as well: row 83 samples canvas 10 and row 84 clears it, so
// swapping them would merge an empty picture.
const BindingRow bindingTable[] = {
    // number, targets, clear (mask, colour, depth), textures (canvas, slot[, U, V, min, mag, mip]),
    // render state, end targets, post param
    {4, targets(C(224), NONE), {}, {}, RS().Z(0, 0).B(0x1220122), {}, pp(3)},
    {6, targets(C(214), D(2)), clear(0x3f, 0xFF404040, 1), {}, RS(), {}, {}},
    {7, {}, clear(0x10, 0, 1), {}, RS().Z(1, 1).Cull(1), {}, {}},
    {8, targets(C(233), D(4)), clear(0x3f, 0xFFFFFFFF, 1), {}, RS(), {}, {}},
    {13, targets(C(234), NONE), {}, {}, RS(), {}, {}},
    {14, targets(C(3), D(0)), clear(0x3f, 0x808000, 1), {}, RS().B(0x1220122), {}, {}},
    {15, targets(C(0), C(9), D(0)), clear(0x3f, 0, 1), {}, RS().M(0xf, 0xf), {}, {}},
    {16, targets(C(8), NONE), {}, texs({tex(C(3), 0), tex(C(0), 1)}), RS().Z(0, 0).B(0x1220122).M(0xf, 0xf), {}, pp(1)},
    {17, targets(C(3), C(7), D(0)), clear(0x3f, 0x808000, 1), {}, RS().M(0xf, 0xf), {}, {}},
    {19, targets(C(4), D(1)), clear(0x3f, 0x808080, 1), {}, RS().Cull(0), {}, {}},
    {22, targets(C(6), KEEP), clear(0xf, 0, 1),
     texs({tex(C(3), 0, 3, 3, 1, 1, 1), tex(D(0), 1, 3, 3, 1, 1, 1), tex(C(171), 2, 3, 3, 1, 1, 1), tex(C(7), 3, 3, 3, 1, 1, 1)}),
     RS().Z(0, 0).B(0x1220122).M(0xf, 0xf), {}, pp(1)},
    {23, targets(C(215), C(216), D(3)), {}, {}, RS().M(0xf, 0x0), {}, {}},
    {24, targets(C(10), NONE), clear(0xf, 0, 1), {}, RS(), {}, {}},
    // "ChangeMainRT" ends on "Tmp Scene" with background edge lines, on "Main Scene" without;
    // the builder picks the first colour target from bgEdgeLineEnable.
    {25, {}, {}, {}, RS(), targets(C(0), C(1), D(0)), {}},
    {33, {}, {}, texs({tex(C(3), 0)}), RS().Z(0, 0).S(0x80, 3, 0x80, 0x80, 1, 1, 1).B(0x6250625).M(0xf, 0x0), {}, pp(1)},
    {35, {}, {}, {}, RS().Z(1, 1).M(0x0, 0x0), {}, pp(1)},
    {38, {}, {}, texs({tex(C(8), 0, 3, 3, 1, 1, 2), tex(C(9), 1, 3, 3, 1, 1, 1), tex(C(5), 2, 3, 3, 1, 1, 1)}),
     RS().Z(1, 1).S(0x80, 8, 0x80, 0x80, 1, 1, 3).B(0x6250625), {}, pp(1)},
    {39, {}, {}, {}, RS().Z(0, 0).S(0x80, 3, 0x80, 0x80, 1, 1, 1).B(0x1220122).M(0x8, 0x0), {}, pp(1)},
    {40, targets(C(0), C(1), NONE), {}, texs({tex(C(2), 0), tex(D(0), 1)}), RS().Z(0, 0).B(0x1220122).M(0xf, 0x0), {}, pp(1)},
    {41, targets(C(0), C(1), D(0)), {}, {}, RS().Z(1, 1).B(0x6250625), {}, {}},
    {45, targets(C(5), NONE), {}, texs({tex(D(0), 0)}), RS().Z(0, 0).B(0x1220122), {}, pp(1)},
    {50, targets(C(219), NONE), clear(0xf, 0, 1), texs({tex(C(218), 12, 3, 3, 2, 2, 2), tex(C(5), 10, 3, 3, 1, 1, 1)}),
     RS().Z(0, 0).B(0x1220122), {}, pp(0).U(1, 640).U(2, 45).U(3, 640).U(4, 45)},
    {51, targets(C(214), NONE), {}, texs({tex(C(219), 0)}), RS().Z(0, 0).B(0x6250625).M(0x7, 0xf), {}, pp(3)},
    {52, {}, {}, {}, RS(), targets(C(0), C(1), D(0)), {}},
    {53, {}, {}, texs({tex(C(5), 10, 1, 1, 1, 1, 1)}), RS().Z(1, 1), {}, {}},
    {55, targets(C(5), NONE), {}, texs({tex(D(0), 0)}), RS().Z(0, 0).B(0x1220122), targets(C(0), C(1), D(0)), pp(1)},
    {56, {}, {}, texs({tex(C(215), 0, 3, 3, 2, 2, 2), tex(D(3), 10, 3, 3, 1, 1, 2)}), RS().Z(1, 0).B(0x6210625).M(0xf, 0x0), {}, pp(2)},
    {57, {}, {}, texs({tex(C(5), 10, 1, 1, 1, 1, 1), tex(C(2), 11, 1, 1, 1, 1, 1)}),
     RS().Z(0, 0).S(0x80, 6, 0x80, 0x80, 1, 1, 1).M(0xf, 0x0), {}, pp(1)},
    {58, {}, {}, texs({tex(C(5), 10, 1, 1, 1, 1, 1), tex(C(2), 11, 1, 1, 1, 1, 1)}), RS().B(0x6250625), {}, {}},
    {61, targets(C(6), C(1), D(5)), clear(0x30, 0, 1), texs({tex(C(5), 10, 1, 1, 1, 1, 1)}), RS().Z(1, 1).B(0x1220122).M(0xf, 0xf), {}, {}},
    {62, targets(C(6), C(1), D(5)), {}, {}, RS().Z(1, 1).B(0x1220122).M(0xf, 0xf), {}, {}},
    {64, targets(C(0), D(5)), {}, texs({tex(C(6), 0, 3, 3, 1, 1, 1)}),
     RS().Z(0, 0).S(0x20, 3, 0x20, 0x20, 1, 1, 1).B(0x6250625).M(0xf, 0xf), {}, pp(1)},
    {65, targets(C(6), KEEP), clear(0xf, 0, 1), {}, RS().M(0xf, 0xf), {}, {}},
    {66, backBuffer(), {}, {}, RS().Z(0, 0).B(0x1220122).M(0xf, 0xf), {}, pp(1)},
    {67, targets(C(4), D(1)), {}, texs({tex(C(2), 0, 3, 3, 1, 1, 1)}), RS().Z(1, 0).S(0x40, 3, 0x40, 0x40, 1, 1, 2).M(0x0, 0x0), {}, pp(1)},
    {68, targets(C(4), D(1)), {}, texs({tex(D(0), 0, 3, 3, 1, 1, 1)}),
     RS().Z(1, 0).S(0x40, 3, 0x40, 0x40, 1, 1, 1).B(0x1220122).M(0x8, 0x0), {}, pp(1)},
    {69, targets(C(0), C(1), D(0)), {}, {}, RS(), {}, {}},
    {74, targets(C(217), NONE), {}, texs({tex(C(5), 0)}), RS().Z(0, 0), {}, pp(2)},
    {75, targets(C(215), C(216), D(3)), {}, texs({tex(D(0), 0)}), RS(), {}, pp(2)},
    {76, targets(C(215), C(216), D(3)), {}, texs({tex(C(217), 10, 1, 1, 1, 1, 1)}), RS().E15(), {}, {}},
    {77, targets(C(223), NONE), {}, texs({tex(C(217), 0)}), RS().Z(0, 0), {}, pp(3)},
    {78, targets(C(220), C(221), D(2)), {}, texs({tex(D(0), 0)}), RS(), {}, pp(3)},
    {79, targets(C(220), C(221), D(2)), {}, texs({tex(C(223), 10, 1, 1, 1, 1, 1)}), RS(), {}, {}},
    {80, {}, {}, texs({tex(C(7), 0, 1, 1, 1, 1, 1), tex(C(171), 1, 3, 3, 1, 1, 1)}), RS().B(0x2220222).E15(), {}, pp(1)},
    {81, targets(C(222), NONE), {}, texs({tex(C(220), 0)}), RS(), {}, pp(3).U(5, 0.5f).U(6, 0.5f)},
    {82, targets(C(0), C(1), NONE), {}, texs({tex(C(215), 0), tex(C(222), 1), tex(C(216), 2), tex(C(221), 3)}),
     RS().B(0x5220522).M(0x7, 0xf), {}, pp(1)},
    {83, targets(C(5), D(0)), {}, texs({tex(C(10), 0, 3, 3, 2, 2, 2)}),
     RS().Z(1, 0).S(0x0, 3, 0xc0, 0x0, 1, 1, 1).B(0x1220122).M(0xf, 0x0), {}, pp(1)},
    {84, targets(C(10), NONE), clear(0xf, 0, 1), {}, RS(), {}, {}},
    {85, targets(C(0), C(1), NONE), {}, texs({tex(C(8), 0, 3, 3, 2, 2, 2), tex(C(9), 1, 3, 3, 2, 2, 2)}),
     RS().Z(0, 1).B(0x6250625).M(0xf, 0xf), {}, pp(1)},
    {90, targets(KEEP, NONE), {}, texs({tex(C(0), 0)}), RS().Z(0, 0).B(0x1220122).M(0xf, 0xf), {}, pp(1)},
    {91, {}, {}, {}, RS().Z(0, 0).B(0x1220122), {}, pp(1)},
    {92, {}, {}, {}, RS(), {}, pp(1)},
    {93, {}, {}, texs({tex(C(6), 0, 3, 3, 2, 2, 2)}), RS().Z(0, 0).B(0x6250625), {}, pp(1)},
};

// The four steps form a chain in which each source is the target of the step before: 0 to 215, 215
// to 216, 216 to 215, then 215 to 218. Row 48 overwrites what row 46 wrote, so row 47 must have
// read it by then. Key, sub-scene and pass are equal for all four tasks, so those columns cannot
// tell the steps apart; the number can. Binding row 50 samples canvas 218, so a new final target
// has to be entered there too. No step may read the canvas it writes.
const ReflexImageRow reflexImageTable[] = {
    // number, source, target, heightScaleA, heightScaleB
    {46, 0, 215, 1.0f, 1.0f},
    {47, 215, 216, 1.0f, 0.5f},
    {48, 216, 215, 1.0f, 0.5f},
    {49, 215, 218, 0.125f, 0.5f},
};
// clang-format on

const size_t taskTableSize = std::size(taskTable);
// Counted here because std::size needs the complete array, and it follows by itself when rows are
// added or removed. The count differs from taskTableSize, since only some tasks have bindings, so
// an index into one table must not be used in the other: taskTable[0] is number 1, but
// bindingTable[0] is number 4. Loops over each table need its own size.
const size_t bindingTableSize = std::size(bindingTable);
// Covers only tasks 46 to 49. These have no row in bindingTable, so their source and target come
// from this table, and findBindingRow(46) returns null.
const size_t reflexImageTableSize = std::size(reflexImageTable);

// Scans from the front and returns the first row with the number, so numbers must stay unique: a
// second row with the same number would never be found. The table need not be sorted for this. The
// result points into the constant table itself, so it stays valid while the module is loaded and
// must not be freed. For example, 33 gives the bindings of "EdgeLine", while 5, "Reflect Reset",
// gives null.
const BindingRow* findBindingRow(int number) {
  // The loop variable has to be a reference: with a copy, the address returned below would be that
  // of a local that is gone once the function returns.
  for (const BindingRow& row : bindingTable) {
    // Only the number identifies a task. Keys repeat, as 0x15FFFFE does in rows 26 to 29, and so
    // do names, as "SSPL" does in rows 71 to 73, so matching on either could pick the bindings of
    // another task.
    if (row.number == number) return &row;
  }
  // Null is an ordinary answer and not an error, so the caller must test for it. It comes back for
  // the rows that belong to a manager, for tasks with a procedure but no bindings listed, such as
  // the shadow rows 9 to 12, and for a number that no table uses, such as 0 or 94.
  return nullptr;
}

}  // namespace Qo::Game::Common::schedule
