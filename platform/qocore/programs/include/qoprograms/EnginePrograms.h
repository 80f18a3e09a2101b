// The engine's generic programs on the software device: their declarations, which the engine
// turns into program blobs, and the registration of their kernels, which the host (or a test)
// performs because the engine library never links the device.
//
// Register files: the vertex programs read vertex-shader registers c0 to c3 from constant buffer
// 0 (the rows of the position transform: clip = (c0 . p, c1 . p, c2 . p, c3 . p) with p = (x, y,
// z, 1)); the constant-colour program reads pixel-shader register c0 from its constant buffer 0.
// Every program that writes colour discards the pixels that fail the alpha test described by
// constant buffer 1 of the pixel stage (kAlphaTestBytes: enable, comparison 1 to 8, reference
// in 0 to 1, as four floats).
#pragma once

#include <cstdint>

#include "SwProgram.h"
#include "SwProgramContainer.h"
#include "d3dcommon.h"

namespace qoprograms {

inline constexpr uint32_t kAlphaTestBytes = 16;

inline constexpr swprog::InputDecl kPositionInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 3}};
inline constexpr swprog::InputDecl kColourInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 3},
                                                      {"COLOR", 0, swprog::ComponentType::kFloat32, 4}};
inline constexpr swprog::InputDecl kTexCoordInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 3},
                                                        {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
inline constexpr swprog::ResourceDecl kStage0Resources[] = {
    {"samp_Stage0", D3D_SIT_SAMPLER, 0, 1, 0}, {"tex_Stage0", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D}};

// Vertex programs: the transformed position, and varying 0 from the named input.
inline constexpr swprog::ProgramDecl kPositionVertex{
    "qocore.vs.position", swprog::Stage::kVertex, kPositionInputs, {}, {}, 0, 0};
inline constexpr swprog::ProgramDecl kColourVertex{
    "qocore.vs.colour", swprog::Stage::kVertex, kColourInputs, {}, {}, 1, 0};
inline constexpr swprog::ProgramDecl kTexCoordVertex{
    "qocore.vs.texcoord", swprog::Stage::kVertex, kTexCoordInputs, {}, {}, 1, 0};

// Pixel programs, one colour target each.
inline constexpr swprog::ProgramDecl kColourPixel{"qocore.ps.colour", swprog::Stage::kPixel, {}, {}, {}, 1, 1};
inline constexpr swprog::ProgramDecl kCopyPixel{
    "qocore.ps.copy_stage0", swprog::Stage::kPixel, {}, {}, kStage0Resources, 1, 1};
inline constexpr swprog::ProgramDecl kConstantPixel{"qocore.ps.constant", swprog::Stage::kPixel, {}, {}, {}, 0, 1};

// The colour-and-depth copy: stage 0 sampled at the texture coordinate as the colour (alpha test
// as above), and the red channel of stage 10 sampled there as the pixel's depth, which then goes
// through the draw's depth test and write. Stage 10 holds a depth canvas.
inline constexpr uint32_t kCopyDepthStage = 10;
inline constexpr swprog::ResourceDecl kStage0DepthResources[] = {
    {"samp_Stage0", D3D_SIT_SAMPLER, 0, 1, 0},
    {"samp_Stage10", D3D_SIT_SAMPLER, kCopyDepthStage, 1, 0},
    {"tex_Stage0", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D},
    {"tex_Stage10", D3D_SIT_TEXTURE, kCopyDepthStage, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
inline constexpr swprog::ProgramDecl kCopyDepthPixel{
    "qocore.ps.copy_stage0_depth_stage10", swprog::Stage::kPixel, {}, {}, kStage0DepthResources, 1, 1, true};

// The toon-ramp blend programs of the named techniques "DTMAP_BLEND", "DTMAP_BLEND_CST_ADD" and
// "DTMAP_BLEND_CST_MUL" (the engine's stand-in semantics):
// - blend: texture coordinate in; stage 0 and stage 1 sampled there and mixed by pixel-shader
//   register c110.x (stage 0 at 0, stage 1 at 1), every channel alike;
// - custom colour: position, packed colour and texture coordinate in; the blend as above, then
//   on the rows of the blocks that vertex-shader registers c243 and c244 enable (eight flags, block
//   b = row of v x 8, block 0 first) plus (ADD, saturated) or times (MUL) the interpolated vertex
//   colour; the other rows keep the plain blend.
inline constexpr swprog::InputDecl kColourTexCoordInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 3},
                                                              {"COLOR", 0, swprog::ComponentType::kFloat32, 4},
                                                              {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
inline constexpr swprog::ResourceDecl kStage01Resources[] = {
    {"samp_Stage0", D3D_SIT_SAMPLER, 0, 1, 0},
    {"samp_Stage1", D3D_SIT_SAMPLER, 1, 1, 0},
    {"tex_Stage0", D3D_SIT_TEXTURE, 0, 1, D3D_SRV_DIMENSION_TEXTURE2D},
    {"tex_Stage1", D3D_SIT_TEXTURE, 1, 1, D3D_SRV_DIMENSION_TEXTURE2D}};
// Varyings: 0 texture coordinate, 1 colour, 2 and 3 the block flags of c243 and c244.
inline constexpr swprog::ProgramDecl kToonCustomVertex{
    "qocore.vs.dtmap_custom", swprog::Stage::kVertex, kColourTexCoordInputs, {}, {}, 4, 0};
inline constexpr swprog::ProgramDecl kToonBlendPixel{
    "qocore.ps.dtmap_blend", swprog::Stage::kPixel, {}, {}, kStage01Resources, 1, 1};
inline constexpr swprog::ProgramDecl kToonBlendAddPixel{
    "qocore.ps.dtmap_blend_cst_add", swprog::Stage::kPixel, {}, {}, kStage01Resources, 4, 1};
inline constexpr swprog::ProgramDecl kToonBlendMulPixel{
    "qocore.ps.dtmap_blend_cst_mul", swprog::Stage::kPixel, {}, {}, kStage01Resources, 4, 1};

// The device's registration entries, handed in by the caller (d3d11sw::RegisterVertexKernel and
// d3d11sw::RegisterPixelKernel).
using RegisterVertexFn = bool (*)(const char* name, swprog::VertexKernel kernel);
using RegisterPixelFn = bool (*)(const char* name, swprog::PixelKernel kernel, swprog::PixelSpanKernel span);

// Registers every kernel above; false when the registry refused one.
bool RegisterEnginePrograms(RegisterVertexFn registerVertex, RegisterPixelFn registerPixel);

}  // namespace qoprograms
