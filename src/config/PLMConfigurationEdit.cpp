#include "config/PLMConfigurationEdit.h"

#include "config/PLMConfigurationSections.h"
#include "config/PLMConfigurationValidation.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "platform/PLMLog.h"

namespace plm::config {

std::optional<PLMConfigurationEdit> PLMConfigurationEdit::begin(PLMConfigurationManager& manager) {
  auto text = manager.defaultConfiguration();
  if (!text) return std::nullopt;
  return PLMConfigurationEdit(std::move(*text));
}

bool PLMConfigurationEdit::replace(PLMTextRange range, std::string_view replacement) {
  auto changed = PLMConfigurationText::replacingRange(text_, range, replacement);
  if (!changed) return false;
  text_ = std::move(*changed);
  return true;
}

bool PLMConfigurationEdit::endsWithLineBreak(std::string_view line) {
  return line.ends_with("\n") || line.ends_with("\r") || line.ends_with("\xC2\x85") || line.ends_with("\xE2\x80\xA8") ||
         line.ends_with("\xE2\x80\xA9");
}

bool PLMConfigurationEdit::insertAfterHeader(uint64_t section, std::string_view lines) {
  PLMTextRange header = PLMConfigurationSections::markRangeForSection(section, text_);
  if (!header.found()) return false;
  auto headerLine = substring(header);
  if (!headerLine) return false;
  if (endsWithLineBreak(*headerLine)) return insert(header.end(), lines);
  return insert(header.end(), "\n" + std::string(lines));
}

PLMTextRange PLMConfigurationEdit::rangeOfRow(int64_t row) const {
  return PLMConfigurationSections::lineRangeForRow(row, text_);
}

std::optional<std::string> PLMConfigurationEdit::substring(PLMTextRange range) const {
  if (!range.found()) return std::nullopt;
  auto begin = PLMConfigurationText::byteOffsetForUTF16Offset(text_, range.location);
  if (!begin) return std::nullopt;
  auto length = PLMConfigurationText::byteOffsetForUTF16Offset(std::string_view(text_).substr(*begin), range.length);
  if (!length) return std::nullopt;
  return text_.substr(*begin, *length);
}

std::optional<std::string> PLMConfigurationEdit::lineOfRow(int64_t row) const {
  return substring(rangeOfRow(row));
}

bool PLMConfigurationEdit::replaceRow(int64_t row, std::string_view replacement) {
  return replace(rangeOfRow(row), replacement);
}

bool PLMConfigurationEdit::save(PLMConfigurationManager& manager) const {
  PLMError error;
  if (manager.validation().checkAndSaveAsDefaultConfiguration(text_, &error)) return true;
  // The message quotes the refused line, which may hold a password: only the code is logged.
  PLMLogWarning("[PLMConfigurationManager] The edited configuration was not saved (error {}).", error.code);
  return false;
}

std::optional<std::string> entryLine(const std::string& line) {
  if (line.empty()) return std::nullopt;
  return line + "\n";
}

std::string lineOf(const PLMServer& e) {
  return e.serverConfigurationString();
}
std::string lineOf(const PLMFilter& e) {
  return e.filterConfigurationString();
}
std::string lineOf(const PLMPolicy& e) {
  return e.policyConfigurationString().value_or("");
}
std::string lineOf(const PLMRewrite& e) {
  return e.description();
}
std::string lineOf(const PLMHTTPBackend& e) {
  return e.backendConfigurationString();
}
std::string lineOf(const PLMRemoteResource& e) {
  return e.remoteResourceConfigurationString();
}
std::string lineOf(const PLMTaskEntry& e) {
  return e.configurationString();
}

}  // namespace plm::config
