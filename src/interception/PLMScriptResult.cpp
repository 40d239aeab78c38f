#include "interception/PLMScriptResult.h"

#include <cstdio>

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMStrings.h"

namespace PLMScriptResult {

namespace {
constexpr std::string_view kDoneDataKey = kPLMJSEngineDoneDataKey;
}

std::string valueText(const PLMValue& value) {
  if (const auto* text = value.string()) return *text;
  switch (value.type()) {
    case PLMValue::Type::Bool:
      return value.boolValue() ? "1" : "0";
    case PLMValue::Type::Integer:
      return std::to_string(value.integerValue());
    case PLMValue::Type::Real: {
      char number[32];
      std::snprintf(number, sizeof number, "%.15g", value.doubleValue());
      return number;
    }
    default:
      return value.description();
  }
}

std::vector<std::pair<std::string, std::string>> linesOfHeaders(const PLMDictionary& headers) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [name, value] : headers) {
    const std::string trimmed = plm_trimBlanks(name);
    if (const auto* list = value.array()) {
      for (const auto& element : *list) lines.emplace_back(trimmed, valueText(element));
    } else {
      lines.emplace_back(trimmed, valueText(value));
    }
  }
  return lines;
}

std::optional<PLMValue> withBodyBlocks(std::optional<PLMValue> result) {
  PLMDictionary* fields = result ? result->dictionary() : nullptr;
  if (!fields || fields->count(kDoneDataKey)) return result;
  const auto body = fields->find("body");
  if (body == fields->end()) return result;
  PLMData bytes;
  if (const auto* text = body->second.string())
    bytes.assign(text->begin(), text->end());
  else if (const auto* data = body->second.data())
    bytes = *data;
  else
    return result;
  if (!bytes.empty()) (*fields)[std::string(kDoneDataKey)] = PLMValue(PLMArray{PLMValue(std::move(bytes))});
  (*fields)["hasBodyProperty"] = PLMValue(true);
  fields->erase("body");
  return result;
}

std::vector<PLMData> doneBlocks(const PLMDictionary& result) {
  std::vector<PLMData> blocks;
  if (const auto* list = plm_value(result, kDoneDataKey).array()) {
    for (const auto& block : *list) {
      if (const auto* bytes = block.data()) blocks.push_back(*bytes);
    }
  }
  return blocks;
}

}  // namespace PLMScriptResult
