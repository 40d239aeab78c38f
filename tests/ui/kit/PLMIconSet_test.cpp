// Every picture the screens name is drawn on the page. The names are read from the
// screens' source (src/ui) as a reader finds them: a symbol name is a key of the page's
// icon set (src/ui/web/symbols.json; the page draws "?" for any other), an artwork name
// resolves to a drawing of resources/images, a picture the kit makes, or the symbol that
// stands in for it. The test lists what it read, each name with where it was met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "PLMTestSupport.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMImage.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIImageStandIns.h"

namespace plm::test {
namespace {

using Places = std::map<std::string, std::set<std::string>>;  // name -> "file:line"

// The text with its comments blanked out (line breaks kept, so lines keep their numbers);
// string and character literals stay as they are.
std::string withoutComments(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] == '"' || out[i] == '\'') {
      const char quote = out[i];
      for (i++; i < out.size() && out[i] != quote && out[i] != '\n'; i++)
        if (out[i] == '\\') i++;
    } else if (out.compare(i, 2, "//") == 0) {
      for (; i < out.size() && out[i] != '\n'; i++) out[i] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; i++)
        if (out[i] != '\n') out[i] = ' ';
      i--;
    }
  }
  return out;
}

// The string literals of one line of code.
std::vector<std::string> literalsOf(const std::string& line) {
  std::vector<std::string> out;
  for (size_t i = line.find('"'); i != std::string::npos && i < line.size(); i = line.find('"', i + 1)) {
    std::string text;
    for (i++; i < line.size() && line[i] != '"'; i++) {
      if (line[i] == '\\' && i + 1 < line.size()) text += line[i++];
      text += line[i];
    }
    out.push_back(std::move(text));
  }
  return out;
}
// Lowercase words and digits joined by the given separators, starting with a letter.
bool joinedWords(const std::string& s, const char* separators) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  for (size_t i = 0; i < s.size(); i++) {
    const bool word = (s[i] >= 'a' && s[i] <= 'z') || (s[i] >= '0' && s[i] <= '9');
    const bool separator = std::strchr(separators, s[i]) != nullptr;
    if (!word && !(separator && i + 1 < s.size() && !std::strchr(separators, s[i + 1]))) return false;
  }
  return true;
}
bool symbolShaped(const std::string& s) {
  return joinedWords(s, ".");
}
bool artworkShaped(const std::string& s) {
  return joinedWords(s, ".-");
}
// Dotted texts that are no symbol: files, type and bundle identifiers, host names,
// layer key paths, haptic styles, icon locations of the gallery ("name.system").
bool dottedButNoSymbol(const std::string& s) {
  static const std::regex r(
      "(com|org|public|group|transform|position|impact|notification)\\..*|"
      ".*\\.(conf|css|js|json|html|png|svg|lock|plist|db|desktop|txt|gz|tar|system|org|com|net|local|test)");
  return std::regex_match(s, r);
}

// A struct the file declares: its name and its fields' names and types, in order.
struct Declared {
  std::string name;
  std::vector<std::string> fields, types;
};
std::vector<Declared> declaredStructs(const std::string& code) {
  static const std::regex declaration(R"(struct\s+(\w+)\s*\{([^{}]*)\})");
  static const std::regex field(R"((\w+)\s*(?:=[^;]*)?$)");
  static const std::regex blank(R"(^\s+|\s+$)");
  std::vector<Declared> out;
  for (std::sregex_iterator it(code.begin(), code.end(), declaration), end; it != end; ++it) {
    Declared d{(*it)[1], {}, {}};
    std::istringstream body((*it)[2].str());
    for (std::string piece; std::getline(body, piece, ';');) {
      const std::string trimmed = std::regex_replace(piece, blank, "");
      if (trimmed.empty()) continue;
      std::smatch m;
      // A field written otherwise (a member pointer) keeps its place unnamed.
      d.fields.push_back(std::regex_search(trimmed, m, field) ? m[1].str() : std::string());
      d.types.push_back(trimmed);
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Where the brace group opening at `open` closes.
size_t closing(const std::string& code, size_t open) {
  int depth = 0;
  for (size_t i = open; i < code.size(); i++) {
    if (code[i] == '"')
      for (i++; i < code.size() && code[i] != '"'; i++)
        if (code[i] == '\\') i++;
    if (code[i] == '{') depth++;
    if (code[i] == '}' && --depth == 0) return i;
  }
  return code.size();
}

// The spans of the code that hold values of `type`: a `type{...}`, and the braces after a
// declaration of a `type`, an array of them or a container of them.
std::vector<std::pair<size_t, size_t>> valuesOf(const std::string& code, const std::string& type) {
  auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto skipBlanks = [&](size_t i) {
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) i++;
    return i;
  };
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = code.find(type); at != std::string::npos; at = code.find(type, at + 1)) {
    size_t i = at + type.size();
    if ((at > 0 && identifier(code[at - 1])) || (i < code.size() && identifier(code[i]))) continue;
    size_t before = at;
    while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) before--;
    if (before > 0 && code[before - 1] == '<') {  // a container of them
      i = code.find('>', i);
      if (i == std::string::npos) continue;
      i++;
    }
    i = skipBlanks(i);
    while (i < code.size() && identifier(code[i])) i++;  // the declared name
    i = skipBlanks(i);
    if (i < code.size() && code[i] == '[') i = skipBlanks(code.find(']', i) + 1);
    if (i < code.size() && code[i] == '=') i = skipBlanks(i + 1);
    if (i < code.size() && code[i] == '{') spans.emplace_back(i, closing(code, i));
  }
  return spans;
}

// The innermost brace groups within `span`, each split at its top-level commas.
std::vector<std::pair<size_t, std::vector<std::string>>> rowsWithin(const std::string& code,
                                                                    std::pair<size_t, size_t> span) {
  static const std::regex blank(R"(^\s+|\s+$)");
  std::vector<std::pair<size_t, std::vector<std::string>>> rows;
  size_t open = std::string::npos;
  for (size_t i = span.first; i <= span.second && i < code.size(); i++) {
    if (code[i] == '"') {
      for (i++; i < code.size() && code[i] != '"'; i++)
        if (code[i] == '\\') i++;
      continue;
    }
    if (code[i] == '{') open = i;
    if (code[i] != '}' || open == std::string::npos) continue;
    std::vector<std::string> elements(1);
    bool quoted = false;
    for (size_t k = open + 1; k < i; k++) {
      if (code[k] == '"' && code[k - 1] != '\\') quoted = !quoted;
      if (code[k] == ',' && !quoted)
        elements.emplace_back();
      else
        elements.back() += code[k];
    }
    for (auto& e : elements) e = std::regex_replace(e, blank, "");
    rows.emplace_back(open, std::move(elements));
    open = std::string::npos;
  }
  return rows;
}

struct Names {
  Places symbols, artwork;
};

// Reads the names one file asks for.
void readFile(const std::filesystem::path& path, const std::string& shown, Names& names) {
  std::ifstream in(path);
  const std::string code = withoutComments(std::string(std::istreambuf_iterator<char>(in), {}));
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < code.size(); i++)
    if (code[i] == '\n') lineStarts.push_back(i + 1);
  auto place = [&](Places& into, const std::string& name, size_t offset) {
    const size_t line = size_t(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) - lineStarts.begin());
    into[name].insert(shown + ":" + std::to_string(line));
  };
  // Per line: dotted symbol names anywhere; a one-word name given to a symbol; artwork
  // names passed to the calls that load artwork, and kebab-case names on a line about
  // images.
  static const std::regex toSymbol(R"(systemImage\(|\bsymbol\s*=[^=]|Symbol\s*=[^=])");
  static const std::regex artworkCall(
      R"re((?:UIImage::named|imageNamed|imageButton|captureImage|ButtonImage|setButton|::image|\bimage)\(\s*(?:[^,()"]*,\s*)?"([^"]+)")re");
  static const std::regex barButton(R"re(setBarButton\([^,]+,\s*"([^"]+)")re");
  size_t offset = 0;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line); offset += line.size() + 1) {
    if (line.find('"') == std::string::npos) continue;
    const bool symbols = (line.find("ymbol") != std::string::npos || line.find("systemImage(") != std::string::npos) &&
                         std::regex_search(line, toSymbol);
    const bool images = line.find("mage") != std::string::npos || line.find("icon") != std::string::npos;
    for (const std::string& s : literalsOf(line)) {
      if (symbolShaped(s) && !dottedButNoSymbol(s) && (s.find('.') != std::string::npos || symbols))
        place(names.symbols, s, offset);
      if (images && s.find('-') != std::string::npos && artworkShaped(s)) place(names.artwork, s, offset);
    }
    for (const std::regex* call : {&artworkCall, &barButton}) {
      if (!images && line.find("Button(") == std::string::npos) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), *call), end; it != end; ++it)
        if (artworkShaped((*it)[1])) place(names.artwork, (*it)[1], offset);
    }
  }
  // Tables of structs with a symbol or a picture field: the literal at that field's place
  // in each of their values, written as the struct's own or within a struct holding them.
  static const std::regex picture("image|icon|selected|background", std::regex::icase);
  const auto structs = code.find("struct") == std::string::npos ? std::vector<Declared>() : declaredStructs(code);
  for (const auto& d : structs) {
    std::vector<size_t> symbolFields, pictureFields;
    for (size_t k = 0; k < d.fields.size(); k++) {
      if (d.fields[k] == "symbol") symbolFields.push_back(k);
      if (std::regex_search(d.fields[k], picture)) pictureFields.push_back(k);
    }
    if (symbolFields.empty() && pictureFields.empty()) continue;
    auto spans = valuesOf(code, d.name);
    for (const auto& holder : structs)
      if (std::any_of(holder.types.begin(), holder.types.end(), [&](const std::string& type) {
            return type.find("<" + d.name) != std::string::npos || type.find(d.name + " ") == 0;
          }))
        for (const auto& span : valuesOf(code, holder.name)) spans.push_back(span);
    for (const auto& span : spans)
      for (const auto& row : rowsWithin(code, span)) {
        const auto& [at, elements] = row;
        if (elements.size() != d.fields.size()) continue;
        auto literalAt = [&row](size_t k) {
          const std::string& e = row.second[k];
          return e.size() >= 2 && e.front() == '"' && e.back() == '"' ? e.substr(1, e.size() - 2) : std::string();
        };
        for (size_t k : symbolFields)
          if (const std::string s = literalAt(k); symbolShaped(s)) place(names.symbols, s, at);
        for (size_t k : pictureFields)
          if (const std::string s = literalAt(k); artworkShaped(s)) place(names.artwork, s, at);
      }
  }
}

Names namesOfTheScreens() {
  Names names;
  const std::filesystem::path root = checkoutPath("src/ui");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".h") continue;
    readFile(entry.path(), std::filesystem::relative(entry.path(), checkoutPath("")).string(), names);
  }
  for (const auto& row : kPLMUIImageStandIns)
    names.symbols[std::string(row.symbol)].insert("stand-in for " + std::string(row.artwork));
  return names;
}

std::set<std::string> pageIconSet() {
  std::set<std::string> keys;
  const auto json = nlohmann::json::parse(PLMFiles::readText(checkoutPath("src/ui/web/symbols.json")).value_or("{}"));
  for (const auto& [key, artwork] : json.items()) keys.insert(key);
  return keys;
}

std::string placesOf(const std::set<std::string>& places) {
  std::string out;
  for (const auto& p : places) out += (out.empty() ? "" : ", ") + p;
  return out;
}

TEST(PLMIconSetTest, EverySymbolAndArtworkTheScreensNameIsDrawnOnThePage) {
  const Names names = namesOfTheScreens();
  const std::set<std::string> icons = pageIconSet();
  ASSERT_GT(icons.size(), 100u);
  std::string listed = "symbols the screens name:\n";
  for (const auto& [name, places] : names.symbols) {
    listed += "  " + name + "\n";
    EXPECT_TRUE(icons.count(name)) << "the page's icon set lacks \"" << name << "\", named at " << placesOf(places);
  }
  listed += "artwork the screens name:\n";
  for (const auto& [name, places] : names.artwork) {
    listed += "  " + name + "\n";
    PLMUIImagePtr image = PLMImage::imageNamed(name);
    if (!image) image = PLMUIImage::named(name);
    if (!image) {
      ADD_FAILURE() << "no drawing and no stand-in for the artwork \"" << name << "\", named at " << placesOf(places);
      continue;
    }
    if (image->kind() == PLMUIImage::Kind::Symbol)
      EXPECT_TRUE(icons.count(image->name()))
          << "the artwork \"" << name << "\" stands in as \"" << image->name() << "\", which the page lacks";
  }
  std::cout << listed;
}

// The reading itself: names in the shapes the screens write them are found, and what
// only looks like one (a header, a file, a comment) is not.
TEST(PLMIconSetTest, TheReadingFindsNamesInEveryShapeTheScreensWriteThem) {
  const std::string dir = ::testing::TempDir() + "/icon-set-reading";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/Sample.cpp";
  std::ofstream(file) << R"(// systemImage("commented.out")
struct Tile { const char* symbol; const char* title; void (Self::*action)(); };
struct Row { int flag; const char* icon; };
struct Slot { const char* key; std::array<const char*, 3> names; };
constexpr Tile kTiles[] = {{"key", "PELLUMO_1", nullptr}, {"terminal", "PELLUMO_2", &Self::open}};
constexpr Slot kSlot{"KEY", {"add", "list", "task"}};
constexpr Row kRows[] = {{1, "engine-task"}};
void f() {
  auto a = PLMUIImage::systemImage("gearshape");
  auto b = setBarButton(PLMListBarSlot::kRight, "more-button", [] {});
  auto c = headers.find("content-length");
  auto d = PLMUIImage::named(on ? "dns-reject" : "x");
  load("app.css"); open("com.ambrelio.pellumo.conf"); item.symbol = "doc.on.doc";
  d["k"] = std::string("symbol");
  auto e = std::string("arrow.down.to.line");
}
)";
  Names names;
  readFile(file, "Sample.cpp", names);
  auto keys = [](const Places& p) {
    std::set<std::string> out;
    for (const auto& [k, v] : p) out.insert(k);
    return out;
  };
  EXPECT_EQ(keys(names.symbols),
            (std::set<std::string>{"arrow.down.to.line", "doc.on.doc", "gearshape", "key", "terminal"}));
  EXPECT_EQ(keys(names.artwork), (std::set<std::string>{"dns-reject", "engine-task", "more-button"}));
  EXPECT_EQ(names.artwork["more-button"], (std::set<std::string>{"Sample.cpp:10"}));
  EXPECT_EQ(names.symbols["doc.on.doc"], (std::set<std::string>{"Sample.cpp:13"}));
}

}  // namespace
}  // namespace plm::test
