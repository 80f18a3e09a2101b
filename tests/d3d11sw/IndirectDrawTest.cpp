// Indexed instanced draws whose arguments come from a buffer.
#include "ProgramFixture.h"

namespace {

// Draws a small square as several instances, once by a direct call and once with the same
// arguments read from a buffer, and requires the two pictures to match byte for byte. Both passes
// share the vertex, instance and index buffers, so only the draw call differs. Four calls with
// unusable arguments follow, and their check needs the refusal count to be zero after the valid
// draws.
TEST_F(DrawTest, IndexedInstancedIndirectDrawsWhatTheDirectCallDraws) {
  constexpr UINT kSize = 8;
  const std::vector<uint8_t> vs = testprog::Blob(testprog::kInstancedVertex);
  Com<ID3D11VertexShader> instanced;
  ASSERT_EQ(device->CreateVertexShader(vs.data(), vs.size(), nullptr, &instanced), S_OK);
  const D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 1, 0, D3D11_INPUT_PER_INSTANCE_DATA, 1}};
  Com<ID3D11InputLayout> instancedLayout;
  ASSERT_EQ(device->CreateInputLayout(elements, 3, vs.data(), vs.size(), &instancedLayout), S_OK);
  const std::array<float, 4> one{1, 1, 1, 1};
  const std::vector<TestVertex> square = {At(0, 0, kSize, kSize, one), At(2, 0, kSize, kSize, one),
                                          At(0, 2, kSize, kSize, one), At(2, 2, kSize, kSize, one)};
  // One pair of floats per instance, 8 bytes as the stride of slot 1 says. Start instance 1 skips
  // the pair (0, 0) and three instances take the rest, so a draw that ignored the start would give
  // another picture.
  const float offsets[] = {0, 0, 0.5f, 0, 0.5f, -0.5f, 1.0f, -1.0f};
  const D3D11_BUFFER_DESC vdesc{sizeof(TestVertex) * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_BUFFER_DESC idesc{sizeof(offsets), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vdata{square.data(), 0, 0}, idata{offsets, 0, 0};
  Com<ID3D11Buffer> vertices, instances;
  ASSERT_EQ(device->CreateBuffer(&vdesc, &vdata, &vertices), S_OK);
  ASSERT_EQ(device->CreateBuffer(&idesc, &idata, &instances), S_OK);
  const uint16_t indices[] = {0, 1, 2, 1, 3, 2};
  const D3D11_BUFFER_DESC xdesc{sizeof(indices), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA xdata{indices, 0, 0};
  Com<ID3D11Buffer> indexBuffer;
  ASSERT_EQ(device->CreateBuffer(&xdesc, &xdata, &indexBuffer), S_OK);
  // Arguments at byte 4: 6 indices, 3 instances, start 0, base vertex 0, start instance 1.
  const uint32_t argsWords[] = {0, 6, 3, 0, 0, 1};
  const D3D11_BUFFER_DESC adesc{sizeof(argsWords), D3D11_USAGE_DEFAULT, 0, 0, D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0};
  const D3D11_SUBRESOURCE_DATA adata{argsWords, 0, 0};
  Com<ID3D11Buffer> args;
  ASSERT_EQ(device->CreateBuffer(&adesc, &adata, &args), S_OK);

  ID3D11Buffer* buffers[] = {vertices.Get(), instances.Get()};
  const UINT strides[] = {sizeof(TestVertex), 8}, offsetsBytes[] = {0, 0};
  std::vector<uint8_t> pictures[2];
  for (int run = 0; run < 2; ++run) {
    // A new target for each pass keeps the first picture out of the second.
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    context->IASetVertexBuffers(0, 2, buffers, strides, offsetsBytes);
    context->IASetIndexBuffer(indexBuffer.Get(), DXGI_FORMAT_R16_UINT, 0);
    context->IASetInputLayout(instancedLayout.Get());
    context->VSSetShader(instanced.Get(), nullptr, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (run == 0) {
      context->DrawIndexedInstanced(6, 3, 0, 0, 1);
    } else {
      // Offset 4 passes over the leading zero word. Read from byte 0, the index count would be 0
      // and nothing would be drawn.
      context->DrawIndexedInstancedIndirect(args.Get(), 4);
    }
    pictures[run] = ReadBack(target.Get());
  }
  // Two blank pictures would be equal as well, so one pixel must be lit before the comparison
  // means anything.
  EXPECT_EQ(Pixel(pictures[1], kSize, 4, 4)[3], 1.0f);  // something was drawn
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);

  // Bad argument buffers are refused and draw nothing.
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  context->DrawIndexedInstancedIndirect(args.Get(), 6);       // misaligned
  // The buffer holds 24 bytes and the arguments take 20, so 4 is the last offset that fits; from 8
  // they would end at byte 28.
  context->DrawIndexedInstancedIndirect(args.Get(), 8);       // five words do not fit
  context->DrawIndexedInstancedIndirect(vertices.Get(), 0);   // no indirect-arguments flag
  context->DrawIndexedInstancedIndirect(nullptr, 0);
  EXPECT_EQ(aids->GetRefusedCallCount(), 4u);
  EXPECT_EQ(Pixel(ReadBack(target.Get()), kSize, 4, 4)[3], 0.0f);
}

}  // namespace
