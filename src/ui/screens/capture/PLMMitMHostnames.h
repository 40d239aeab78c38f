#pragma once
// The extra host names inspected beside the configuration's, as the analyzer edits them:
// stored as one text of names joined by commas, each trimmed, empty ones dropped. At most
// kLimit names that are not exclusions ("-host") are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PLMMitMHostnames {

std::vector<std::string> parse(const std::string& stored);
std::string join(const std::vector<std::string>& hostnames);
inline constexpr int64_t kLimit = 20;
// Exclusions never count: a list of many exclusions stays editable.
bool overLimit(const std::vector<std::string>& hostnames);

// The list after an edit, as it will be stored (a typed text of several names adds each);
// none when the edit changes nothing (an empty text, the same name, a row that is not there).
std::optional<std::vector<std::string>> added(const std::vector<std::string>& list, const std::string& typed);
std::optional<std::vector<std::string>> edited(const std::vector<std::string>& list, int64_t row,
                                               const std::string& typed);
std::optional<std::vector<std::string>> deleted(const std::vector<std::string>& list, int64_t row);
std::optional<std::vector<std::string>> moved(const std::vector<std::string>& list, int64_t from, int64_t to);

}  // namespace PLMMitMHostnames
