// Lines, comments, section headers and the ranges editors replace.
#include "config/PLMConfigurationSections.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>

#include "config/PLMConfigurationReaderSupport.h"
#include "config/PLMConfigurationSnapshot.h"
#include "entries/PLMRegularExpression.h"

namespace {

constexpr const char* kDefaultCommentPattern = R"(^\s*(;|#|//))";

struct CommentPattern {
  std::shared_ptr<const PLMRegularExpression> compiled;
  bool isDefault = false;
};

std::shared_ptr<const CommentPattern> compileCommentPattern(const std::string& source) {
  auto compiled = PLMRegularExpression::compile(source, {.caseInsensitive = true});
  if (!compiled) return nullptr;
  return std::make_shared<const CommentPattern>(CommentPattern{compiled, source == kDefaultCommentPattern});
}

// Starts with the default pattern; never destroyed, a worker may still read it at exit.
std::atomic<std::shared_ptr<const CommentPattern>>& commentPattern() {
  static auto* pattern =
      new std::atomic<std::shared_ptr<const CommentPattern>>(compileCommentPattern(kDefaultCommentPattern));
  return *pattern;
}

// The default pattern without the regex engine: the walks test every line of the
// text some forty times per reload. ICU's \s is the White_Space property.
bool matchesDefaultPattern(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    int32_t pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(line.data()), pos, static_cast<int32_t>(line.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    i = static_cast<size_t>(pos);
  }
  auto rest = line.substr(i);
  return rest.starts_with(";") || rest.starts_with("#") || rest.starts_with("//");
}

bool matchesPattern(const CommentPattern& pattern, std::string_view line) {
  return pattern.isDefault ? matchesDefaultPattern(line) : pattern.compiled->search(line);
}

// Walks the lines of the text, skipping blank and comment lines; body(line, trimmed)
// answers false to stop.
void walkContentLines(std::string_view text,
                      const std::function<bool(const PLMConfigurationLine&, std::string_view)>& body) {
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    auto trimmed = PLMConfigurationText::trim(line.content);
    if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed)) return true;
    return body(line, trimmed);
  });
}

PLMTextRange mitmKeyRange(std::optional<std::string_view> text, std::string_view key) {
  if (!text) return PLMTextRange::notFound();
  PLMTextRange found = PLMTextRange::notFound();
  bool inside = false;
  walkContentLines(*text, [&](const PLMConfigurationLine& line, std::string_view trimmed) {
    uint64_t section = PLMConfigurationText::sectionTypeOfString(trimmed);
    if (!inside) {
      inside = section == PLMConfigurationSectionMitM;
      return true;
    }
    if (section != PLMConfigurationSectionNone) return false;
    auto kv = PLMConfigurationText::keyValue(trimmed);
    if (!kv) return false;
    if (kv->key == key) {
      found = line.range;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

namespace plm::config {

void walkSection(std::string_view text, uint64_t section,
                 const std::function<bool(int64_t row, std::string_view line)>& step) {
  uint64_t current = PLMConfigurationSectionNone;
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    // Before the section only its header counts, and a header holds a "[": the other
    // lines (thousands of servers before [filter_local]) need no trimming or matching.
    if (current != section && line.content.find('[') == std::string_view::npos) return true;
    auto trimmed = PLMConfigurationText::trim(line.content);
    if (trimmed.empty() || PLMConfigurationSections::isCommentLine(trimmed)) return true;
    uint64_t type = PLMConfigurationText::sectionTypeOfString(trimmed);
    if (current != section) {
      current = type;
      return true;
    }
    if (type != PLMConfigurationSectionNone) return false;
    return step(line.row, trimmed);
  });
}

KeyLineSearch findKeyLine(std::string_view text, uint64_t section, std::string_view key) {
  KeyLineSearch search;
  walkSection(text, section, [&](int64_t row, std::string_view line) {
    auto kv = PLMConfigurationText::keyValue(line);
    if (!kv) {
      search.error = PLMConfigurationError::refusedLine(
          PLMConfigurationErrorWrongGrammar, kPLMErrorKeyWrongGrammar,
          {kPLMRefusalKeyValue, PLMConfigurationText::headerForSection(section)}, row, line);
      return false;
    }
    if (kv->key != key) return true;
    search.keyLine = KeyLine{row, std::string(line), std::string(kv->value)};
    return false;
  });
  return search;
}

ReaderKeyLineSearch findKeyLine(PLMConfigurationManager& manager, uint64_t section, std::string_view key) {
  ReaderKeyLineSearch search;
  PLMError error;
  auto text = readerText(manager, &error);
  if (!text) {
    search.error = std::move(error);
    return search;
  }
  search.hasText = true;
  static_cast<KeyLineSearch&>(search) = findKeyLine(*text, section, key);
  return search;
}

bool readTextListKey(PLMConfigurationManager& manager, uint64_t section, std::string_view key, bool unique,
                     std::optional<std::vector<std::string>> PLMConfigurationSnapshot::*field, PLMError* error) {
  return readSettingKey<std::vector<std::string>>(
      manager, section, key, {}, {},
      [unique](const KeyLine& k, std::vector<std::string>& out) -> std::optional<PLMError> {
        ListBuilder list(unique);
        list.appendAll(PLMGeneralSettingGrammar::textList(k.value));
        out = list.take();
        return std::nullopt;
      },
      into(field), error);
}

}  // namespace plm::config

uint64_t PLMConfigurationSections::sectionTypeOfString(std::string_view trimmedLine) {
  return PLMConfigurationText::sectionTypeOfString(trimmedLine);
}

bool PLMConfigurationSections::isCommentLine(std::optional<std::string_view> line) {
  if (!line) return true;
  auto pattern = commentPattern().load();
  return pattern && matchesPattern(*pattern, *line);
}

std::string PLMConfigurationSections::commentLineRegularExpression() {
  auto pattern = commentPattern().load();
  return pattern ? pattern->compiled->pattern() : std::string();
}

bool PLMConfigurationSections::setCommentLineRegularExpression(const std::string& pattern) {
  auto compiled = compileCommentPattern(pattern);
  if (!compiled) return false;
  commentPattern().store(std::move(compiled));
  return true;
}

PLMTextRange PLMConfigurationSections::lineRangeForRow(int64_t row, std::optional<std::string_view> text) {
  if (!text || row < 1) return PLMTextRange::notFound();
  PLMTextRange found = PLMTextRange::notFound();
  PLMConfigurationText::enumerateLines(*text, [&](const PLMConfigurationLine& line) {
    if (line.row != row) return true;
    found = line.range;
    return false;
  });
  return found;
}

PLMTextRange PLMConfigurationSections::markRangeForSection(uint64_t section, std::optional<std::string_view> text) {
  if (!text) return PLMTextRange::notFound();
  PLMTextRange found = PLMTextRange::notFound();
  walkContentLines(*text, [&](const PLMConfigurationLine& line, std::string_view trimmed) {
    if (PLMConfigurationText::sectionTypeOfString(trimmed) != section || section == PLMConfigurationSectionNone) {
      return true;
    }
    found = line.range;
    return false;
  });
  return found;
}

PLMTextRange PLMConfigurationSections::markRangeForNewSectionOfConfiguration(std::optional<std::string_view> text) {
  if (!text) return PLMTextRange::notFound();
  return {PLMConfigurationText::utf16Length(*text), 0};
}

PLMTextRange PLMConfigurationSections::rangeForSection(uint64_t section, std::optional<std::string_view> text) {
  if (!text || section == PLMConfigurationSectionNone) return PLMTextRange::notFound();
  PLMTextRange start = PLMTextRange::notFound();
  PLMTextRange end = PLMTextRange::notFound();
  walkContentLines(*text, [&](const PLMConfigurationLine& line, std::string_view trimmed) {
    uint64_t type = PLMConfigurationText::sectionTypeOfString(trimmed);
    if (!start.found()) {
      if (type == section) start = line.range;
      return true;
    }
    if (type == PLMConfigurationSectionNone) return true;
    end = line.range;
    return false;
  });
  if (!start.found()) return PLMTextRange::notFound();
  int64_t location = start.end();
  int64_t stop = end.found() ? end.location : PLMConfigurationText::utf16Length(*text);
  return {location, stop - location};
}

PLMTextRange PLMConfigurationSections::rangeForMitMPassphraseInConfiguration(std::optional<std::string_view> text) {
  return mitmKeyRange(text, "passphrase");
}

PLMTextRange PLMConfigurationSections::rangeForMitMP12InConfiguration(std::optional<std::string_view> text) {
  return mitmKeyRange(text, "p12");
}

PLMTextRange PLMConfigurationSections::rangeForMitMHostNameInConfiguration(std::optional<std::string_view> text) {
  return mitmKeyRange(text, "hostname");
}

PLMTextRange PLMConfigurationSections::rangeForMitMSkipSourceIPInConfiguration(std::optional<std::string_view> text) {
  return mitmKeyRange(text, "skip_src_ip");
}

PLMTextRange PLMConfigurationSections::rangeForMitMSkipDestinationIPInConfiguration(
    std::optional<std::string_view> text) {
  return mitmKeyRange(text, "skip_dst_ip");
}

int64_t PLMConfigurationSections::indexOfSectionRewrite(std::optional<std::string_view> text) {
  auto range = rangeForSection(PLMConfigurationSectionRewriteLocal, text);
  return range.found() ? range.location : -1;
}
