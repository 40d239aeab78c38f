#include "ui/screens/resources/PLMResourceParserOptionText.h"

namespace PLMResourceParserOptionText {

std::string detail(const PLMResourceParserSchemaItem& item, const PLMResourceParserOptionValue& value) {
  if (const auto* tags = std::get_if<std::vector<std::string>>(&value)) {
    std::string out;
    for (const auto& tag : *tags) out += (out.empty() ? "" : ", ") + tag;
    return out;
  }
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return "";
  if (item.type == PLMResourceParserItemType::Select)
    for (const auto& option : item.options)
      if (option.value == *text) return option.label;
  return *text;
}

PLMUIKeyboardType keyboard(PLMResourceParserKeyboard keyboard) {
  switch (keyboard) {
    case PLMResourceParserKeyboard::URL:
      return PLMUIKeyboardType::URL;
    case PLMResourceParserKeyboard::Numeric:
      return PLMUIKeyboardType::NumbersAndPunctuation;
    default:
      return PLMUIKeyboardType::Default;
  }
}

}  // namespace PLMResourceParserOptionText
