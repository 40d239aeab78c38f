#pragma once
// The text rules of header and body rewrites: an ICU pattern whose matches take a
// "$1" template, or a jq filter over JSON text. Both sides of the parser use them.
#include <optional>
#include <string>
#include <string_view>

namespace PLMTextRewrite {

enum class Outcome { Rewritten, BadPattern, NoMatch, Unchanged, NoOutput };

struct Result {
  Outcome outcome = Outcome::NoOutput;
  std::string text;  // the new text when rewritten
};

// Every match of the pattern (no options) replaced by the template.
Result replacing(std::string_view text, std::string_view pattern, std::string_view replacementTemplate);
// The first output of the filter as compact JSON.
Result filtering(std::string_view json, std::string_view filter);

}  // namespace PLMTextRewrite
