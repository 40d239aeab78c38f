#include "ui/screens/capture/PLMMitMHostnames.h"

#include <algorithm>
#include <string_view>

#include "ui/kit/PLMListRow.h"
#include "ui/screens/capture/PLMHTTPContent.h"

namespace PLMMitMHostnames {

std::vector<std::string> parse(const std::string& stored) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = stored.find(',', from);
    std::string piece = PLMHTTPContent::trimmed(
        std::string_view(stored).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

std::string join(const std::vector<std::string>& hostnames) {
  std::string out;
  for (const auto& h : hostnames) out += (out.empty() ? "" : ",") + h;
  return out;
}

bool overLimit(const std::vector<std::string>& hostnames) {
  return std::count_if(hostnames.begin(), hostnames.end(),
                       [](const std::string& h) { return h.empty() || h[0] != '-'; }) > kLimit;
}

namespace {

bool holds(const std::vector<std::string>& list, int64_t row) {
  return row >= 0 && row < int64_t(list.size());
}

// Parsed again as stored: a typed "a, b" stands as two names.
std::vector<std::string> stored(const std::vector<std::string>& list) {
  return parse(join(list));
}

}  // namespace

std::optional<std::vector<std::string>> added(const std::vector<std::string>& list, const std::string& typed) {
  const std::string text = PLMHTTPContent::trimmed(typed);
  if (text.empty()) return std::nullopt;
  auto changed = list;
  changed.push_back(text);
  return stored(changed);
}

std::optional<std::vector<std::string>> edited(const std::vector<std::string>& list, int64_t row,
                                               const std::string& typed) {
  if (!holds(list, row)) return std::nullopt;
  const std::string text = PLMHTTPContent::trimmed(typed);
  if (text.empty() || text == list[size_t(row)]) return std::nullopt;
  auto changed = list;
  changed[size_t(row)] = text;
  return stored(changed);
}

std::optional<std::vector<std::string>> deleted(const std::vector<std::string>& list, int64_t row) {
  if (!holds(list, row)) return std::nullopt;
  auto changed = list;
  changed.erase(changed.begin() + row);
  return stored(changed);
}

std::optional<std::vector<std::string>> moved(const std::vector<std::string>& list, int64_t from, int64_t to) {
  if (from == to) return std::nullopt;
  auto changed = list;
  PLMListMove(changed, from, to);
  return stored(changed);
}

}  // namespace PLMMitMHostnames
