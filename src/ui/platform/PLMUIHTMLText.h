#pragma once
// HTML documents imported as attributed text, as the platform's document import does
// for a message: text with its bold, italic, underline, strike-through, links, colours
// and sizes; blocks and line breaks become line breaks; scripts, styles and the head
// are dropped. Text without a colour of its own is opaque black, the import's default.
// Markup is read, never run or fetched: no script, image or style sheet is loaded.
#include <optional>
#include <string_view>

#include "ui/platform/PLMUIAttributedString.h"

// nullopt when the document is not UTF-8 (the import fails).
std::optional<PLMUIAttributedString> PLMUIAttributedStringFromHTML(std::string_view html);

// A CSS or HTML colour value: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(), rgba() and the
// basic colour names.
std::optional<PLMRGBA> PLMUIParseCSSColor(std::string_view value);
