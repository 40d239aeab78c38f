// A resource parser's option schema, as its hashSchema() and hashToUI() hand it to the
// hub (a parser script comes from the user's or anyone's URL). The input is the JSON
// text of the value the script returns.
//
// Invariants: every item kept has its type's parts: a key (all but a group), a switch
// both values, a select a choice; a group holds no group; a value is of its item's kind
// (or none), and reads back as the same value through the object a parser receives.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "hub/PLMResourceParserSchema.h"
#include "script/PLMScriptJSON.h"

namespace fuzz_parser_schema {

using Type = PLMResourceParserItemType;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

void checkItem(const PLMResourceParserSchemaItem& item, bool inGroup) {
  (void)item.name();
  if (item.type == Type::Group) {
    check(!inGroup);
    for (const auto& inner : item.items.value_or(std::vector<PLMResourceParserSchemaItem>{})) checkItem(inner, true);
    return;
  }
  check(!item.key.empty());
  if (item.type == Type::Select) check(!item.options.empty());
  const auto& value = item.value;
  if (std::holds_alternative<std::monostate>(value)) return;
  switch (item.type) {
    case Type::Switch:
      check(std::holds_alternative<bool>(value));
      break;
    case Type::Select:
    case Type::Text:
      check(std::holds_alternative<std::string>(value));
      break;
    case Type::Tags:
      check(std::holds_alternative<std::vector<std::string>>(value));
      break;
    default:
      check(false);
  }
  // What a parser's uiToHash receives reads back as the same value.
  check(PLMResourceParserSchemaItem::normalizedValueForType(item.type, PLMResourceParserValueObject(value)) == value);
}

}  // namespace fuzz_parser_schema

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_parser_schema;
  if (size > 65536) return 0;
  const auto value = plm_parseJSONValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const auto result = PLMResourceParserSchemaResult::resultFromDictionary(*value);
  if (!result) {
    check(!value->isDictionary());
    return 0;
  }
  for (const auto& item : result->sections) checkItem(item, false);
  return 0;
}
