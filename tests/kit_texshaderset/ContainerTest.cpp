// Program blobs carry the shared constant layout as a used mask; blobs that spell the layout out
// (the first container version) stay readable, and reflection answers the same for both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SwProgramContainer.h"
#include "d3dcompiler.h"
#include "texutil/TexUtilPrograms.h"

namespace {

// The first container version, written word by word: every buffer spelled out.
std::vector<uint8_t> WriteVersion1(const swprog::ProgramInfo& info) {
  std::vector<uint8_t> out;
  // Appends the four bytes in the machine's own order, without padding or alignment, so a word may
  // start at any offset once a text of odd length has gone before it.
  auto word = [&out](uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
  };
  // A text is its length as a word, then its characters with no terminator; an empty string is
  // just a zero word.
  auto text = [&](const std::string& s) {
    word(static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  // The magic goes in as a string's bytes: g++ 12 at -O2 misreads an initializer-list insert into
  // an empty vector as an overflow (-Wstringop-overflow).
  const std::string magic = "SWPG";
  out.insert(out.end(), magic.begin(), magic.end());
  word(1);
  // Holds the place of the total size at byte 8, after four bytes of magic and four of version.
  // The real value is known only once everything is appended.
  word(0);
  word(static_cast<uint32_t>(info.stage));
  text(info.kernel);
  for (uint32_t v : {info.variant.taps, info.variant.hdrPair, info.variant.options, info.varyings, info.targets}) word(v);
  word(static_cast<uint32_t>(info.inputs.size()));
  for (const auto& e : info.inputs) {
    text(e.semantic);
    word(e.index);
    word(static_cast<uint32_t>(e.type));
    word(e.components);
  }
  word(static_cast<uint32_t>(info.buffers.size()));
  for (const auto& b : info.buffers) {
    text(b.name);
    word(b.size);
    word(static_cast<uint32_t>(b.variables.size()));
    for (const auto& v : b.variables) {
      text(v.name);
      // These eight words keep a fixed order. With its name, a variable takes 36 bytes plus the
      // name's length, so an eight-letter name makes 44 bytes.
      for (uint32_t w : {v.offset, v.size, v.flags, v.cls, v.type, v.rows, v.columns, v.elements}) word(w);
    }
  }
  word(static_cast<uint32_t>(info.bindings.size()));
  for (const auto& b : info.bindings) {
    text(b.name);
    for (uint32_t w : {b.type, b.bindPoint, b.bindCount, b.dimension, b.returnType}) word(w);
  }
  // The size counts the whole blob, header included: with an empty kernel name and no inputs,
  // buffers or bindings it is 52.
  const auto size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 8, &size, 4);
  return out;
}

// Everything reflection tells of a blob, as text.
std::string Reflect(const std::vector<uint8_t>& blob) {
  ID3D11ShaderReflection* reflection = nullptr;
  // A failed reflection becomes an ordinary string, so callers can compare it like any other
  // result.
  if (D3DReflect(blob.data(), blob.size(), IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&reflection)) != S_OK) {
    return "refused";
  }
  std::string text;
  D3D11_SHADER_DESC desc = {};
  reflection->GetDesc(&desc);
  text += std::to_string(desc.ConstantBuffers) + " " + std::to_string(desc.BoundResources) + "\n";
  for (UINT b = 0; b < desc.ConstantBuffers; ++b) {
    ID3D11ShaderReflectionConstantBuffer* buffer = reflection->GetConstantBufferByIndex(b);
    D3D11_SHADER_BUFFER_DESC bd = {};
    buffer->GetDesc(&bd);
    text += std::string(bd.Name) + " " + std::to_string(bd.Size) + " " + std::to_string(bd.Variables) + "\n";
    for (UINT v = 0; v < bd.Variables; ++v) {
      D3D11_SHADER_VARIABLE_DESC vd = {};
      buffer->GetVariableByIndex(v)->GetDesc(&vd);
      D3D11_SHADER_TYPE_DESC td = {};
      buffer->GetVariableByIndex(v)->GetType()->GetDesc(&td);
      // The names are copied into the text here, before the reflection object that supplied them
      // is released.
      text += std::string(vd.Name) + " " + std::to_string(vd.StartOffset) + " " + std::to_string(vd.Size) + " " +
              std::to_string(vd.uFlags) + " " + std::to_string(td.Class) + " " + std::to_string(td.Elements) + "\n";
    }
  }
  for (UINT r = 0; r < desc.BoundResources; ++r) {
    D3D11_SHADER_INPUT_BIND_DESC rd = {};
    reflection->GetResourceBindingDesc(r, &rd);
    text += std::string(rd.Name) + " " + std::to_string(rd.Type) + " " + std::to_string(rd.BindPoint) + " " +
            std::to_string(rd.BindCount) + "\n";
  }
  reflection->Release();
  return text;
}

// Writes one description per family in both forms, reads both back, and compares the variables
// directly and then through reflection.
TEST(ProgramContainer, TheSharedLayoutTravelsAsAMaskAndReadsBackWhole) {
  size_t compact = 0, spelled = 0;
  for (const texutil::Family& family : texutil::Families()) {
    // A program without constants has no buffer to compare, and the check for exactly one buffer
    // below relies on this skip.
    if (family.pixel.constants.empty()) continue;
    SCOPED_TRACE(family.name);
    const swprog::ProgramInfo info = swprog::DescribeProgram(family.pixel, {3, 7, 5});
    const std::vector<uint8_t> current = swprog::WriteProgram(info);
    const std::vector<uint8_t> first = WriteVersion1(info);
    // Sizes are summed over the families, so the final ratio is judged on the totals: 1000 compact
    // bytes would need at least 4001 spelled out.
    compact += current.size();
    spelled += first.size();
    swprog::ProgramInfo a, b;
    ASSERT_TRUE(swprog::ReadProgram(current.data(), current.size(), &a));
    ASSERT_TRUE(swprog::ReadProgram(first.data(), first.size(), &b));
    ASSERT_EQ(a.buffers.size(), 1u);
    // Must stop the test on a mismatch, because the loop indexes both lists by the first one's
    // count.
    ASSERT_EQ(a.buffers[0].variables.size(), b.buffers[0].variables.size());
    for (size_t v = 0; v < a.buffers[0].variables.size(); ++v) {
      EXPECT_EQ(a.buffers[0].variables[v].name, b.buffers[0].variables[v].name);
      EXPECT_EQ(a.buffers[0].variables[v].flags, b.buffers[0].variables[v].flags);
      EXPECT_EQ(a.buffers[0].variables[v].offset, b.buffers[0].variables[v].offset);
    }
    EXPECT_EQ(Reflect(current), Reflect(first));
    // Two refused blobs would also compare equal, so this makes the equality above mean that both
    // were really reflected.
    EXPECT_NE(Reflect(current), "refused");
  }
  // The mask form is several times smaller than the spelled-out table.
  EXPECT_LT(compact * 4, spelled);
}

TEST(ProgramContainer, ABufferThatIsNotTheSharedLayoutIsSpelledOut) {
  // The first family must have a buffer with at least four variables, since the next line indexes
  // the fourth directly.
  swprog::ProgramInfo info = swprog::DescribeProgram(texutil::Families()[0].pixel, {});
  info.buffers[0].variables[3].offset += 16;  // no longer the shared layout
  const std::vector<uint8_t> blob = swprog::WriteProgram(info);
  swprog::ProgramInfo back;
  ASSERT_TRUE(swprog::ReadProgram(blob.data(), blob.size(), &back));
  // A mask alone could not carry the moved offset: rebuilding from the shared layout would give a
  // value 16 lower.
  EXPECT_EQ(back.buffers[0].variables[3].offset, info.buffers[0].variables[3].offset);
  EXPECT_EQ(Reflect(blob), Reflect(WriteVersion1(info)));
}

}  // namespace
