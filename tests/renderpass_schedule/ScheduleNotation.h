// Reads the documentation's notation of a schedule row (ScheduleTablesExpected.h) into the values
// a State must hold. Canvases stay references ("C3", "D0", keep, none) until a test resolves them
// against the canvas table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace rptest {

// Turns the text columns of an expected row into values, with one Parse function per column built
// on Split, Trim, Number and Canvas. An empty column gives a default result, whose clear set flag,
// zero flags word or empty list tells the test that the State must not use that feature, or, for
// the post parameters, that nothing is compared. Malformed targets, textures and render states
// raise non-fatal test failures, so parsing continues and the message shows the text at fault.
struct CanvasRef {
  // Keep resolves to 0xFFFFFFFF, None to 0; the two must stay apart because one leaves a binding
  // and the other removes it.
  enum Kind { Keep, None, Colour, Depth } kind = Keep;
  uint32_t id = 0;
};

struct ParsedTargets {
  bool set = false;
  bool backBuffer = false;
  CanvasRef colour0, colour1, depth;
};

struct ParsedClear {
  bool set = false;
  uint32_t mask = 0, colour = 0;
  float depth = 0.0f;
};

struct ParsedTexture {
  CanvasRef canvas;
  int32_t slot = 0;
  // These defaults are expected when an entry has no brackets: "C3->0" means 1,1;2,2,2.
  int32_t words[5] = {1, 1, 2, 2, 2};  // U, V; min, mag, mip
};

struct ParsedRenderState {
  uint32_t flags = 0;
  int32_t zTest = 0, zWrite = 0;
  int32_t stencilRef = 0, stencilCmp = 0;
  uint32_t maskA = 0, maskB = 0;
  int32_t ops[3] = {};
  uint32_t blend = 0;
  int32_t cull = 0;
  uint32_t colorMask = 0, mrtMask = 0;
};

struct ParsedPostParam {
  bool set = false;
  int32_t mode = 0;
  // Indexed by the notation's own numbers, u1 to u6, so element 0 stays unused.
  bool hasFloat[7] = {};
  float floats[7] = {};
};

inline std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  // The test for npos covers empty and all-blank text, where substr would throw.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

inline std::vector<std::string> Split(const std::string& s, const std::string& by) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(by, start);
    // For the last part at is npos and substr stops at the end of the text. Empty input still
    // gives one empty part, so parts[0] exists for callers.
    parts.push_back(Trim(s.substr(start, at - start)));
    if (at == std::string::npos) break;
    start = at + by.size();
  }
  return parts;
}

// Base 0 reads both "0x1220122" and "360".
inline uint32_t Number(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

inline CanvasRef Canvas(const std::string& s) {
  if (s == "keep") return {CanvasRef::Keep, 0};
  if (s == "none") return {CanvasRef::None, 0};
  EXPECT_TRUE(!s.empty() && (s[0] == 'C' || s[0] == 'D')) << "canvas '" << s << "'";
  // A failed EXPECT does not leave the function, so empty text must return before s[0] is read.
  if (s.empty()) return {};
  return {s[0] == 'C' ? CanvasRef::Colour : CanvasRef::Depth, Number(s.substr(1))};
}

inline ParsedTargets ParseTargets(const std::string& text) {
  ParsedTargets t;
  if (text.empty()) return t;
  t.set = true;
  if (text == "back buffer") {
    t.backBuffer = true;
    return t;
  }
  const std::vector<std::string> halves = Split(text, "; depth ");
  EXPECT_EQ(halves.size(), 2u) << text;
  const std::vector<std::string> colours = Split(halves[0], "+");
  t.colour0 = Canvas(colours[0]);
  // One colour target leaves target 1 unbound, which the block writes as "no canvas".
  t.colour1 = colours.size() > 1 ? Canvas(colours[1]) : CanvasRef{CanvasRef::Keep, 0};
  // Text without a depth half has already failed above; "keep" avoids reading a second half that
  // does not exist.
  t.depth = Canvas(halves.size() > 1 ? halves[1] : "keep");
  return t;
}

inline ParsedClear ParseClear(const std::string& text) {
  ParsedClear c;
  if (text.empty()) return c;
  const std::vector<std::string> parts = Split(text, ",");
  c.set = true;
  c.mask = Number(parts.at(0));
  c.colour = Number(parts.at(1));
  c.depth = std::strtof(parts.at(2).c_str(), nullptr);
  return c;
}

inline std::vector<ParsedTexture> ParseTextures(const std::string& text) {
  std::vector<ParsedTexture> textures;
  if (text.empty()) return textures;
  // The space in the separator matters: the commas inside "(3,3;1,1,1)" have none after them, so
  // an entry stays whole.
  for (const std::string& entry : Split(text, ", ")) {
    ParsedTexture t;
    const size_t arrow = entry.find("->");
    t.canvas = Canvas(entry.substr(0, arrow));
    const size_t open = entry.find(" (");
    // In "C218->12 (3,3;2,2,2)" arrow is 4 and open is 8, so two characters, "12", are read.
    // Without brackets open is npos and the rest of the entry is taken.
    t.slot = static_cast<int32_t>(Number(entry.substr(arrow + 2, open - arrow - 2)));
    if (open != std::string::npos) {
      int u, v, mn, mg, mp;
      EXPECT_EQ(std::sscanf(entry.c_str() + open, " (%d,%d;%d,%d,%d)", &u, &v, &mn, &mg, &mp), 5) << entry;
      t.words[0] = u, t.words[1] = v, t.words[2] = mn, t.words[3] = mg, t.words[4] = mp;
    }
    textures.push_back(t);
  }
  return textures;
}

inline ParsedRenderState ParseRenderState(const std::string& text) {
  ParsedRenderState r;
  if (text.empty()) return r;
  for (const std::string& item : Split(text, ", ")) {
    std::istringstream in(item);
    std::string head;
    in >> head;
    if (head == "Z") {
      // Each item adds its bit, and the sum must equal the State's renderFlags, so "Z 1/1, cull 1"
      // expects 0x9.
      r.flags |= 0x1;
      EXPECT_EQ(std::sscanf(item.c_str(), "Z %d/%d", &r.zTest, &r.zWrite), 2) << item;
    } else if (head == "S") {
      r.flags |= 0x2;
      // %i takes the hexadecimal masks as well as decimal numbers.
      EXPECT_EQ(std::sscanf(item.c_str(), "S ref %i cmp %i masks %i/%i ops %d/%d/%d", &r.stencilRef, &r.stencilCmp,
                            reinterpret_cast<int*>(&r.maskA), reinterpret_cast<int*>(&r.maskB), &r.ops[0], &r.ops[1],
                            &r.ops[2]),
                7)
          << item;
    } else if (head == "B") {
      r.flags |= 0x4;
      r.blend = Number(item.substr(2));
    } else if (head == "cull") {
      r.flags |= 0x8;
      r.cull = static_cast<int32_t>(Number(item.substr(5)));
    } else if (head == "M") {
      r.flags |= 0x10;
      EXPECT_EQ(std::sscanf(item.c_str(), "M %i/%i", reinterpret_cast<int*>(&r.colorMask),
                            reinterpret_cast<int*>(&r.mrtMask)),
                2)
          << item;
    } else if (head == "E15") {
      // Has no value of its own; the bit permits commands at pass 15, user 0 when the task ends.
      r.flags |= 0x40;
    } else {
      ADD_FAILURE() << "render state '" << item << "'";
    }
  }
  return r;
}

inline ParsedPostParam ParsePostParam(const std::string& text) {
  ParsedPostParam p;
  if (text.empty()) return p;
  const std::vector<std::string> parts = Split(text, ",");
  p.set = true;
  p.mode = static_cast<int32_t>(std::strtol(parts[0].c_str(), nullptr, 0));
  for (size_t i = 1; i < parts.size(); ++i) {
    int u = 0;
    float value = 0.0f;
    EXPECT_EQ(std::sscanf(parts[i].c_str(), "u%d %f", &u, &value), 2) << parts[i];
    // u stays 0 when the text does not parse, so a bad part is reported and then skipped, and no
    // index leaves the arrays.
    if (u >= 1 && u <= 6) {
      p.hasFloat[u] = true;
      p.floats[u] = value;
    }
  }
  return p;
}

}  // namespace rptest
