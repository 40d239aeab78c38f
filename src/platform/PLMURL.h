#pragma once
// The one URL parser of the system, with percent-encoding and -decoding.
//
// A URL is kept as the text it was made from (absoluteString) plus its parts. The
// parser follows the generic syntax of RFC 3986 (scheme ":" ["//" authority] path
// ["?" query] ["#" fragment]) and refuses what a user-facing URL parser refuses:
// bytes outside printable ASCII, blanks, the characters "<>\"\\^`{|}", "[" or "]"
// outside an IPv6 host, a second "#", a malformed percent escape, and a port that is
// not 0-65535 in decimal digits. A text without a scheme is a relative reference:
// it parses, with no scheme.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class PLMURL {
 public:
  static std::optional<PLMURL> URLWithString(std::string_view text);

  const std::string& absoluteString() const { return text_; }
  // The scheme as written (letter case kept); nullopt for a relative reference.
  const std::optional<std::string>& scheme() const { return scheme_; }
  // The scheme equals `name` ignoring ASCII letter case.
  bool hasScheme(std::string_view name) const;
  // Host of the authority, an IPv6 literal without its brackets; nullopt without "//".
  const std::optional<std::string>& host() const { return host_; }
  const std::optional<uint16_t>& port() const { return port_; }
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  // Everything after the authority up to "?" or "#": "" when nothing follows the host
  // and port (not even "/").
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool operator==(const PLMURL& other) const { return text_ == other.text_; }

 private:
  bool takeAuthority(std::string_view authority);
  std::string text_;
  std::optional<std::string> scheme_, host_, user_, password_, query_, fragment_;
  std::optional<uint16_t> port_;
  std::string path_;
};

// A reference (a Location value, a link) resolved against a base URL by RFC 3986
// section 5.2: "next" on http://h/a/b is http://h/a/next, "../x" and "/x", "//host/x",
// "?q" and a whole URL as the RFC says. nullopt when either does not parse or the base
// has no scheme.
std::optional<PLMURL> plm_resolveURLReference(const PLMURL& base, std::string_view reference);

// Characters kept as they are by percent-encoding.
enum class PLMPercentSet {
  // RFC 3986 query and fragment: letters, digits and !$&'()*+,-./:;=?@_~
  Query,
  Fragment,
  // RFC 3986 unreserved: letters, digits and -._~
  Unreserved,
  // What JavaScript's encodeURIComponent keeps: letters, digits and -_.!~*'()
  URIComponent,
};

// Every byte outside the set as "%" and two upper-case hexadecimal digits.
std::string plm_percentEncode(std::string_view text, PLMPercentSet set);
// nullopt for a malformed escape or when the bytes decoded are not valid UTF-8.
std::optional<std::string> plm_percentDecode(std::string_view text);
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool plm_isValidUTF8(std::string_view text);
