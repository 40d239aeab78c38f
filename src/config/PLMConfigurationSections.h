#pragma once
// The text model the readers and the editors share: section headers, comment lines,
// rows and the UTF-16 ranges an edit replaces. Every function works on the text it is
// given and may run on any thread; the comment pattern is one per process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/PLMConfigurationText.h"

class PLMConfigurationSections {
 public:
  static uint64_t sectionTypeOfString(std::string_view trimmedLine);
  // A missing line counts as a comment.
  static bool isCommentLine(std::optional<std::string_view> line);
  static PLMTextRange lineRangeForRow(int64_t row, std::optional<std::string_view> text);
  static PLMTextRange markRangeForSection(uint64_t section, std::optional<std::string_view> text);
  static PLMTextRange markRangeForNewSectionOfConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForSection(uint64_t section, std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMPassphraseInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMP12InConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMHostNameInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMSkipSourceIPInConfiguration(std::optional<std::string_view> text);
  static PLMTextRange rangeForMitMSkipDestinationIPInConfiguration(std::optional<std::string_view> text);
  // Location of the [rewrite_local] body; -1 without a text or without the section.
  static int64_t indexOfSectionRewrite(std::optional<std::string_view> text);

  // The comment pattern (ICU syntax, case-insensitive); the setter answers false for
  // a pattern that does not compile and keeps the old one.
  static std::string commentLineRegularExpression();
  static bool setCommentLineRegularExpression(const std::string& pattern);
};
