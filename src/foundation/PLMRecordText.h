#pragma once
// A text field of the records the foundation archives: an absent text writes no field.
#include <optional>
#include <string>

#include "platform/PLMArchiver.h"

inline void plm_encodeText(PLMCoder& coder, const char* key, const std::optional<std::string>& text) {
  if (text) coder.encodeObject(key, PLMValue(*text));
}
