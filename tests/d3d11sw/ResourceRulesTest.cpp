// Creation rules of buffers and textures, format support and multisample levels.
#include "DeviceFixture.h"

namespace {

// Short names for the two CPU access flags, so that a table row below can hold a whole
// description.
constexpr UINT kRead = D3D11_CPU_ACCESS_READ;
constexpr UINT kWrite = D3D11_CPU_ACCESS_WRITE;

// Each row goes through CreateBuffer, and the outcome decides the follow-up: a created buffer must
// report the description it was given and hold a single reference, a refused one must leave the
// out pointer alone.
TEST_F(DeviceTest, BufferCreationRules) {
  struct Case {
    const char* what;
    // Rows fill this by position: byte width, usage, bind flags, CPU access, misc flags, structure
    // stride. A value in the wrong column still compiles and tests another rule.
    D3D11_BUFFER_DESC desc;
    // Chooses whether the shared 64 bytes are passed as initial data. The two immutable rows are
    // otherwise identical, so only the presence of data decides between S_OK and E_INVALIDARG.
    bool initialData;
    HRESULT expected;
  };
  // Widths are 64 unless the width itself is on trial. Constant buffers come in multiples of 16
  // bytes, so 20 is refused for its size, while 64 = 4 x 16 leaves the extra vertex buffer flag as
  // the reason in the row that combines the two.
  const Case cases[] = {
      {"default vertex buffer", {64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false, S_OK},
      {"dynamic constant buffer", {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, kWrite, 0, 0}, false, S_OK},
      {"staging read buffer", {64, D3D11_USAGE_STAGING, 0, kRead, 0, 0}, false, S_OK},
      {"immutable with data", {64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, true, S_OK},
      {"immutable without data", {64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0}, false, E_INVALIDARG},
      {"staging with bind flags",
       {64, D3D11_USAGE_STAGING, D3D11_BIND_VERTEX_BUFFER, kWrite, 0, 0},
       false,
       E_INVALIDARG},
      {"staging without CPU access", {64, D3D11_USAGE_STAGING, 0, 0, 0, 0}, false, E_INVALIDARG},
      {"dynamic without CPU write", {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false, E_INVALIDARG},
      {"dynamic with CPU read",
       {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, kRead | kWrite, 0, 0},
       false,
       E_INVALIDARG},
      {"default with CPU access",
       {64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, kWrite, 0, 0},
       false,
       E_INVALIDARG},
      {"empty", {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}, false, E_INVALIDARG},
      {"constant buffer of 20 bytes",
       {20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0},
       false,
       E_INVALIDARG},
      {"constant buffer also a vertex buffer",
       {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0},
       false,
       E_INVALIDARG},
      {"depth-stencil buffer", {64, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0, 0}, false, E_INVALIDARG},
      {"unknown usage", {64, static_cast<D3D11_USAGE>(7), 0, 0, 0, 0}, false, E_INVALIDARG},
  };
  // Must be at least as long as the ByteWidth of any row that asks for initial data, since
  // CreateBuffer takes no separate length and reads ByteWidth bytes from here.
  std::vector<uint8_t> bytes(64, 0xAB);
  // Both pitches are zero because a buffer has no rows or slices for them to describe.
  const D3D11_SUBRESOURCE_DATA data{bytes.data(), 0, 0};
  for (const Case& c : cases) {
    // A made-up non-null value shows whether the call touched the pointer, which a null start
    // could not tell apart from a call that writes null. It is a raw pointer because a smart
    // pointer would try to release that value.
    ID3D11Buffer* buffer = reinterpret_cast<ID3D11Buffer*>(0x1);
    const HRESULT hr = device->CreateBuffer(&c.desc, c.initialData ? &data : nullptr, &buffer);
    EXPECT_EQ(hr, c.expected) << c.what;
    // Branches on the actual result, not the expected one: a buffer that was created against
    // expectation is still released, and one that was refused against expectation is never
    // dereferenced.
    if (SUCCEEDED(hr)) {
      D3D11_BUFFER_DESC back;
      buffer->GetDesc(&back);
      // The description is six 32-bit fields without padding, so comparing bytes compares every
      // field.
      EXPECT_EQ(std::memcmp(&back, &c.desc, sizeof(back)), 0) << c.what;
      // Release returns the references left. Zero means that creation handed out exactly one.
      EXPECT_EQ(buffer->Release(), 0u);
    } else {
      EXPECT_EQ(buffer, reinterpret_cast<ID3D11Buffer*>(0x1)) << c.what << ": a refused creation writes nothing";
    }
  }
  // Without an out pointer a valid description is only checked.
  const D3D11_BUFFER_DESC valid{16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  // S_FALSE also passes SUCCEEDED, so the exact value is compared to tell a check from a creation.
  EXPECT_EQ(device->CreateBuffer(&valid, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(device->CreateBuffer(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(DeviceTest, TextureCreationRules) {
  struct Case {
    const char* what;
    D3D11_TEXTURE2D_DESC desc;
    HRESULT expected;
  };
  // Defaults describe a plain 64 x 64 texture with one sample, one level and one slice, so a row
  // names only what it tests. Samples come before mips here, the reverse of the structure: a tail
  // of 0, 1, 8 means no CPU access, one sample, eight levels.
  const auto desc = [](DXGI_FORMAT format, UINT bind, D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0,
                       UINT samples = 1, UINT mips = 1, UINT misc = 0, UINT arraySize = 1) {
    return D3D11_TEXTURE2D_DESC{64, 64, mips, arraySize, format, {samples, 0}, usage, bind, cpu, misc};
  };
  const UINT rt = D3D11_BIND_RENDER_TARGET, ds = D3D11_BIND_DEPTH_STENCIL, sr = D3D11_BIND_SHADER_RESOURCE;
  // A side of 64 gives the levels 64, 32, 16, 8, 4, 2, 1, so 8 levels is one too many, and 0 asks
  // for the full chain. Depth that is also sampled has to be created typeless: R24G8_TYPELESS
  // passes with the same bind flags that D24_UNORM_S8_UINT is refused for. A cube takes its faces
  // from the array size, hence 6 against 5.
  const Case cases[] = {
      {"colour target", desc(DXGI_FORMAT_R8G8B8A8_UNORM, rt | sr), S_OK},
      {"typeless target and texture", desc(DXGI_FORMAT_R8G8B8A8_TYPELESS, rt | sr), S_OK},
      {"typeless depth and texture", desc(DXGI_FORMAT_R24G8_TYPELESS, ds | sr), S_OK},
      {"full mip chain", desc(DXGI_FORMAT_R16G16B16A16_FLOAT, sr, D3D11_USAGE_DEFAULT, 0, 1, 0), S_OK},
      {"4x multisample target", desc(DXGI_FORMAT_R11G11B10_FLOAT, rt, D3D11_USAGE_DEFAULT, 0, 4), S_OK},
      {"staging read-back", desc(DXGI_FORMAT_B8G8R8A8_UNORM, 0, D3D11_USAGE_STAGING, kRead), S_OK},
      {"cube", desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_DEFAULT, 0, 1, 1, D3D11_RESOURCE_MISC_TEXTURECUBE, 6),
       S_OK},
      {"depth format as shader resource", desc(DXGI_FORMAT_D24_UNORM_S8_UINT, ds | sr), E_INVALIDARG},
      {"target and depth at once", desc(DXGI_FORMAT_R32_TYPELESS, rt | ds), E_INVALIDARG},
      {"depth bind on a colour format", desc(DXGI_FORMAT_R8G8B8A8_UNORM, ds), E_INVALIDARG},
      {"staging with bind flags", desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_STAGING, kRead), E_INVALIDARG},
      {"render target of shared exponent", desc(DXGI_FORMAT_R9G9B9E5_SHAREDEXP, rt), E_INVALIDARG},
      {"3x multisample", desc(DXGI_FORMAT_R8G8B8A8_UNORM, rt, D3D11_USAGE_DEFAULT, 0, 3), E_INVALIDARG},
      {"multisample with mips", desc(DXGI_FORMAT_R8G8B8A8_UNORM, rt, D3D11_USAGE_DEFAULT, 0, 4, 2), E_INVALIDARG},
      {"multisample shader texture only", desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_DEFAULT, 0, 4),
       E_INVALIDARG},
      {"too many mips", desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_DEFAULT, 0, 1, 8), E_INVALIDARG},
      {"sample count 0", desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_DEFAULT, 0, 0), E_INVALIDARG},
      {"unknown format", desc(DXGI_FORMAT_UNKNOWN, sr), E_INVALIDARG},
      {"video format", desc(DXGI_FORMAT_NV12, sr), E_INVALIDARG},
      {"dynamic render target", desc(DXGI_FORMAT_R8G8B8A8_UNORM, rt, D3D11_USAGE_DYNAMIC, kWrite), E_INVALIDARG},
      {"cube of 5 faces",
       desc(DXGI_FORMAT_R8G8B8A8_UNORM, sr, D3D11_USAGE_DEFAULT, 0, 1, 1, D3D11_RESOURCE_MISC_TEXTURECUBE, 5),
       E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&c.desc, nullptr, &texture), c.expected) << c.what;
    // The second condition keeps a creation that failed unexpectedly from being dereferenced; the
    // expectation above has already reported it.
    if (SUCCEEDED(c.expected) && texture) {
      D3D11_TEXTURE2D_DESC back;
      texture->GetDesc(&back);
      // The texture reports the number of levels it really has, not the 0 that asked for them, so
      // the comparison needs an adjusted copy.
      D3D11_TEXTURE2D_DESC expected = c.desc;
      if (expected.MipLevels == 0) expected.MipLevels = 7;  // a full chain of 64 x 64
      EXPECT_EQ(std::memcmp(&back, &expected, sizeof(back)), 0) << c.what;
    }
  }
}

TEST_F(DeviceTest, ResourcesAboveTwoGibibytesAreRefused) {
  // 16384 x 16384 texels of 16 bytes: 4 GiB, more than a 32-bit pitch can span.
  const D3D11_TEXTURE2D_DESC huge{
      16384, 16384, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
      0,     0};
  Com<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&huge, nullptr, &texture), E_OUTOFMEMORY);
  EXPECT_FALSE(texture);
  // 2048 is the limit for each side of a volume. One slice is only 4 MiB, but 2048 of them make 8
  // GiB, so the depth has to be part of the size check.
  const D3D11_TEXTURE3D_DESC deep{
      2048, 2048, 2048, 1, DXGI_FORMAT_R8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture3D> volume;
  EXPECT_EQ(device->CreateTexture3D(&deep, nullptr, &volume), E_OUTOFMEMORY);
}

TEST_F(DeviceTest, OtherDimensionsDescribeThemselves) {
  // A width of 32 with 0 levels asks for the full chain 32, 16, 8, 4, 2, 1, hence the 6 expected
  // below. Levels and array size are checked one by one because the reported level count differs
  // from the one passed in.
  const D3D11_TEXTURE1D_DESC desc1{
      32, 0, 3, DXGI_FORMAT_R16_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
      0,  0};
  Com<ID3D11Texture1D> texture1;
  // Fatal on failure, since the pointer is dereferenced next.
  ASSERT_EQ(device->CreateTexture1D(&desc1, nullptr, &texture1), S_OK);
  D3D11_TEXTURE1D_DESC back1;
  texture1->GetDesc(&back1);
  EXPECT_EQ(back1.MipLevels, 6u);
  EXPECT_EQ(back1.ArraySize, 3u);
  // Starts as unknown, and later still holds the 1D value when the volume is asked, so a GetType
  // that wrote nothing would fail either check.
  D3D11_RESOURCE_DIMENSION dimension{};
  texture1->GetType(&dimension);
  EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE1D);

  // One explicit level, so nothing is filled in by the device and the whole description can be
  // compared.
  const D3D11_TEXTURE3D_DESC desc3{16,
                                   8,
                                   4,
                                   1,
                                   DXGI_FORMAT_R8G8B8A8_UNORM,
                                   D3D11_USAGE_DEFAULT,
                                   D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                   0,
                                   0};
  Com<ID3D11Texture3D> texture3;
  ASSERT_EQ(device->CreateTexture3D(&desc3, nullptr, &texture3), S_OK);
  D3D11_TEXTURE3D_DESC back3;
  texture3->GetDesc(&back3);
  EXPECT_EQ(std::memcmp(&back3, &desc3, sizeof(back3)), 0);
  texture3->GetType(&dimension);
  EXPECT_EQ(dimension, D3D11_RESOURCE_DIMENSION_TEXTURE3D);

  // Format and bind flag change together so that they suit each other; what remains to be refused
  // is depth-stencil use of a volume.
  D3D11_TEXTURE3D_DESC depth3 = desc3;
  depth3.Format = DXGI_FORMAT_D32_FLOAT;
  depth3.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  Com<ID3D11Texture3D> refused;
  EXPECT_EQ(device->CreateTexture3D(&depth3, nullptr, &refused), E_INVALIDARG);
}

TEST_F(DeviceTest, InitialDataHonoursThePitch) {
  // Two rows of 2 texels handed in rows of 12 bytes: the padding must not reach the texture.
  const uint8_t source[24] = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                              9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  // A row holds 2 x 4 = 8 texel bytes and 4 of padding, so the second row starts at offset 12.
  // Reading it from offset 8 would put 0xEE into the texture.
  const D3D11_SUBRESOURCE_DATA data{source, 12, 0};
  // Immutable, so the initial data is the only source of the contents.
  const D3D11_TEXTURE2D_DESC desc{
      2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  Com<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The expected bytes are 16 with no gap, so this also relies on ReadBack returning rows without
  // padding.
  EXPECT_EQ(ReadBack(texture.Get()), expected);
}

TEST_F(DeviceTest, InputLayoutRules) {
  const std::vector<uint8_t> program = VertexBlobWithoutInputs();  // reads nothing: any layout matches
  // Builds an element with semantic index 0, placed directly after the previous one in its slot.
  // The defaults are slot 0, per-vertex data and step rate 0.
  const auto element = [](const char* name, DXGI_FORMAT format, UINT slot = 0,
                          D3D11_INPUT_CLASSIFICATION kind = D3D11_INPUT_PER_VERTEX_DATA, UINT stepRate = 0) {
    return D3D11_INPUT_ELEMENT_DESC{name, 0, format, slot, D3D11_APPEND_ALIGNED_ELEMENT, kind, stepRate};
  };
  struct Case {
    const char* what;
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    HRESULT expected;
  };
  // Input slots run from 0 to 31 and a layout holds at most 32 elements, so slot 32 and 33
  // elements are each one past the end. A step rate has a meaning only for per-instance data, so 1
  // passes in the instanced row and is refused per vertex.
  const Case cases[] = {
      {"the kit's vertex formats",
       {element("POSITION", DXGI_FORMAT_R32G32B32_FLOAT), element("TEXCOORD", DXGI_FORMAT_R32G32_FLOAT),
        element("COLOR", DXGI_FORMAT_R8G8B8A8_UINT), element("BLENDINDICES", DXGI_FORMAT_R16G16_SINT),
        element("NORMAL", DXGI_FORMAT_R16G16B16A16_FLOAT), element("PSIZE", DXGI_FORMAT_R32_FLOAT),
        element("TANGENT", DXGI_FORMAT_R32G32B32A32_FLOAT), element("BINORMAL", DXGI_FORMAT_R16G16B16A16_SINT)},
       S_OK},
      {"instanced", {element("WORLD", DXGI_FORMAT_R32G32B32A32_FLOAT, 1, D3D11_INPUT_PER_INSTANCE_DATA, 1)}, S_OK},
      {"depth format", {element("POSITION", DXGI_FORMAT_D24_UNORM_S8_UINT)}, E_INVALIDARG},
      {"slot 32", {element("POSITION", DXGI_FORMAT_R32_FLOAT, 32)}, E_INVALIDARG},
      {"step rate per vertex",
       {element("POSITION", DXGI_FORMAT_R32_FLOAT, 0, D3D11_INPUT_PER_VERTEX_DATA, 1)},
       E_INVALIDARG},
      {"unknown classification",
       {element("POSITION", DXGI_FORMAT_R32_FLOAT, 0, static_cast<D3D11_INPUT_CLASSIFICATION>(5))},
       E_INVALIDARG},
      {"no semantic", {element(nullptr, DXGI_FORMAT_R32_FLOAT)}, E_INVALIDARG},
      {"33 elements", std::vector<D3D11_INPUT_ELEMENT_DESC>(33, element("TEXCOORD", DXGI_FORMAT_R32_FLOAT)),
       E_INVALIDARG},
  };
  for (const Case& c : cases) {
    Com<ID3D11InputLayout> layout;
    EXPECT_EQ(device->CreateInputLayout(c.elements.data(), static_cast<UINT>(c.elements.size()), program.data(),
                                        program.size(), &layout),
              c.expected)
        << c.what;
  }
  // A valid element, so that the missing shader bytecode is what gets refused.
  const D3D11_INPUT_ELEMENT_DESC one = element("POSITION", DXGI_FORMAT_R32G32B32_FLOAT);
  Com<ID3D11InputLayout> layout;
  EXPECT_EQ(device->CreateInputLayout(&one, 1, nullptr, 0, &layout), E_INVALIDARG);
}

TEST_F(DeviceTest, FormatSupportTable) {
  struct Case {
    DXGI_FORMAT format;
    // Bits that must all be set.
    UINT required;
    // Bits that must all be clear. A bit named in neither column is not checked, so a row does not
    // describe the full support of its format.
    UINT absent;
  };
  const UINT rt = D3D11_FORMAT_SUPPORT_RENDER_TARGET, sample = D3D11_FORMAT_SUPPORT_SHADER_SAMPLE,
             ds = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL, blend = D3D11_FORMAT_SUPPORT_BLENDABLE,
             tex2d = D3D11_FORMAT_SUPPORT_TEXTURE2D, tex3d = D3D11_FORMAT_SUPPORT_TEXTURE3D,
             cube = D3D11_FORMAT_SUPPORT_TEXTURECUBE, vb = D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER,
             ib = D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
  // Typeless formats offer the texture itself but neither target, sampling nor depth use, which
  // need a typed view. The integer formats can be targets but not be sampled or blended.
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, rt | sample | blend | tex2d | tex3d | cube, ds},
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, rt | sample | blend | tex2d, ds | vb},
      {DXGI_FORMAT_B8G8R8A8_UNORM, rt | sample | blend | vb, ds},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, rt | sample | blend | vb, ds},
      {DXGI_FORMAT_R11G11B10_FLOAT, rt | sample | blend, ds},
      {DXGI_FORMAT_R10G10B10A2_UNORM, rt | sample | blend, ds},
      {DXGI_FORMAT_R32_FLOAT, rt | sample | vb, ds},
      {DXGI_FORMAT_R8G8B8A8_UINT, rt | vb, sample | blend | ds},
      {DXGI_FORMAT_R16G16_SINT, rt | vb, sample | blend},
      {DXGI_FORMAT_R16_UINT, ib, sample},
      {DXGI_FORMAT_R32G32B32_FLOAT, sample | vb, rt},
      {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, sample | tex2d, rt},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, ds | tex2d, sample | rt},
      {DXGI_FORMAT_D32_FLOAT, ds | tex2d, sample | rt | tex3d},
      {DXGI_FORMAT_D16_UNORM, ds, sample | rt},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, ds, sample | rt},
      {DXGI_FORMAT_R24_UNORM_X8_TYPELESS, sample, rt | ds},
      {DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, sample, rt | ds},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, tex2d, rt | sample | ds},
      {DXGI_FORMAT_R24G8_TYPELESS, tex2d, rt | sample | ds},
      {DXGI_FORMAT_BC1_UNORM, tex2d, rt},
  };
  for (const Case& c : cases) {
    // Cleared for each format, so bits from the previous one cannot satisfy this row.
    UINT support = 0;
    EXPECT_EQ(device->CheckFormatSupport(c.format, &support), S_OK) << c.format;
    // Compared with the whole mask, because a test for non-zero would pass with just one of the
    // required bits.
    EXPECT_EQ(support & c.required, c.required) << c.format;
    EXPECT_EQ(support & c.absent, 0u) << c.format;
  }
  // Starts non-zero to prove that the failing call itself writes 0, unlike a refused CreateBuffer,
  // which leaves its output alone.
  UINT support = 0xFFFF;
  EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_NV12, &support), E_FAIL);
  EXPECT_EQ(support, 0u);
  EXPECT_EQ(device->CheckFormatSupport(DXGI_FORMAT_R8G8B8A8_UNORM, nullptr), E_INVALIDARG);
}

TEST_F(DeviceTest, MultisampleQualityLevels) {
  struct Case {
    DXGI_FORMAT format;
    UINT count;
    // 1 means that quality 0 is the only level; 0 means the format cannot be used with that many
    // samples.
    UINT levels;
  };
  // An unsupported count such as 3 or 16 is a valid question: the call returns S_OK with 0 levels.
  // This agrees with TextureCreationRules, where 4 samples are accepted and 3 refused.
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 1},    {DXGI_FORMAT_R8G8B8A8_UNORM, 2, 1},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1},    {DXGI_FORMAT_R8G8B8A8_UNORM, 8, 1},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0},    {DXGI_FORMAT_R8G8B8A8_UNORM, 16, 0},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 1}, {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, 4, 0},
      {DXGI_FORMAT_BC1_UNORM, 4, 0},         {DXGI_FORMAT_R24G8_TYPELESS, 4, 1},
  };
  for (const Case& c : cases) {
    // No row expects 99, so a call that returned S_OK without writing a count would be caught,
    // even where 0 is expected.
    UINT levels = 99;
    EXPECT_EQ(device->CheckMultisampleQualityLevels(c.format, c.count, &levels), S_OK);
    EXPECT_EQ(levels, c.levels) << c.format << " x" << c.count;
  }
  UINT levels = 0;
  EXPECT_EQ(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, nullptr), E_INVALIDARG);
  // Zero samples is an error, not merely an unsupported count, so it gives E_FAIL where 3 samples
  // gives S_OK.
  EXPECT_EQ(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 0, &levels), E_FAIL);
}

}  // namespace
