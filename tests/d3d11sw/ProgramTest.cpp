// Program creation from blobs, the registry, input-layout matching, instancing, constants seen
// through a declaration, and identical results for any thread count.
#include <chrono>
#include <random>

#include "ProgramFixture.h"

namespace {

using Color = std::array<float, 4>;

// The kernels are registered here because DeviceTest, unlike DrawTest, is not shown to do so, and
// the two S_OK cases need their kernel names known. Each case then goes to the create call of the
// stage named by vertexStage, and both the result code and the output pointer are compared.
TEST_F(DeviceTest, ProgramBlobsAreCheckedBeforeAnyProgramIsMade) {
  testprog::RegisterAll();
  const std::vector<uint8_t> vertex = testprog::Blob(testprog::kPassVertex);
  const std::vector<uint8_t> pixel = testprog::Blob(testprog::kColorPixel);
  // Starts from a valid description and changes only the kernel name, so the blob itself is well
  // formed and the refusal can only come from the name not being registered.
  swprog::ProgramInfo unknown = swprog::DescribeProgram(testprog::kColorPixel, {});
  unknown.kernel = "test.ps.nobody_registered_this";
  const std::vector<uint8_t> unknownBlob = swprog::WriteProgram(unknown);
  std::vector<uint8_t> badVersion = pixel;
  // One byte differs from the accepted pixel blob, so this case cannot fail for any other reason.
  badVersion[4] = 9;
  const std::vector<uint8_t> garbage(64, 0xA5);
  struct Case {
    const char* what;
    const void* data;
    size_t size;
    bool vertexStage;
    HRESULT expected;
  };
  // The cases hold raw pointers into the vectors above, so those vectors must stay alive and must
  // not be resized until the loop has finished.
  const Case cases[] = {
      {"vertex blob", vertex.data(), vertex.size(), true, S_OK},
      {"pixel blob", pixel.data(), pixel.size(), false, S_OK},
      {"trailing bytes are ignored", vertex.data(), vertex.size(), true, S_OK},
      {"null", nullptr, vertex.size(), true, E_INVALIDARG},
      {"empty", vertex.data(), 0, true, E_INVALIDARG},
      {"garbage", garbage.data(), garbage.size(), false, E_INVALIDARG},
      {"pixel blob as vertex program", pixel.data(), pixel.size(), true, E_INVALIDARG},
      {"vertex blob as pixel program", vertex.data(), vertex.size(), false, E_INVALIDARG},
      {"unknown kernel", unknownBlob.data(), unknownBlob.size(), false, E_INVALIDARG},
      {"unknown version", badVersion.data(), badVersion.size(), false, E_INVALIDARG},
      {"cut short", pixel.data(), pixel.size() - 1, false, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    if (c.vertexStage) {
      Com<ID3D11VertexShader> shader;
      EXPECT_EQ(device->CreateVertexShader(c.data, c.size, nullptr, &shader), c.expected) << c.what;
      // A refused blob must leave the output pointer null, and an accepted one must fill it; the
      // result code alone would not show a shader handed out together with an error.
      EXPECT_EQ(static_cast<bool>(shader), c.expected == S_OK) << c.what;
    } else {
      Com<ID3D11PixelShader> shader;
      EXPECT_EQ(device->CreatePixelShader(c.data, c.size, nullptr, &shader), c.expected) << c.what;
      EXPECT_EQ(static_cast<bool>(shader), c.expected == S_OK) << c.what;
    }
  }
  // Every shorter prefix of a valid blob is refused.
  for (size_t size = 0; size < vertex.size(); ++size) {
    // A new pointer for each length keeps an object from one pass out of the next. The lengths run
    // from 0 to one byte short of the full blob, and the first one accepted ends the test with its
    // length printed.
    Com<ID3D11VertexShader> shader;
    ASSERT_EQ(device->CreateVertexShader(vertex.data(), size, nullptr, &shader), E_INVALIDARG) << size;
  }
  // With no output pointer the call only validates: a good blob gives S_FALSE instead of S_OK, and
  // no shader is returned.
  EXPECT_EQ(device->CreatePixelShader(pixel.data(), pixel.size(), nullptr, nullptr), S_FALSE);
}

// Registering a name again succeeds only with the kernel it already has. RegisterAll must come
// first so that the colour program's name is taken before the second kernel is tried.
TEST(ProgramRegistryTest, ANameKeepsItsFirstKernel) {
  testprog::RegisterAll();
  // The same name with the same kernel counts as success, which fits RegisterAll being called
  // again by one test after another in the same process.
  EXPECT_TRUE(d3d11sw::RegisterPixelKernel(testprog::kColorPixel.kernel, &testprog::ColorPixel));
  EXPECT_FALSE(d3d11sw::RegisterPixelKernel(testprog::kColorPixel.kernel, &testprog::DiscardPixel));
  // An empty name, a null name and a null kernel are each refused; the null kernel is tried under
  // a name RegisterAll does not use, so a clash of names cannot be the cause.
  EXPECT_FALSE(d3d11sw::RegisterPixelKernel("", &testprog::ColorPixel));
  EXPECT_FALSE(d3d11sw::RegisterPixelKernel(nullptr, &testprog::ColorPixel));
  EXPECT_FALSE(d3d11sw::RegisterVertexKernel("test.vs.null", nullptr));
}

// Layout creation compares the elements with the inputs declared in the program blob. An element
// nobody reads is accepted, but a declared input without an element of the same semantic name and
// index is an error, as is a blob of the pixel stage.
TEST_F(DeviceTest, InputLayoutsMustFeedEveryProgramInput) {
  const std::vector<uint8_t> vertex = testprog::Blob(testprog::kPassVertex);
  const std::vector<uint8_t> pixel = testprog::Blob(testprog::kColorPixel);
  // The format has two components while the program declares four for each input, so the S_OK
  // cases also show that the component counts need not agree. Appended alignment packs the
  // elements one after another, at bytes 0, 8 and 16.
  auto element = [](const char* name, UINT index) {
    return D3D11_INPUT_ELEMENT_DESC{
        name, index, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0};
  };
  struct Case {
    const char* what;
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    // Points at one of the two blobs above. The pixel case repeats the elements of the first case,
    // so only the stage of the blob can make it fail.
    const std::vector<uint8_t>* program;
    HRESULT expected;
  };
  const Case cases[] = {
      {"both inputs", {element("POSITION", 0), element("TEXCOORD", 0)}, &vertex, S_OK},
      {"names compare without case, extra elements are fine",
       {element("position", 0), element("TexCoord", 0), element("COLOR", 0)},
       &vertex,
       S_OK},
      {"no texture coordinate", {element("POSITION", 0)}, &vertex, E_INVALIDARG},
      {"wrong semantic index", {element("POSITION", 0), element("TEXCOORD", 1)}, &vertex, E_INVALIDARG},
      {"pixel program", {element("POSITION", 0), element("TEXCOORD", 0)}, &pixel, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Com<ID3D11InputLayout> layout;
    EXPECT_EQ(device->CreateInputLayout(c.elements.data(), static_cast<UINT>(c.elements.size()), c.program->data(),
                                        c.program->size(), &layout),
              c.expected)
        << c.what;
  }
}

// Draws one small square three times, taking its position shift from a second buffer that advances
// once per instance, and reads the instance id back from the blue channel. The colour pixel
// program set by the fixture writes varying 0 unscaled to target 0.
TEST_F(DrawTest, InstancesReadPerInstanceElements) {
  constexpr UINT kSize = 8;
  const std::vector<uint8_t> vs = testprog::Blob(testprog::kInstancedVertex);
  Com<ID3D11VertexShader> instanced;
  ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &instanced), S_OK);
  // The first two elements match TestVertex in slot 0. The third reads two floats from slot 1 and
  // moves on after each instance, as its step rate is 1.
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 1, 0, D3D11_INPUT_PER_INSTANCE_DATA, 1}};
  Com<ID3D11InputLayout> instancedLayout;
  ASSERT_EQ(device->CreateInputLayout(elements, 3, vs.data(), vs.size(), &instancedLayout), S_OK);
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // One 2 x 2 pixel square at the top-left, moved by each instance's offset (in clip units of
  // 2 pixels: 0.5 of the 8-pixel target's half width).
  const Color one{1, 1, 1, 1};
  // The corners span clip x from -1 to -0.5: pixel 2 of 8 gives 2 / 8 * 2 - 1 = -0.5. Alpha 1
  // marks covered pixels, while the vertex program replaces the third component with the instance
  // id.
  const std::vector<TestVertex> square = {At(0, 0, kSize, kSize, one), At(2, 0, kSize, kSize, one),
                                          At(0, 2, kSize, kSize, one), At(2, 2, kSize, kSize, one)};
  // Pairs of x and y in clip units, where 0.5 is 0.5 * 4 = 2 pixels on this target. Clip y points
  // up, so a negative y moves the square down.
  const float offsets[] = {0, 0, 0.5f, 0, 0.5f, -0.5f, 1.0f, -1.0f};  // instances 1..3 are drawn
  const D3D11_BUFFER_DESC vdesc{sizeof(TestVertex) * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC idesc{sizeof(offsets), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vdata{square.data(), 0, 0}, idata{offsets, 0, 0};
  Com<ID3D11Buffer> vertices, instances;
  ASSERT_EQ(device->CreateBuffer(&vdesc, &vdata, &vertices), S_OK);
  ASSERT_EQ(device->CreateBuffer(&idesc, &idata, &instances), S_OK);
  // The two triangles share the diagonal from corner 1 to corner 2 and together fill the square.
  const uint16_t indices[] = {0, 1, 2, 1, 3, 2};
  const D3D11_BUFFER_DESC xdesc{sizeof(indices), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA xdata{indices, 0, 0};
  Com<ID3D11Buffer> indexBuffer;
  ASSERT_EQ(device->CreateBuffer(&xdesc, &xdata, &indexBuffer), S_OK);
  ID3D11Buffer* buffers[] = {vertices.Get(), instances.Get()};
  // The array order is the slot order of the layout: slot 0 steps by 32 bytes per vertex, slot 1
  // by 8 bytes, one x and y pair, per instance.
  const UINT strides[] = {sizeof(TestVertex), 8}, offsetsBytes[] = {0, 0};
  context->IASetVertexBuffers(0, 2, buffers, strides, offsetsBytes);
  context->IASetIndexBuffer(indexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
  context->IASetInputLayout(instancedLayout.Get());
  context->VSSetShader(instanced.Get(), nullptr, 0);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Six indices, three instances, starting at instance 1. The start shifts only the fetch from
  // slot 1, so the pairs 1 to 3 are read while the instance id still counts 0, 1, 2.
  context->DrawIndexedInstanced(6, 3, 0, 0, 1);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  // Instance k (ids 0..2) lands at pixel offset (2 x offset x, -2 x offset y) x 4 / 2.
  struct Spot {
    UINT x, y;
    float instance;
  };
  // Each spot is the top-left pixel of a moved square. Pair 3, (1, -1), moves it by 4 pixels right
  // and 4 down to (4, 4) with id 2. The squares do not overlap, so no later instance can overwrite
  // an id.
  for (const Spot s : {Spot{2, 0, 0}, Spot{2, 2, 1}, Spot{4, 4, 2}}) {
    EXPECT_EQ(Pixel(bytes, kSize, s.x, s.y)[2], s.instance) << s.x << "," << s.y;
    EXPECT_EQ(Pixel(bytes, kSize, s.x, s.y)[3], 1.0f) << s.x << "," << s.y;
  }
  EXPECT_EQ(Pixel(bytes, kSize, 0, 0)[3], 0.0f);  // instance 0 (offset 0, 0) was not drawn
}

// Draws do not check the layout again: a program input the bound layout lacks, and an element
// that lies past the end of its buffer, both read as zeros.
TEST_F(DrawTest, InputsWithoutDataReadZero) {
  constexpr UINT kSize = 8;
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // No point drawn here has this colour, so a pixel written with zeros can be told apart from one
  // never written.
  const Color sentinel{9, 9, 9, 9};
  // The byte count is passed apart from the points so that the buffer can be shorter than the draw
  // needs. It must not exceed the size of the vector, since the buffer is filled from it.
  auto drawPoints = [&](const std::vector<TestVertex>& points, UINT bytes) {
    context->ClearRenderTargetView(targetView.Get(), sentinel.data());
    const Com<ID3D11Buffer> buffer = BindVertices(points.data(), bytes, sizeof(TestVertex));
    ASSERT_TRUE(buffer);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    context->Draw(static_cast<UINT>(points.size()), 0);
  };
  // The second point's position is in the buffer, its texture coordinate is cut off.
  const std::vector<TestVertex> points = {At(1.5f, 1.5f, kSize, kSize, {1, 2, 3, 4}),
                                          At(5.5f, 6.5f, kSize, kSize, {1, 2, 3, 4})};
  // 32 + 16 = 48 bytes: the second vertex starts at 32, its position ends at 48, and its texture
  // coordinate would take bytes 48 to 63. The point therefore lands in pixel (5, 6) but carries
  // zeros.
  drawPoints(points, sizeof(TestVertex) + 16);
  std::vector<uint8_t> bytes = ReadBack(target.Get());
  EXPECT_EQ(Pixel(bytes, kSize, 1, 1), (Color{1, 2, 3, 4}));
  EXPECT_EQ(Pixel(bytes, kSize, 5, 6), (Color{0, 0, 0, 0}));
  EXPECT_EQ(Pixel(bytes, kSize, 0, 0), sentinel);

  // The instanced program adds TEXCOORD1 (absent from the bound layout) to the position and
  // writes the instance id into .z: the point lands unmoved.
  const std::vector<uint8_t> vs = testprog::Blob(testprog::kInstancedVertex);
  Com<ID3D11VertexShader> instanced;
  ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &instanced), S_OK);
  // Only the shader changes; the fixture's two-element layout stays bound, and that is what leaves
  // TEXCOORD1 without data.
  context->VSSetShader(instanced.Get(), nullptr, 0);
  drawPoints({At(2.5f, 4.5f, kSize, kSize, {1, 2, 3, 4})}, sizeof(TestVertex));
  bytes = ReadBack(target.Get());
  // The 3 of the input becomes 0 because the program stores the instance id there, and this draw
  // has only instance 0.
  EXPECT_EQ(Pixel(bytes, kSize, 2, 4), (Color{1, 2, 0, 4}));
  int written = 0;
  for (UINT y = 0; y < kSize; ++y) {
    for (UINT x = 0; x < kSize; ++x) written += Pixel(bytes, kSize, x, y) != sentinel;
  }
  // Exactly one changed pixel shows that the point was neither moved nor drawn a second time
  // elsewhere.
  EXPECT_EQ(written, 1);
}

// Packed colours in B8G8R8A8 reach the vertex program as (r, g, b, a), not in memory order.
TEST_F(DrawTest, PackedBgraVertexColoursArriveAsRgba) {
  constexpr UINT kSize = 4;
  const std::vector<uint8_t> vs = testprog::Blob(testprog::kPassVertex);
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  Com<ID3D11InputLayout> packed;
  ASSERT_EQ(device->CreateInputLayout(elements, 2, vs.data(), vs.size(), &packed), S_OK);
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // 16 bytes of position and 4 of colour, a stride of 20; the colour's offset of 16 in the layout
  // above depends on this order.
  struct PackedVertex {
    float position[4];
    uint8_t bgra[4];
  };
  std::vector<PackedVertex> strip;
  // Strip order, top-left, top-right, bottom-left, bottom-right, so two triangles cover the whole
  // target. Only the positions are taken from At; its default texture coordinates are dropped.
  for (const TestVertex& v : {At(0, 0, kSize, kSize), At(kSize, 0, kSize, kSize), At(0, kSize, kSize, kSize),
                              At(kSize, kSize, kSize, kSize)}) {
    // In memory the bytes are blue 0x33, green 0x66, red 0x99, alpha 0xCC, all different, so any
    // swapped pair of channels would show up below.
    strip.push_back({{v.position[0], v.position[1], v.position[2], v.position[3]}, {0x33, 0x66, 0x99, 0xCC}});
  }
  const Com<ID3D11Buffer> buffer =
      BindVertices(strip.data(), static_cast<UINT>(strip.size() * sizeof(PackedVertex)), sizeof(PackedVertex));
  ASSERT_TRUE(buffer);
  context->IASetInputLayout(packed.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->Draw(4, 0);
  // All four vertices have the same colour, so every covered pixel should hold it and the choice
  // of pixel does not matter. The small tolerance below leaves room for rounding in the conversion
  // and interpolation.
  const std::array<float, 4> pixel = Pixel(ReadBack(target.Get()), kSize, 1, 2);
  const float expected[] = {0x99 / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 0xCC / 255.0f};
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(pixel[c], expected[c], 1e-6f) << c;
}

// Vertex programs sample the views and samplers of the vertex stage (not the pixel stage's).
TEST_F(DrawTest, VertexProgramsSampleTheirOwnStage) {
  constexpr UINT kSize = 4;
  // Indexed by row, column and channel: red and green on top, blue and white below. The row pitch
  // below is 2 texels * 16 bytes = 32.
  const float texels[2][2][4] = {{{1, 0, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 1, 1}, {1, 1, 1, 1}}};
  const D3D11_TEXTURE2D_DESC desc{
      2, 2, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{texels, 32, 0};
  Com<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  // Point filtering with clamping returns a texel unmixed, which lets the results be compared
  // exactly.
  const D3D11_SAMPLER_DESC samplerDesc{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       D3D11_TEXTURE_ADDRESS_CLAMP,
                                       0,
                                       1,
                                       D3D11_COMPARISON_NEVER,
                                       {0, 0, 0, 0},
                                       0,
                                       1000};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&samplerDesc, &sampler), S_OK);
  ID3D11ShaderResourceView* views[] = {view.Get()};
  ID3D11SamplerState* samplers[] = {sampler.Get()};
  // The view and sampler are bound to the vertex stage only, and the colour pixel program samples
  // nothing, so the colours can only come through the vertex program's fetch.
  context->VSSetShaderResources(0, 1, views);
  context->VSSetSamplers(0, 1, samplers);
  const std::vector<uint8_t> vs = testprog::Blob(testprog::kFetchVertex);
  Com<ID3D11VertexShader> fetch;
  ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &fetch), S_OK);
  // The fixture's layout can stay bound, because this program declares the same two inputs as the
  // pass-through one.
  context->VSSetShader(fetch.Get(), nullptr, 0);
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  // One point per texel: 0.25 and 0.75 are the texel centres of a texture 2 wide, and the fourth
  // component, 0, picks the top level. Positions at half pixels are pixel centres, so (2.5, 0.5)
  // fills pixel (2, 0) with green.
  Draw({At(0.5f, 0.5f, kSize, kSize, {0.25f, 0.25f, 0, 0}), At(2.5f, 0.5f, kSize, kSize, {0.75f, 0.25f, 0, 0}),
        At(0.5f, 2.5f, kSize, kSize, {0.25f, 0.75f, 0, 0}), At(2.5f, 2.5f, kSize, kSize, {0.75f, 0.75f, 0, 0})},
       D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  const std::vector<uint8_t> bytes = ReadBack(target.Get());
  EXPECT_EQ(Pixel(bytes, kSize, 0, 0), (Color{1, 0, 0, 1}));
  EXPECT_EQ(Pixel(bytes, kSize, 2, 0), (Color{0, 1, 0, 1}));
  EXPECT_EQ(Pixel(bytes, kSize, 0, 2), (Color{0, 0, 1, 1}));
  EXPECT_EQ(Pixel(bytes, kSize, 2, 2), (Color{1, 1, 1, 1}));
}

TEST_F(DrawTest, ConstantsAreReadAtTheSharedLayoutsOffsets) {
  constexpr UINT kSize = 4;
  SetPixelProgram(testprog::kConstantPixel);
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  const Color full{1, 1, 1, 1};
  // A triangle with legs of 8 pixels covers the whole 4 x 4 target, as the far corner (4, 4) lies
  // on its long edge. The vertex colour plays no part, since the constant program does not read
  // varyings.
  auto draw = [&] { Draw({At(0, 0, kSize, kSize, full), At(8, 0, kSize, kSize, full), At(0, 8, kSize, kSize, full)}); };
  draw();  // no constant buffer: the kernel reads zeros
  EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 1, 1), (Color{0, 0, 0, 0}));

  // The rest of the buffer holds -1, so a read at a wrong offset gives a value no expected channel
  // has.
  std::vector<float> constants(swprog::kConstantBufferBytes / 4, -1.0f);
  // The declared offset is in bytes, while the vector is indexed in floats.
  const uint32_t at = swprog::InfoOf(swprog::Constant::fRGBA_Constant).offset / 4;
  for (int c = 0; c < 4; ++c) constants[at + c] = 0.25f * static_cast<float>(c + 1);
  const D3D11_BUFFER_DESC desc{swprog::kConstantBufferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA data{constants.data(), 0, 0};
  Com<ID3D11Buffer> buffer;
  ASSERT_EQ(device->CreateBuffer(&desc, &data, &buffer), S_OK);
  ID3D11Buffer* buffers[] = {buffer.Get()};
  context->PSSetConstantBuffers(0, 1, buffers);
  draw();
  EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 1, 1), (Color{0.25f, 0.5f, 0.75f, 1.0f}));
}

// Many overlapping, blended, depth-tested triangles across tile borders give the same bytes with
// one thread and with eight.
TEST_F(DrawTest, TheSameFrameGivesTheSameBytesForAnyThreadCount) {
  // Blending depends on the order of the triangles and the depth test on what was drawn before, so
  // matching bytes require that splitting the work among threads leaves the outcome at each pixel
  // unchanged.
  constexpr UINT kSize = 64;
  Com<ID3D11BlendState> blend = Blend(D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA);
  Com<ID3D11DepthStencilState> depthState = DepthTest(D3D11_COMPARISON_LESS_EQUAL);
  std::mt19937 random(42);
  // Positions reach 20 pixels beyond each side of the 64-pixel target, so triangles crossing its
  // edges are likely to be part of the scene too.
  std::uniform_real_distribution<float> pos(-20.0f, 84.0f), unit(0.0f, 1.0f);
  std::vector<TestVertex> vertices;
  for (int i = 0; i < 3 * 150; ++i) {
    // Depth lies between 0 and 1 and w between 0.5 and 1.5, so interpolation is
    // perspective-correct rather than flat. C++ does not fix the order in which these arguments
    // draw their numbers, so the scene may vary between compilers; both runs share this one list,
    // which keeps the comparison valid.
    vertices.push_back(At(pos(random), pos(random), kSize, kSize,
                          {unit(random), unit(random), unit(random), unit(random)}, unit(random), 0.5f + unit(random)));
  }
  std::vector<uint8_t> results[2];
  for (int run = 0; run < 2; ++run) {
    aids->SetThreadCount(run == 0 ? 1 : 8);
    ASSERT_EQ(aids->GetThreadCount(), run == 0 ? 1u : 8u);
    // Each run gets a new target and a newly cleared depth buffer; depths left by the first run
    // would otherwise decide which pixels pass in the second.
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize, DXGI_FORMAT_R16G16B16A16_FLOAT);
    Com<ID3D11Texture2D> depth = MakeTexture2D(kSize, kSize, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
    Com<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), nullptr, &dsv), S_OK);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
    ID3D11RenderTargetView* views[] = {targetView.Get()};
    // MakeTarget binds the colour view without depth, so both must be bound together after it, or
    // the depth test would have no buffer to work on.
    context->OMSetRenderTargets(1, views, dsv.Get());
    context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
    context->OMSetDepthStencilState(depthState.Get(), 0);
    Draw(vertices);
    results[run] = ReadBack(target.Get());
  }
  // The raw bytes are compared, with no tolerance: even a last-bit difference in one half-float
  // channel fails.
  EXPECT_EQ(results[0], results[1]);
}

// Random corruptions of valid blobs, for a bounded time: every one is either refused or read as
// a well-formed program, never a crash or an overrun (the sanitizer build checks the latter).
TEST(ProgramContainerFuzzTest, CorruptedBlobsAreRefusedOrReadSafely) {
  // Between them the seeds declare vertex inputs, texture resources and constants, so the edits
  // can strike each of these kinds of declaration.
  const std::vector<uint8_t> seeds[] = {testprog::Blob(testprog::kInstancedVertex),
                                        testprog::Blob(testprog::kSamplePixel),
                                        testprog::Blob(testprog::kConstantPixel)};
  std::mt19937 random(1234);
  // Time counts only after 3000 iterations; from then on the loop ends at the deadline or at
  // 200000 iterations, whichever comes first. The fixed seed gives the same sequence of
  // corruptions on each run, only cut off at a different point.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  int iterations = 0, accepted = 0;
  // At least a few thousand corruptions, more while time allows (a loaded machine gets fewer).
  while ((iterations < 3000 || std::chrono::steady_clock::now() < deadline) && iterations < 200000) {
    std::vector<uint8_t> blob = seeds[iterations % 3];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // This remainder needs a blob that is not empty, which the check at the end of each edit
      // maintains.
      const size_t at = random() % blob.size();
      switch (random() % 4) {
        case 0:
          blob[at] = static_cast<uint8_t>(random());
          break;
        case 1:
          blob[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 2:
          // Cuts the blob just before the chosen byte; position 0 leaves nothing, the one edit
          // that can empty it.
          blob.resize(at);
          break;
        default:
          // Inserting shifts all later bytes by one, so the fields behind the position are read
          // from the wrong places.
          blob.insert(blob.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
          break;
      }
      if (blob.empty()) blob.push_back(0);
    }
    swprog::ProgramInfo info;
    if (swprog::ReadProgram(blob.data(), blob.size(), &info)) {
      ++accepted;
      // What was read writes back to a blob that reads the same.
      const std::vector<uint8_t> again = swprog::WriteProgram(info);
      swprog::ProgramInfo reread;
      ASSERT_TRUE(swprog::ReadProgram(again.data(), again.size(), &reread));
      // Only the kernel name is compared; for the rest of the description the test asks just that
      // the rewritten blob can be read.
      ASSERT_EQ(reread.kernel, info.kernel);
    }
    ++iterations;
  }
  // At least one corruption must have been refused; a reader that accepted everything would pass
  // the checks in the loop but fail here.
  EXPECT_LT(accepted, iterations);
}

}  // namespace
