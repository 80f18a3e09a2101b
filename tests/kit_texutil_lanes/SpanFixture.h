// Draws for holding a kernel's span form against a frozen copy of its former quad kernel: the
// library's kernel (the device shades spans of up to eight quads with it), the library's quad
// kernel registered alone under a test name (the quads the device shades one at a time), and the
// frozen copy, each over the whole target and over two slanted triangles whose rows start and end
// in the middle of a span.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LanesFixture.h"

namespace spankit {

struct SpanTest : laneskit::LanesTest {
  // Registers the library kernel `library`'s quad kernel alone as `quadOnly`; the library kernel
  // must have a span form.
  void RegisterQuadOnly(const char* library, const char* quadOnly) {
    swprog::PixelKernel quad = nullptr;
    for (const texutil::Kernel& k : texutil::Kernels()) {
      if (std::strcmp(k.name, library) == 0) {
        quad = k.pixel;
        ASSERT_NE(k.span, nullptr) << library;
      }
    }
    ASSERT_NE(quad, nullptr) << library;
    ASSERT_TRUE(d3d11sw::RegisterPixelKernel(quadOnly, quad));
  }

  std::vector<uint8_t> DrawSlanted(const char* family, const char* kernel, const swprog::Variant& variant) {
    const swprog::ProgramDecl* decl = nullptr;
    for (const texutil::Family& f : texutil::Families()) {
      if (std::string(f.name) == family) decl = &f.pixel;
    }
    EXPECT_NE(decl, nullptr) << family;
    if (decl == nullptr) return {};
    swprog::ProgramDecl program = *decl;
    program.kernel = kernel;
    const std::vector<uint8_t> blob = testprog::Blob(program, variant);
    Com<ID3D11PixelShader> shader;
    EXPECT_EQ(device->CreatePixelShader(blob.data(), blob.size(), nullptr, &shader), S_OK);
    context->PSSetShader(shader.Get(), nullptr, 0);
    Com<ID3D11Texture2D> target = MakeTarget(kW, kH);
    // Texture coordinates x / width and y / height, as the whole draw has them.
    auto at = [&](float x, float y) {
      return At(x, y, kW, kH, {x / static_cast<float>(kW), y / static_cast<float>(kH), 0, 0});
    };
    Draw({at(3.0f, 1.0f), at(41.0f, 4.0f), at(7.0f, 30.0f), at(44.0f, 9.0f), at(46.0f, 31.0f), at(13.0f, 29.0f)});
    return ReadBack(target.Get());
  }

  // The three kernels' whole draws and the library's and the frozen copy's slanted draws must be
  // the same bytes; the whole draw must not be flat, and inside the triangles the slanted draw
  // must match it. Returns the whole draw.
  std::vector<uint8_t> ExpectSameBytes(const char* family, const char* library, const char* quadOnly,
                                       const char* frozen, const swprog::Variant& variant) {
    const std::vector<uint8_t> spans = DrawFamily(family, library, variant);
    const std::vector<uint8_t> quads = DrawFamily(family, quadOnly, variant);
    const std::vector<uint8_t> reference = DrawFamily(family, frozen, variant);
    EXPECT_EQ(spans.size(), size_t{kW} * kH * 16);
    EXPECT_EQ(spans, reference);
    EXPECT_EQ(quads, reference);
    const std::vector<uint8_t> slanted = DrawSlanted(family, library, variant);
    EXPECT_EQ(slanted, DrawSlanted(family, frozen, variant));
    if (spans.size() == size_t{kW} * kH * 16 && slanted.size() == spans.size()) {
      EXPECT_NE(Pixel(spans, kW, 3, 5), Pixel(spans, kW, 30, 17));
      // Compared as bytes, so that a pixel a case drives to NaN still has to match.
      const size_t inside = (size_t{15} * kW + 20) * 16;
      EXPECT_TRUE(std::equal(slanted.begin() + inside, slanted.begin() + inside + 16, spans.begin() + inside));
      EXPECT_NE(slanted, spans);
    }
    return spans;
  }
};

}  // namespace spankit
