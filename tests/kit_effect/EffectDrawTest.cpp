// Passes drawn through an effect on the software device: what reaches the shared constant buffer
// and the texture registers, read back through the pixels of the test kernels.
#include <cmath>
#include <string>

#include "EffectFixture.h"

using namespace PPFX;
using swprog::Constant;
using swprog::InfoOf;

namespace {

const std::vector<const char*> kAllWindows = {"tech_Dump_R0", "tech_Dump_R64", "tech_Dump_R128", "tech_Dump_R192",
                                              "tech_Dump_R256"};

float Word(const std::vector<Color>& registers, uint32_t byteOffset) {
  return registers[byteOffset / 16][(byteOffset % 16) / 4];
}

// Every word of the dumped registers equals its expected value; a NaN expected means a word the
// upload must leave as the poison it was.
void ExpectWords(const std::vector<Color>& registers, const std::vector<float>& expected) {
  for (uint32_t word = 0; word < expected.size(); ++word) {
    const float seen = Word(registers, 4 * word);
    if (std::isnan(expected[word])) {
      EXPECT_TRUE(std::isnan(seen)) << "word " << word << " was written: " << seen;
    } else {
      EXPECT_EQ(seen, expected[word]) << "word " << word;
    }
  }
}

}  // namespace

// Every value the dump program uses is written at its layout offset: matrices transposed, array
// elements 16 or 64 bytes apart, scalars in their own words. With poison on, every word that no
// link wrote reads NaN, so the test also shows that no used variable is left unwritten and that
// nothing else is written.
TEST_F(EffectTest, PassUploadsEveryUsedValueAtItsOffsetAndNothingElse) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  aids->SetPoisonEnabled(true);

  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i + 1);
  float modulate[32 * 4];
  for (int i = 0; i < 32 * 4; ++i) modulate[i] = 100.0f + static_cast<float>(i);
  float transforms[8 * 16];
  for (int i = 0; i < 8 * 16; ++i) transforms[i] = 1000.0f + static_cast<float>(i);
  const float constant[4] = {0.5f, 0.25f, 0.125f, 2.0f};
  ASSERT_EQ(effect->SetMatrix(Parameter("m44_ColorTransformMatrix"), matrix), S_OK);
  ASSERT_EQ(effect->SetVectorArray(Parameter("afRGBA_Modulate"), modulate, 32), S_OK);
  ASSERT_EQ(effect->SetMatrixArray(Parameter("am44_TransformMatrix"), transforms, 8), S_OK);
  ASSERT_EQ(effect->SetFloat(Parameter("fParam_FocusDistance"), 3.5f), S_OK);
  ASSERT_EQ(effect->SetFloat(Parameter("fParam_VignettePowerOfCosine"), 4.5f), S_OK);
  ASSERT_EQ(effect->SetVector(Parameter("fRGBA_Constant"), constant), S_OK);

  const std::vector<Color> registers = DumpRegisters(kAllWindows);
  ASSERT_EQ(registers.size(), 5u * effecttest::kRegistersPerDraw);

  // The expected word of every byte offset that a used variable covers.
  std::vector<float> expected(swprog::kConstantBufferBytes / 4, std::nanf(""));
  auto put = [&](Constant c, uint32_t at, float value) { expected[(InfoOf(c).offset + at) / 4] = value; };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) put(Constant::m44_ColorTransformMatrix, 4 * (c * 4 + r), matrix[r * 4 + c]);
  }
  for (int i = 0; i < 32 * 4; ++i) put(Constant::afRGBA_Modulate, 4 * i, modulate[i]);
  for (int k = 0; k < 8; ++k) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        put(Constant::am44_TransformMatrix, 64 * k + 4 * (c * 4 + r), transforms[16 * k + r * 4 + c]);
      }
    }
  }
  put(Constant::fParam_FocusDistance, 0, 3.5f);
  put(Constant::fParam_VignettePowerOfCosine, 0, 4.5f);
  for (int i = 0; i < 4; ++i) put(Constant::fRGBA_Constant, 4 * i, constant[i]);
  // Used (by the pixel and the vertex program), never set: zeros.
  for (int i = 0; i < 16; ++i) put(Constant::afRGBA_Constant, 4 * i, 0.0f);
  for (int i = 0; i < 32; ++i) put(Constant::afParam_TexCoordScaler8, 4 * i, 0.0f);

  ExpectWords(registers, expected);
  // The buffer ends where the shared layout ends.
  for (uint32_t reg = swprog::kConstantBufferBytes / 16; reg < registers.size(); ++reg) {
    EXPECT_EQ(registers[reg][0], effecttest::kOutsideBuffer) << "register " << reg;
  }
}

namespace {

// A 2 x 2 RGBA32F texture wrapped by the kit with a point, clamp sampler mode.
struct TestTexture {
  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  Kit<IGPUTexture> kit;
};

constexpr Color kTexels[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}};

}  // namespace

struct EffectSamplingTest : EffectTest {
  void SetUp() override {
    EffectTest::SetUp();
    D3D11_TEXTURE2D_DESC desc{
        2, 2, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA data{kTexels, 2 * sizeof(Color), 0};
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture.texture), S_OK);
    ASSERT_EQ(device->CreateShaderResourceView(texture.texture.Get(), nullptr, &texture.view), S_OK);
    ASSERT_EQ(kit->CreateTexture(2, 2, 1, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, texture.view.Get(), &texture.kit), S_OK);
    ASSERT_EQ(texture.kit->SetSamplerStateMode(1 | (1 << 2)), S_OK);  // point, clamp
  }
  void TearDown() override {
    texture.kit.Reset();
    texture.view.Reset();
    texture.texture.Reset();
    EffectTest::TearDown();
  }

  // Pixel (x, y) of the target as the sample program reads the 2 x 2 texture with the vertex
  // program's texture-coordinate scale (sx, sy) and offset (ox, oy).
  static Color Expected(int x, int y, float sx, float sy, float ox, float oy) {
    const float u = (static_cast<float>(x) + 0.5f) / effecttest::kTargetSize * sx + ox;
    const float v = (static_cast<float>(y) + 0.5f) / effecttest::kTargetSize * sy + oy;
    const int tx = std::clamp(static_cast<int>(std::floor(u * 2)), 0, 1);
    const int ty = std::clamp(static_cast<int>(std::floor(v * 2)), 0, 1);
    return kTexels[ty * 2 + tx];
  }

  TestTexture texture;
};

// The sampler at register 1 pairs with the texture at register 16: the view is bound there, the
// texture's sampler mode at sampler stage 1, the vertex program's scale reaches its constant
// buffer, and EndPass clears register 16 again.
TEST_F(EffectSamplingTest, TexturesReachTheirRegistersAndEndPassUnbindsThem) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_Texture"), texture.kit.Get()), S_OK);
  const float mirror[4] = {-1.0f, 1.0f, 1.0f, 0.0f};  // u' = 1 - u
  ASSERT_EQ(effect->SetVector(Parameter("afParam_TexCoordScaler8"), mirror), S_OK);
  StartJournal();
  DrawPass(Technique("tech_Sample"));

  const std::vector<Color> pixels = TargetPixels();
  for (int y = 0; y < effecttest::kTargetSize; ++y) {
    for (int x = 0; x < effecttest::kTargetSize; ++x) {
      EXPECT_EQ(pixels[y * effecttest::kTargetSize + x], Expected(x, y, -1, 1, 1, 0)) << x << "," << y;
    }
  }
  EXPECT_EQ(Tiny()->GetPixelTextureSlots(), 17);
  const std::string view = Id(texture.view.Get());
  const std::vector<std::string> binds = Calls("PSSetShaderResources");
  EXPECT_NE(std::find(binds.begin(), binds.end(), "16, 1, [" + view + "]"), binds.end());
  ASSERT_FALSE(binds.empty());
  EXPECT_EQ(binds.back(), "16, 1, [null]");  // EndPass
  const std::vector<std::string> samplers = Calls("PSSetSamplers");
  ASSERT_FALSE(samplers.empty());
  EXPECT_EQ(samplers.back().rfind("1, 1, [", 0), 0u) << samplers.back();

  // A lost device drops the texture pointers: the next pass binds nothing at register 16.
  ASSERT_EQ(effect->OnLostDevice(kit), S_OK);
  aids->ClearJournal();
  DrawPass(Technique("tech_Sample"));
  for (const std::string& args : Calls("PSSetShaderResources")) EXPECT_EQ(args.find(view), std::string::npos) << args;
}

// A texture destroyed while an effect still names it is dropped from the effect: the next pass
// binds nothing in its place rather than the freed object.
TEST_F(EffectSamplingTest, ADestroyedTextureIsDroppedFromTheEffect) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  const uint32_t sampler = Parameter("asamp2D_Texture");
  ASSERT_EQ(effect->SetTexture(sampler, texture.kit.Get()), S_OK);
  const std::string view = Id(texture.view.Get());
  texture.kit.Reset();

  StartJournal();
  DrawPass(Technique("tech_Sample"));
  for (const std::string& args : Calls("PSSetShaderResources")) EXPECT_EQ(args.find(view), std::string::npos) << args;
}

// Programs, their tables and the one constant buffer are made on the first pass that needs them.
TEST_F(EffectSamplingTest, ProgramsAndTheConstantBufferAreMadeOnFirstUseOnly) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  CTinyEffect* tiny = Tiny();
  for (uint32_t i = 0; i < tiny->GetProgramRecordCount(); ++i) {
    EXPECT_EQ(tiny->GetProgramRecord(i)->m_pDeviceProgram, TFXProgramNotCreated()) << i;
  }
  EXPECT_EQ(tiny->GetConstantBuffer(), nullptr);

  const uint32_t sample = Technique("tech_Sample");
  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_Texture"), texture.kit.Get()), S_OK);
  DrawPass(sample);
  EXPECT_NE(effect->GetVertexProgram(sample), TFXProgramNotCreated());
  EXPECT_NE(effect->GetVertexProgram(sample), nullptr);
  EXPECT_NE(effect->GetPixelProgram(sample), nullptr);
  EXPECT_EQ(effect->GetPixelProgram(Technique("tech_Dump_R0")), TFXProgramNotCreated());
  EXPECT_STREQ(effect->GetTechniqueNames(1), "tech_Sample\n");
  EXPECT_STREQ(effect->GetVertexProgramNames(1), "vs_rect\n");
  EXPECT_STREQ(effect->GetFragmentProgramNames(1), "ps_sample\n");

  ID3D11Buffer* buffer = tiny->GetConstantBuffer();
  ASSERT_NE(buffer, nullptr);
  D3D11_BUFFER_DESC desc{};
  buffer->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, swprog::kConstantBufferBytes);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_DYNAMIC);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER));

  StartJournal();
  DrawPass(Technique("tech_Dump_R0"));
  EXPECT_EQ(tiny->GetConstantBuffer(), buffer);
  const std::vector<std::string> expected = {"0, 1, [" + Id(buffer) + "]"};
  EXPECT_EQ(Calls("VSSetConstantBuffers"), expected);
  EXPECT_EQ(Calls("PSSetConstantBuffers"), expected);
}

namespace {

swprog::BindingInfo ConstantBinding() { return {swprog::kConstantBufferName, D3D_SIT_CBUFFER, 0, 1, 0, 0}; }

// A one-technique pack ("tech_Dump_R0") of the rect vertex program and the dump pixel program,
// with the constant buffers and globals given.
std::vector<uint8_t> DumpPack(const swprog::ConstantBufferInfo& vertexBuffer,
                              const swprog::ConstantBufferInfo& pixelBuffer,
                              std::vector<effectpack::GlobalParameter> globals) {
  effectpack::PackDesc pack;
  pack.effectName = "Custom";
  pack.globals = std::move(globals);
  const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effectpack::Stage::kVertex,
                                             CustomBlob(effecttest::kRectVertex, {vertexBuffer}, {ConstantBinding()}));
  const uint32_t ps = effectpack::AddProgram(&pack, "ps_dump", effectpack::Stage::kPixel,
                                             CustomBlob(effecttest::kDumpPixel, {pixelBuffer}, {ConstantBinding()}));
  pack.techniques.push_back({"tech_Dump_R0", vs, ps});
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(effectpack::WritePack(pack, &bytes, &error)) << error;
  return bytes;
}

}  // namespace

// The buffer takes its size from the first program that has one. A later program's variable past
// that size is not written (and logged); a float array lands one element a register; an array
// variable shorter than its global takes only its own elements. A used variable that no global
// links keeps the poison of the write-discard map.
TEST_F(EffectTest, UploadStaysInsideTheBufferTheFirstProgramSized) {
  const swprog::ConstantBufferInfo vertexBuffer{
      "$Globals", 128, {Variable("afParam_TexCoordScaler8", 0, D3D_SVC_VECTOR, 1)}};
  const swprog::ConstantBufferInfo pixelBuffer{
      "$Globals",
      4112,
      {Variable("afRGBA_Constant", 16, D3D_SVC_VECTOR, 2), Variable("afTest_Floats", 48, D3D_SVC_SCALAR, 4),
       Variable("afTest_Unlinked", 112, D3D_SVC_VECTOR, 0), Variable("fRGBA_Constant", 4000, D3D_SVC_VECTOR, 0)}};
  ASSERT_EQ(Load(DumpPack(vertexBuffer, pixelBuffer,
                          {{"afParam_TexCoordScaler8", 2, 8},
                           {"afRGBA_Constant", 2, 4},
                           {"afTest_Floats", 1, 4},
                           {"fRGBA_Constant", 2, 0}})),
            S_OK);
  aids->SetPoisonEnabled(true);
  const float vectors[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const float floats[4] = {21, 22, 23, 24};
  ASSERT_EQ(effect->SetVectorArray(Parameter("afRGBA_Constant"), vectors, 4), S_OK);
  ASSERT_EQ(effect->SetFloatArray(Parameter("afTest_Floats"), floats, 4), S_OK);
  ASSERT_EQ(effect->SetVector(Parameter("fRGBA_Constant"), vectors), S_OK);

  const std::vector<Color> registers = DumpRegisters({"tech_Dump_R0"});
  EXPECT_EQ(registers[0], (Color{0, 0, 0, 0}));
  EXPECT_EQ(registers[1], (Color{1, 2, 3, 4}));
  EXPECT_EQ(registers[2], (Color{5, 6, 7, 8}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(registers[3 + k][0], floats[k]) << k;
    for (int c = 1; c < 4; ++c) EXPECT_TRUE(std::isnan(registers[3 + k][c])) << k << "," << c;
  }
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isnan(registers[7][c])) << c;  // afTest_Unlinked
  for (size_t r = 8; r < registers.size(); ++r) EXPECT_EQ(registers[r][0], effecttest::kOutsideBuffer) << r;
  EXPECT_EQ(CountOutput("\"fRGBA_Constant\" at offset 4000 lies outside the 128-byte constant buffer"), 1u);
}

// An array that runs past the end of the buffer, for each kind of value: the elements inside are
// written where they belong and nothing else is, and each element outside is dropped and logged
// on its own, at its own offset.
TEST_F(EffectTest, AnArrayCrossingTheBufferEndKeepsTheElementsInside) {
  struct Case {
    const char* label;
    int32_t type;  // of the global
    uint32_t cls;  // of the program's variable
    uint32_t offset;
    uint32_t elements;
    std::vector<uint32_t> outside;  // offsets of the elements that are dropped
  };
  const Case cases[] = {
      {"floats", ETFXPT_FLOAT, D3D_SVC_SCALAR, 80, 4, {128}},
      {"vectors", ETFXPT_FLOAT4, D3D_SVC_VECTOR, 96, 4, {128, 144}},
      {"matrices", ETFXPT_FLOAT4x4, D3D_SVC_MATRIX_COLUMNS, 64, 2, {128}},
  };
  const swprog::ConstantBufferInfo vertexBuffer{
      "$Globals", 128, {Variable("afParam_TexCoordScaler8", 0, D3D_SVC_VECTOR, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const swprog::ConstantBufferInfo pixelBuffer{"$Globals", 4112,
                                                 {Variable("afTest_Crossing", c.offset, c.cls, c.elements)}};
    ASSERT_EQ(Load(DumpPack(vertexBuffer, pixelBuffer,
                            {{"afParam_TexCoordScaler8", 2, 8},
                             {"afTest_Crossing", c.type, static_cast<int>(c.elements)}})),
              S_OK);
    aids->SetPoisonEnabled(true);
    Win32Testing::ClearDebugOutput();
    std::vector<float> values(16 * c.elements);
    for (size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + static_cast<float>(i);
    const uint32_t crossing = Parameter("afTest_Crossing");
    const HRESULT set = c.type == ETFXPT_FLOAT    ? effect->SetFloatArray(crossing, values.data(), c.elements)
                        : c.type == ETFXPT_FLOAT4 ? effect->SetVectorArray(crossing, values.data(), c.elements)
                                                  : effect->SetMatrixArray(crossing, values.data(), c.elements);
    ASSERT_EQ(set, S_OK);

    // The words of the 128-byte buffer as the pass should leave them: register 0 holds the
    // vertex program's unset vector, the elements inside hold their values, the rest the poison.
    std::vector<float> expected(32, std::nanf(""));
    for (int i = 0; i < 4; ++i) expected[i] = 0.0f;
    const uint32_t stride = c.type == ETFXPT_FLOAT4x4 ? 64 : 16;
    for (uint32_t k = 0; k < c.elements; ++k) {
      const uint32_t at = c.offset + stride * k;
      if (at >= 128) continue;
      if (c.type == ETFXPT_FLOAT) expected[at / 4] = values[k];
      if (c.type == ETFXPT_FLOAT4) {
        for (int i = 0; i < 4; ++i) expected[at / 4 + i] = values[4 * k + i];
      }
      if (c.type == ETFXPT_FLOAT4x4) {
        for (int r = 0; r < 4; ++r) {
          for (int col = 0; col < 4; ++col) expected[at / 4 + col * 4 + r] = values[16 * k + r * 4 + col];
        }
      }
    }
    const std::vector<Color> registers = DumpRegisters({"tech_Dump_R0"});
    ExpectWords(registers, expected);
    EXPECT_EQ(CountOutput("lies outside the 128-byte constant buffer"), c.outside.size());
    for (uint32_t at : c.outside) {
      EXPECT_EQ(CountOutput("\"afTest_Crossing\" at offset " + std::to_string(at) + " lies outside"), 1u) << at;
    }
  }
}

// A sampler with more elements in use than a pass can bind is cut to 16 views, and registers past
// the 128 a stage has are neither bound nor unbound.
TEST_F(EffectSamplingTest, WideSamplersAreClippedToTheViewsAStageHas) {
  effectpack::PackDesc pack;
  pack.effectName = "Wide";
  pack.globals = {{"afParam_TexCoordScaler8", 2, 8}, {"asamp2D_Texture", 4, 20}};
  const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effecttest::kRectVertex);
  const uint32_t ps = effectpack::AddProgram(
      &pack, "ps_wide", effectpack::Stage::kPixel,
      CustomBlob(effecttest::kSamplePixel, {},
                 {{"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 20, 0, 0},
                  {"asamp2D_Texture", D3D_SIT_TEXTURE, 120, 20, D3D_SRV_DIMENSION_TEXTURE2D, D3D_RETURN_TYPE_FLOAT}}));
  pack.techniques.push_back({"tech_Wide", vs, ps});
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(effectpack::WritePack(pack, &bytes, nullptr));
  ASSERT_EQ(Load(bytes), S_OK);
  const uint32_t sampler = Parameter("asamp2D_Texture");
  ASSERT_EQ(effect->SetTexture(sampler, texture.kit.Get()), S_OK);
  ASSERT_EQ(effect->SetTexture(sampler + 7, texture.kit.Get()), S_OK);

  StartJournal();
  DrawPass(Technique("tech_Wide"));
  EXPECT_EQ(Tiny()->GetPixelTextureSlots(), 140);
  const std::vector<std::string> binds = Calls("PSSetShaderResources");
  ASSERT_EQ(binds.size(), 2u);
  const std::string view = Id(texture.view.Get());
  EXPECT_EQ(binds[0], "120, 8, [" + view + ", null, null, null, null, null, null, " + view + "]");
  EXPECT_EQ(binds[1], "120, 8, [null, null, null, null, null, null, null, null]");
  EXPECT_EQ(CountOutput("\"asamp2D_Texture\" uses 20 textures; only 16 are bound."), 1u);
  // The next pass first clears every register the effect's programs bind, up to the last one.
  aids->ClearJournal();
  DrawPass(Technique("tech_Wide"));
  const std::vector<std::string> again = Calls("PSSetShaderResources");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].rfind("0, 128, [null", 0), 0u) << again[0];
}

// Vertex inputs through the effect: all 32 slots cleared without an attribute, a mapped buffer
// refused before any state changes, an attribute without buffers refused.
TEST_F(EffectTest, VertexInputsAreClearedOrRefusedAsAWhole) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  DrawPass(Technique("tech_Dump_R0"));
  StartJournal();
  ASSERT_EQ(effect->ApplyVertexInputs(nullptr, nullptr, nullptr, nullptr, 5, 1, 0), S_OK);
  ASSERT_EQ(Calls("IASetInputLayout"), (std::vector<std::string>{"null"}));
  const std::vector<std::string> cleared = Calls("IASetVertexBuffers");
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].rfind("0, 32, [null, null", 0), 0u) << cleared[0];

  aids->ClearJournal();
  ASSERT_NE(vertices->Map(GPUMAPA_FLAG_WRITE | GPUMAPA_FLAG_DISCARD, 0), nullptr);
  EXPECT_EQ(effect->ApplyVertexInput(attribute.Get(), vertices.Get(), 0, 0, 3, 0), E_FAIL);
  EXPECT_EQ(
      CountOutput("CTinyEffect::ApplyVertexInputs(): apGPUVertexBuffers[3] is currently mapped. Call Unmap() first."),
      1u);
  ASSERT_EQ(vertices->Unmap(), S_OK);
  EXPECT_EQ(effect->ApplyVertexInputs(attribute.Get(), nullptr, nullptr, nullptr, 0, 1, 0), E_INVALIDARG);
  IGPUBuffer* const buffers[] = {vertices.Get()};
  EXPECT_EQ(effect->ApplyVertexInputs(nullptr, buffers, nullptr, nullptr, 0, 1, 0), E_INVALIDARG);
  EXPECT_EQ(effect->ApplyVertexInputs(attribute.Get(), buffers, nullptr, nullptr, 31, 2, 0), E_INVALIDARG);
  EXPECT_TRUE(Calls("IASetInputLayout").empty());
  EXPECT_TRUE(Calls("IASetVertexBuffers").empty());

  // A stride of 0 takes the attribute's for that slot.
  ASSERT_EQ(effect->ApplyVertexInput(attribute.Get(), vertices.Get(), 4, 0, 0, 0), S_OK);
  const std::vector<std::string> bound = Calls("IASetVertexBuffers");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0], "0, 1, [" + Id(vertices->GetD3DBuffer()) + "], [16], [4]");
}

// A global whose type has no value is still linked by name; the pass uploads everything else and
// reports the failure.
TEST_F(EffectTest, AGlobalOfAnInvalidTypeFailsThePassAfterTheRestIsUploaded) {
  const swprog::ConstantBufferInfo buffer{
      "$Globals",
      64,
      {Variable("afParam_TexCoordScaler8", 0, D3D_SVC_VECTOR, 1), Variable("fRGBA_Constant", 16, D3D_SVC_VECTOR, 0)}};
  ASSERT_EQ(Load(DumpPack(buffer, buffer, {{"afParam_TexCoordScaler8", 2, 8}, {"fRGBA_Constant", 7, 0}})), S_OK);
  const float scale[4] = {1, 2, 3, 4};
  ASSERT_EQ(effect->SetVector(Parameter("afParam_TexCoordScaler8"), scale), S_OK);
  ASSERT_EQ(effect->SetTechnique(Technique("tech_Dump_R0")), S_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  EXPECT_EQ(effect->BeginPass(0), E_FAIL);
  EXPECT_EQ(CountOutput("Invalid pGlobalParameter->m_eType: 7: invalid ETFXPARAMETERTYPE.\n"), 2u);  // both programs
  ASSERT_EQ(effect->End(), S_OK);
  EXPECT_NE(effect->GetPixelProgram(0), nullptr);
}

// The context set on the wrapper is the one the passes go to; null returns to the device
// wrapper's own context.
TEST_F(EffectTest, PassesGoToTheContextTheWrapperWasGiven) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  EXPECT_EQ(effect->GetDeviceContext(), context.Get());
  Com<ID3D11DeviceContext> deferred;
  ASSERT_EQ(device->CreateDeferredContext(0, &deferred), S_OK);
  EXPECT_EQ(effect->SetDeviceContext(deferred.Get()), context.Get());
  EXPECT_EQ(effect->GetDeviceContext(), deferred.Get());

  ASSERT_EQ(effect->SetTechnique(Technique("tech_Dump_R0")), S_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  Com<ID3D11PixelShader> onDeferred;
  Com<ID3D11PixelShader> onImmediate;
  deferred->PSGetShader(&onDeferred, nullptr, nullptr);
  context->PSGetShader(&onImmediate, nullptr, nullptr);
  ASSERT_NE(effect->GetPixelProgram(0), nullptr);
  EXPECT_EQ(static_cast<ID3D11DeviceChild*>(onDeferred.Get()), effect->GetPixelProgram(0));
  EXPECT_EQ(onImmediate.Get(), nullptr);
  ASSERT_EQ(effect->EndPass(), S_OK);
  ASSERT_EQ(effect->End(), S_OK);

  EXPECT_EQ(effect->SetDeviceContext(nullptr), deferred.Get());
  EXPECT_EQ(effect->GetDeviceContext(), context.Get());
  deferred->ClearState();
}

// A vertex program's sampler binds its view to the vertex stage and its sampler mode at the
// vertex sampler stages, which follow the 16 pixel ones.
TEST_F(EffectSamplingTest, VertexSamplersBindToTheVertexStage) {
  const swprog::ConstantBufferInfo buffer{"$Globals", 128, {Variable("afParam_TexCoordScaler8", 0, D3D_SVC_VECTOR, 1)}};
  effectpack::PackDesc pack;
  pack.effectName = "VertexTextures";
  pack.globals = {{"afParam_TexCoordScaler8", 2, 8}, {"asamp2D_VertexTexture", 4, 4}};
  const uint32_t vs = effectpack::AddProgram(&pack, "vs_rect", effectpack::Stage::kVertex,
                                             CustomBlob(effecttest::kRectVertex, {buffer},
                                                        {ConstantBinding(),
                                                         {"asamp2D_VertexTexture", D3D_SIT_SAMPLER, 2, 1, 0, 0},
                                                         {"asamp2D_VertexTexture", D3D_SIT_TEXTURE, 3, 1,
                                                          D3D_SRV_DIMENSION_TEXTURE2D, D3D_RETURN_TYPE_FLOAT}}));
  const uint32_t ps = effectpack::AddProgram(&pack, "ps_sample", effecttest::kSamplePixel);
  pack.techniques.push_back({"tech_VertexTexture", vs, ps});
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(effectpack::WritePack(pack, &bytes, &error)) << error;
  ASSERT_EQ(Load(bytes), S_OK);
  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_VertexTexture"), texture.kit.Get()), S_OK);

  StartJournal();
  DrawPass(Technique("tech_VertexTexture"));
  EXPECT_EQ(Tiny()->GetVertexTextureSlots(), 4);
  EXPECT_EQ(Tiny()->GetPixelTextureSlots(), 0);
  const std::string view = Id(texture.view.Get());
  const std::vector<std::string> binds = Calls("VSSetShaderResources");
  EXPECT_NE(std::find(binds.begin(), binds.end(), "3, 1, [" + view + "]"), binds.end());
  ASSERT_FALSE(binds.empty());
  EXPECT_EQ(binds.back(), "3, 1, [null]");  // EndPass
  const std::vector<std::string> samplers = Calls("VSSetSamplers");
  ASSERT_EQ(samplers.size(), 1u);
  EXPECT_EQ(samplers[0].rfind("2, 1, [", 0), 0u) << samplers[0];
  for (const std::string& args : Calls("PSSetShaderResources")) EXPECT_EQ(args.find(view), std::string::npos) << args;
}

// A program passes on its table: entries by index and by name, each knowing its table, and the
// elements of an entry exist only below its element count, for valid entries only.
TEST_F(EffectSamplingTest, ProgramsPassOnTheirTablesEntriesAndElements) {
  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  const CTinyEffectProgram* first = Tiny()->GetProgramRecord(0);
  ASSERT_NE(first, nullptr);
  // No table before the first pass.
  EXPECT_EQ(first->GetParameterCount(), 0);
  EXPECT_EQ(first->GetParameter(0), nullptr);
  EXPECT_EQ(first->GetParameterByName("afParam_TexCoordScaler8"), nullptr);

  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_Texture"), texture.kit.Get()), S_OK);
  DrawPass(Technique("tech_Sample"));
  DrawPass(Technique("tech_Dump_R0"));
  int arrays = 0, singles = 0, textures = 0;
  for (uint32_t p = 0; p < Tiny()->GetProgramRecordCount(); ++p) {
    const CTinyEffectProgram* program = Tiny()->GetProgramRecord(p);
    const CManualProgramParameterTable* table = program->m_pTable;
    if (table == nullptr) continue;
    SCOPED_TRACE(program->m_strName.GetBuffer());
    const int32_t count = program->GetParameterCount();
    EXPECT_EQ(count, table->GetEntryCount());
    EXPECT_EQ(program->GetParameter(-1), nullptr);
    EXPECT_EQ(program->GetParameter(count), nullptr);
    EXPECT_EQ(program->GetParameterByName("no such variable"), nullptr);
    EXPECT_EQ(table->GetElement(-1, 0), nullptr);
    EXPECT_EQ(table->GetElement(count, 0), nullptr);
    for (int32_t e = 0; e < count; ++e) {
      const CManualProgramParameter* entry = program->GetParameter(e);
      ASSERT_NE(entry, nullptr);
      SCOPED_TRACE(entry->m_strName.GetBuffer());
      EXPECT_EQ(entry, table->GetEntry(e));
      EXPECT_EQ(entry->m_pOwner, table);
      EXPECT_EQ(entry->m_iIndex, e);
      EXPECT_EQ(program->GetParameterByName(entry->m_strName.GetBuffer()),
                table->GetEntry(table->FindEntry(entry->m_strName.GetBuffer())));
      const bool valid = entry->IsValid(e);
      EXPECT_EQ(table->GetElement(e, -1), nullptr);
      EXPECT_EQ(table->GetElement(e, entry->m_nElements), nullptr);
      if (entry->m_nElements > 0) {
        EXPECT_EQ(table->GetElement(e, entry->m_nElements - 1), valid ? entry : nullptr);
      }
      EXPECT_EQ(table->GetElement(e, 0), valid && entry->m_nElements > 0 ? entry : nullptr);
      arrays += valid && entry->m_nElements > 1;
      singles += valid && entry->m_nElements == 0;
      textures += entry->m_eType == ETFXPT_TEXTURE && entry->m_nElements > 0;
    }
  }
  // Arrays, single values and textures were all seen: each rule above was at work.
  EXPECT_GT(arrays, 0);
  EXPECT_GT(singles, 0);
  EXPECT_GT(textures, 0);
}

// ReleaseAll (every reload, every device reset) keeps the texture-slot counts: the first pass
// after it still unbinds the registers that the earlier programs may have left bound, here by a
// pass that never reached EndPass.
TEST_F(EffectSamplingTest, TextureSlotCountsOutliveReleaseAll) {
  const std::vector<uint8_t> pack = TestPackBytes();
  ASSERT_EQ(Load(pack), S_OK);
  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_Texture"), texture.kit.Get()), S_OK);
  ASSERT_EQ(effect->SetTechnique(Technique("tech_Sample")), S_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  EXPECT_EQ(Tiny()->GetCurrentPass(), 0u);
  EXPECT_EQ(Tiny()->GetPixelTextureSlots(), 17);
  Com<ID3D11ShaderResourceView> bound;
  context->PSGetShaderResources(16, 1, &bound);
  EXPECT_EQ(bound.Get(), texture.view.Get());
  bound.Reset();

  ASSERT_EQ(Tiny()->CreateFromMemory(pack.data(), context.Get(), false, pack.size()), S_OK);
  EXPECT_EQ(Tiny()->GetProgramRecord(0)->m_pDeviceProgram, TFXProgramNotCreated());
  EXPECT_EQ(Tiny()->GetPixelTextureSlots(), 17);
  EXPECT_EQ(Tiny()->GetVertexTextureSlots(), 0);
  DrawPass(Technique("tech_Dump_R0"));  // samples nothing
  context->PSGetShaderResources(16, 1, &bound);
  EXPECT_EQ(bound.Get(), nullptr);
}

// A pass whose texture is the bound target is refused before it binds a program or a view, from
// the program's very first use in a fresh effect on: the reads a program makes are known before
// the check, not only after its first draw. The texture keeps its texels, and the same program then
// draws from it into another target.
TEST_F(EffectSamplingTest, APassReadingItsOwnTargetIsRefusedFromTheProgramsFirstUse) {
  const Color texels[4] = {{0.25f, 0.5f, 0.75f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  const UINT bind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  D3D11_TEXTURE2D_DESC desc{2, 2, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, bind, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{texels, 2 * sizeof(Color), 0};
  Com<ID3D11Texture2D> own;
  Com<ID3D11ShaderResourceView> ownView;
  Com<ID3D11RenderTargetView> ownTarget;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &own), S_OK);
  ASSERT_EQ(device->CreateShaderResourceView(own.Get(), nullptr, &ownView), S_OK);
  ASSERT_EQ(device->CreateRenderTargetView(own.Get(), nullptr, &ownTarget), S_OK);
  Kit<IGPUTexture> ownKit;
  ASSERT_EQ(kit->CreateTexture(2, 2, 1, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, ownView.Get(), &ownKit), S_OK);
  ASSERT_EQ(ownKit->SetSamplerStateMode(1 | (1 << 2)), S_OK);

  ASSERT_EQ(Load(TestPackBytes()), S_OK);
  const uint32_t sample = Technique("tech_Sample");
  ASSERT_EQ(effect->SetTexture(Parameter("asamp2D_Texture"), ownKit.Get()), S_OK);
  const float identity[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  ASSERT_EQ(effect->SetVector(Parameter("afParam_TexCoordScaler8"), identity), S_OK);
  ID3D11RenderTargetView* targets[] = {ownTarget.Get()};
  context->OMSetRenderTargets(1, targets, nullptr);
  StartJournal();
  for (const char* use : {"first use", "second use"}) {
    ASSERT_EQ(effect->SetTechnique(sample), S_OK);
    ASSERT_EQ(effect->Begin(nullptr, 0), S_OK);
    EXPECT_EQ(effect->BeginPass(0), E_INVALIDARG) << use;
    ASSERT_EQ(effect->End(), S_OK);
  }
  EXPECT_TRUE(Calls("PSSetShader").empty());
  EXPECT_TRUE(Calls("PSSetShaderResources").empty());
  EXPECT_TRUE(Calls("VSSetConstantBuffers").empty());
  const std::vector<Color> kept = ReadFloatPixels(own.Get());
  ASSERT_EQ(kept.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(kept[i], texels[i]) << i;

  ASSERT_EQ(kit->SetRenderTarget(0, target.Get()), S_OK);
  DrawPass(sample);
  const std::vector<Color> pixels = TargetPixels();
  const int n = effecttest::kTargetSize;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) EXPECT_EQ(pixels[y * n + x], texels[(2 * y / n) * 2 + 2 * x / n]) << x << "," << y;
  }
}
