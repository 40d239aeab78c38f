#pragma once
// What the engine reads from the object a script hands $done, wherever a script's
// result becomes HTTP (inspected traffic, the HTTP backend): header values as text,
// header lines, and the body blocks.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PLMValue.h"

namespace PLMScriptResult {

// The text a header value is written as: strings as they are, numbers as their digits.
std::string valueText(const PLMValue& value);
// One line per field (its name's blanks trimmed), a list value giving one per element.
std::vector<std::pair<std::string, std::string>> linesOfHeaders(const PLMDictionary& headers);
// A body the script gave as text (or bytes the bridge left in the object) becomes the
// result's body blocks, as a body the bridge handed over as blocks is.
std::optional<PLMValue> withBodyBlocks(std::optional<PLMValue> result);
// The body blocks of a result (those withBodyBlocks made included).
std::vector<PLMData> doneBlocks(const PLMDictionary& result);

}  // namespace PLMScriptResult
