#pragma once
// The header lines of one HTTP message in their order, repeated names kept: a request
// rebuilt from them keeps every field, and each Set-Cookie stays its own line (its
// Expires date holds a comma, so joined values cannot be told apart again).
//
// Splitting: the text is taken line by line (CR LF, LF or CR ends a line); in each line
// the first colon and the blanks after it divide the name (everything before, not
// trimmed) from the value (the rest of the line, unchanged). A line without a colon is
// skipped. Lookups ignore the letter case of names and answer the last line of the
// name, as a field map built in line order would.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PLMHTTPHeaders {
 public:
  using Line = std::pair<std::string, std::string>;

  PLMHTTPHeaders() = default;
  explicit PLMHTTPHeaders(std::vector<Line> lines) : lines_(std::move(lines)) {}
  // No text: no lines.
  static PLMHTTPHeaders fromHeaderString(std::optional<std::string_view> text);

  const std::vector<Line>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }
  size_t size() const { return lines_.size(); }
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  void append(std::string name, std::string value) { lines_.emplace_back(std::move(name), std::move(value)); }

  // "name: value\r\n" for every line, in order.
  std::string serialized() const;

 private:
  std::vector<Line> lines_;
};
