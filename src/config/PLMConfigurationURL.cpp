#include "config/PLMConfigurationURL.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace {

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":".
std::optional<std::string_view> schemeOf(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return text.substr(0, colon);
}

bool isURLCharacter(unsigned char c) {
  if (c >= 0x80) return false;  // a URL of the text is written percent-encoded
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '[': case ']': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<PLMConfigurationURL> PLMConfigurationURL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text) {
    if (!isURLCharacter(c)) return std::nullopt;
  }
  auto scheme = schemeOf(text);
  if (!scheme) return PLMConfigurationURL{};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  PLMConfigurationURL out;
  out.scheme = std::string(*scheme);
  // The host as written: curl fills in a host for "http:///path", a URL without one.
  auto rest = text.substr(scheme->size() + 1);
  if (rest.starts_with("//")) {
    auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.starts_with("[")) authority = authority.substr(0, authority.find(':'));
    out.host = std::string(authority);
  }
  return out;
}
