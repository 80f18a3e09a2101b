// The door list (Doors.def) against the headers: every public member of a listed class has a row,
// and every row names a member that is still declared. The headers are read at run time, so a member
// added without a row fails here in the next run rather than going unswept.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "HeaderDoors.h"

namespace door_list_test {

namespace {

// Checks a hand-kept table of class members against the names parsed out of the headers, and the
// suites each row cites against those found in the test sources. Rows() supplies the table,
// doors::PublicMembers the declared names, and Compare reports the differences between the two in
// both directions. The two tests over the real list gather their findings as text and assert once
// at the end, so that one run shows them together. The remaining tests turn the same parser and
// Compare on a planted header, which shows that the check can fail.
struct Row {
  // Must equal a name in kClasses, or the row is reported as having no header.
  const char* className;
  // Spelled as the parser returns it, "operator bool" or "~Widget" for instance. Overloads share
  // one name and so one row.
  const char* member;
  // Either "nothing: " or "open: " followed by a reason, or area:Suite words separated by
  // whitespace.
  const char* where;
};

// Built on the first call and kept for the run. A DOOR row gives its class bare, which #cls turns
// into text, while the other two arguments must already be strings.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
#define DOOR(cls, member, where) {#cls, member, where},
#include "Doors.def"
#undef DOOR
  };
  return rows;
}

// Every listed class and the header (from the source folder) that defines it.
struct ListedClass {
  const char* name;
  const char* header;
};
// A class may share its header with others, since the parser is asked for one by name. A class
// entered here without rows has each of its declared members reported, apart from those the flat
// door covers.
constexpr ListedClass kClasses[] = {
    {"CTextureUtil", "src/GPU/texutil/GPUTextureUtil.h"},
    {"CRenderTextureArray", "src/GPU/texturearray/GPURenderTextureArray.h"},
    {"CRenderTexture", "src/GPU/rendertexture/GPURenderTexture.h"},
    {"CRenderTexturePool", "src/GPU/rendertexture/GPURenderTexturePool.h"},
    {"CDepthOfField", "src/GPU/dof/GPUDepthOfField.h"},
    {"CRenderGlare", "src/GPU/glare/GPURenderGlare.h"},
    {"CTextureLuminance", "src/GPU/luminance/GPUTextureLuminance.h"},
    {"CTextureLuminanceManage", "src/GPU/luminance/GPUTextureLuminance.h"},
    {"CPostEffect", "src/GPU/posteffect/GPUPostEffectObject.h"},
    {"CGPUResourceManage", "src/GPU/rendertexture/GPUResourceManage.h"},
    {"DecalManager", "scene/DecalManager.h"},
    {"PortraitManager", "scene/PortraitManager.h"},
    {"SceneColorPaletteManager", "scene/SceneColorPaletteManager.h"},
    {"GrassActionManager", "scene/GrassActionManager.h"},
    {"SceneSSPLManager", "scene/SceneSSPLManager.h"},
    {"SceneDynToonLightManager", "scene/SceneDynToonLightManager.h"},
    {"DynToonLightInterface", "dyntoon/DynToonLightInterface.h"},
    {"DynToonRendererInterface", "dyntoon/DynToonRendererInterface.h"},
    {"HUDCharaEdgeParam", "scene/SceneParameters.h"},
    {"EffectEdgeParam", "scene/SceneParameters.h"},
    {"EffectEdgeCommonParam", "scene/SceneParameters.h"},
    {"EffectEdgeSlot", "scene/SceneParameters.h"},
    {"GameRenderPassTargetState", "renderpass/framework/GameRenderPassState.h"},
    {"common_render_settings", "renderpass/framework/CommonRenderSettings.h"},
};

std::string SourcePath(const char* relative) { return std::string(DOORS_SOURCE_DIR) + "/" + relative; }

// The post-effect members the kit context's flat door forwards to: every word of its list.
std::set<std::string> FlatDoorWords() {
  const std::string text = doors::StripNoise(doors::ReadText(SourcePath("src/ppfxFlatMembers.def")));
  std::set<std::string> words;
  for (size_t i = 0; i < text.size();) {
    if (!doors::IsWordChar(text[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    while (e < text.size() && doors::IsWordChar(text[e])) ++e;
    // The loop header has no step of its own: each pass moves over one separator or jumps past a
    // whole word. In "Draw, Blit" i = 0 gives e = 4, "Draw" goes in, and i resumes at the comma.
    words.insert(text.substr(i, e - i));
    i = e;
  }
  return words;
}

// The suites an area's sources define (TEST, TEST_F, TEST_P, typed tests), read from the source folder.
std::set<std::string> SuitesOfArea(const std::string& area) {
  std::set<std::string> suites;
  const std::filesystem::path folder = SourcePath(("tests/" + area).c_str());
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty range instead of
  // throwing. The area then has no suites, and the rows that cite it are reported.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // Subfolders are not entered and headers are passed over, so a suite has to be defined in a
    // .cpp directly in the area's folder to be found.
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = doors::StripNoise(doors::ReadText(entry.path().string()));
    for (const char* macro : {"TEST(", "TEST_F(", "TEST_P(", "TYPED_TEST(", "TYPED_TEST_P("}) {
      const std::string m = macro;
      for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) {
        // A hit at the tail of a longer word is not this macro: TEST( also occurs inside
        // TYPED_TEST(, which has its own turn in the list.
        if (at > 0 && doors::IsWordChar(text[at - 1])) continue;
        // The suite name may follow after spaces or a line break. The cast is needed because
        // isspace is undefined for negative char values.
        size_t b = at + m.size();
        while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b])) != 0) ++b;
        size_t e = b;
        while (e < text.size() && doors::IsWordChar(text[e])) ++e;
        // Where no word follows the parenthesis, e equals b and nothing is added. The set folds
        // the many tests of a suite into one name.
        if (e > b) suites.insert(text.substr(b, e - b));
      }
    }
  }
  return suites;
}

// What a class's rows miss or name in excess against its declared members: one line a finding.
std::vector<std::string> Compare(const std::string& className, const std::set<std::string>& declared,
                                 const std::set<std::string>& listed) {
  // Missing rows come first, then excess ones, each group in the sorted order of its set. The
  // result is therefore the same in each run and can be compared with a literal list.
  std::vector<std::string> findings;
  for (const std::string& name : declared) {
    if (listed.count(name) == 0) findings.push_back(className + "::" + name + " has no row");
  }
  for (const std::string& name : listed) {
    if (declared.count(name) == 0) findings.push_back(className + "::" + name + " has a row but is not declared");
  }
  return findings;
}

// Each line starts with its own line break, so the text can be appended straight after a count,
// and an empty list adds nothing.
std::string Lines(const std::vector<std::string>& lines) {
  std::ostringstream out;
  for (const std::string& line : lines) out << "\n  " << line;
  return out.str();
}

TEST(DoorList, HoldsEveryPublicMemberTheHeadersDeclareAndNoOther) {
  std::map<std::string, std::set<std::string>> listed;
  std::vector<std::string> findings;
  for (const Row& row : Rows()) {
    // A repeated row has to be caught on insertion: the set drops it, so Compare could not see it
    // later.
    if (!listed[row.className].insert(row.member).second) {
      findings.push_back(std::string(row.className) + "::" + row.member + " has two rows");
    }
  }
  const std::set<std::string> flat = FlatDoorWords();
  // An empty or truncated list would leave forwarded members in CPostEffect's declared set and
  // bury the real cause under findings about missing rows.
  ASSERT_GT(flat.size(), 300u) << "the flat door's list was not read";
  std::set<std::string> known;
  for (const ListedClass& c : kClasses) {
    known.insert(c.name);
    std::set<std::string> declared;
    ASSERT_TRUE(doors::PublicMembers(doors::ReadText(SourcePath(c.header)), c.name, &declared))
        << c.name << " is not defined in " << SourcePath(c.header);
    // A class parsed to no members would agree with a class that has no rows, and the comparison
    // would pass without checking anything.
    EXPECT_FALSE(declared.empty()) << c.name;
    if (std::string(c.name) == "CPostEffect") {
      // Members reached through the flat door need no row here, and a row for one is reported as
      // not declared. erase returns the next iterator, so the loop moves on without touching the
      // invalidated one.
      for (auto it = declared.begin(); it != declared.end();) it = flat.count(*it) != 0 ? declared.erase(it) : ++it;
    }
    // Indexing the map creates an empty set for a class without rows, which makes Compare report
    // all that remains in declared.
    const std::vector<std::string> found = Compare(c.name, declared, listed[c.name]);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  // The loop above looks up the classes of the table, so a row whose class name is misspelt would
  // otherwise pass unnoticed.
  for (const auto& [name, members] : listed) {
    if (known.count(name) == 0) findings.push_back(name + " has rows but no header in the class table");
  }
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << Lines(findings);
}

TEST(DoorList, EveryRowSaysWhereItsOraclesRunOrWhyNone) {
  std::vector<std::string> findings;
  // Open rows are counted and printed at the end but do not fail the test.
  std::vector<std::string> open;
  for (const Row& row : Rows()) {
    const std::string where = row.where;
    const std::string name = std::string(row.className) + "::" + row.member;
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    if (where.rfind("nothing: ", 0) == 0 || where.rfind("open: ", 0) == 0) {
      // The 16 characters include the prefix: "nothing: " takes 9 and leaves at least 7 for the
      // reason, "open: " takes 6 and leaves at least 10.
      if (where.size() < 16) findings.push_back(name + ": a reason too short to read: \"" + where + "\"");
      if (where.rfind("open: ", 0) == 0) open.push_back(name + ": " + where.substr(6));
      continue;
    }
    // Otherwise one or more "area:Suite" words.
    std::istringstream words(where);
    std::string word;
    size_t suites = 0;
    while (words >> word) {
      const size_t colon = word.find(':');
      // Both sides of the colon must hold something, so "area:" and ":Suite" are refused along
      // with a word that has no colon.
      if (colon == std::string::npos || colon == 0 || colon + 1 == word.size()) {
        findings.push_back(name + ": \"" + word + "\" is not area:Suite");
      }
      // A malformed word counts too, so its row is not also reported as saying nothing.
      ++suites;
    }
    if (suites == 0) findings.push_back(name + ": says nothing");
  }
  // The rows that point at this area name suites it has (parameterised ones under any prefix).
  std::set<std::string> here;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const std::string suite = unit.GetTestSuite(i)->name();
    // GoogleTest registers a parameterised suite as Prefix/Suite. Cutting through the first slash
    // turns "All/Sweep" into "Sweep", the form the rows use; a name without a slash is kept whole.
    here.insert(suite.substr(suite.find('/') == std::string::npos ? 0 : suite.find('/') + 1));
  }
  for (const Row& row : Rows()) {
    std::istringstream words(row.where);
    std::string word;
    while (words >> word) {
      // "kit_doors:" is 10 characters long, so substr(10) is the suite name. This loop also reads
      // the words of "nothing: " and "open: " reasons, where a kit_doors: word must name a real
      // suite as well.
      if (word.rfind("kit_doors:", 0) == 0 && here.count(word.substr(10)) == 0) {
        findings.push_back(std::string(row.className) + "::" + row.member + ": no suite " + word + " in this area");
      }
    }
  }
  // Read from the sources, this area's suites are the ones this binary runs: the reading that checks
  // the other areas' rows misses none and invents none.
  EXPECT_EQ(SuitesOfArea("kit_doors"), here);
  // The rows that point at another area name suites its sources define.
  std::map<std::string, std::set<std::string>> suitesOf;
  for (const Row& row : Rows()) {
    const std::string where = row.where;
    // A reason is free text, and a colon in it does not mark a suite.
    if (where.rfind("nothing: ", 0) == 0 || where.rfind("open: ", 0) == 0) continue;
    std::istringstream words(where);
    std::string word;
    while (words >> word) {
      const size_t colon = word.find(':');
      // Words without a colon were reported by the first loop, and this area's words were held
      // against the running suites above.
      if (colon == std::string::npos || word.rfind("kit_doors:", 0) == 0) continue;
      const std::string area = word.substr(0, colon);
      // Each area's folder is read once, however many rows cite it. An empty result is stored too,
      // so a missing folder is not searched again.
      if (suitesOf.count(area) == 0) suitesOf[area] = SuitesOfArea(area);
      if (suitesOf[area].count(word.substr(colon + 1)) == 0) {
        findings.push_back(std::string(row.className) + "::" + row.member + ": no suite " + word.substr(colon + 1) +
                           " in tests/" + area);
      }
    }
  }
  EXPECT_TRUE(findings.empty()) << findings.size() << " findings:" << Lines(findings);
  // The doors whose oracles are still to be built, so that a run shows how many remain.
  std::cout << "[ doors ] " << open.size() << " of " << Rows().size() << " rows are open\n";
}

// A planted header with every shape the parser must read, and what it must find public in it.
constexpr const char* kPlanted = R"(
#pragma once
#define DECLARE_ACCESSORS(X) \
  int Get##X() const;
namespace N {
class Widget;  // a declaration: not the definition
struct Record { int a = 0, b[2] = {1, 2}; Eva::EmColor c{0.1f, 0.2f}; unsigned bits : 3; };
class EXPORT_API Widget final : public Base<int, float>, private Other {
  int hiddenByDefault();
 public:
  explicit Widget(const char* name = "a; b { c");
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&);
  bool operator==(const Widget&) const = default;
  float operator()(float x) const { return x; }
  operator bool() const;
  ~Widget() override;
  static constexpr int kLimit = 8;
  static Widget* Instance() { return s_instance; }
  HRESULT Draw(float x, float y,
               const float* colour4 = nullptr,  // a comment with a ; and a }
               uint32_t flags = 0);
  HRESULT Draw(IGPUTexture* texture);
  /* private: in a comment */ void AfterComment();
  template <class T, int N> T Pick(const std::array<T, N>& a) { if (a.size()) { return a[0]; } return T{}; }
  Widget(int a, int b) : Base{a}, m_b(b) { Setup(); }
  void (*m_pCallback)(int) = nullptr;
  std::map<int, std::vector<int>> m_table{}, m_other;
  float m_values[4] = {0, 0, 0, 0};
  DECLARE_ACCESSORS(Size)
  struct Nested { int notAMember; void NotAMemberEither(); };
  enum class Mode : int { kA, kB };
  using Alias = int;
  friend class Friend;
 protected:
  void ProtectedMember();
 private:
  int m_private = 0;
 public:
  [[nodiscard]] int AfterReturnToPublic() const noexcept(true);
};
}
)";

TEST(DoorList, ParserReadsEveryShapeOfAPlantedHeader) {
  std::set<std::string> found;
  ASSERT_TRUE(doors::PublicMembers(kPlanted, "Widget", &found));
  // The two Draw overloads and the constructors give one name each, and an accessor macro is
  // listed as it is written. Nested types, the alias, the friend and the protected and private
  // members must stay out.
  const std::set<std::string> expected = {"Widget",
                                          "operator=",
                                          "operator==",
                                          "operator()",
                                          "operator bool",
                                          "~Widget",
                                          "kLimit",
                                          "Instance",
                                          "Draw",
                                          "AfterComment",
                                          "Pick",
                                          "m_pCallback",
                                          "m_table",
                                          "m_other",
                                          "m_values",
                                          "DECLARE_ACCESSORS(Size)",
                                          "AfterReturnToPublic"};
  EXPECT_EQ(found, expected) << "found:" << Lines({found.begin(), found.end()});

  std::set<std::string> record;
  ASSERT_TRUE(doors::PublicMembers(kPlanted, "Record", &record));
  // A struct is public from its opening brace. The commas inside the initialisers of b and c must
  // not split off further names, and the width of bits is not part of its name.
  EXPECT_EQ(record, (std::set<std::string>{"a", "b", "c", "bits"}));

  std::set<std::string> none;
  EXPECT_FALSE(doors::PublicMembers(kPlanted, "Missing", &none)) << "a class the text does not define";
}

// The check fails on a header that grew a member without a row and on a row whose member is gone.
TEST(DoorList, CheckFailsForAMemberWithoutARowAndARowWithoutAMember) {
  std::set<std::string> declared;
  ASSERT_TRUE(doors::PublicMembers(kPlanted, "Widget", &declared));
  // Starting from full agreement means that each case below differs in one name, so its expected
  // finding is the whole answer.
  std::set<std::string> listed = declared;
  EXPECT_TRUE(Compare("Widget", declared, listed).empty());

  struct Case {
    const char* what;
    std::set<std::string> rows;
    std::vector<std::string> findings;
  };
  std::set<std::string> withoutDraw = declared;
  withoutDraw.erase("Draw");
  std::set<std::string> withGone = declared;
  withGone.insert("Removed");
  const Case cases[] = {
      {"a member without a row", withoutDraw, {"Widget::Draw has no row"}},
      {"a row without a member", withGone, {"Widget::Removed has a row but is not declared"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Compare("Widget", declared, c.rows), c.findings) << c.what;

  // A private member moved to the public part is a new door the list must take.
  std::string moved = kPlanted;
  // Searching for the label together with the member after it avoids the "private:" inside the
  // planted comment. Both the label and its replacement are 9 characters long. If the planted text
  // changes and the search fails, replace throws.
  moved.replace(moved.find(" private:\n  int m_private"), 9, " public: ");
  std::set<std::string> afterMove;
  ASSERT_TRUE(doors::PublicMembers(moved, "Widget", &afterMove));
  // The names parsed before the move stand in for the list. ProtectedMember keeps its own section,
  // so m_private is the one new name.
  EXPECT_EQ(Compare("Widget", afterMove, declared), std::vector<std::string>{"Widget::m_private has no row"});
}

}  // namespace

}  // namespace door_list_test
