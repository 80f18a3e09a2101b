// What compute and vertex kernels read besides constants: shader views of structured and typed
// buffers, and textures with the compute stage's samplers.
#include "DebugReports.h"
#include "DeviceFixture.h"

namespace {

// Thread i reads record i of the structured view on register 0 (two words) and word i of the
// typed view on register 1, and writes their sum to element i of unordered slot 0; a record that
// lies outside a view reads as 1000.
void SumViews(const swprog::ComputeEnv& env, const swprog::ComputeThread& t) {
  const uint32_t i = t.dispatchThreadId[0];
  uint32_t sum = 0;
  if (const uint8_t* record = env.resources.Record(0, i)) {
    uint32_t words[2];
    std::memcpy(words, record, 8);
    sum += words[0] + words[1];
  } else {
    sum += 1000;
  }
  if (const uint8_t* word = env.resources.Record(1, i)) {
    uint32_t value;
    std::memcpy(&value, word, 4);
    sum += value;
  } else {
    sum += 1000;
  }
  if (uint8_t* out = env.views.Record(0, i)) std::memcpy(out, &sum, 4);
}

// Thread i samples the texture on register 0 with sampler 0 at u = i / 4 (the left edge of texel
// i of four), v = 0.5, and writes the red channel times 1000.
void SampleRow(const swprog::ComputeEnv& env, const swprog::ComputeThread& t) {
  swprog::QuadCoords coords{};
  coords.u[0] = static_cast<float>(t.dispatchThreadId[0]) / 4.0f;
  coords.v[0] = 0.5f;
  swprog::QuadFloat4 colour{};
  const float level[swprog::kLanes] = {};
  env.resources.SampleLevel(0, 0, coords, level, colour);
  const auto value = static_cast<uint32_t>(colour.x[0] * 1000.0f + 0.5f);
  if (uint8_t* out = env.views.Record(0, t.dispatchThreadId[0])) std::memcpy(out, &value, 4);
}

std::vector<uint8_t> Blob(const char* kernel, uint32_t threads) {
  swprog::ProgramInfo info;
  info.stage = swprog::Stage::kCompute;
  info.kernel = kernel;
  info.groupSize[0] = threads;
  return swprog::WriteProgram(info);
}

struct ComputeResourceTest : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.sum_views", &SumViews));
    ASSERT_TRUE(d3d11sw::RegisterComputeKernel("test.cs.sample_row", &SampleRow));
  }
  Com<ID3D11Buffer> MakeBuffer(UINT bytes, UINT bind, UINT misc, UINT stride, const void* data = nullptr) {
    const D3D11_BUFFER_DESC desc{bytes, D3D11_USAGE_DEFAULT, bind, 0, misc, stride};
    const D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Com<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, data != nullptr ? &init : nullptr, &buffer), S_OK);
    return buffer;
  }
  static D3D11_SHADER_RESOURCE_VIEW_DESC BufferViewDesc(DXGI_FORMAT format, UINT first, UINT count) {
    D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = format;
    desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    desc.Buffer.FirstElement = first;
    desc.Buffer.NumElements = count;
    return desc;
  }
  Com<ID3D11ComputeShader> MakeProgram(const char* kernel, uint32_t threads) {
    const std::vector<uint8_t> blob = Blob(kernel, threads);
    Com<ID3D11ComputeShader> program;
    EXPECT_EQ(device->CreateComputeShader(blob.data(), blob.size(), nullptr, &program), S_OK);
    return program;
  }
};

TEST_F(ComputeResourceTest, StructuredShaderViewRules) {
  auto structured = MakeBuffer(8 * 16, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  auto plain = MakeBuffer(64, D3D11_BIND_SHADER_RESOURCE, 0, 0);
  // Without a description: every structure.
  Com<ID3D11ShaderResourceView> whole;
  ASSERT_EQ(device->CreateShaderResourceView(structured.Get(), nullptr, &whole), S_OK);
  D3D11_SHADER_RESOURCE_VIEW_DESC got{};
  whole->GetDesc(&got);
  EXPECT_EQ(got.Format, DXGI_FORMAT_UNKNOWN);
  EXPECT_EQ(got.ViewDimension, D3D11_SRV_DIMENSION_BUFFER);
  EXPECT_EQ(got.Buffer.FirstElement, 0u);
  EXPECT_EQ(got.Buffer.NumElements, 8u);

  struct Case {
    const char* what;
    ID3D11Buffer* buffer;
    D3D11_SHADER_RESOURCE_VIEW_DESC desc;
    HRESULT expected;
  };
  D3D11_SHADER_RESOURCE_VIEW_DESC notBuffer = BufferViewDesc(DXGI_FORMAT_UNKNOWN, 0, 1);
  notBuffer.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  const Case cases[] = {
      {"a range inside", structured.Get(), BufferViewDesc(DXGI_FORMAT_UNKNOWN, 2, 6), S_OK},
      {"past the end", structured.Get(), BufferViewDesc(DXGI_FORMAT_UNKNOWN, 2, 7), E_INVALIDARG},
      {"no elements", structured.Get(), BufferViewDesc(DXGI_FORMAT_UNKNOWN, 0, 0), E_INVALIDARG},
      {"a typed view of structures", structured.Get(), BufferViewDesc(DXGI_FORMAT_R32_UINT, 0, 4), E_INVALIDARG},
      {"a texture dimension", structured.Get(), notBuffer, E_INVALIDARG},
      {"no format on a plain buffer", plain.Get(), BufferViewDesc(DXGI_FORMAT_UNKNOWN, 0, 4), E_INVALIDARG},
      {"a typed view of a plain buffer", plain.Get(), BufferViewDesc(DXGI_FORMAT_R32_UINT, 0, 16), S_OK},
  };
  for (const Case& c : cases) {
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(c.buffer, &c.desc, &view), c.expected) << c.what;
    EXPECT_EQ(view.Get() != nullptr, c.expected == S_OK) << c.what;
  }
}

TEST_F(ComputeResourceTest, ComputeReadsStructuredAndTypedViewsWithinTheirRanges) {
  std::vector<uint32_t> pairs(16 * 2), words(16);
  for (uint32_t i = 0; i < 16; ++i) pairs[2 * i] = i, pairs[2 * i + 1] = 100 * i, words[i] = 10000 * i;
  auto structured = MakeBuffer(16 * 8, D3D11_BIND_SHADER_RESOURCE, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 8,
                               pairs.data());
  auto typed = MakeBuffer(16 * 4, D3D11_BIND_SHADER_RESOURCE, 0, 0, words.data());
  auto out = MakeBuffer(16 * 4, D3D11_BIND_UNORDERED_ACCESS, 0, 0);
  // Records 4 to 11 of the structures, words 0 to 9.
  const D3D11_SHADER_RESOURCE_VIEW_DESC structuredDesc = BufferViewDesc(DXGI_FORMAT_UNKNOWN, 4, 8);
  const D3D11_SHADER_RESOURCE_VIEW_DESC typedDesc = BufferViewDesc(DXGI_FORMAT_R32_UINT, 0, 10);
  Com<ID3D11ShaderResourceView> views[2];
  ASSERT_EQ(device->CreateShaderResourceView(structured.Get(), &structuredDesc, &views[0]), S_OK);
  ASSERT_EQ(device->CreateShaderResourceView(typed.Get(), &typedDesc, &views[1]), S_OK);
  auto outView = MakeUav(out.Get(), 0, 16, 0, DXGI_FORMAT_R32_UINT);

  auto program = MakeProgram("test.cs.sum_views", 16);
  ID3D11ShaderResourceView* bound[2] = {views[0].Get(), views[1].Get()};
  ID3D11UnorderedAccessView* uavs[1] = {outView.Get()};
  context->CSSetShader(program.Get(), nullptr, 0);
  context->CSSetShaderResources(0, 2, bound);
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  context->Dispatch(1, 1, 1);
  const std::vector<uint32_t> sums = ReadWords(out.Get());
  ASSERT_EQ(sums.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t structuredPart = i < 8 ? (i + 4) + 100 * (i + 4) : 1000;
    const uint32_t typedPart = i < 10 ? 10000 * i : 1000;
    EXPECT_EQ(sums[i], structuredPart + typedPart) << i;
  }

  // The getter hands the views back.
  ID3D11ShaderResourceView* read[2] = {};
  context->CSGetShaderResources(0, 2, read);
  EXPECT_EQ(read[0], views[0].Get());
  EXPECT_EQ(read[1], views[1].Get());
  for (auto* view : read) {
    if (view != nullptr) view->Release();
  }
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);
}

TEST_F(ComputeResourceTest, AViewOfABufferBoundForWritingReadsAsNull) {
  auto structured = MakeBuffer(8 * 4, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                               D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(structured.Get(), nullptr, &view), S_OK);
  auto uav = MakeUav(structured.Get(), 0, 8, 0);
  ID3D11UnorderedAccessView* uavs[1] = {uav.Get()};
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  ID3D11ShaderResourceView* bound = view.Get();
  const UINT hazards = aids->GetHazardCount();
  {
    debugchecks::ExpectDebugReports reports(debugchecks::kHazard, 1);
    context->CSSetShaderResources(0, 1, &bound);
  }
  ID3D11ShaderResourceView* read = nullptr;
  context->CSGetShaderResources(0, 1, &read);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(aids->GetHazardCount(), hazards + 1);
}

TEST_F(ComputeResourceTest, ComputeSamplesWithItsOwnSampler) {
  // Four texels of red 0, 0.2, 0.6, 1 (as bytes 0, 51, 153, 255).
  auto texture = MakeTexture2D(4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  const uint8_t texels[16] = {0, 0, 0, 255, 51, 0, 0, 255, 153, 0, 0, 255, 255, 0, 0, 255};
  context->UpdateSubresource(texture.Get(), 0, nullptr, texels, 16, 0);
  Com<ID3D11ShaderResourceView> view;
  ASSERT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
  auto out = MakeBuffer(4 * 4, D3D11_BIND_UNORDERED_ACCESS, 0, 0);
  auto outView = MakeUav(out.Get(), 0, 4, 0, DXGI_FORMAT_R32_UINT);
  auto program = MakeProgram("test.cs.sample_row", 4);

  // At a texel's left edge a point sampler takes that texel, a linear one the mean of it and its
  // left neighbour, which for texel 0 is texel 3 when wrapping and texel 0 itself when clamped.
  auto makeSampler = [&](D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = filter;
    desc.AddressU = desc.AddressV = desc.AddressW = address;
    desc.MaxLOD = 1000.0f;
    Com<ID3D11SamplerState> sampler;
    EXPECT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    return sampler;
  };
  auto point = makeSampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP);
  auto linear = makeSampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP);

  ID3D11ShaderResourceView* views[1] = {view.Get()};
  ID3D11UnorderedAccessView* uavs[1] = {outView.Get()};
  context->CSSetShader(program.Get(), nullptr, 0);
  context->CSSetShaderResources(0, 1, views);
  context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
  struct Case {
    ID3D11SamplerState* sampler;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {{point.Get(), {0, 200, 600, 1000}},
                        {linear.Get(), {500, 100, 400, 800}},
                        {nullptr, {0, 100, 400, 800}}};  // the platform's default: linear, clamped
  for (const Case& c : cases) {
    ID3D11SamplerState* samplers[1] = {c.sampler};
    context->CSSetSamplers(0, 1, samplers);
    context->Dispatch(1, 1, 1);
    EXPECT_EQ(ReadWords(out.Get()), c.expected);
    ID3D11SamplerState* read = nullptr;
    context->CSGetSamplers(0, 1, &read);
    EXPECT_EQ(read, c.sampler);
    if (read != nullptr) read->Release();
  }
  EXPECT_EQ(aids->GetRefusedCallCount(), 0u);
}

}  // namespace
