// Input attributes: element sizes, packed offsets, stream strides and the input layout.
#include "../kit_device/KitDeviceFixture.h"
#include "GPUInterfaceBuffer.h"
#include "KitStatesPrograms.h"

using namespace PPFX;

namespace {

// Builds one element with a last field of 0. Leaving the offset at 0 asks for packing behind the
// previous element rather than for byte 0.
GPUINPUTELEMENT Element(GPUSEMANTIC semantic, uint32_t index, DXGI_FORMAT format, uint32_t offset = 0,
                        uint32_t stream = 0) {
  return GPUINPUTELEMENT{semantic, index, format, offset, stream, 0};
}

}  // namespace

// Offsets left at 0 are filled in from a running position, and each stream's stride is the sum of
// its element sizes. In the packed case 12 + 8 + 4 bytes give offsets 0, 12, 20 and stride 24.
TEST_F(KitDeviceTest, InputAttributesPackElementsAndSumStreamStrides) {
  struct Case {
    const char* what;
    std::vector<GPUINPUTELEMENT> elements;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> strides;  // streams 0 and 1
  };
  const Case cases[] = {
      {"packed",
       {Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32B32_FLOAT),
        Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32_FLOAT),
        Element(GPUSEMANTIC_COLOR, 0, DXGI_FORMAT_R8G8B8A8_UINT)},
       {0, 12, 20},
       {24, 0}},
      // An explicit offset moves the packing; the stride counts only element sizes.
      {"explicit offset",
       {Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT),
        Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 16),
        Element(GPUSEMANTIC_TEXCOORD, 1, DXGI_FORMAT_R32_FLOAT)},
       {0, 16, 32},
       {28, 0}},
      // The packing runs on across streams.
      {"two streams",
       {Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R16G16_SINT),
        Element(GPUSEMANTIC_TEXCOORD, 0, DXGI_FORMAT_R16G16B16A16_SINT, 0, 1)},
       {0, 4},
       {4, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Direct3D checks an input layout against the input signature of the vertex program, so the
    // program is generated from the same elements.
    const std::vector<uint8_t> program = kitstates::MakeVertexProgramBlob(c.elements);
    Kit<IGPUInputAttribute> attribute;
    ASSERT_EQ(kit->CreateInputAttribute(c.elements.data(), static_cast<uint32_t>(c.elements.size()), program.data(),
                                        program.size(), &attribute),
              S_OK);
    ASSERT_EQ(attribute->GetElementCount(), c.elements.size());
    EXPECT_NE(attribute->GetD3DInputLayout(), nullptr);
    // The table's elements are const and still hold 0, so the computed offsets are read from the
    // attribute's own elements.
    for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(attribute->GetElements()[i].Offset, c.offsets[i]) << i;
    EXPECT_EQ(attribute->GetStreamStride(0), c.strides[0]);
    EXPECT_EQ(attribute->GetStreamStride(1), c.strides[1]);
  }
}

// Puts one element of each format into a single attribute and checks the size and component count
// reported for each.
TEST_F(KitDeviceTest, InputAttributesKnowTheSizesOfTheirElementFormats) {
  struct Case {
    DXGI_FORMAT format;
    uint32_t bytes;
    uint32_t components;
  };
  // The last format is one the attribute has no size for: it reports 0 bytes and 0 components, yet
  // creation succeeds. As it comes last, no other element's packed offset depends on it.
  const Case cases[] = {
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 4}, {DXGI_FORMAT_R32G32B32_FLOAT, 12, 3},
      {DXGI_FORMAT_R16G16B16A16_SINT, 8, 4},   {DXGI_FORMAT_R32G32_FLOAT, 8, 2},
      {DXGI_FORMAT_R8G8B8A8_UINT, 4, 4},       {DXGI_FORMAT_R16G16_SINT, 4, 2},
      {DXGI_FORMAT_R32_FLOAT, 4, 1},           {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0},
  };
  std::vector<GPUINPUTELEMENT> elements;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    // The loop index serves as semantic index, which keeps the eight TEXCOORD elements distinct in
    // the program and in the layout.
    elements.push_back(Element(GPUSEMANTIC_TEXCOORD, i, cases[i].format));
  }
  const std::vector<uint8_t> program = kitstates::MakeVertexProgramBlob(elements);
  Kit<IGPUInputAttribute> attribute;
  ASSERT_EQ(kit->CreateInputAttribute(elements.data(), static_cast<uint32_t>(elements.size()), program.data(),
                                      program.size(), &attribute),
            S_OK);
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(attribute->GetElementSize(i), cases[i].bytes) << i;
    EXPECT_EQ(attribute->GetElementComponentCount(i), cases[i].components) << i;
  }
  // 16 + 12 + 8 + 8 + 4 + 4 + 4 = 56; the format of unknown size adds nothing.
  EXPECT_EQ(attribute->GetStreamStride(0), 56u);
}

// Every row fails with the same code and factory message; what differs is whether the attempt got
// as far as Direct3D.
TEST_F(KitDeviceTest, InputAttributesRefuseWhatCannotBeLaidOut) {
  const GPUINPUTELEMENT position = Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT);
  // Direct3D 11 has 32 input slots, numbered 0 to 31, so 32 is the first stream out of range. The
  // semantic and format match the program, which leaves the stream as the only reason to refuse.
  const GPUINPUTELEMENT farStream = Element(GPUSEMANTIC_POSITION, 0, DXGI_FORMAT_R32G32_FLOAT, 0, 32);
  const std::vector<uint8_t> program = kitstates::MakeVertexProgramBlob({position});
  struct Case {
    const char* what;
    const GPUINPUTELEMENT* elements;
    uint32_t count;
    const void* bytecode;
    SIZE_T length;
    // How many times the CreateInputLayout failure is reported: 1 when Direct3D itself turns the
    // layout down, 0 when the elements are refused before that call.
    size_t layoutFailures;
  };
  const Case cases[] = {
      {"no program", &position, 1, nullptr, 0, 1},
      {"stream 32", &farStream, 1, program.data(), program.size(), 0},
      {"no elements", nullptr, 1, program.data(), program.size(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both messages are counted per row, so the output of the previous row must be gone.
    Win32Testing::ClearDebugOutput();
    Kit<IGPUInputAttribute> attribute;
    EXPECT_EQ(kit->CreateInputAttribute(c.elements, c.count, c.bytecode, c.length, &attribute), E_FAIL);
    EXPECT_EQ(attribute.Get(), nullptr);
    EXPECT_EQ(CountOutput("IGPUDevice::CreateInputAttribute(): IGPUInputAttribute::CreateInputAttribute() failed.\n"),
              1u);
    EXPECT_EQ(CountOutput("IGPUInputAttribute::BuildInputAttribute: pD3DDevice->CreateInputLayout() failed"),
              c.layoutFailures);
  }
  // All other arguments are valid here, so E_INVALIDARG comes from the null output pointer alone,
  // unlike the E_FAIL of the rows above.
  EXPECT_EQ(kit->CreateInputAttribute(&position, 1, program.data(), program.size(), nullptr), E_INVALIDARG);
}
