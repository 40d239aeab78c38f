#pragma once
// How the parser options' sheet shows an option: the text on a row's right (tags joined,
// a select's choice label, a text) and the keyboard its text editor opens with.
#include <string>

#include "hub/PLMResourceParserSchema.h"
#include "ui/platform/PLMUITextInput.h"

namespace PLMResourceParserOptionText {

std::string detail(const PLMResourceParserSchemaItem& item, const PLMResourceParserOptionValue& value);
PLMUIKeyboardType keyboard(PLMResourceParserKeyboard keyboard);

}  // namespace PLMResourceParserOptionText
