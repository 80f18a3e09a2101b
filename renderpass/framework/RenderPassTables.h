// The frame's constant tables: the sub-scene descriptors that configure the engine's priority
// scheme, the names of the techniques the full-screen passes draw with, and the samplers that fill
// the fixed slots of the sampler table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qocore/Types.h"

namespace Qo::RenderPass {

// Sub-scene priority numbers, 0 ("First") to 62 ("Final"); -1 means none.
using SubScenePriority = int32_t;
// Lies outside 0 to 62, so it must be tested for before a priority is used as an index into
// subSceneDescriptors.
inline constexpr SubScenePriority SUB_SCENE_NONE = -1;
// The position of the "Main" row in subSceneDescriptors, counting from 0. It is written out by
// hand, so a row inserted before "Main" means raising it to 30.
inline constexpr SubScenePriority SUB_SCENE_MAIN = 29;
// Must equal the number of rows in subSceneDescriptors. With more rows than this the array does
// not compile; with fewer it does, and the entries left over have a null name and flags 0.
inline constexpr size_t SUB_SCENE_NUM = 63;

// Ids of the frame's techniques; an id is the position of its name in techniqueTable.
using RenderTechniqueId = int32_t;
// One more than the last id, 202. A technique added at the end gets id 203 and this becomes 204.
// Raising it without adding a row leaves a record with a null name and id 0, the id of
// "EdgeDetectLap".
inline constexpr size_t RENDER_TECHNIQUE_NUM = 203;

// The priority number is not stored but is the row's position, so row 0 is "First" and row 62 is
// "Final". Moving a row renumbers it and the sub-scenes between its old and new places.
struct SubSceneDescriptor {
  const char* name;
  // Two independent things share this word: the 0x10000 bit asks for alpha-blended sorting, and
  // the lower bits are matched against subSceneKindRules. "LowRez BG Transparent" has 0x10100,
  // which is 0x10000 plus 0x100, so it is sorted as blended and gets kind 13. "HUD" has only
  // 0x10000, which no rule lists, and "First" has 0; neither matches a rule.
  uint32_t flags;
};

// Descriptor flag: the engine sorts the sub-scene's draws as alpha-blended.
inline constexpr uint32_t SUB_SCENE_FLAG_ALPHA_BLEND = 0x10000;

// The names are the vocabulary of the sub-scene numbers; only the flags matter at run time.
inline constexpr std::array<SubSceneDescriptor, SUB_SCENE_NUM> subSceneDescriptors = {{
    {"First", 0},
    {"PrePassUpdate", 0},
    {"ToonMap", 0},
    {"ColorPalette", 0},
    {"SmallScene", 0},
    {"PortraitNormal", 0},
    {"PortraitColor", 0x10000},
    {"PortraitFinal", 0},
    {"ReflectMask", 0},
    {"Reflect", 0x10000},
    {"Shadow", 0x1000},
    {"Grass Action Map", 0},
    {"Chara Transparent Normal", 0},
    {"Chara Transparent Color", 0x10000},
    {"Chara Transparent EdgeDepth", 0},
    {"VSLoad Color Left 0", 0x10000},
    {"VSLoad Color Left 1", 0x10000},
    {"VSLoad Color Center 0", 0x10000},
    {"VSLoad Color Center 1", 0x10000},
    {"VSLoad Color Right 0", 0x10000},
    {"VSLoad Color Right 1", 0x10000},
    {"NormalDepth", 0},
    {"Velocity", 0},
    {"HUDCharaEdge", 0},
    {"Preset", 0},
    {"LowRez BG Transparent", 0x10100},
    {"Main Begin", 0},
    {"BG 2D", 0},
    {"Chara0", 0x10000},
    {"Main", 0x1},
    {"Far Bg", 0x10200},
    {"Vfx Bg", 0x10000},
    {"BG Edge", 0},
    {"No Edge And No Depth Test of Water", 0x10000},
    {"Vfx Bg No Edge", 0x10000},
    {"DepthToPfxdForWater", 0},
    {"SSR", 0},
    {"Water", 0x10000},
    {"No Edge", 0x10004},
    {"DepthToPfxd", 0},
    {"Merge LowRez BG", 0},
    {"BG Fill", 0},
    {"HUD", 0x10000},
    {"VFX Prepare", 0},
    {"VFX", 0x10000},
    {"VFX TransucentDraw", 0x10800},
    {"VFX ZAssistDraw", 0x10400},
    {"VFX ZAssistApply", 0},
    {"Main End", 0},
    {"VelocityMapMask", 0},
    {"SSPL", 0},
    {"LowRez", 0x10},
    {"LowRezSmoke", 0x20},
    {"LowRez VFX Edge", 0},
    {"LowRez Composite", 0},
    {"PostEffect", 0},
    {"Distortion", 0x10080},
    {"Legacy PostEffect", 0x10000},
    {"3D UI", 0x10000},
    {"HUDCharaEdge Apply", 0},
    {"Main Frame Capture", 0},
    {"Draw Back", 0},
    {"Final", 0x40},
}};

// How a descriptor flag maps to the engine's system sub-scene kinds. The first rule whose flag a
// descriptor carries decides its kind; the two low-resolution kinds also get the pass-priority
// blends.
struct SubSceneKindRule {
  // A single bit, to be tested with a bitwise AND rather than for equality: "Far Bg" carries
  // 0x10200 and matches the 0x200 rule although the words differ.
  uint32_t flag;
  Eva::EmSystemPrioritySubSceneId kind;
  // True for 0x10 and 0x20, which "LowRez" (51) and "LowRezSmoke" (52) carry. Such a kind takes
  // the rows of passPriorityBlends as well.
  bool passPriorityBlend;
};
// Order counts only for a descriptor with more than one of these flags, and in the present table
// no descriptor has two. If one were given 0x2 and 0x40, it would get kind 14, because the 0x40
// row comes before the 0x2 row; sorting the rows by flag would change that to kind 1.
inline constexpr std::array<SubSceneKindRule, 13> subSceneKindRules = {{
    {0x1, 0, false},
    {0x4, 2, false},
    {0x8, 3, false},
    {0x10, 4, true},
    {0x20, 5, true},
    {0x40, 14, false},
    {0x2, 1, false},
    {0x80, 6, false},
    {0x100, 13, false},
    {0x200, 12, false},
    {0x400, 10, false},
    {0x800, 11, false},
    {0x1000, 8, false},
}};

// The blend a pass-priority sub-scene switches on for the span of one pass. The two translucent
// passes also stop writing depth for that span.
struct PassPriorityBlend {
  // The key of the row. The rows run 7, 8, 6, 4, so a pass has to be looked up by this value and
  // not by its position.
  Eva::EmPriorityPass pass;
  GE::Blend blend;
  // Set for passes 7 and 8, clear for 6 and 4. The change has to be undone with the blend when the
  // pass ends, or later draws would leave no depth.
  bool depthWriteOff;
};
inline constexpr std::array<PassPriorityBlend, 4> passPriorityBlends = {{
    {7, 0x02210225u, true},
    {8, 0x02650265u, true},
    {6, 0x06210625u, false},
    {4, 0x01210122u, false},
}};

struct TechniqueRecord {
  const char* name;
  // Must equal the row's position, counting from 0: "NineConeFilter" is row 16 and "DepthToDepth"
  // is row 50, the two ids RenderPassProcedures.cpp writes as plain constants. These are table
  // ids, not the engine's technique indices, which GetTechIndex supplies.
  RenderTechniqueId id;
};

// New techniques belong at the end. Inserting one earlier shifts the rows after it, so constants
// such as TECH_DEPTH_TO_DEPTH would select a neighbour: with a row added at the top, position 50
// would hold "Clear", which is now row 49.
inline constexpr std::array<TechniqueRecord, RENDER_TECHNIQUE_NUM> techniqueTable = {{
    {"EdgeDetectLap", 0},
    {"EdgeDetectLapSub", 1},
    {"EdgeDetectColor", 2},
    {"EdgeDetectSubColor", 3},
    {"EdgeDetectRgb", 4},
    {"EdgeDetectSubRgb", 5},
    {"EdgeDetectAlpha", 6},
    {"EdgeDetectSubAlpha", 7},
    {"EdgeDetectQC", 8},
    {"EdgeDetectQCC", 9},
    {"EdgeDetectSubColorMask", 10},
    {"Black_W", 11},
    {"VelocityStretch_W", 12},
    {"Velocity_W", 13},
    {"NonVelocity_W", 14},
    {"DistanceVelocity", 15},
    {"NineConeFilter", 16},
    {"GaussFilter", 17},
    {"MotionBlurStretchFilter", 18},
    {"MotionBlurFilter", 19},
    {"AddTex", 20},
    {"AddMultiTex", 21},
    {"AddLowRez", 22},
    {"LuminanceFilter", 23},
    {"LuminanceFilterMask", 24},
    {"AlphaGlareFilter", 25},
    {"AlphaGlareFilterMask", 26},
    {"MrtGlareFilter", 27},
    {"MrtGlareFilterMask", 28},
    {"AddMrtGlareFilter", 29},
    {"DepthToDofFilter", 30},
    {"ContrastFilter", 31},
    {"GradFilterBgOnly", 32},
    {"CompositeScene", 33},
    {"ShadowModel", 34},
    {"ShadowModel_W", 35},
    {"ShadowModelAlphaKill", 36},
    {"ShadowModelAlphaKill_W", 37},
    {"ShadowModel_Grass", 38},
    {"GI_ShadowModel", 39},
    {"GI_ShadowModel_W", 40},
    {"GI_ShadowModelAlphaKill", 41},
    {"GI_ShadowModelAlphaKill_W", 42},
    {"GI_ShadowModel_Grass", 43},
    {"ProjModel_W", 44},
    {"ProjModelAlphaKill_W", 45},
    {"ProjModelColor_W", 46},
    {"ProjModelAlphaOnly_W", 47},
    {"Decal_W", 48},
    {"Clear", 49},
    {"DepthToDepth", 50},
    {"WhiteCastShadow", 51},
    {"WhiteCastProjShadow", 52},
    {"PlaneReflect", 53},
    {"PlaneRefract", 54},
    {"NORMAL_FADE_WATERDEPTH_HUD", 55},
    {"NORMAL_WATERDEPTH_HUD", 56},
    {"NORMAL_FADE_WATERDEPTH", 57},
    {"NORMAL_WATERDEPTH", 58},
    {"NORMAL_FADE_WATERDEPTH_HUD_MRT", 59},
    {"NORMAL_WATERDEPTH_HUD_MRT", 60},
    {"NORMAL_FADE_WATERDEPTH_MRT", 61},
    {"NORMAL_WATERDEPTH_MRT", 62},
    {"NORMAL_FADE_WATERDEPTH_HUD_W_M", 63},
    {"NORMAL_WATERDEPTH_HUD_W_M", 64},
    {"NORMAL_FADE_WATERDEPTH_W_M", 65},
    {"NORMAL_WATERDEPTH_W_M", 66},
    {"FIXED_NORMAL_FADE_WD_HUD", 67},
    {"FIXED_NORMAL_WD_HUD", 68},
    {"FIXED_NORMAL_FADE_WD", 69},
    {"FIXED_NORMAL_WD", 70},
    {"FIXED_NORMAL_FADE_WD_HUD_MRT", 71},
    {"FIXED_NORMAL_WD_HUD_MRT", 72},
    {"FIXED_NORMAL_FADE_WD_MRT", 73},
    {"FIXED_NORMAL_WD_MRT", 74},
    {"KOLM_VELOCITY", 75},
    {"KOLM_VELOCITY_RIGID", 76},
    {"MASK_COLOR_WITH_DEPTH", 77},
    {"MASK_COLOR_WHITE_AS_NEAREST", 78},
    {"AGE_TEST_DEPTH_TO_PFXD", 79},
    {"AGE_TEST_EDGELINE", 80},
    {"AGE_TEST_EDGELINE_MRT", 81},
    {"AGE_TEST_EDGELINE_HUD", 82},
    {"AGE_TEST_EDGELINE_HUD_COLOR", 83},
    {"AGE_DECAL_MRT", 84},
    {"AGE_DECAL_MASK_SRT", 85},
    {"AGE_MERGE_AddLowRez_PassMrt", 86},
    {"AGE_MERGE_AddLowRez_AddMrt", 87},
    {"COPY_COLOR_DEPTH_SRT", 88},
    {"COPY_COLOR_SRT", 89},
    {"COPY_COLOR_SRT_PT", 90},
    {"DTMAP_BLEND", 91},
    {"DTMAP_BLEND_CST_YUV_MODIFIED", 92},
    {"DTMAP_BLEND_CST_ADD", 93},
    {"DTMAP_BLEND_CST_LU_BIAS_A2BR", 94},
    {"DTMAP_BLEND_CST_LU_MOD", 95},
    {"DTMAP_BLEND_CST_LU_MOD_A2BR", 96},
    {"DTMAP_BLEND_CST_MUL", 97},
    {"DTMAP_BLEND_CST_HSV", 98},
    {"DTMAP_BLEND_CST_HSV_ABSHUE", 99},
    {"KOLM_BG_EDGELINE_RGB", 100},
    {"KOLM_BG_EDGELINE_RGB_HF", 101},
    {"KOLM_BG_EDGELINE_RGB_HF_BL_FD", 102},
    {"KOLM_BG_EDGELINE_RGB_SUB", 103},
    {"KOLM_BG_EDGELINE_RGB_SUB_HF", 104},
    {"KOLM_BG_EDGELINE_LAP", 105},
    {"KOLM_BG_EDGELINE_LAP_HF", 106},
    {"KOLM_BG_EDGELINE_LAP_SUB", 107},
    {"KOLM_BG_EDGELINE_LAP_SUB_HF", 108},
    {"KOLM_BG_EDGELINE_RGB_QC_SUB", 109},
    {"KOLM_BG_EDGELINE_RGB_QC_SUB_HF", 110},
    {"KOLM_BG_EDGELINE_RGB_QCC_SUB", 111},
    {"KOLM_BG_EDGELINE_RGB_QCC_SUB_HF", 112},
    {"SSReflectionScreen", 113},
    {"AGE_MERGE_TRANSPARENT_MRT", 114},
    {"AGE_MERGE_BG_SUB", 115},
    {"AGE_MERGE_BG_SUB_MRT", 116},
    {"EDGELINE_VFX", 117},
    {"EDGELINE_CT_MUL", 118},
    {"EDGELINE_CT_RIM", 119},
    {"EDGELINE_CT_MD_MUL", 120},
    {"EDGELINE_CT_MD_RIM", 121},
    {"COPY_COLOR_DEPTH_R32F_SRT", 122},
    {"COPY_COLOR_K_DEPTH_R32F", 123},
    {"COPY_COLOR_DEPTH_R32F_MRT", 124},
    {"COPY_COLOR_KD_R32F_MRT", 125},
    {"SHADOWMAP_ALPHAKILL", 126},
    {"GI_SHADOWMAP_ALPHAKILL", 127},
    {"AGE_TEST_FXAA_PREFILTER", 128},
    {"AGE_TEST_FXAA", 129},
    {"AGE_SSPL_RANGE_HERMITE", 130},
    {"AGE_SSPL_RANGE_LINEAR", 131},
    {"AGE_SSPL_RANGE_SQUARE_EX_S1", 132},
    {"AGE_SSPL_RANGE_SQUARE_EX_S2", 133},
    {"AGE_SSPL_RANGE_SQUARE_EX_S3", 134},
    {"AGE_SSPL_RANGE_SQUARE_EX_S4", 135},
    {"AGE_SSPL_RANGE_SQUARE_EX_S5", 136},
    {"AGE_SSPL_RANGE_SQUARE_EX_S6", 137},
    {"AGE_SSPL_RANGE_SQUARE_EX_S7", 138},
    {"AGE_SSPL_RANGE_SQUARE_EX_S8", 139},
    {"AGE_SSPL_RANGE_SQUARE_EX_S9", 140},
    {"AGE_SSPL_RANGE_SQUARE_EX_S10", 141},
    {"AGE_SSPL_RANGE_SQUARE_EX_S11", 142},
    {"AGE_SSPL_RANGE_SQUARE_EX_S12", 143},
    {"AGE_SSPL_RANGE_SQUARE_EX_S13", 144},
    {"AGE_SSPL_RANGE_SQUARE_EX_S14", 145},
    {"AGE_SSPL_RANGE_SQUARE_EX_S15", 146},
    {"SSPL_BB_RANGE_SQUARE_FAST_S1", 147},
    {"SSPL_BB_RANGE_SQUARE_FAST_S2", 148},
    {"SSPL_BB_RANGE_SQUARE_FAST_S3", 149},
    {"SSPL_BB_RANGE_SQUARE_FAST_S4", 150},
    {"SSPL_BB_RANGE_SQUARE_FAST_S5", 151},
    {"SSPL_BB_RANGE_SQUARE_FAST_S6", 152},
    {"SSPL_BB_RANGE_SQUARE_FAST_S7", 153},
    {"SSPL_BB_RANGE_SQUARE_FAST_S8", 154},
    {"SSPL_BB_RANGE_SQUARE_FAST_S9", 155},
    {"SSPL_BB_RANGE_SQUARE_FAST_S10", 156},
    {"SSPL_BB_RANGE_SQUARE_FAST_S11", 157},
    {"SSPL_BB_RANGE_SQUARE_FAST_S12", 158},
    {"SSPL_BB_RANGE_SQUARE_FAST_S13", 159},
    {"SSPL_BB_RANGE_SQUARE_FAST_S14", 160},
    {"SSPL_BB_RANGE_SQUARE_FAST_S15", 161},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S1", 162},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S2", 163},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S3", 164},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S4", 165},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S5", 166},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S6", 167},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S7", 168},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S8", 169},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S9", 170},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S10", 171},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S11", 172},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S12", 173},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S13", 174},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S14", 175},
    {"SSPL_BBL_RANGE_SQUARE_FAST_S15", 176},
    {"AGE_SSPL_CQ", 177},
    {"TalvikSpriteDecalColor", 178},
    {"SpriteFillColor", 179},
    {"NORMAL_VSLOADMENU", 180},
    {"AGE_DECAL_ALPHA_THRESHOLD", 181},
    {"KOLM_T1_PT_SRT", 182},
    {"TALVIK_T2_MUV_C_PT_SRT", 183},
    {"TOON_STAIN1_DFD", 184},
    {"TOON_STAIN2_DFD", 185},
    {"TOON_STAIN1_DFDaa", 186},
    {"ScreenMovie", 187},
    {"ScreenMovie_NV12", 188},
    {"ScreenAlphaMovie", 189},
    {"AGE_DISTORTION_COLOR", 190},
    {"GrassActionMapChara", 191},
    {"GrassWindMap", 192},
    {"SIMPLE_Filter", 193},
    {"SNN_Filter", 194},
    {"SIMPLE_Filter_Ath", 195},
    {"SNN_Filter_Ath", 196},
    {"BG_Fill_Fog", 197},
    {"White", 198},
    {"GI_White", 199},
    {"GI_Red", 200},
    {"GI_Green", 201},
    {"GI_Blue", 202},
}};

// A sampler of the slot table, in the table's own sampler words (mapped by makeSamplerDesc).
struct SamplerSlotEntry {
  // CreateSystemSamplers uses this number directly as the table index. CreateSampler takes no slot
  // number and hands out 0, 1, 2, 3 in call order, so the rows of frameSamplerEntries get their
  // stated slots only when they are the first four user samplers created, in this order.
  uint32_t slot;
  // Modes 1 to 4 pass through mapSamplerAddress unchanged, so the 3 used in all the rows below
  // reaches the engine as 3. There is no W word, as describeSampler fixes it.
  int32_t addressU, addressV;
  // The words 0, 1 and 2 used below reach the engine unchanged. Slots 0 and 60 hold the same words
  // (2, 2, 2), as do slots 2 and 61 (1, 1, 2); slots 1 and 3 differ from 0 and 2 only in the mip
  // word, 0 instead of 2.
  int32_t filterMin, filterMag, filterMip;
};

// The system samplers, created when the table opens.
inline constexpr std::array<SamplerSlotEntry, 3> systemSamplerEntries = {{
    {60, 3, 3, 2, 2, 2},
    {61, 3, 3, 1, 1, 2},
    {62, 3, 3, 1, 1, 1},
}};

// The frame's user samplers; the task procedures refer to them by these slot numbers.
inline constexpr std::array<SamplerSlotEntry, 4> frameSamplerEntries = {{
    {0, 3, 3, 2, 2, 2},
    {1, 3, 3, 2, 2, 0},
    {2, 3, 3, 1, 1, 2},
    {3, 3, 3, 1, 1, 0},
}};

}  // namespace Qo::RenderPass
