// The render-texture array's passes in pixels: the average of consecutive entries, and the
// scaled, re-encoded copies, each read back and compared with a CPU reference.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "RenderTextureArrayFixture.h"
#include "TestImage.h"
#include "TexUtilAcquired.h"
#include "texutil/HdrEncoding.h"

using namespace PPFX;

namespace {

// Unequal sides, so that a pass that mixes up width and height is caught. Both divide evenly where
// the tests need it: a half-size viewport is 8 x 4 texels, and an offset of 0.125 by 0.75 lands on
// pixel (2, 6).
constexpr uint32_t kW = 16, kH = 8;
// Float entries, so that the read-back is exact up to the passes' own arithmetic.
constexpr DXGI_FORMAT kFloat = DXGI_FORMAT_R32G32B32A32_FLOAT;
// An absolute limit, used for averages and for copies of one flat colour. The copies of the
// gradient image are compared with 1e-4 instead.
constexpr float kTolerance = 1e-5f;

// Saves an 8-bit copy of a result for looking at. Values outside 0 to 1 are cut off, so 2.0 and
// 1.0 look alike in the picture; the tests therefore compare the float pixels and never these
// bytes.
void WritePicture(const char* name, const std::vector<Color>& pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes(pixels.size() * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      // The clamp comes first because converting a float that does not fit in a byte is undefined.
      // Adding 0.5 rounds to nearest: 0.6 gives 153.5, stored as 153, and 1.0 gives 255.5, stored
      // as 255.
      bytes[4 * i + c] = static_cast<uint8_t>(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
  }
  testimage::WritePng(name, bytes, width, height, 8);
}

// Adds to the array fixture what a pixel comparison needs: source textures that are released at
// the end, and a CPU copy of the HDR factors.
struct RenderTextureArrayPassTest : TexUtilAcquiredOn<RenderTextureArrayTest> {
  void SetUp() override {
    TexUtilAcquiredOn::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the next line could use a utility that was never acquired.
    if (HasFatalFailure()) return;
    ASSERT_EQ(util->SetHDRFormatFactor(32.0f, 1.0f), S_OK);
    // Made from the same 32 and 1 that the utility was just given. If one pair is changed without
    // the other, the CPU reference encodes differently from the passes and the comparison of
    // encoded copies fails.
    factors = texutil::MakeHdrFactors(32.0f, 1.0f, GPUTexUtil_CalcLogRGBExponent(32.0f, 0));
  }
  void TearDown() override {
    // These go before the base teardown, which drops the kit device and then resets the memory
    // allocator; the allocator may not change while a kit block is alive.
    for (IGPUTexture* texture : textures) texture->Release();
    TexUtilAcquiredOn::TearDown();
  }
  // A float texture of the image, sampled through the kit.
  IGPUTexture* Upload(const std::vector<Color>& image) {
    // One mip level, one slice, no multisampling, and bound as a shader resource alone: this
    // texture can be sampled but not drawn into.
    D3D11_TEXTURE2D_DESC desc{kW, kH, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // The row pitch has no padding: 16 texels of 16 bytes make 256. Color must therefore stay four
    // packed floats, the layout of the texture format.
    const D3D11_SUBRESOURCE_DATA data{image.data(), kW * sizeof(Color), 0};
    Com<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    Com<ID3D11ShaderResourceView> view;
    EXPECT_EQ(device->CreateShaderResourceView(texture.Get(), nullptr, &view), S_OK);
    IGPUTexture* result = IGPUTexture::CreateTexture_GPUDEVICETEXTURE(kit, view.Get(), desc.Format, "source");
    // The function returns a value, so it cannot use ASSERT and may hand back null; callers have
    // to check. A texture that was made belongs to the fixture's list, and callers must not
    // release it.
    EXPECT_NE(result, nullptr);
    if (result != nullptr) textures.push_back(result);
    return result;
  }
  // Each channel follows its own slope over x and y, so swapped channels, flipped axes or a
  // shifted read change the numbers. The values stay between 0 and about 0.94, so the saved
  // pictures of unscaled copies lose nothing to the clamp.
  static std::vector<Color> Gradient() {
    std::vector<Color> image(kW * kH);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        image[y * kW + x] = {0.05f * static_cast<float>(x), 0.1f * static_cast<float>(y),
                             0.5f + 0.02f * static_cast<float>(x + y), 0.25f + 0.03f * static_cast<float>(x)};
      }
    }
    return image;
  }

  texutil::HdrFactors factors{};
  // Holds one reference to each uploaded texture, given up in TearDown.
  std::vector<IGPUTexture*> textures;
};

// The colours differ from entry to entry, so a mean shows which entries went into it: 0, 1 and 2
// give {0.3, 0.6, 0.4, 0.5}. Entry 3 goes above 1, where a clamp in the pass would show.
constexpr Color kEntryColours[5] = {
    {0.3f, 0.6f, 0.9f, 1.0f}, {0.6f, 0.3f, 0.0f, 0.5f}, {0.0f, 0.9f, 0.3f, 0.0f}, {2.0f, 1.0f, 4.0f, 3.0f}, {}};

}  // namespace

TEST_F(RenderTextureArrayPassTest, AverageTexturesDrawsTheMeanOfConsecutiveEntries) {
  const RenderTextureDesc desc = Desc(kW, kH, RENDERTEXTURE_FLAG_SAMPLER_MODE_4, kFloat);
  CRenderTextureArray array("Average");
  ASSERT_EQ(Build(array, 5, &desc, 0, true, 0), S_OK);
  // The averaged list is written out by hand, in the order in which the entries are staged, and
  // not computed from first and current. That keeps the expected colour independent of the index
  // rule being tested.
  struct Case {
    int32_t destination, first, count, current;
    float scale;
    std::vector<int> averaged;
    const char* picture;
  } cases[] = {
      {3, 0, 3, 4, 1.0f, {0, 1, 2}, "average_0_3"},
      // first + k = -1 is the current entry: 2, then 0 and 1; 3, then 0.
      {3, -1, 3, 2, 1.0f, {2, 0, 1}, "average_current_3"},
      {4, -1, 2, 3, 1.0f, {3, 0}, "average_current_2"},
      {4, 1, 1, 0, 0.5f, {1}, "average_scaled"},
  };
  for (const Case& c : cases) {
    // All five are cleared again for every case because a case overwrites its destination: entry 3
    // is drawn into by the first two cases and is then a source of the third.
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(array.ClearTexture(kEntryColours[i].data(), i, -1), S_OK);
    // Whatever filter an entry had, it samples bilinearly afterwards.
    array.GetRenderTexture(0)->GetTexture()->SetSamplerStateMode(5);
    // Set by hand because the previous pass left its own destination as the current entry, and a
    // first of -1 reads from here.
    array.m_iCurrentIndex = c.current;
    // Forgets the modes applied so far, so that the list below holds what this pass applied.
    spy->samplerModes.clear();
    ASSERT_EQ(array.AverageTextures(c.destination, c.first, c.count, 0, c.scale, true), S_OK) << c.picture;
    EXPECT_EQ(array.m_iCurrentIndex, c.destination);
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], array.GetRenderTexture(c.destination));
    // The pass leaves its destination bound as render target. It has to be resolved and unbound
    // before its texture is read back.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
    // Drawn with point sampling (a larger technique may bind more, unused, elements).
    EXPECT_FALSE(spy->samplerModes.empty());
    // The low two bits of a mode are its filter: mode 5 gives 1, point sampling, and mode 4 gives
    // 0, bilinear. Slots from count upwards carry no entry of this average, so their modes are not
    // checked.
    for (const auto& [slot, mode] : spy->samplerModes) {
      if (slot < c.count) {
        EXPECT_EQ(mode & 3, 1) << c.picture << " " << slot;
      }
    }
    for (int i : c.averaged) EXPECT_EQ(array.GetRenderTexture(i)->GetTexture()->GetSamplerStateMode_Filter(), 0);

    // Every entry weighs scale / count. In the scaled case that is 0.5 / 1 for entry 1 alone,
    // which gives {0.3, 0.15, 0, 0.25}.
    Color expected{};
    for (int i : c.averaged) {
      for (int ch = 0; ch < 4; ++ch) expected[ch] += kEntryColours[i][ch] * c.scale / static_cast<float>(c.count);
    }
    const std::vector<Color> pixels =
        ReadFloatPixels(array.GetRenderTexture(c.destination)->GetTexture()->GetD3DResource());
    // Without this check an empty read-back would skip the loop below and pass.
    ASSERT_EQ(pixels.size(), kW * kH);
    WritePicture(c.picture, pixels, kW, kH);
    for (const Color& pixel : pixels) {
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(pixel[ch], expected[ch], kTolerance) << c.picture << " " << ch;
    }
  }
}

TEST_F(RenderTextureArrayPassTest, AverageTexturesRefusesWhatItCannotStage) {
  const RenderTextureDesc desc = Desc(kW, kH, 0, kFloat);
  CRenderTextureArray array("Refused");
  ASSERT_EQ(Build(array, 20, &desc, 0, true, 0), S_OK);
  // Different from every destination in the table, so a refused call that still made its
  // destination current would be noticed.
  array.m_iCurrentIndex = 1;
  // In order: a count above 16; the same limit with 2 + 18 = 20 still inside the array and the
  // destination not among the sources; a range that ends past the last entry (15 + 6 = 21); a
  // destination past the end; a negative destination; a first below -1; a negative count.
  struct Case {
    int32_t destination, first, count;
  } cases[] = {{0, 0, 17}, {0, 2, 18}, {0, 15, 6}, {20, 0, 2}, {-2, 0, 2}, {0, -3, 2}, {0, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(array.AverageTextures(c.destination, c.first, c.count, 0, 1.0f, true), E_INVALIDARG) << c.count;
    EXPECT_EQ(array.m_iCurrentIndex, 1);
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  }
  // Sixteen is the limit; a count of 0 draws nothing, and answers before it binds or makes current.
  EXPECT_EQ(array.AverageTextures(16, 0, 16, 0, 1.0f, true), S_OK);
  // Entries 0 to 15 are read and 16 is written, so this is the largest average whose destination
  // stays out of its own sources.
  EXPECT_EQ(array.m_iCurrentIndex, 16);
  // Unbinds entry 16, so that the null target expected after the next call shows that the empty
  // average bound nothing.
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
  EXPECT_EQ(array.AverageTextures(17, 0, 0, 0, 1.0f, true), E_NOTIMPL);
  EXPECT_EQ(array.m_iCurrentIndex, 16);
  EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr);
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
}

// Passes that cannot draw a sound picture are refused before the destination is bound: an entry
// copied into itself used to come out black with S_OK, and an average with a scale that leaves no
// finite picture was refused only after it had bound its destination and made it current. Nothing
// changes: the entries, the current entry, the bound target and the entries' sampler modes.
TEST_F(RenderTextureArrayPassTest, PassesOfNoSoundPictureAreRefusedBeforeBinding) {
  const RenderTextureDesc desc = Desc(kW, kH, 0, kFloat);
  CRenderTextureArray array("Refused");
  ASSERT_EQ(Build(array, 3, &desc, 0, true, 0), S_OK);
  // The rectangle is width, height, x and y as fractions of the destination: here full size at the
  // origin.
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  // Entry 1 is both source and destination in the first three rows, reached each time through a
  // different overload.
  CRenderTexture* entry = array.GetRenderTexture(1);
  struct Row {
    const char* name;
    // The calls are wrapped so that they run inside the loop, after the state has been reset. They
    // capture by reference and so act on the array as it is at that moment.
    std::function<HRESULT()> call;
  } rows[] = {
      {"entry copied into itself", [&] { return array.CopyEntryToRenderTexture(entry, 1, 0, 1.0f, whole, false, 0); }},
      {"entry's texture copied into the entry",
       [&] {
         return CRenderTextureArray::CopyToRenderTexture(entry, entry->GetTexture(), 0, 1.0f, whole, 1.0f, 1.0f, false,
                                                         0);
       }},
      {"render texture copied into itself",
       [&] { return CRenderTextureArray::CopyTextureToRenderTexture(entry, entry, 0, 1.0f, whole, false, 0); }},
      {"average with a NaN scale", [&] { return array.AverageTextures(2, 0, 2, 0, NAN, true); }},
      {"average with an infinite scale", [&] { return array.AverageTextures(2, 0, 2, 0, -INFINITY, true); }},
      {"average with the largest scale", [&] { return array.AverageTextures(2, 0, 1, 0, FLT_MAX, true); }},
      {"average into one of its entries", [&] { return array.AverageTextures(1, 0, 2, 0, 1.0f, true); }},
  };
  for (const Row& row : rows) {
    // Each row starts from known colours and from sampler mode 3. An average that went through
    // would set the filter of its sources to 0, so a mode still at 3 shows that the refusal came
    // first.
    for (int32_t i = 0; i < 3; ++i) {
      ASSERT_EQ(array.ClearTexture(kEntryColours[i].data(), i, -1), S_OK);
      array.GetRenderTexture(i)->GetTexture()->SetSamplerStateMode(3);
    }
    // Nothing may be bound when the row runs, or the null target expected afterwards would say
    // nothing about the call.
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
    // No row has entry 0 as its destination, so a changed index can be told from an untouched one.
    array.m_iCurrentIndex = 0;
    EXPECT_EQ(row.call(), E_INVALIDARG) << row.name;
    EXPECT_EQ(array.m_iCurrentIndex, 0) << row.name;
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], nullptr) << row.name;
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(array.GetRenderTexture(i)->GetTexture()->GetSamplerStateMode(), 3) << row.name << " " << i;
      const std::vector<Color> pixels = ReadFloatPixels(array.GetRenderTexture(i)->GetTexture()->GetD3DResource());
      ASSERT_EQ(pixels.size(), kW * kH);
      // Compared exactly, without a tolerance: a float entry that was cleared and not drawn gives
      // back the very numbers. Counting the changed pixels gives one message per entry instead of
      // one per pixel.
      const size_t changed =
          std::count_if(pixels.begin(), pixels.end(), [&](const Color& p) { return p != kEntryColours[i]; });
      EXPECT_EQ(changed, 0u) << row.name << ": entry " << i << " was drawn";
    }
  }
}

TEST_F(RenderTextureArrayPassTest, PassesWithoutAnOwnerOfTheUtilityFailWithoutDrawing) {
  // The fixture's reference is the only one; with it gone a pass makes and drops its own utility.
  EXPECT_EQ(CSingleTextureUtil::Release(), 0);
  // The count has reached 0, so the old pointer must not be used again.
  util = nullptr;
  const RenderTextureDesc desc = Desc(kW, kH, 0, kFloat);
  CRenderTextureArray array("Alone");
  ASSERT_EQ(Build(array, 3, &desc, 0, true, 0), S_OK);
  // Any failure code will do here; the test requires failure without fixing which one.
  EXPECT_LT(array.AverageTextures(2, 0, 2, 0, 1.0f, true), 0);
  const float rect[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  EXPECT_LT(array.CopyEntryToSurface(array.GetAlternateSurface(2, 0, 0), 0, 0, 1.0f, rect, false, 0), 0);
  // A utility that a failing pass made for itself must be gone again, or it would stay behind for
  // later tests.
  EXPECT_EQ(CSingleTextureUtil::GetInstance(), nullptr);
  EXPECT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
}

TEST_F(RenderTextureArrayPassTest, CopyToSurfaceScalesAndReencodesTheSource) {
  const std::vector<Color> image = Gradient();
  IGPUTexture* source = Upload(image);
  ASSERT_NE(source, nullptr);
  // Mode 4 is bilinear and the same-size copies below sample with mode 5, so both the temporary
  // change and the return to 4 can be seen.
  ASSERT_EQ(source->SetSamplerStateMode(4), S_OK);
  Kit<IGPUSurface> targetHolder;
  ASSERT_EQ(
      kit->CreateRenderTarget(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, GPUMULTISAMPLE_NONE, 0, &targetHolder, 0), S_OK);
  IGPUSurface* target = targetHolder.Get();

  // Same size, filter asked for: point sampling; scale 2, decoded as linear, encoded as LOGRGB.
  struct Case {
    uint32_t pair;
    float scale;
    const char* picture;
  } cases[] = {{0, 2.0f, "copy_scale2"}, {7, 2.0f, "copy_scale2_pair7"}, {0, 0.5f, "copy_half"}};
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  for (const Case& c : cases) {
    spy->samplerModes.clear();
    ASSERT_EQ(CRenderTextureArray::CopyToSurface(target, source, c.pair, c.scale, whole, 1.0f, 1.0f, false, 1), S_OK)
        << c.picture;
    for (const auto& applied : spy->samplerModes) EXPECT_EQ(applied.second, 5) << c.picture;
    EXPECT_EQ(source->GetSamplerStateMode(), 4);
    const std::vector<Color> pixels = ReadFloatPixels(target->GetD3DResource());
    ASSERT_EQ(pixels.size(), kW * kH);
    WritePicture(c.picture, pixels, kW, kH);
    // The scale is applied between decoding and encoding, as the pass must do it. For an encoded
    // pair, scaling the stored numbers directly would give a different colour.
    for (size_t i = 0; i < pixels.size(); ++i) {
      Color expected = image[i];
      texutil::DecodePair(c.pair, factors, expected.data());
      for (float& v : expected) v *= c.scale;
      texutil::EncodePair(c.pair, factors, expected.data());
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(pixels[i][ch], expected[ch], 1e-4f) << c.picture << " " << i;
    }
  }

  // Half size at the origin with the filter asked for: bilinear, each pixel the mean of a 2 x 2
  // block; the rest of the target is left alone.
  const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // The target is bound here just to be cleared, so that pixels outside the half-size rectangle
  // have a known value of 0.
  kit->SetRenderTarget(0, target);
  kit->Clear(GPUCLEAR_COLOR, black, 1.0f, 0);
  const float half[4] = {0.5f, 0.5f, 0.0f, 0.0f};
  spy->samplerModes.clear();
  ASSERT_EQ(CRenderTextureArray::CopyToSurface(target, source, 0, 1.0f, half, 1.0f, 1.0f, false, 1), S_OK);
  for (const auto& applied : spy->samplerModes) EXPECT_EQ(applied.second, 4);
  EXPECT_EQ(source->GetSamplerStateMode(), 4);
  const std::vector<Color> pixels = ReadFloatPixels(target->GetD3DResource());
  WritePicture("copy_half_size_bilinear", pixels, kW, kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      Color expected{};
      // Pixel (1, 1) has its centre at 1.5 of 8 across, which is texel position 3.0 of 16, midway
      // between the centres of texels 2 and 3. The same holds downwards, so bilinear sampling
      // weighs the four texels by a quarter each.
      if (x < kW / 2 && y < kH / 2) {
        for (uint32_t dy = 0; dy < 2; ++dy) {
          for (uint32_t dx = 0; dx < 2; ++dx) {
            for (int ch = 0; ch < 4; ++ch) expected[ch] += image[(2 * y + dy) * kW + 2 * x + dx][ch] / 4.0f;
          }
        }
      }
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(pixels[y * kW + x][ch], expected[ch], 1e-4f) << x << ", " << y;
    }
  }

  // Without the filter the half-size copy samples points.
  spy->samplerModes.clear();
  // At half size every sample falls on the corner shared by four texels, where the texel picked by
  // point sampling depends on rounding. The check is therefore on the applied modes and not on
  // pixels.
  ASSERT_EQ(CRenderTextureArray::CopyToSurface(target, source, 0, 1.0f, half, 1.0f, 1.0f, false, 0), S_OK);
  for (const auto& applied : spy->samplerModes) EXPECT_EQ(applied.second, 5);
  // Unbinds the target before its holder releases it.
  kit->SetRenderTarget(0, nullptr);
}

TEST_F(RenderTextureArrayPassTest, CopiesFromAndIntoRenderTextures) {
  // Never initialized, so it has no texture to copy. The answer is S_FALSE even with a null
  // destination, while a plain null target and source below is an invalid argument.
  CRenderTexture empty("Empty");
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  EXPECT_EQ(CRenderTextureArray::CopyTextureToSurface(nullptr, &empty, 0, 1.0f, whole, false, 0), S_FALSE);
  EXPECT_EQ(CRenderTextureArray::CopyToSurface(nullptr, nullptr, 0, 1.0f, whole, 1.0f, 1.0f, false, 0), E_INVALIDARG);

  const RenderTextureDesc desc = Desc(kW, kH, 0, kFloat);
  CRenderTextureArray array("Copies");
  ASSERT_EQ(Build(array, 2, &desc, 0, true, 0), S_OK);
  ASSERT_EQ(array.ClearTexture(kEntryColours[0].data(), 0, -1), S_OK);
  // Initialized from the same description but never given a device, unlike the array's entries, so
  // it cannot be bound as a destination.
  CRenderTexture offline("Offline");
  ASSERT_EQ(offline.Initialize(desc), S_OK);
  EXPECT_EQ(array.CopyEntryToRenderTexture(&offline, 0, 0, 1.0f, whole, false, 0), E_FAIL);
  EXPECT_EQ(CRenderTextureArray::CopyTextureToRenderTexture(nullptr, array.GetRenderTexture(0), 0, 1.0f, whole, false,
                                                            0),
            E_FAIL);
  // The array has entries 0 and 1, so a source index of 5 is refused as an argument, unlike the
  // destinations above that cannot be bound.
  EXPECT_EQ(array.CopyEntryToRenderTexture(array.GetRenderTexture(1), 5, 0, 1.0f, whole, false, 0), E_INVALIDARG);

  // Into entry 1, scaled by a half, through each of the three overloads that bind a render texture.
  CRenderTexture* destination = array.GetRenderTexture(1);
  CRenderTexture* sourceEntry = array.GetRenderTexture(0);
  const auto viaEntry = [&] { return array.CopyEntryToRenderTexture(destination, 0, 0, 0.5f, whole, false, 0); };
  const auto viaTexture = [&] {
    return CRenderTextureArray::CopyToRenderTexture(destination, sourceEntry->GetTexture(), 0, 0.5f, whole, 1.0f, 1.0f,
                                                    false, 0);
  };
  const auto viaRenderTexture = [&] {
    return CRenderTextureArray::CopyTextureToRenderTexture(destination, sourceEntry, 0, 0.5f, whole, false, 0);
  };
  for (const auto& copy : {std::function<HRESULT()>(viaEntry), std::function<HRESULT()>(viaTexture),
                           std::function<HRESULT()>(viaRenderTexture)}) {
    // Clears away the result of the previous overload; otherwise a copy that drew nothing would
    // still find the expected colour in entry 1.
    ASSERT_EQ(array.ClearTexture(nullptr, 1, -1), S_OK);
    ASSERT_EQ(copy(), S_OK);
    EXPECT_EQ(CurrentRenderTextureTable.apRenderTexture[0], destination);
    ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
    const std::vector<Color> pixels = ReadFloatPixels(destination->GetTexture()->GetD3DResource());
    ASSERT_EQ(pixels.size(), kW * kH);
    for (const Color& pixel : pixels) {
      // Half of entry 0's colour: {0.15, 0.3, 0.45, 0.5}.
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(pixel[ch], kEntryColours[0][ch] * 0.5f, kTolerance);
    }
  }
}

namespace {

// A texture that has lost its device: the copy cannot reach one through it.
class DevicelessTexture : public IGPUTexture {
 public:
  // The null handed to the base class is the device pointer, so asking this texture for its device
  // fails.
  DevicelessTexture() : IGPUTexture(nullptr) {}
};

}  // namespace

TEST_F(RenderTextureArrayPassTest, ACopyFromATextureWithoutADeviceIsLoggedAndDrawsNothing) {
  Kit<IGPUSurface> targetHolder;
  ASSERT_EQ(kit->CreateRenderTarget(kW, kH, kFloat, GPUMULTISAMPLE_NONE, 0, &targetHolder, 0), S_OK);
  Kit<IGPUTexture> source;
  *&source = new (s_pMemoryAllocator, __FILE__, __LINE__, "DevicelessTexture") DevicelessTexture();
  ASSERT_NE(source.Get(), nullptr);
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  const char* message =
      "Jun 15 2016 PPFX ERROR: CRenderTextureArray::CopyToSurface(): pSrcTexture->GetDevice() failed (0x8000ffff: "
      "E_UNEXPECTED).\n";
  // Stops at the opening bracket, so the test does not depend on the line number that follows in
  // the log.
  const char* file = "..\\src\\GPU\\GPURenderTextureArray.cpp(";
  // The log may already hold the same text, so the counts are taken before the call and must each
  // grow by exactly one.
  const size_t before = CountOutput(message);
  const size_t fileBefore = CountOutput(file);
  spy->samplerModes.clear();
  // Whatever is bound now, even nothing, must still be bound after the failed copy.
  IGPUSurface* boundBefore = BoundTarget(0);
  EXPECT_EQ(
      CRenderTextureArray::CopyToSurface(targetHolder.Get(), source.Get(), 0, 1.0f, whole, 1.0f, 1.0f, false, 1),
      E_UNEXPECTED);
  EXPECT_EQ(CountOutput(message), before + 1);
  EXPECT_EQ(CountOutput(file), fileBefore + 1);
  // Nothing was bound or sampled.
  EXPECT_TRUE(spy->samplerModes.empty());
  EXPECT_EQ(BoundTarget(0), boundBefore);
}

namespace {

// The image sampled at texture coordinates (u, v), clamped at the edges: point sampling takes the
// texel the coordinate falls in, bilinear weighs the four nearest texel centres.
Color SampleImage(const std::vector<Color>& image, float u, float v, bool bilinear) {
  // Coordinates past an edge repeat the edge texel: u = 1 gives texel 16, read as 15, and a
  // bilinear sample near the left edge asks for texel -1, read as 0.
  const auto texel = [&](int x, int y) -> const Color& {
    x = std::clamp(x, 0, static_cast<int>(kW) - 1);
    y = std::clamp(y, 0, static_cast<int>(kH) - 1);
    return image[static_cast<size_t>(y) * kW + static_cast<size_t>(x)];
  };
  const double s = static_cast<double>(u) * kW, t = static_cast<double>(v) * kH;
  if (!bilinear) return texel(static_cast<int>(std::floor(s)), static_cast<int>(std::floor(t)));
  // Texel centres lie at half positions, hence the shift by 0.5. For s = 3.0, x0 is 2 and fx is
  // 0.5, so texels 2 and 3 count equally; for s = 2.5, fx is 0 and texel 2 is taken alone.
  const double x0 = std::floor(s - 0.5), y0 = std::floor(t - 0.5);
  const double fx = s - 0.5 - x0, fy = t - 0.5 - y0;
  Color result{};
  for (int ch = 0; ch < 4; ++ch) {
    const auto at = [&](int dx, int dy) {
      return static_cast<double>(texel(static_cast<int>(x0) + dx, static_cast<int>(y0) + dy)[ch]);
    };
    result[ch] = static_cast<float>((1 - fy) * ((1 - fx) * at(0, 0) + fx * at(1, 0)) +
                                    fy * ((1 - fx) * at(0, 1) + fx * at(1, 1)));
  }
  return result;
}

// What a copy of the source's (0, 0, right, bottom) into the pixel rectangle (x, y, width, height)
// leaves in a kW x kH target that held `outside`.
std::vector<Color> CopyReference(const std::vector<Color>& image, float x, float y, float width, float height,
                                 float right, float bottom, bool bilinear, const Color& outside) {
  std::vector<Color> result(kW * kH, outside);
  for (uint32_t py = 0; py < kH; ++py) {
    for (uint32_t px = 0; px < kW; ++px) {
      const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
      // A pixel is covered when its centre lies inside, with the left and top edges included and
      // the right and bottom ones not. A rectangle from x = 4 with width 8 covers pixels 4 to 11.
      if (cx < x || cx >= x + width || cy < y || cy >= y + height) continue;
      // Maps the centre's place in the rectangle onto the source extent. With an 8 x 4 rectangle
      // at (4, 4) and the full source, pixel (5, 5) reads u = 1.5 / 8 = 0.1875, texel position
      // 3.0.
      result[py * kW + px] = SampleImage(image, (cx - x) / width * right, (cy - y) / height * bottom, bilinear);
    }
  }
  return result;
}

}  // namespace

TEST_F(RenderTextureArrayPassTest, CopiesReadTheSourceExtentIntoTheRectangle) {
  const std::vector<Color> image = Gradient();
  IGPUTexture* source = Upload(image);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->SetSamplerStateMode(4), S_OK);
  Kit<IGPUSurface> targetHolder;
  ASSERT_EQ(
      kit->CreateRenderTarget(kW, kH, DXGI_FORMAT_R32G32B32A32_FLOAT, GPUMULTISAMPLE_NONE, 0, &targetHolder, 0), S_OK);
  IGPUSurface* target = targetHolder.Get();
  // Negative in every channel, which the gradient never is, so an untouched pixel cannot be
  // mistaken for a drawn one.
  const Color outside = {-1.0f, -2.0f, -3.0f, -4.0f};

  // An entry holding the image, its viewport the top-left 8 x 4 texels.
  const RenderTextureDesc desc = Desc(kW, kH, RENDERTEXTURE_FLAG_SAMPLER_MODE_4, kFloat);
  CRenderTextureArray array("Extent");
  ASSERT_EQ(Build(array, 2, &desc, 0, true, 0), S_OK);
  // Writes the whole 16 x 8 texture, not just the part that the viewport will show. A copy that
  // ignored the viewport would pick up the other texels and fail.
  context->UpdateSubresource(array.GetRenderTexture(0)->GetTexture()->GetD3DResource(), 0, nullptr, image.data(),
                             kW * sizeof(Color), 0);
  ASSERT_EQ(array.SetViewportRect(kW / 2, kH / 2, 0, 0, 0), S_OK);

  const auto copyTexture = [&](const float* rect, float right, float bottom, uint32_t filter) {
    return CRenderTextureArray::CopyToSurface(target, source, 0, 1.0f, rect, right, bottom, false, filter);
  };
  // Takes no extent from the caller, since the entry's viewport decides it. The two unused
  // parameters keep the signature of the table, whose extent still feeds the reference.
  const auto copyEntry = [&](const float* rect, float, float, uint32_t filter) {
    return array.CopyEntryToSurface(target, 0, 0, 1.0f, rect, false, filter);
  };
  struct Case {
    std::function<HRESULT(const float*, float, float, uint32_t)> copy;
    float rect[4];  // width, height, x, y as fractions of the target
    float right, bottom;
    uint32_t filter;
    bool bilinear;
    const char* picture;
  } cases[] = {
      // The top-left quarter over the whole target, which has the texture's size: point sampling
      // although the filter is asked for.
      {copyTexture, {1.0f, 1.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 1, false, "copy_extent_quarter"},
      // The entry's viewport is that quarter.
      {copyEntry, {1.0f, 1.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 1, false, "copy_entry_viewport"},
      // The whole source into 8 x 4 pixels at (4, 4): resized, bilinear.
      {copyTexture, {0.5f, 0.5f, 0.25f, 0.5f}, 1.0f, 1.0f, 1, true, "copy_rect_at_4_4"},
      // 12 x 4 texels one to one into 12 x 4 pixels at (2, 6).
      {copyTexture, {0.75f, 0.5f, 0.125f, 0.75f}, 0.75f, 0.5f, 0, false, "copy_rect_at_2_6"},
  };
  // The target is cleared for every case, because the first two fill all of it and the others
  // leave a border that must read as outside.
  for (const Case& c : cases) {
    kit->SetRenderTarget(0, target);
    kit->Clear(GPUCLEAR_COLOR, outside.data(), 1.0f, 0);
    ASSERT_EQ(c.copy(c.rect, c.right, c.bottom, c.filter), S_OK) << c.picture;
    const std::vector<Color> pixels = ReadFloatPixels(target->GetD3DResource());
    ASSERT_EQ(pixels.size(), kW * kH);
    WritePicture(c.picture, pixels, kW, kH);
    // Turns the fractions into pixels. In the last case the rectangle covers rows 6 to 9 of a
    // target with 8 rows: rows 6 and 7 show source rows 0 and 1, and the rest is cut off, not
    // squeezed in.
    const std::vector<Color> expected =
        CopyReference(image, kW * c.rect[2], kH * c.rect[3], kW * c.rect[0], kH * c.rect[1], c.right, c.bottom,
                      c.bilinear, outside);
    for (size_t i = 0; i < pixels.size(); ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_NEAR(pixels[i][ch], expected[i][ch], 1e-4f) << c.picture << " pixel " << i % kW << ", " << i / kW;
      }
    }
  }
  kit->SetRenderTarget(0, nullptr);

  // Into a render texture the rectangle is a fraction of its viewport: the whole source, resized
  // into entry 1's top-left 8 x 4 texels with bilinear filtering, the rest of the entry as it was.
  CRenderTexture* destination = array.GetRenderTexture(1);
  // Cleared while the viewport still covers the whole entry, before it is narrowed, so that the
  // texels outside the copy hold a known colour.
  ASSERT_EQ(array.ClearTexture(outside.data(), 1, -1), S_OK);
  ASSERT_EQ(array.SetViewportRect(kW / 2, kH / 2, 0, 0, 1), S_OK);
  const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  ASSERT_EQ(CRenderTextureArray::CopyToRenderTexture(destination, source, 0, 1.0f, whole, 1.0f, 1.0f, false, 1), S_OK);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
  const std::vector<Color> pixels = ReadFloatPixels(destination->GetTexture()->GetD3DResource());
  ASSERT_EQ(pixels.size(), kW * kH);
  WritePicture("copy_into_viewport", pixels, kW, kH);
  // The full rectangle now means 8 x 4 pixels at the origin. The 16 x 8 source is halved into it,
  // hence the bilinear reference.
  const std::vector<Color> expected = CopyReference(image, 0.0f, 0.0f, kW / 2, kH / 2, 1.0f, 1.0f, true, outside);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int ch = 0; ch < 4; ++ch) {
      ASSERT_NEAR(pixels[i][ch], expected[i][ch], 1e-4f) << "pixel " << i % kW << ", " << i / kW;
    }
  }
}

TEST_F(RenderTextureArrayPassTest, AverageTexturesReadsTheFirstEntrysViewportIntoTheDestinations) {
  // Three entries holding different images, every viewport the top-left 8 x 4 texels: the average
  // fills the destination's viewport one to one and leaves the rest of it alone.
  const RenderTextureDesc desc = Desc(kW, kH, 0, kFloat);
  CRenderTextureArray array("AverageExtent");
  ASSERT_EQ(Build(array, 4, &desc, 0, true, 0), S_OK);
  // All three start as the gradient; the loop then rewrites the second and third from the first,
  // which has to stay unchanged meanwhile.
  std::vector<std::vector<Color>> images(3, Gradient());
  for (size_t i = 0; i < images[1].size(); ++i) {
    // The first image with its channels moved round, so that an entry read twice or left out gives
    // a different sum.
    images[1][i] = {images[0][i][1], images[0][i][3], images[0][i][0], images[0][i][2]};
    images[2][i] = {1.0f - images[0][i][0], 2.0f * images[0][i][1], 0.25f, images[0][i][0] + images[0][i][1]};
  }
  for (int32_t i = 0; i < 3; ++i) {
    context->UpdateSubresource(array.GetRenderTexture(i)->GetTexture()->GetD3DResource(), 0, nullptr,
                               images[static_cast<size_t>(i)].data(), kW * sizeof(Color), 0);
  }
  const Color outside = {-1.0f, -2.0f, -3.0f, -4.0f};
  ASSERT_EQ(array.ClearTexture(outside.data(), 3, -1), S_OK);
  // Narrows the sources and the destination together. Source extent and destination area then have
  // equal size, and each pixel reads the texel at its own position.
  ASSERT_EQ(array.SetViewportRect(kW / 2, kH / 2, 0, 0, RENDERTEXTUREARRAY_INDEX_ALL), S_OK);

  ASSERT_EQ(array.AverageTextures(3, 0, 3, 0, 1.5f, true), S_OK);
  ASSERT_EQ(CRenderTexture::ResolveCurrentRenderTargets(0x1F), S_OK);
  const std::vector<Color> pixels = ReadFloatPixels(array.GetRenderTexture(3)->GetTexture()->GetD3DResource());
  ASSERT_EQ(pixels.size(), kW * kH);
  WritePicture("average_viewport", pixels, kW, kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      Color expected = outside;
      if (x < kW / 2 && y < kH / 2) {
        for (int ch = 0; ch < 4; ++ch) {
          // Inside the viewport the sum has to start from zero, not from the outside colour that
          // expected was set to.
          expected[ch] = 0.0f;
          // Each image weighs 1.5 / 3 = 0.5. At pixel (0, 0) the images hold {0, 0, 0.5, 0.25},
          // {0, 0.25, 0, 0.5} and {1, 0, 0.25, 0}, which gives {0.5, 0.125, 0.375, 0.375}.
          for (const auto& image : images) expected[ch] += image[y * kW + x][ch] * 1.5f / 3.0f;
        }
      }
      for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(pixels[y * kW + x][ch], expected[ch], kTolerance) << x << ", " << y;
    }
  }
}
