// Sampling as programs see it, against a CPU reference sampler: filters, address modes, mip
// selection from derivatives, explicit levels and bias, volumes, sRGB and depth reads, loads.
#include <limits>
#include <random>

#include "Codec.h"
#include "CpuFeatures.h"
#include "ProgramFixture.h"

namespace {

using Color = std::array<float, 4>;

// A texture as the reference reads it: levels of RGBA floats.
struct RefTexture {
  // Texels are stored x first, then y, then z, so `texels` must hold w * h * d entries. `At` does
  // no bounds check: coordinates have to be addressed into the level first, as `RefTexel` does, or
  // tested by the caller.
  struct Level {
    int w, h, d;
    std::vector<Color> texels;
    const Color& At(int x, int y, int z) const { return texels[(static_cast<size_t>(z) * h + y) * w + x]; }
  };
  std::vector<Level> levels;
};

// Turns a texel index that may lie outside the level into one within 0..n-1, or -1 when the border
// colour is to be used instead. It works on whole texel indices, after the footprint is chosen, so
// the two texels of one footprint can land on opposite edges. Modes without a case of their own,
// mirror-once among them, are clamped.
int RefAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int i, int n) {
  switch (mode) {
    case D3D11_TEXTURE_ADDRESS_WRAP:
      // The remainder takes the sign of i in C++, so n is added and the remainder taken again.
      // With n = 8, i = -1 gives -1, then 7, the last texel.
      return ((i % n) + n) % n;
    case D3D11_TEXTURE_ADDRESS_MIRROR: {
      // The mirrored pattern repeats every 2n texels, its second half running backwards. With n =
      // 8, i = 8 gives m = 8 and texel 7, while i = -1 gives m = 15 and texel 0, so the edge texel
      // appears twice in a row.
      int m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return i < 0 || i >= n ? -1 : i;
    default:
      return std::clamp(i, 0, n - 1);
  }
}

// Addresses each axis on its own and then fetches. For a 2D texture z is forced to 0 and AddressW
// is not consulted, so the z that `RefLevel` works out has no effect.
Color RefTexel(const RefTexture::Level& l, const D3D11_SAMPLER_DESC& s, int x, int y, int z, bool volume) {
  x = RefAddress(s.AddressU, x, l.w);
  y = RefAddress(s.AddressV, y, l.h);
  z = volume ? RefAddress(s.AddressW, z, l.d) : 0;
  // One axis outside is enough for the border colour. Since this is decided per texel, a linear
  // footprint across the edge blends border and texture by their weights.
  if (x < 0 || y < 0 || z < 0) return {s.BorderColor[0], s.BorderColor[1], s.BorderColor[2], s.BorderColor[3]};
  return l.At(x, y, z);
}

Color RefLevel(const RefTexture::Level& l, const D3D11_SAMPLER_DESC& s, bool linear, float u, float v, float w,
               bool volume) {
  if (!linear) {
    // floor is needed because a cast truncates towards zero: u * w = -0.3 would become texel 0
    // instead of -1, and wrap and border would then pick the wrong texel.
    return RefTexel(l, s, static_cast<int>(std::floor(u * l.w)), static_cast<int>(std::floor(v * l.h)),
                    static_cast<int>(std::floor(w * l.d)), volume);
  }
  // Texel centres lie at half coordinates, so taking off a half makes the whole part the lower
  // texel and the fraction the weight of the upper one. At u = 0.5 in a level 8 wide, x is 3.5:
  // texels 3 and 4, half each.
  const double x = u * l.w - 0.5, y = v * l.h - 0.5, z = w * l.d - 0.5;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y)),
            z0 = static_cast<int>(std::floor(z));
  Color r{0, 0, 0, 0};
  // A 2D texture takes one pass with a z weight of 1, a volume two slices. The weights add up to 1
  // in both cases, 4 texels or 8.
  for (int k = 0; k < (volume ? 2 : 1); ++k) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        const double wt =
            (i ? x - x0 : 1 - (x - x0)) * (j ? y - y0 : 1 - (y - y0)) * (volume ? (k ? z - z0 : 1 - (z - z0)) : 1.0);
        const Color t = RefTexel(l, s, x0 + i, y0 + j, z0 + k, volume);
        for (int c = 0; c < 4; ++c) r[c] += static_cast<float>(wt * t[c]);
      }
    }
  }
  return r;
}

// The order of the steps matters: the level of detail is first held to the sampler's MinLOD and
// MaxLOD, then picks the minification or magnification filter, and only then is held to the levels
// the texture has. Anisotropic filtering is modelled as trilinear, which fits only footprints that
// are as wide as they are high, so tests using it must step equally along u and v.
Color RefSample(const RefTexture& t, const D3D11_SAMPLER_DESC& s, float lod, float u, float v, float w = 0.5f,
                bool volume = false) {
  lod = std::clamp(lod, s.MinLOD, s.MaxLOD);
  const bool aniso = s.Filter == D3D11_FILTER_ANISOTROPIC;
  // In D3D11_FILTER, 0x4 is linear magnification and 0x10 linear minification. The test uses `lod`
  // before it is limited to the chain, so a texture with one level still switches filters at 0.
  const bool linear = aniso || (s.Filter & (lod <= 0 ? 0x4 : 0x10));
  const float level = std::clamp(lod, 0.0f, static_cast<float>(t.levels.size() - 1));
  // Bit 0 of the filter is linear filtering between levels.
  if (aniso || (s.Filter & 1)) {
    const int l0 = static_cast<int>(level);
    // On the last level there is no next one, so both samples come from the same level and the
    // blend leaves its value as it is.
    const int l1 = std::min<int>(l0 + 1, static_cast<int>(t.levels.size()) - 1);
    const Color a = RefLevel(t.levels[l0], s, linear, u, v, w, volume),
                b = RefLevel(t.levels[l1], s, linear, u, v, w, volume);
    Color r;
    for (int c = 0; c < 4; ++c) r[c] = a[c] + (level - l0) * (b[c] - a[c]);
    return r;
  }
  // Point filtering between levels takes the nearest: 0.32 gives level 0 and 2.58 gives level 3.
  // An exact half goes up.
  return RefLevel(t.levels[static_cast<int>(std::floor(level + 0.5f))], s, linear, u, v, w, volume);
}

// Holds what a draw samples from, all in slot 0 of the pixel stage. A test binds a texture, a
// sampler and a program, makes a target, draws with `Rectangle` or its own triangle, and reads the
// target back to compare with `RefSample` or with values worked out in the test.
struct SamplingTest : DrawTest {
  // A 2D texture (RGBA32F, or RGBA16F holding the reference's values rounded to half floats,
  // which the reference then takes over) with the given levels, and its view bound at t0.
  void MakeTexture(RefTexture& ref, DXGI_FORMAT format = DXGI_FORMAT_R32G32B32A32_FLOAT) {
    const auto& base = ref.levels[0];
    D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(base.w),
                              static_cast<UINT>(base.h),
                              static_cast<UINT>(ref.levels.size()),
                              1,
                              format,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    const bool half = format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    // `data` keeps pointers into these buffers until the texture is created. Growing the outer
    // vector moves the inner ones, which keep their storage, so earlier pointers stay valid.
    std::vector<std::vector<uint16_t>> halves;
    std::vector<D3D11_SUBRESOURCE_DATA> data;
    for (auto& l : ref.levels) {
      if (!half) {
        // The row pitch is in bytes: four floats make 16 a texel, four half floats further down
        // make 8.
        data.push_back({l.texels.data(), static_cast<UINT>(l.w * 16), 0});
        continue;
      }
      halves.emplace_back();
      for (Color& t : l.texels) {
        for (float& c : t) {
          halves.back().push_back(d3d11sw::FloatToHalf(c));
          // The rounded value replaces the reference's own, so rounding to half floats is not
          // counted as a sampling error. The caller's `ref` is changed for good.
          c = d3d11sw::HalfToFloat(halves.back().back());
        }
      }
      // The pointer is taken only once the level is complete, because the inner vector may
      // reallocate while it is being filled.
      data.push_back({halves.back().data(), static_cast<UINT>(l.w * 8), 0});
    }
    texture.Reset();
    ASSERT_EQ(device->CreateTexture2D(&desc, data.data(), &texture), S_OK);
    // Without a description the view takes the texture's own format and all of its levels.
    BindView(texture.Get(), nullptr);
  }
  void BindView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc) {
    view.Reset();
    ASSERT_EQ(device->CreateShaderResourceView(resource, desc, &view), S_OK);
    ID3D11ShaderResourceView* views[] = {view.Get()};
    context->PSSetShaderResources(0, 1, views);
  }
  void BindSampler(const D3D11_SAMPLER_DESC& desc) {
    sampler.Reset();
    ASSERT_EQ(device->CreateSamplerState(&desc, &sampler), S_OK);
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    context->PSSetSamplers(0, 1, samplers);
  }
  // A rectangle over the whole target with texture coordinates u0..u1 and v0..v1 and a level or
  // bias in .w.
  void Rectangle(UINT size, float u0, float u1, float v0, float v1, float w = 0.5f, float level = 0.0f) {
    const float s = static_cast<float>(size);
    // A single triangle twice the target's size covers it without a diagonal seam, so the
    // derivatives are the same in every quad. The far corners carry coordinates extended to match:
    // for u from -0.75 to 1.75 the corner at 2 * size has 4.25, and halfway, at the target's edge,
    // u is 1.75.
    Draw({At(0, 0, size, size, {u0, v0, w, level}), At(2 * s, 0, size, size, {2 * u1 - u0, v0, w, level}),
          At(0, 2 * s, size, size, {u0, 2 * v1 - v0, w, level})});
  }

  Com<ID3D11Texture2D> texture;
  Com<ID3D11ShaderResourceView> view;
  Com<ID3D11SamplerState> sampler;
};

// The levels are filled independently rather than scaled down from one another, so reading the
// wrong level shows up as a wrong colour. A fixed seed gives the same texels on each run.
RefTexture RandomTexture(int size, int levels, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  RefTexture t;
  for (int l = 0; l < levels; ++l) {
    // Sizes halve but stop at 1: a size of 8 gives 8, 4, 2, 1.
    const int n = std::max(1, size >> l);
    RefTexture::Level level{n, n, 1, std::vector<Color>(static_cast<size_t>(n) * n)};
    for (Color& c : level.texels) c = {value(random), value(random), value(random), value(random)};
    t.levels.push_back(level);
  }
  return t;
}

D3D11_SAMPLER_DESC Sampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
  // The border's four channels differ, so a swapped channel is noticed. MinLOD 0 turns negative
  // levels of detail into 0, which still counts as magnification, and MaxLOD 1000 leaves the chain
  // unlimited.
  return {filter, address, address, address, 0.0f, 4, D3D11_COMPARISON_NEVER, {0.1f, 0.2f, 0.3f, 0.4f}, 0.0f, 1000.0f};
}

TEST_F(SamplingTest, SixteenFilterAndAddressCombinationsMatchTheReference) {
  constexpr UINT kSize = 16;
  constexpr int kTexture = 8;
  RefTexture ref = RandomTexture(kTexture, 4, 3);
  SetPixelProgram(testprog::kSamplePixel);
  // The float format comes first, while `ref` still has its full precision; `MakeTexture` then
  // rounds it in place for the half format.
  for (DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}) {
    MakeTexture(ref, format);
    const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                    D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_ANISOTROPIC};
    const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR,
                                                D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_BORDER};
    // Magnified (0.375 texels a pixel) and minified (1.25 texels a pixel, level 0.32) rectangles,
    // both reaching outside [0, 1].
    struct Range {
      float u0, u1;
    };
    for (const Range range : {Range{-0.2f, 0.55f}, Range{-0.75f, 1.75f}}) {
      // Texels a pixel, as a logarithm: 0.75 * 8 / 16 = 0.375 gives about -1.42, and 2.5 * 8 / 16
      // = 1.25 gives about 0.32. The second makes the filters that are linear between levels mix
      // in about a third of level 1.
      const float lod = std::log2((range.u1 - range.u0) * kTexture / kSize);
      for (D3D11_FILTER filter : filters) {
        for (D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
          Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
          const D3D11_SAMPLER_DESC desc = Sampler(filter, mode);
          BindSampler(desc);
          // The same range on both axes keeps the footprint square, which the reference's
          // anisotropic case relies on.
          Rectangle(kSize, range.u0, range.u1, range.u0, range.u1);
          const std::vector<uint8_t> bytes = ReadBack(target.Get());
          for (UINT y = 0; y < kSize; ++y) {
            for (UINT x = 0; x < kSize; ++x) {
              // Attributes are interpolated at pixel centres, hence the half: pixel 0 of the first
              // range samples at -0.2 + 0.75 * 0.5 / 16, about -0.177.
              const float u = range.u0 + (range.u1 - range.u0) * (x + 0.5f) / kSize;
              const float v = range.u0 + (range.u1 - range.u0) * (y + 0.5f) / kSize;
              const Color expected = RefSample(ref, desc, lod, u, v);
              const Color p = Pixel(bytes, kSize, x, y);
              for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(p[c], expected[c], 2e-4f) << "format " << format << " filter " << filter << " mode " << mode
                                                      << " range " << range.u0 << " at " << x << "," << y;
              }
            }
          }
        }
      }
    }
  }
}

// One RGBA16F level with a filter that cannot change with the level of detail: whole quads with
// every footprint inside go through the kernels' shortcut, the others (a footprint across an
// edge, addressing needed) through the general call; both must match the reference.
TEST_F(SamplingTest, OneLevelHalfTexturesMatchTheReferenceInsideAndAcrossTheEdges) {
  constexpr UINT kSize = 16;
  constexpr int kTexture = 8;
  RefTexture ref = RandomTexture(kTexture, 1, 5);
  MakeTexture(ref, DXGI_FORMAT_R16G16B16A16_FLOAT);
  SetPixelProgram(testprog::kSamplePixel);
  const D3D11_FILTER filters[] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                  D3D11_FILTER_ANISOTROPIC};
  const D3D11_TEXTURE_ADDRESS_MODE modes[] = {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_CLAMP,
                                              D3D11_TEXTURE_ADDRESS_BORDER};
  for (D3D11_FILTER filter : filters) {
    for (D3D11_TEXTURE_ADDRESS_MODE mode : modes) {
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
      const D3D11_SAMPLER_DESC desc = Sampler(filter, mode);
      BindSampler(desc);
      // Both axes step 1.5 * 8 / 16 = 0.75 texels a pixel, and their different offsets make the
      // footprints cross the left and right edges at other places than the top and bottom ones.
      Rectangle(kSize, -0.3f, 1.2f, -0.1f, 1.4f);
      const std::vector<uint8_t> bytes = ReadBack(target.Get());
      for (UINT y = 0; y < kSize; ++y) {
        for (UINT x = 0; x < kSize; ++x) {
          const float u = -0.3f + 1.5f * (x + 0.5f) / kSize, v = -0.1f + 1.5f * (y + 0.5f) / kSize;
          // Level 0 can stand in for the real level of detail here: there is one level, and each
          // of the filters is the same for minification and magnification.
          const Color expected = RefSample(ref, desc, 0, u, v);
          const Color p = Pixel(bytes, kSize, x, y);
          for (int c = 0; c < 4; ++c) {
            ASSERT_NEAR(p[c], expected[c], 2e-4f) << "filter " << filter << " mode " << mode << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Whole quads of bilinear samples from one RGBA16F level, every footprint inside, are filtered
// along x in each row and then along y, each lane from its own coordinates; those bits are what
// every pass of the kit draws. Pinned bit for bit at mappings that read the texels in different
// patterns: neighbouring footprints in a quad's rows and columns (one texel a pixel), rows of the
// quad two texel rows apart, lanes sharing a footprint (magnified), footprints a texel and more
// apart (minified), and sheared and rotated mappings, where the lanes of a column have weights of
// their own. The coordinates each lane saw come from a second draw of the same triangle that
// writes them out.
TEST_F(SamplingTest, BilinearQuadsFilterAlongXThenYBitForBit) {
  if (!d3d11sw::HasAvxF16c()) GTEST_SKIP() << "whole-quad fetches need AVX and F16C";
  constexpr UINT kSize = 32;
  constexpr int kTexture = 64;
  RefTexture ref = RandomTexture(kTexture, 1, 11);
  MakeTexture(ref, DXGI_FORMAT_R16G16B16A16_FLOAT);
  BindSampler(Sampler(D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP));
  struct Case {
    const char* what;
    float u, v;    // texel coordinates at the target's corner
    float xu, xv;  // their steps a pixel to the right
    float yu, yv;  // and a pixel down
  };
  // The start is the target's corner, so the first pixel's centre is half a step further on, which
  // cancels the half texel taken off later: 16.3 with steps of 1 gives texel 16 and a weight of
  // about 0.3. New mappings must keep all 32 x 32 footprints inside the 64 texels.
  const Case cases[] = {
      {"one texel a pixel", 16.3f, 20.8f, 1, 0, 0, 1},
      {"one texel a pixel, half a texel over", 16.5f, 3.5f, 1, 0, 0, 1},
      {"rows two texels apart", 16.3f, 1.2f, 1, 0, 0, 1.875f},
      {"magnified rows", 10.7f, 30.1f, 1, 0, 0, 0.375f},
      {"magnified", 20.2f, 40.6f, 0.375f, 0, 0, 0.375f},
      {"minified", 12.1f, 9.4f, 1.25f, 0, 0, 1.25f},
      {"sheared", 10.3f, 12.6f, 1, 0.02f, 0.03f, 1},
      {"rotated", 20.1f, 4.3f, 0.9f, 0.3f, -0.3f, 0.9f},
  };
  const float texels = static_cast<float>(kTexture), size = static_cast<float>(kSize);
  // The form matters for an exact comparison: a * (1 - f) + b * f is the same value on paper but
  // rounds differently.
  auto lerp = [](float a, float b, float f) { return a + f * (b - a); };
  for (const Case& c : cases) {
    // One triangle over the whole target, its corners at (0, 0), (2 size, 0) and (0, 2 size).
    auto corner = [&](float px, float py) {
      return At(px, py, kSize, kSize,
                {(c.u + px * c.xu + py * c.yu) / texels, (c.v + px * c.xv + py * c.yv) / texels, 0.5f, 0.0f});
    };
    // Both draws use these same vertices, so the coordinates written out by the second are those
    // the first sampled with.
    const std::vector<TestVertex> triangle = {corner(0, 0), corner(2 * size, 0), corner(0, 2 * size)};
    Com<ID3D11Texture2D> samples = MakeTarget(kSize, kSize);
    SetPixelProgram(testprog::kSamplePixel);
    Draw(triangle);
    const std::vector<uint8_t> sampled = ReadBack(samples.Get());
    Com<ID3D11Texture2D> coords = MakeTarget(kSize, kSize);
    SetPixelProgram(testprog::kColorPixel);
    Draw(triangle);
    const std::vector<uint8_t> seen = ReadBack(coords.Get());
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        const Color uv = Pixel(seen, kSize, x, y);
        // Kept in float, unlike the doubles in `RefLevel`, because the result is compared bit for
        // bit.
        const float tx = uv[0] * texels - 0.5f, ty = uv[1] * texels - 0.5f;
        const float bx = std::floor(tx), by = std::floor(ty);
        const float fx = tx - bx, fy = ty - by;
        const int ix = static_cast<int>(bx), iy = static_cast<int>(by);
        // The maths below has no addressing and `At` does not check its range, so a footprint that
        // leaves the texture must stop the test here.
        ASSERT_TRUE(ix >= 0 && iy >= 0 && ix + 1 < kTexture && iy + 1 < kTexture) << c.what << " at " << x << "," << y;
        const auto& level = ref.levels[0];
        const Color p = Pixel(sampled, kSize, x, y);
        for (int k = 0; k < 4; ++k) {
          const float top = lerp(level.At(ix, iy, 0)[k], level.At(ix + 1, iy, 0)[k], fx);
          const float bottom = lerp(level.At(ix, iy + 1, 0)[k], level.At(ix + 1, iy + 1, 0)[k], fx);
          // Filtering along y first would give nearly the same number but not always the same
          // bits, so the order of `top`, `bottom` and this last step is part of what is pinned.
          ASSERT_EQ(p[k], lerp(top, bottom, fy)) << c.what << " at " << x << "," << y << " channel " << k;
        }
      }
    }
  }
}

// Different minification and magnification filters choose by the level of detail even when the
// texture has one level; mirror-once folds once and then clamps.
TEST_F(SamplingTest, MixedFiltersOnOneLevelAndMirrorOnce) {
  constexpr UINT kSize = 16;
  constexpr int kTexture = 8;
  RefTexture ref = RandomTexture(kTexture, 1, 21);
  MakeTexture(ref, DXGI_FORMAT_R16G16B16A16_FLOAT);
  SetPixelProgram(testprog::kSamplePixel);
  struct Case {
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE mode;
    float u0, u1;  // magnified below 1 texel a pixel, minified above
    bool linear;   // which filter the level of detail picks
  };
  // A range of 0.5 is 0.25 texels a pixel, level of detail -2, and uses the magnification filter;
  // a range of 2.5 is 1.25 texels a pixel, about 0.32, and uses the minification filter.
  const Case cases[] = {
      {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, 0.1f, 0.6f, false},
      {D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, -0.5f, 2.0f, true},
      {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, 0.1f, 0.6f, true},
      {D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP, -0.5f, 2.0f, false},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, -1.9f, 2.1f, false},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    BindSampler(Sampler(c.filter, c.mode));
    // v moves only a quarter texel a pixel, no more than u in each case, so the u range decides
    // the level of detail.
    Rectangle(kSize, c.u0, c.u1, 0.25f, 0.75f);
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    // The reference with the filter the level of detail should pick, on both axes, and
    // mirror-once written out: |u| folded once, then clamped (no sample lands on a texel edge,
    // where folding the coordinate and folding the texel index may differ).
    const D3D11_FILTER picked = c.linear ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT : D3D11_FILTER_MIN_MAG_MIP_POINT;
    for (UINT y = 0; y < kSize; y += 3) {
      for (UINT x = 0; x < kSize; ++x) {
        float u = c.u0 + (c.u1 - c.u0) * (x + 0.5f) / kSize;
        const float v = 0.25f + 0.5f * (y + 0.5f) / kSize;
        // With 8 texels, u = -0.275 folds to 0.275 and reads texel 2, while u = -1.775 folds to
        // 1.775, is held just below 1 and reads texel 7.
        if (c.mode == D3D11_TEXTURE_ADDRESS_MIRROR_ONCE) u = std::min(std::fabs(u), 1.0f - 1e-6f);
        // The picked filter is the same for both directions, so the reference's own choice by
        // level of detail plays no part in the expected colour.
        const Color expected = RefSample(ref, Sampler(picked, D3D11_TEXTURE_ADDRESS_CLAMP), 0, u, v);
        const Color p = Pixel(bytes, kSize, x, y);
        for (int k = 0; k < 4; ++k) {
          ASSERT_NEAR(p[k], expected[k], 2e-4f)
              << "filter " << c.filter << " range " << c.u0 << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(SamplingTest, LevelsFromDerivativesExplicitLevelsAndBias) {
  constexpr UINT kSize = 8;
  // A 32 x 32 chain whose level l holds the value l everywhere.
  RefTexture ref;
  // Constant levels make the red channel report the level that was read, fractions included,
  // whatever the filtering within a level or the addressing does.
  for (int l = 0; l < 6; ++l) {
    const int n = 32 >> l;
    ref.levels.push_back(
        {n, n, 1, std::vector<Color>(static_cast<size_t>(n) * n, Color{float(l), float(l), float(l), 1})});
  }
  MakeTexture(ref);
  struct Case {
    const swprog::ProgramDecl* program;
    D3D11_FILTER filter;
    float range;  // texture coordinates across the target: level log2(range * 32 / 8)
    float level;  // explicit level or bias
    float maxLod;
    float expected;
  };
  // The level from derivatives is log2(range * 4): 2 for a range of 1 and about 2.585 for 1.5.
  // Bias is added to that, giving 3.585 and 1. The explicit levels use a range of 1 as well, so an
  // answer of 2 there would mean the derivatives had been used.
  const Case cases[] = {
      {&testprog::kSamplePixel, D3D11_FILTER_MIN_MAG_MIP_POINT, 1.0f, 0, 1000, 2},
      {&testprog::kSamplePixel, D3D11_FILTER_MIN_MAG_MIP_POINT, 1.5f, 0, 1000, 3},  // level 2.58 rounds to 3
      {&testprog::kSamplePixel, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1.5f, 0, 1000, 2.5849625f},
      {&testprog::kSamplePixel, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1.5f, 0, 1.5f, 1.5f},
      {&testprog::kSamplePixel, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 0.25f, 0, 1000, 0},  // magnified
      {&testprog::kSampleLevelPixel, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1.0f, 1.25f, 1000, 1.25f},
      {&testprog::kSampleLevelPixel, D3D11_FILTER_MIN_MAG_MIP_POINT, 1.0f, 1.25f, 1000, 1},
      {&testprog::kSampleLevelPixel, D3D11_FILTER_MIN_MAG_MIP_POINT, 1.0f, 9.0f, 1000, 5},  // past the chain
      {&testprog::kSampleBiasPixel, D3D11_FILTER_MIN_MAG_MIP_LINEAR, 1.5f, 1.0f, 1000, 3.5849625f},
      {&testprog::kSampleBiasPixel, D3D11_FILTER_MIN_MAG_MIP_POINT, 1.0f, -1.0f, 1000, 1},
  };
  for (const Case& c : cases) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    SetPixelProgram(*c.program);
    D3D11_SAMPLER_DESC desc = Sampler(c.filter, D3D11_TEXTURE_ADDRESS_WRAP);
    desc.MaxLOD = c.maxLod;
    BindSampler(desc);
    Rectangle(kSize, 0, c.range, 0, c.range, 0.5f, c.level);
    // One pixel is enough, as the derivatives are equal across the target and the levels are
    // constant.
    EXPECT_NEAR(Pixel(ReadBack(target.Get()), kSize, 3, 5)[0], c.expected, 1e-4f)
        << c.program->kernel << " filter " << c.filter << " range " << c.range << " level " << c.level;
  }
}

// The third coordinate belongs to volumes: whatever a kernel leaves in it (here infinity and
// NaN, the same at every lane) does not change a 2D texture's level of detail.
TEST_F(SamplingTest, TheThirdCoordinateDoesNotReachATwoDimensionalLevel) {
  constexpr UINT kSize = 8;
  RefTexture ref;
  for (int l = 0; l < 6; ++l) {
    const int n = 32 >> l;
    ref.levels.push_back(
        {n, n, 1, std::vector<Color>(static_cast<size_t>(n) * n, Color{float(l), float(l), float(l), 1})});
  }
  MakeTexture(ref);
  SetPixelProgram(testprog::kSamplePixel);
  BindSampler(Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_WRAP));
  // Infinity minus itself is NaN, so a level of detail that took in the differences of this
  // coordinate would be spoilt even though it is the same at every lane.
  for (float w : {0.5f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    Rectangle(kSize, 0, 1.5f, 0, 1.5f, w);  // level log2(1.5 * 32 / 8)
    EXPECT_NEAR(Pixel(ReadBack(target.Get()), kSize, 3, 5)[0], 2.5849625f, 1e-4f) << "w = " << w;
  }
}

TEST_F(SamplingTest, VolumesFilterOnThreeAxes) {
  constexpr UINT kSize = 8;
  // Only the 4 x 4 shape is used from this texture: the depth is added, the storage grows to 4 * 4
  // * 4 = 64 texels and all of them are filled anew. Blue and alpha stay constant, so they come
  // out unchanged only if the eight weights add up to 1.
  RefTexture ref = RandomTexture(4, 1, 11);
  ref.levels[0].d = 4;
  ref.levels[0].texels.resize(64);
  std::mt19937 random(5);
  for (Color& c : ref.levels[0].texels) c = {float(random() % 100) / 100, float(random() % 100) / 100, 0.5f, 1};
  const D3D11_TEXTURE3D_DESC desc{
      4, 4, 4, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // A row is 4 texels of 16 bytes, 64 in all, and a slice is 4 such rows, 256 bytes.
  const D3D11_SUBRESOURCE_DATA data{ref.levels[0].texels.data(), 64, 256};
  Com<ID3D11Texture3D> volume;
  ASSERT_EQ(device->CreateTexture3D(&desc, &data, &volume), S_OK);
  BindView(volume.Get(), nullptr);
  SetPixelProgram(testprog::kSampleLevelPixel);
  for (D3D11_TEXTURE_ADDRESS_MODE mode : {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_CLAMP}) {
    const D3D11_SAMPLER_DESC s = Sampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, mode);
    BindSampler(s);
    // In slices, w * 4 - 0.5 is -0.1, 1.3 and 3.1. The first and last straddle the ends of the
    // volume, where wrap blends slices 3 and 0 and clamp repeats the edge slice; the middle one
    // blends slices 1 and 2.
    for (float w : {0.1f, 0.45f, 0.9f}) {
      Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
      Rectangle(kSize, -0.1f, 1.2f, 0.0f, 1.0f, w, 0.0f);
      const std::vector<uint8_t> bytes = ReadBack(target.Get());
      for (UINT y = 0; y < kSize; y += 3) {
        for (UINT x = 0; x < kSize; x += 2) {
          const Color expected = RefSample(ref, s, 0, -0.1f + 1.3f * (x + 0.5f) / kSize, (y + 0.5f) / kSize, w, true);
          const Color p = Pixel(bytes, kSize, x, y);
          for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[c], expected[c], 2e-4f) << x << "," << y << " w " << w;
        }
      }
    }
  }
}

TEST_F(SamplingTest, SrgbTexturesDecodeAndDepthTexturesReadAsRed) {
  constexpr UINT kSize = 4;
  SetPixelProgram(testprog::kSampleLevelPixel);
  BindSampler(Sampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP));

  // 0 and 255 are the ends of the sRGB curve and must decode exactly; 188 tests the curve between
  // them.
  const uint8_t srgb[4] = {188, 0, 255, 128};
  const D3D11_TEXTURE2D_DESC colorDesc{
      1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  const D3D11_SUBRESOURCE_DATA colorData{srgb, 4, 0};
  Com<ID3D11Texture2D> color;
  ASSERT_EQ(device->CreateTexture2D(&colorDesc, &colorData, &color), S_OK);
  BindView(color.Get(), nullptr);
  Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
  Rectangle(kSize, 0, 1, 0, 1);
  Color p = Pixel(ReadBack(target.Get()), kSize, 1, 1);
  EXPECT_NEAR(p[0], 0.5029f, 1e-3f);  // sRGB 188 is linear 0.503
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[2], 1.0f);
  EXPECT_NEAR(p[3], 128.0f / 255.0f, 1e-6f);  // alpha stays linear

  struct Case {
    DXGI_FORMAT resource, depthView, shaderView;
    float tolerance;
  };
  // The resources are typeless so that one texture can be written through a depth format and read
  // through a colour format. 0.75 is exact as a float, hence no tolerance for D32, while 24-bit
  // storage rounds it to the nearest step.
  for (const Case& c :
       {Case{DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, 1e-6f},
        Case{DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_FLOAT, 0.0f}}) {
    const D3D11_TEXTURE2D_DESC depthDesc{kSize,
                                         kSize,
                                         1,
                                         1,
                                         c.resource,
                                         {1, 0},
                                         D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL,
                                         0,
                                         0};
    Com<ID3D11Texture2D> depth;
    ASSERT_EQ(device->CreateTexture2D(&depthDesc, nullptr, &depth), S_OK);
    D3D11_DEPTH_STENCIL_VIEW_DESC dsvDesc{};
    dsvDesc.Format = c.depthView;
    dsvDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    Com<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(depth.Get(), &dsvDesc, &dsv), S_OK);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 0.75f, 0);
    // A typeless resource gives a view no format to take over, so the description has to be
    // spelled out here.
    D3D11_SHADER_RESOURCE_VIEW_DESC srvDesc{};
    srvDesc.Format = c.shaderView;
    srvDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    srvDesc.Texture2D.MipLevels = 1;
    BindView(depth.Get(), &srvDesc);
    Com<ID3D11Texture2D> out = MakeTarget(kSize, kSize);
    Rectangle(kSize, 0, 1, 0, 1);
    p = Pixel(ReadBack(out.Get()), kSize, 2, 2);
    EXPECT_NEAR(p[0], 0.75f, c.tolerance) << c.shaderView;
    // The format has red only; the channels it lacks read as 0 for green and 1 for alpha.
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[3], 1.0f);
  }
}

TEST_F(SamplingTest, LoadsReadTexelsAndZerosOutsideTheTexture) {
  constexpr UINT kSize = 8;
  RefTexture ref = RandomTexture(4, 2, 9);
  MakeTexture(ref);
  SetPixelProgram(testprog::kLoadPixel);
  // The chain has levels 0 and 1, of 4 x 4 and 2 x 2 texels. Level 2 does not exist and must read
  // as zeros everywhere.
  for (int mip : {0, 1, 2}) {
    Com<ID3D11Texture2D> target = MakeTarget(kSize, kSize);
    // Texel coordinates -2..6 across the target.
    Rectangle(kSize, -2, 6, -2, 6, static_cast<float>(mip));
    const std::vector<uint8_t> bytes = ReadBack(target.Get());
    for (UINT y = 0; y < kSize; ++y) {
      for (UINT x = 0; x < kSize; ++x) {
        // Pixel x has its centre at coordinate x - 1.5, which lies in texel x - 2. Pixel 1 is at
        // -0.5, so it belongs to texel -1 and must read zeros, not texel 0.
        const int tx = static_cast<int>(x) - 2, ty = static_cast<int>(y) - 2;
        // `mip < 2` has to come first, as it keeps `ref.levels[mip]` from being read past its end.
        const bool inside = mip < 2 && tx >= 0 && ty >= 0 && tx < ref.levels[mip].w && ty < ref.levels[mip].h;
        const Color expected = inside ? ref.levels[mip].At(tx, ty, 0) : Color{0, 0, 0, 0};
        // Loads do not filter and the texture holds full floats, so all four channels must match
        // exactly.
        EXPECT_EQ(Pixel(bytes, kSize, x, y), expected) << x << "," << y << " mip " << mip;
      }
    }
  }
}

}  // namespace
