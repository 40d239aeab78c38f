#include "script/PLMConfigurationAPIMessage.h"

#include <cmath>

#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "script/PLMScriptJSON.h"

namespace {

// What a strict JSON writer takes: no data, dates, records or non-finite numbers, and
// text that is UTF-8 (our own writer would quietly replace or stringify them).
bool isJSONWritable(const PLMValue& value) {
  using T = PLMValue::Type;
  switch (value.type()) {
    case T::Null:
    case T::Bool:
    case T::Integer:
      return true;
    case T::Real:
      return std::isfinite(value.doubleValue());
    case T::String:
      return plm_isValidUTF8(*value.string());
    case T::Array:
      for (const auto& element : *value.array())
        if (!isJSONWritable(element)) return false;
      return true;
    case T::Dictionary:
      for (const auto& [key, element] : *value.dictionary())
        if (!plm_isValidUTF8(key) || !isJSONWritable(element)) return false;
      return true;
    default:
      return false;
  }
}

}  // namespace

PLMDictionary PLMConfigurationAPIReply::pageMembers() const {
  auto failed = [](const std::string& text) {
    return PLMDictionary{{"error", PLMValue(plm_base64Encode(std::string_view(text)))}};
  };
  if (error) return failed(*error);
  if (!result || !(result->isDictionary() || result->isArray()) || !isJSONWritable(*result))
    return failed(kPLMConfigurationAPIUnknown);
  const std::string json = plm_JSONText(*result);
  PLMDictionary members{{"ret", PLMValue(plm_base64Encode(std::string_view(json)))}};
  if (warning) members["error"] = PLMValue(plm_base64Encode(std::string_view(*warning)));
  return members;
}
