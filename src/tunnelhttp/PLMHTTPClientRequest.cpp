#include "tunnelhttp/PLMHTTPClientRequest.h"

#include <algorithm>

#include "platform/PLMStrings.h"

PLMHTTPClientHeaders::PLMHTTPClientHeaders(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

std::optional<std::string> PLMHTTPClientHeaders::value(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (plm_equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

void PLMHTTPClientHeaders::set(std::string_view name, std::optional<std::string> value) {
  auto same = [&](const Field& f) { return plm_equalsIgnoringCase(f.first, name); };
  auto it = std::find_if(fields_.begin(), fields_.end(), same);
  if (!value) {
    std::erase_if(fields_, same);
    return;
  }
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(*value));
    return;
  }
  *it = {std::string(name), std::move(*value)};
  fields_.erase(std::remove_if(std::next(it), fields_.end(), same), fields_.end());
}
