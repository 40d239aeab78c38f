#include "interception/PLMHTTPHeaders.h"

#include "platform/PLMStrings.h"

namespace {

bool isHeaderBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

void addLine(std::vector<PLMHTTPHeaders::Line>& lines, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  size_t valueStart = colon + 1;
  while (valueStart < line.size() && isHeaderBlank(line[valueStart])) valueStart++;
  lines.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(valueStart)));
}

}  // namespace

PLMHTTPHeaders PLMHTTPHeaders::fromHeaderString(std::optional<std::string_view> text) {
  PLMHTTPHeaders headers;
  if (!text) return headers;
  size_t start = 0;
  while (start < text->size()) {
    const size_t end = text->find_first_of("\r\n", start);
    addLine(headers.lines_, text->substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + ((*text)[end] == '\r' && end + 1 < text->size() && (*text)[end + 1] == '\n' ? 2 : 1);
  }
  return headers;
}

std::optional<std::string> PLMHTTPHeaders::value(std::string_view name) const {
  for (auto line = lines_.rbegin(); line != lines_.rend(); ++line) {
    if (plm_equalsIgnoringCase(line->first, name)) return line->second;
  }
  return std::nullopt;
}

std::string PLMHTTPHeaders::serialized() const {
  std::string text;
  for (const auto& [name, value] : lines_) text += name + ": " + value + "\r\n";
  return text;
}
