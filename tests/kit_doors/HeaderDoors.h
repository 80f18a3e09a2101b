// Reads a class's public members out of its header text, so that the door list can be held against
// what the headers declare today. Not a C++ front end: it knows the shapes the module's headers use
// (access labels, overloads, operators, constructors and destructors, static members, inline bodies,
// constructor initialiser lists, multi-line declarations, fields with initialisers, nested types,
// macro invocations that declare members), and each of them has a case in the planted header of
// DoorListTest.cpp.
#pragma once

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace doors {

inline bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text without comments, string and character literals and preprocessor lines (continuations
// included); each removed piece becomes a space, so that words on either side stay apart.
inline std::string StripNoise(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  bool lineStart = true;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\'') {
      for (++i; i < s.size() && s[i] != c; ++i) {
        if (s[i] == '\\') ++i;
      }
      ++i;
      out += ' ';
      continue;
    }
    if (lineStart && c == '#') {
      while (i < s.size() && !(s[i] == '\n' && s[i - 1] != '\\')) ++i;
      continue;
    }
    if (c == '\n')
      lineStart = true;
    else if (!std::isspace(static_cast<unsigned char>(c)))
      lineStart = false;
    out += c;
    ++i;
  }
  return out;
}

// The index just past the group that opens at `open` (a parenthesis, bracket or brace), nested
// groups of all three kinds included.
inline size_t SkipGroup(const std::string& s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

inline size_t SkipSpace(const std::string& s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The body (between its braces) of the definition of class or struct `name` in stripped text, and
// whether members are public before the first label (a struct). False when there is no definition.
inline bool FindClassBody(const std::string& s, const std::string& name, std::string* body, bool* isStruct) {
  for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
    if ((at > 0 && IsWordChar(s[at - 1])) || (at + name.size() < s.size() && IsWordChar(s[at + name.size()]))) {
      continue;
    }
    // Back to the class-key, over an export macro or two.
    size_t back = at;
    std::string key;
    for (int words = 0; words < 3 && key.empty(); ++words) {
      while (back > 0 && std::isspace(static_cast<unsigned char>(s[back - 1]))) --back;
      const size_t end = back;
      while (back > 0 && IsWordChar(s[back - 1])) --back;
      const std::string word = s.substr(back, end - back);
      if (word.empty()) break;
      if (word == "class" || word == "struct") key = word;
    }
    if (key.empty()) continue;
    size_t i = SkipSpace(s, at + name.size());
    if (s.compare(i, 5, "final") == 0) i = SkipSpace(s, i + 5);
    if (i < s.size() && s[i] == ':' && (i + 1 >= s.size() || s[i + 1] != ':')) {
      int angle = 0;
      while (i < s.size() && !((s[i] == '{' || s[i] == ';') && angle == 0)) {
        if (s[i] == '<') ++angle;
        if (s[i] == '>') --angle;
        ++i;
      }
    }
    if (i >= s.size() || s[i] != '{') continue;  // a declaration, or the name used elsewhere
    const size_t end = SkipGroup(s, i);
    *body = s.substr(i + 1, end - i - 2);
    *isStruct = key == "struct";
    return true;
  }
  return false;
}

inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

inline std::string FirstWord(const std::string& s) {
  size_t i = SkipSpace(s, 0);
  const size_t b = i;
  while (i < s.size() && IsWordChar(s[i])) ++i;
  return s.substr(b, i - b);
}

// The identifier that ends just before `end` (spaces skipped), with the position it starts at.
inline std::string WordBefore(const std::string& s, size_t end, size_t* start = nullptr) {
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  size_t b = end;
  while (b > 0 && IsWordChar(s[b - 1])) --b;
  if (start != nullptr) *start = b;
  return s.substr(b, end - b);
}

inline bool IsMacroName(const std::string& w) {
  if (w.size() < 3 || std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  for (char c : w) {
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_')) {
      return false;
    }
  }
  return true;
}

// The member names one declaration (its text up to the semicolon or the inline body) declares.
inline void NamesOf(std::string d, std::set<std::string>* names) {
  d = Trim(d);
  // Prefixes that are not part of the name: templates' parameter lists and attributes.
  for (bool again = true; again;) {
    again = false;
    if (FirstWord(d) == "template") {
      size_t i = d.find('<');
      int depth = 0;
      for (; i < d.size(); ++i) {
        if (d[i] == '<') ++depth;
        if (d[i] == '>' && --depth == 0) break;
      }
      d = Trim(d.substr(std::min(i + 1, d.size())));
      again = true;
    }
    if (d.rfind("[[", 0) == 0) {
      d = Trim(d.substr(SkipGroup(d, 0)));
      again = true;
    }
  }
  static const std::set<std::string> kNotMembers = {"using", "typedef", "friend", "static_assert",
                                                    "class", "struct",  "union",  "enum"};
  const std::string first = FirstWord(d);
  if (d.empty() || kNotMembers.count(first) != 0) return;
  // A macro that declares members, written without a semicolon: the invocation is the door, and
  // what follows it is a declaration of its own.
  if (IsMacroName(first)) {
    const size_t open = SkipSpace(d, first.size());
    if (open < d.size() && d[open] == '(') {
      const size_t close = SkipGroup(d, open);
      std::string call = first + "(" + Trim(d.substr(open + 1, close - open - 2)) + ")";
      names->insert(call);
      NamesOf(d.substr(close), names);
      return;
    }
  }
  // A function: the first parenthesis at the top level that is not a keyword's, before any
  // initialiser.
  static const std::set<std::string> kParenKeywords = {"decltype", "alignas", "noexcept", "__attribute__",
                                                       "sizeof",   "alignof", "throw"};
  for (size_t i = 0; i < d.size(); ++i) {
    const char c = d[i];
    if (c == '=' || c == '{' || c == '[') break;
    if (c == '<') {  // a template argument list in the type
      int depth = 0;
      for (; i < d.size(); ++i) {
        if (d[i] == '<') ++depth;
        if (d[i] == '>' && --depth == 0) break;
      }
      continue;
    }
    if (IsWordChar(c)) {
      size_t e = i;
      while (e < d.size() && IsWordChar(d[e])) ++e;
      if (d.compare(i, e - i, "operator") == 0 && e - i == 8) {
        size_t p = SkipSpace(d, e);
        std::string symbol;
        if (d.compare(p, 2, "()") == 0) {
          symbol = "()";
        } else {
          const size_t open = d.find('(', p);
          symbol = Trim(d.substr(p, open - p));
          if (!symbol.empty() && IsWordChar(symbol[0])) symbol = " " + symbol;  // a conversion
        }
        names->insert("operator" + symbol);
        return;
      }
      i = e - 1;
      continue;
    }
    if (c != '(') continue;
    size_t start = 0;
    const std::string word = WordBefore(d, i, &start);
    if (kParenKeywords.count(word) != 0) {
      i = SkipGroup(d, i) - 1;
      continue;
    }
    const size_t inner = SkipSpace(d, i + 1);
    if (inner < d.size() && (d[inner] == '*' || d[inner] == '&')) {  // a pointer to a function: a field
      size_t n = SkipSpace(d, inner + 1);
      const size_t b = n;
      while (n < d.size() && IsWordChar(d[n])) ++n;
      names->insert(d.substr(b, n - b));
      return;
    }
    if (word.empty()) return;
    // A deleted function cannot be called: no door.
    const std::string rest = d.substr(SkipGroup(d, i));
    const size_t eq = rest.find('=');
    if (eq != std::string::npos && FirstWord(rest.substr(eq + 1)) == "delete") return;
    const size_t tilde = start > 0 ? d.find_last_not_of(" \t\n", start - 1) : std::string::npos;
    names->insert((tilde != std::string::npos && d[tilde] == '~' ? "~" : "") + word);
    return;
  }
  // Fields: one name a declarator, declarators split at top-level commas.
  std::vector<std::string> pieces;
  std::string piece;
  int angle = 0;
  bool initialiser = false;
  for (size_t i = 0; i < d.size(); ++i) {
    const char c = d[i];
    if (c == '(' || c == '[' || c == '{') {
      const size_t e = SkipGroup(d, i);
      piece += d.substr(i, e - i);
      i = e - 1;
      continue;
    }
    if (c == '=') initialiser = true;
    if (!initialiser && c == '<') ++angle;
    if (!initialiser && c == '>') --angle;
    if (c == ',' && angle == 0) {
      pieces.push_back(piece);
      piece.clear();
      initialiser = false;
      continue;
    }
    piece += c;
  }
  pieces.push_back(piece);
  for (const std::string& p : pieces) {
    size_t cut = p.size();
    for (size_t i = 0; i < p.size(); ++i) {
      const bool bitField = p[i] == ':' && (i + 1 >= p.size() || p[i + 1] != ':') && (i == 0 || p[i - 1] != ':');
      if (p[i] == '=' || p[i] == '{' || p[i] == '[' || bitField) {
        cut = i;
        break;
      }
    }
    const std::string name = WordBefore(p, cut);
    if (!name.empty()) names->insert(name);
  }
}

// The public member names of class `name` in header text `text`: functions by name (overloads are
// one name, a constructor is the class's name, a destructor `~` and the name, an operator
// `operator` and its symbol), fields by name, a member-declaring macro by its invocation.
// Nested types are not members of their own here: their bodies are skipped.
inline bool PublicMembers(const std::string& text, const std::string& name, std::set<std::string>* names) {
  const std::string s = StripNoise(text);
  std::string body;
  bool isStruct = false;
  if (!FindClassBody(s, name, &body, &isStruct)) return false;
  bool isPublic = isStruct;
  std::string decl;
  const auto flush = [&] {
    if (isPublic) NamesOf(decl, names);
    decl.clear();
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (IsWordChar(c)) {
      size_t e = i;
      while (e < body.size() && IsWordChar(body[e])) ++e;
      const std::string word = body.substr(i, e - i);
      const size_t colon = SkipSpace(body, e);
      const bool label =
          colon < body.size() && body[colon] == ':' && (colon + 1 >= body.size() || body[colon + 1] != ':');
      if (label && (word == "public" || word == "protected" || word == "private")) {
        flush();
        isPublic = word == "public";
        i = colon;
        continue;
      }
      decl += word;
      i = e - 1;
      continue;
    }
    if (c == '(' || c == '[') {
      const size_t e = SkipGroup(body, i);
      decl += body.substr(i, e - i);
      i = e - 1;
      continue;
    }
    if (c == '{') {
      const size_t e = SkipGroup(body, i);
      const std::string trimmed = Trim(decl);
      const std::string first = FirstWord(trimmed);
      const bool nestedType = first == "class" || first == "struct" || first == "union" || first == "enum";
      const size_t open = trimmed.find('(');
      const bool params =
          open != std::string::npos && (trimmed.find('=') > open || trimmed.find("operator") != std::string::npos);
      if (!nestedType && params) {
        // A brace after a word inside a constructor's initialiser list initialises a base or field;
        // any other ends the declaration as its inline body.
        const std::string after = trimmed.substr(SkipGroup(trimmed, open));
        bool initialiserList = false;
        for (size_t k = 0; k < after.size(); ++k) {
          if (after[k] == ':' && (k + 1 >= after.size() || after[k + 1] != ':') && (k == 0 || after[k - 1] != ':')) {
            initialiserList = true;
          }
        }
        if (!(initialiserList && (IsWordChar(trimmed.back()) || trimmed.back() == '>'))) {
          flush();
          i = e - 1;
          const size_t n = SkipSpace(body, e);
          if (n < body.size() && body[n] == ';') i = n;
          continue;
        }
        decl += body.substr(i, e - i);
        i = e - 1;
        continue;
      }
      if (nestedType) {
        // Its body is its own; what follows up to the semicolon (a field of that type) is skipped.
        size_t n = e;
        while (n < body.size() && body[n] != ';') n = body[n] == '{' ? SkipGroup(body, n) : n + 1;
        decl.clear();
        i = n;
        continue;
      }
      decl += body.substr(i, e - i);  // a brace initialiser
      i = e - 1;
      continue;
    }
    if (c == ';') {
      flush();
      continue;
    }
    decl += c;
  }
  flush();
  return true;
}

}  // namespace doors
