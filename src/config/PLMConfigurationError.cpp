#include "config/PLMConfigurationError.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundation/PLMLanguageManager.h"

std::string PLMConfigurationError::localized(std::string_view key) {
  return PLMLanguageManager::text(std::string(key));
}

std::string PLMConfigurationError::localizedFormat(std::string_view key, std::string_view argument) {
  std::string text = localized(key);
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    size_t end = at + 1;
    if (end < text.size() && text[end] == '@') {
      end++;
    } else {
      while (end < text.size() && (text[end] == 'l' || text[end] == 'q')) end++;
      if (end >= text.size() || std::string_view("diuf").find(text[end]) == std::string_view::npos) continue;
      end++;
    }
    return text.substr(0, at) + std::string(argument) + text.substr(end);
  }
  return text;
}

PLMError PLMConfigurationError::make(int64_t code, std::string_view key) {
  return PLMError(PLMConfigurationErrorDomain, code, localized(key));
}

PLMError PLMConfigurationError::line(int64_t code, std::string_view key, int64_t row, std::string_view trimmedLine) {
  return lineWithInfix(code, key, ", ", row, trimmedLine);
}

PLMError PLMConfigurationError::lineWithInfix(int64_t code, std::string_view key, std::string_view infix, int64_t row,
                                              std::string_view trimmedLine) {
  return described(code, fmt::format("{}{}line {}, {}", localized(key), infix, row, trimmedLine), row);
}

std::string PLMConfigurationError::reasonText(const PLMLineRefusal& reason) {
  return localizedFormat(reason.key, reason.argument);
}

PLMError PLMConfigurationError::refusedLine(int64_t code, std::string_view key, const PLMLineRefusal& reason,
                                            int64_t row, std::string_view trimmedLine) {
  return described(code, fmt::format("{}: {}, line {}, {}", localized(key), reasonText(reason), row, trimmedLine), row);
}

PLMError PLMConfigurationError::described(int64_t code, std::string description, int64_t row) {
  PLMError error(PLMConfigurationErrorDomain, code, std::move(description));
  error.line = row;
  return error;
}

void PLMConfigurationError::sortByLine(std::vector<PLMError>& errors) {
  std::stable_sort(errors.begin(), errors.end(), [](const PLMError& a, const PLMError& b) {
    if (a.line == 0 || b.line == 0) return a.line != 0 && b.line == 0;
    return a.line < b.line;
  });
}
