#include "ui/kit/PLMTextHighlighter.h"

#include <JavaScriptCore/JavaScript.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/platform/PLMUIHTMLText.h"

extern "C" {
// Exported by libjavascriptcoregtk-4.1 but absent from its installed headers.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void* context);
}

namespace {

// A highlight that runs longer than this is stopped (the text shows plain).
constexpr double kHighlightTimeLimit = 3.0;

struct CSSStyle {
  std::optional<PLMRGBA> color;
  bool bold = false, italic = false;
};
using CSSStyleSheet = std::map<std::string, CSSStyle>;  // class name (without the dot) -> style

std::string cssTrimmed(std::string_view text) {
  const auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return "";
  return std::string(text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1));
}

std::vector<std::string> cssSplit(std::string_view text, char by) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find(by, start);
    out.push_back(cssTrimmed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The rules of a style sheet whose selectors are single classes (".hljs-keyword"); the
// colour, weight and slant of their declarations. Comments are dropped first.
CSSStyleSheet parseStyleSheet(std::string css) {
  for (size_t at = css.find("/*"); at != std::string::npos; at = css.find("/*", at)) {
    const size_t end = css.find("*/", at + 2);
    css.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  CSSStyleSheet sheet;
  size_t at = 0;
  while (true) {
    const size_t open = css.find('{', at);
    if (open == std::string::npos) break;
    const size_t close = css.find('}', open);
    if (close == std::string::npos) break;
    CSSStyle style;
    bool any = false;
    for (const auto& declaration : cssSplit(std::string_view(css).substr(open + 1, close - open - 1), ';')) {
      const auto colon = declaration.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = cssTrimmed(declaration.substr(0, colon)),
                        value = cssTrimmed(declaration.substr(colon + 1));
      if (name == "color") {
        style.color = PLMUIParseCSSColor(value);
        any = any || style.color.has_value();
      } else if (name == "font-weight") {
        style.bold = value == "bold" || value == "700" || value == "bolder";
        any = true;
      } else if (name == "font-style") {
        style.italic = value == "italic";
        any = true;
      }
    }
    if (any)
      for (const auto& selector : cssSplit(std::string_view(css).substr(at, open - at), ',')) {
        if (selector.size() < 2 || selector[0] != '.' || selector.find_first_of(" .:>[", 1) != std::string::npos)
          continue;
        CSSStyle& merged = sheet[selector.substr(1)];
        if (style.color) merged.color = style.color;
        merged.bold = merged.bold || style.bold;
        merged.italic = merged.italic || style.italic;
      }
    at = close + 1;
  }
  return sheet;
}

std::string htmlDecodeEntities(std::string_view text) {
  static const std::pair<const char*, const char*> kEntities[] = {{"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
                                                                  {"&quot;", "\""}, {"&#x27;", "'"}, {"&#39;", "'"}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [entity, character] : kEntities)
        if (text.substr(i, std::strlen(entity)) == entity) {
          out += character;
          i += std::strlen(entity);
          replaced = true;
          break;
        }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The library in its own context: the one JavaScript engine of the highlighter.
class HighlightEngine {
 public:
  static HighlightEngine& shared() {
    static auto* engine = new HighlightEngine();
    return *engine;
  }
  std::optional<std::string> highlight(const std::string& language, const std::string& code) {
    std::lock_guard guard(lock_);
    if (!load()) return std::nullopt;
    JSValueRef args[] = {string(language), string(code)};
    JSValueRef thrown = nullptr;
    JSValueRef result = JSObjectCallAsFunction(context_, function_, nullptr, 2, args, &thrown);
    if (thrown || !result || !JSValueIsString(context_, result)) return std::nullopt;
    return text(result);
  }
  bool available() {
    std::lock_guard guard(lock_);
    return load();
  }

 private:
  bool load() {
    if (function_) return true;
    if (failed_) return false;
    failed_ = true;
    auto source = PLMFiles::readText(PLMFiles::joinPath(PLMTextHighlighter::libraryDirectory(), "highlight.js"));
    if (!source) {
      PLMLogError("[PLMTextHighlighter] highlight.js not found in {}", PLMTextHighlighter::libraryDirectory());
      return false;
    }
    group_ = JSContextGroupCreate();
    JSContextGroupSetExecutionTimeLimit(group_, kHighlightTimeLimit, nullptr, nullptr);
    context_ = JSGlobalContextCreateInGroup(group_, nullptr);
    // The library exports itself into `exports` when there is one.
    const std::string program = "var exports = {};\n" + *source +
                                "\n;(function (language, code) {"
                                " if (!hljs.getLanguage(language)) return null;"
                                " return hljs.highlight(language, code, true).value; })";
    JSStringRef script = JSStringCreateWithUTF8CString(program.c_str());
    JSValueRef thrown = nullptr;
    JSValueRef value = JSEvaluateScript(context_, script, nullptr, nullptr, 1, &thrown);
    JSStringRelease(script);
    if (thrown || !value || !JSValueIsObject(context_, value)) {
      PLMLogError("[PLMTextHighlighter] highlight.js did not load");
      return false;
    }
    function_ = JSValueToObject(context_, value, nullptr);
    JSValueProtect(context_, function_);
    failed_ = false;
    return true;
  }
  JSValueRef string(const std::string& text) {
    JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
    JSValueRef v = JSValueMakeString(context_, s);
    JSStringRelease(s);
    return v;
  }
  std::string text(JSValueRef value) {
    JSStringRef s = JSValueToStringCopy(context_, value, nullptr);
    std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
    out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
    JSStringRelease(s);
    return out;
  }

  std::mutex lock_;
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef context_ = nullptr;
  JSObjectRef function_ = nullptr;
  bool failed_ = false;
};

const CSSStyleSheet& loadedStyleSheet(const std::string& name) {
  static std::mutex lock;
  static auto& sheets = *new std::map<std::string, CSSStyleSheet>();
  std::lock_guard guard(lock);
  auto it = sheets.find(name);
  if (it != sheets.end()) return it->second;
  auto css = PLMFiles::readText(
      PLMFiles::joinPath(PLMTextHighlighter::libraryDirectory(), "styles/" + PLMTextHighlighter::styleSheetFile(name)));
  return sheets[name] = parseStyleSheet(css.value_or(""));
}

}  // namespace

std::string PLMTextHighlighter::libraryDirectory() {
  if (const char* dir = std::getenv("PELLUMO_HIGHLIGHT_DIR"); dir && *dir) return dir;
  return "/usr/share/javascript/highlight.js";
}

std::string PLMTextHighlighter::styleSheetName(int64_t style, bool darkMode) {
  const char* base = darkMode ? "dark" : "light";
  if (style == 1 || style == 2) return base + std::to_string(style);
  return base;
}

std::string PLMTextHighlighter::styleSheetFile(const std::string& name) {
  static const std::map<std::string, std::string> files{
      {"light", "github.css"},          {"dark", "atom-one-dark.css"},     {"light1", "xcode.css"},
      {"dark1", "monokai-sublime.css"}, {"light2", "solarized-light.css"}, {"dark2", "solarized-dark.css"},
  };
  auto it = files.find(name);
  return it == files.end() ? files.at("light") : it->second;
}

bool PLMTextHighlighter::available() {
  return HighlightEngine::shared().available();
}

std::optional<std::string> PLMTextHighlighter::highlightedHTML(const std::string& language, const std::string& code) {
  return HighlightEngine::shared().highlight(language, code);
}

PLMUIAttributedString PLMTextHighlighter::highlightedString(const std::string& language, const std::string& code,
                                                            bool darkMode, const PLMUIFontPtr& font) {
  const CSSStyleSheet& sheet = loadedStyleSheet(styleSheetName(PLMSystemInfo::codeEditorStyle(), darkMode));
  PLMUITextAttributes base;
  base.font = font;
  base.foregroundColor = PLMColorPanel::textColor();
  if (auto it = sheet.find("hljs"); it != sheet.end() && it->second.color)
    base.foregroundColor = PLMUIColor::fixed(*it->second.color);
  if (code.empty()) return PLMUIAttributedString(code, base);
  auto html = highlightedHTML(language, code);
  if (!html) return PLMUIAttributedString(code, base);

  std::string text;
  std::vector<PLMUIAttributedString::Run> runs;
  std::vector<PLMUITextAttributes> stack{base};
  const std::string& h = *html;
  size_t i = 0;
  while (i < h.size()) {
    if (h[i] != '<') {
      const size_t next = h.find('<', i);
      const std::string piece =
          htmlDecodeEntities(std::string_view(h).substr(i, next == std::string::npos ? next : next - i));
      if (!piece.empty()) runs.push_back({text.size(), piece.size(), stack.back()});
      text += piece;
      i = next == std::string::npos ? h.size() : next;
      continue;
    }
    const size_t close = h.find('>', i);
    if (close == std::string::npos) break;
    const std::string_view tag = std::string_view(h).substr(i + 1, close - i - 1);
    if (tag.substr(0, 5) == "/span") {
      if (stack.size() > 1) stack.pop_back();
    } else if (tag.substr(0, 4) == "span") {
      PLMUITextAttributes attributes = stack.back();
      const size_t at = tag.find("class=\"");
      if (at != std::string_view::npos) {
        const size_t end = tag.find('"', at + 7);
        for (const auto& name : cssSplit(tag.substr(at + 7, end - at - 7), ' ')) {
          auto it = sheet.find(name);
          if (it == sheet.end()) continue;
          if (it->second.color) attributes.foregroundColor = PLMUIColor::fixed(*it->second.color);
          if ((it->second.bold || it->second.italic) && font)
            attributes.font = font->withTraits(it->second.italic, it->second.bold);
        }
      }
      stack.push_back(std::move(attributes));
    }
    i = close + 1;
  }
  // The text is the code itself: a highlight that lost characters is not shown.
  if (text != code) return PLMUIAttributedString(code, base);
  return PLMUIAttributedString::withRuns(std::move(text), std::move(runs));
}

bool PLMTextHighlighter::hasLineLongerThan(const std::string& text, size_t limit) {
  // Characters, not bytes: continuation bytes of UTF-8 are not counted.
  size_t length = 0;
  for (unsigned char c : text) {
    if (c == '\n' || c == '\r') {
      length = 0;
      continue;
    }
    if ((c & 0xC0) == 0x80) continue;
    if (++length > limit) return true;
  }
  return false;
}

void PLMTextHighlighter::highlightOffMain(std::string language, std::string code, bool darkMode, PLMUIFontPtr font,
                                          std::function<void(const PLMUIAttributedString&)> done) {
  PLMDispatchQueue::global()->async([language = std::move(language), code = std::move(code), darkMode,
                                     font = std::move(font), done = std::move(done)] {
    auto shown = std::make_shared<PLMUIAttributedString>(highlightedString(language, code, darkMode, font));
    PLMDispatchQueue::main()->async([done, shown] { done(*shown); });
  });
}
