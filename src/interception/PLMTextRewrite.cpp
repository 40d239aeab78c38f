#include "interception/PLMTextRewrite.h"

#include "entries/PLMRegularExpression.h"
#include "foundation/PLMJQWrapper.h"

PLMTextRewrite::Result PLMTextRewrite::replacing(std::string_view text, std::string_view pattern,
                                                 std::string_view replacementTemplate) {
  auto regex = PLMRegularExpression::compile(pattern);
  if (!regex) return {Outcome::BadPattern, {}};
  if (!regex->search(text)) return {Outcome::NoMatch, {}};
  auto replaced = regex->replacingMatches(text, replacementTemplate);
  if (!replaced) return {Outcome::BadPattern, {}};
  if (*replaced == text) return {Outcome::Unchanged, {}};
  return {Outcome::Rewritten, std::move(*replaced)};
}

PLMTextRewrite::Result PLMTextRewrite::filtering(std::string_view json, std::string_view filter) {
  auto output = PLMJQWrapper::processJSON(json, filter);
  if (!output) return {Outcome::NoOutput, {}};
  if (*output == json) return {Outcome::Unchanged, {}};
  return {Outcome::Rewritten, std::move(*output)};
}
