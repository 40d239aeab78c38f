#include "script/PLMScriptJSON.h"

#include <nlohmann/json.hpp>
#include <span>

#include "platform/PLMStrings.h"

namespace {

PLMValue fromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return PLMValue();
    case nlohmann::json::value_t::boolean:
      return PLMValue(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return PLMValue(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return PLMValue(int64_t(j.get<uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return PLMValue(j.get<double>());
    case nlohmann::json::value_t::string:
      return PLMValue(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      PLMArray array;
      for (const auto& e : j) array.push_back(fromJSON(e));
      return PLMValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      PLMDictionary d;
      for (const auto& [k, v] : j.items()) d.emplace(k, fromJSON(v));
      return PLMValue(std::move(d));
    }
    default:
      return PLMValue();
  }
}

nlohmann::json toJSON(const PLMValue& v) {
  using T = PLMValue::Type;
  switch (v.type()) {
    case T::Null:
    case T::Object:
      return nullptr;
    case T::Bool:
      return v.boolValue();
    case T::Integer:
      return v.integerValue();
    case T::Real:
      return v.doubleValue();
    case T::String:
      return *v.string();
    case T::Data:
      return plm_base64Encode(std::span<const uint8_t>(*v.data()));
    case T::Date:
      return v.date()->secondsSinceReferenceDate + PLMDate::kReferenceDateUnix;
    case T::Array: {
      auto a = nlohmann::json::array();
      for (const auto& e : *v.array()) a.push_back(toJSON(e));
      return a;
    }
    case T::Dictionary: {
      auto o = nlohmann::json::object();
      for (const auto& [k, e] : *v.dictionary()) o[k] = toJSON(e);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<PLMValue> plm_parseJSONValue(std::string_view text) {
  auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return fromJSON(j);
}

std::string plm_JSONText(const PLMValue& value, bool pretty) {
  return toJSON(value).dump(pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string plm_JSONStringLiteral(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
