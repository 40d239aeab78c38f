#pragma once
// How the engine's log writes a list: "(a, b)".
#include <string>
#include <vector>

#include "platform/PLMStrings.h"

inline std::string plm_logListText(const std::vector<std::string>& items) {
  return "(" + plm_join(items, ", ") + ")";
}
