#pragma once
// Plain text splitting and joining.
#include <string>
#include <string_view>
#include <vector>

// Every piece between separators, empty pieces included; an empty separator gives
// the whole text as one piece.
std::vector<std::string> plm_split(std::string_view text, std::string_view separator);
std::string plm_join(const std::vector<std::string>& parts, std::string_view separator);
