#pragma once
// JSON texts and property-list values, for the bridge's bodies and the result objects
// the tools print. Numbers read as integers when whole, else as reals.
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

// nullopt when the text is no JSON.
std::optional<PLMValue> plm_parseJSONValue(std::string_view text);
// Compact JSON; data as its Base64 text, dates as seconds since 1970, records as null.
std::string plm_JSONText(const PLMValue& value, bool pretty = false);
// A JSON string literal of the text (quotes included): how a value enters script text.
std::string plm_JSONStringLiteral(std::string_view text);
