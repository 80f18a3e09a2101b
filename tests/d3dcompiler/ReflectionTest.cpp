// D3DReflect over program blobs: a blob made from a declaration reflects exactly that
// declaration, with the shared constant-buffer layout; bad blobs and ids are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "SwProgramContainer.h"
#include "d3dcompiler.h"

namespace {

using swprog::Constant;

// The first test expects the used flag on exactly these variables of the shared layout and on no
// others.
constexpr Constant kUsed[] = {Constant::afRGBA_Modulate, Constant::afUV_TexCoordOffsetV16,
                              Constant::fParam_FocusDistance, Constant::m44_ColorTransformMatrix};
// Order matters: the first test compares binding i with entry i here, and the constant buffer
// comes after them at index 4. Each name appears twice, once as sampler and once as texture, so a
// name alone does not identify a binding.
constexpr swprog::ResourceDecl kResources[] = {
    {"asamp2D_Texture", D3D_SIT_SAMPLER, 0, 2, 0},
    {"asamp3D_Texture", D3D_SIT_SAMPLER, 2, 1, 0},
    {"asamp2D_Texture", D3D_SIT_TEXTURE, 0, 2, D3D_SRV_DIMENSION_TEXTURE2D},
    {"asamp3D_Texture", D3D_SIT_TEXTURE, 16, 1, D3D_SRV_DIMENSION_TEXTURE3D}};
// Shared by the pixel declaration below and the constant-free vertex one, where both entries must
// show up in the reflected input count.
constexpr swprog::InputDecl kInputs[] = {{"POSITION", 0, swprog::ComponentType::kFloat32, 2},
                                         {"TEXCOORD", 0, swprog::ComponentType::kFloat32, 2}};
constexpr swprog::ProgramDecl kDecl{"test.ps.reflected", swprog::Stage::kPixel, kInputs, kUsed, kResources, 2, 1};

// Releases the reflection at scope end.
struct Reflected {
  // Stays null when D3DReflect hands nothing back, which the destructor allows for.
  ID3D11ShaderReflection* object = nullptr;
  ~Reflected() {
    if (object) object->Release();
  }
};

// The reference handed back belongs to out, so each call needs a fresh Reflected: a second call
// into the same one would overwrite the pointer without releasing it.
HRESULT Reflect(const std::vector<uint8_t>& blob, REFIID id, Reflected* out) {
  return D3DReflect(blob.data(), blob.size(), id, reinterpret_cast<void**>(&out->object));
}

TEST(ReflectionTest, ABlobReflectsItsDeclaration) {
  const std::vector<uint8_t> blob = swprog::WriteProgram(swprog::DescribeProgram(kDecl, {3, 7, 0x5}));
  // Both interface ids must give the same answers; r is made anew in each pass, so the first
  // object is released before the second is asked for.
  for (const IID* id : {&IID_ID3D11ShaderReflection, &IID_ID3D11ShaderReflection_Earlier}) {
    Reflected r;
    ASSERT_EQ(Reflect(blob, *id, &r), S_OK);
    D3D11_SHADER_DESC desc;
    ASSERT_EQ(r.object->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.ConstantBuffers, 1u);
    ASSERT_EQ(desc.BoundResources, 5u);  // four declared, then the constant buffer

    ID3D11ShaderReflectionConstantBuffer* buffer = r.object->GetConstantBufferByIndex(0);
    D3D11_SHADER_BUFFER_DESC bufferDesc;
    ASSERT_EQ(buffer->GetDesc(&bufferDesc), S_OK);
    EXPECT_EQ(bufferDesc.Size, 4112u);
    // Fatal on mismatch, because the loop below uses the reflected count to index kConstantLayout.
    ASSERT_EQ(bufferDesc.Variables, swprog::kConstantCount);
    for (UINT i = 0; i < bufferDesc.Variables; ++i) {
      const swprog::ConstantInfo& expected = swprog::kConstantLayout[i];
      ID3D11ShaderReflectionVariable* variable = buffer->GetVariableByIndex(i);
      D3D11_SHADER_VARIABLE_DESC v;
      ASSERT_EQ(variable->GetDesc(&v), S_OK);
      EXPECT_EQ(std::string(v.Name), expected.name);
      EXPECT_EQ(v.StartOffset, expected.offset) << v.Name;
      EXPECT_EQ(v.Size, expected.size) << v.Name;
      // The buffer lists every variable of the shared layout whatever the program declares; only
      // this flag tells the declared ones apart.
      EXPECT_EQ((v.uFlags & D3D_SVF_USED) != 0, swprog::Declares(kDecl, static_cast<Constant>(i))) << v.Name;
      D3D11_SHADER_TYPE_DESC t;
      ASSERT_EQ(variable->GetType()->GetDesc(&t), S_OK);
      EXPECT_EQ(t.Elements, expected.elements) << v.Name;
      const D3D_SHADER_VARIABLE_CLASS cls = expected.type == swprog::ConstantType::kFloat    ? D3D_SVC_SCALAR
                                            : expected.type == swprog::ConstantType::kFloat4 ? D3D_SVC_VECTOR
                                                                                             : D3D_SVC_MATRIX_COLUMNS;
      EXPECT_EQ(t.Class, cls) << v.Name;
    }
    for (UINT i = 0; i < 4; ++i) {
      D3D11_SHADER_INPUT_BIND_DESC b;
      ASSERT_EQ(r.object->GetResourceBindingDesc(i, &b), S_OK);
      EXPECT_EQ(std::string(b.Name), kResources[i].name);
      EXPECT_EQ(static_cast<uint32_t>(b.Type), kResources[i].type);
      EXPECT_EQ(b.BindPoint, kResources[i].bindPoint);
      EXPECT_EQ(b.BindCount, kResources[i].bindCount);
    }
    D3D11_SHADER_INPUT_BIND_DESC cb;
    ASSERT_EQ(r.object->GetResourceBindingDesc(4, &cb), S_OK);
    EXPECT_EQ(cb.Type, D3D_SIT_CBUFFER);
    // Four declared resources and the buffer fill indices 0 to 4, so 5 is the first one out of
    // range.
    EXPECT_EQ(r.object->GetResourceBindingDesc(5, &cb), E_INVALIDARG);
    // Out of range: objects whose queries fail, never null.
    D3D11_SHADER_BUFFER_DESC none;
    EXPECT_EQ(r.object->GetConstantBufferByIndex(1)->GetDesc(&none), E_FAIL);
    D3D11_SHADER_VARIABLE_DESC noVariable;
    EXPECT_EQ(buffer->GetVariableByIndex(99)->GetDesc(&noVariable), E_FAIL);
  }
}

TEST(ReflectionTest, ProgramsWithoutConstantsHaveNoBuffer) {
  // With no constants declared, the buffer must vanish from both counts: no constant buffer, and
  // no binding entry for one either.
  constexpr swprog::ProgramDecl plain{"test.vs.plain", swprog::Stage::kVertex, kInputs, {}, {}, 1, 0};
  const std::vector<uint8_t> blob = swprog::WriteProgram(swprog::DescribeProgram(plain, {}));
  Reflected r;
  ASSERT_EQ(Reflect(blob, IID_ID3D11ShaderReflection, &r), S_OK);
  D3D11_SHADER_DESC desc;
  ASSERT_EQ(r.object->GetDesc(&desc), S_OK);
  EXPECT_EQ(desc.ConstantBuffers, 0u);
  EXPECT_EQ(desc.BoundResources, 0u);
  EXPECT_EQ(desc.InputParameters, 2u);
}

TEST(ReflectionTest, BadBlobsAndIdsAreRefused) {
  const std::vector<uint8_t> blob = swprog::WriteProgram(swprog::DescribeProgram(kDecl, {}));
  // Starts non-null so that the null check after the first refused call proves D3DReflect itself
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(D3DReflect(nullptr, blob.size(), IID_ID3D11ShaderReflection, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  // Cut three bytes short, an otherwise good blob must be refused.
  EXPECT_EQ(D3DReflect(blob.data(), blob.size() - 3, IID_ID3D11ShaderReflection, &out), E_INVALIDARG);
  // The blob is good here and only the id is not supported, hence a different error code.
  EXPECT_EQ(D3DReflect(blob.data(), blob.size(), IID_IUnknown, &out), E_NOINTERFACE);
  EXPECT_EQ(D3DReflect(blob.data(), blob.size(), IID_ID3D11ShaderReflection, nullptr), E_INVALIDARG);
  const std::vector<uint8_t> garbage(256, 0x33);
  EXPECT_EQ(D3DReflect(garbage.data(), garbage.size(), IID_ID3D11ShaderReflection, &out), E_INVALIDARG);
}

// The fixed seed gives the same 3000 blobs on every run. Three random byte writes may land on the
// same place or store the value already there, so a blob can still be accepted; the test therefore
// demands no particular outcome from Reflect, only that whatever it accepts can be walked.
TEST(ReflectionTest, CorruptedBlobsNeverCrashReflection) {
  const std::vector<uint8_t> seed = swprog::WriteProgram(swprog::DescribeProgram(kDecl, {}));
  std::mt19937 random(99);
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> blob = seed;
    for (int e = 0; e < 3; ++e) blob[random() % blob.size()] = static_cast<uint8_t>(random());
    Reflected r;
    if (Reflect(blob, IID_ID3D11ShaderReflection, &r) != S_OK) continue;
    D3D11_SHADER_DESC desc;
    ASSERT_EQ(r.object->GetDesc(&desc), S_OK);
    // Runs one past the last buffer on purpose, as the variable loop does, so the out-of-range
    // objects are queried on damaged blobs too.
    for (UINT b = 0; b <= desc.ConstantBuffers; ++b) {
      D3D11_SHADER_BUFFER_DESC bd;
      if (r.object->GetConstantBufferByIndex(b)->GetDesc(&bd) != S_OK) continue;
      for (UINT v = 0; v <= bd.Variables; ++v) {
        D3D11_SHADER_VARIABLE_DESC vd;
        // The result is ignored: the call only has to return.
        r.object->GetConstantBufferByIndex(b)->GetVariableByIndex(v)->GetDesc(&vd);
      }
    }
  }
}

// The shared layout: names in ascending byte order, no two variables sharing a byte, registers
// never straddled, every float4 and matrix on a register boundary, exactly 4,112 bytes.
TEST(ConstantLayoutTest, VariablesTileTheBufferWithoutOverlap) {
  // One entry per byte of the buffer: the index of the variable holding it, or -1 while it is
  // free.
  std::vector<int> owner(swprog::kConstantBufferBytes, -1);
  for (uint32_t i = 0; i < swprog::kConstantCount; ++i) {
    const swprog::ConstantInfo& c = swprog::kConstantLayout[i];
    if (i > 0) {
      EXPECT_LT(swprog::kConstantLayout[i - 1].name, c.name);
    }
    // Scalars are exempt, since several may share one 16-byte register.
    if (c.type != swprog::ConstantType::kFloat) {
      EXPECT_EQ(c.offset % 16, 0u) << c.name;
    }
    // The first 16 bytes of a variable, or all of it if smaller, must lie in one register. A
    // 4-byte scalar at offset 12 passes, as 12 / 16 and 15 / 16 are both 0; 8 bytes at offset 12
    // would fail, as 19 / 16 is 1.
    EXPECT_EQ(c.offset / 16, (c.offset + std::min(c.size, 16u) - 1) / 16) << c.name;
    const uint32_t perElement = c.type == swprog::ConstantType::kFloat    ? 4
                                : c.type == swprog::ConstantType::kFloat4 ? 16
                                                                          : 64;
    // An element count of 0 marks a variable that is not an array and counts as one element.
    // Scalar arrays are packed at 4 bytes an element, so four of them take 16 bytes.
    EXPECT_EQ(c.size, perElement * std::max(c.elements, 1u)) << c.name;
    // Fatal, because the loop below indexes owner with these offsets.
    ASSERT_LE(c.offset + c.size, swprog::kConstantBufferBytes) << c.name;
    for (uint32_t b = c.offset; b < c.offset + c.size; ++b) {
      // The message looks up the earlier owner only on failure, when owner[b] is no longer -1 and
      // so is a valid index.
      ASSERT_EQ(owner[b], -1) << c.name << " overlaps " << swprog::kConstantLayout[owner[b]].name;
      owner[b] = static_cast<int>(i);
    }
  }
  // Only the last 8 bytes of the two scalar registers are unused.
  EXPECT_EQ(std::count(owner.begin(), owner.end(), -1), 16);
  // That is 257 registers of 16 bytes: 4096 bytes taken by variables and the 16 free ones counted
  // above.
  EXPECT_EQ(swprog::kConstantBufferBytes, 4112u);
}

}  // namespace
