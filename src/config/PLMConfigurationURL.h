#pragma once
// The URL test behind the configuration grammars (check URLs, image and parser
// locations, the location checker). One function, so every grammar agrees.
#include <optional>
#include <string>
#include <string_view>

struct PLMConfigurationURL {
  std::string scheme;  // as written, letter case kept; empty for a relative reference
  std::string host;    // empty when the URL has none

  // nullopt when the text is empty or does not parse: an absolute URL must parse
  // completely, a relative reference may hold only characters a URL may hold.
  static std::optional<PLMConfigurationURL> parse(std::string_view text);
};
