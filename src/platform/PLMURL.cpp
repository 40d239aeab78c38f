#include "platform/PLMURL.h"

#include <cstring>

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes no URL may hold unescaped.
bool isForbidden(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  return std::strchr("<>\"\\^`{|}", c) != nullptr;
}

bool escapesAreWellFormed(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool inSet(unsigned char c, PLMPercentSet set) {
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (set) {
    case PLMPercentSet::Query:
    case PLMPercentSet::Fragment:
      return c != 0 && std::strchr("!$&'()*+,-./:;=?@_~", c) != nullptr;
    case PLMPercentSet::Unreserved:
      return c != 0 && std::strchr("-._~", c) != nullptr;
    case PLMPercentSet::URIComponent:
      return c != 0 && std::strchr("-_.!~*'()", c) != nullptr;
  }
  return false;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const size_t slash = output.rfind('/');
      output.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input = next == std::string_view::npos ? std::string_view() : input.substr(next);
    }
  }
  return output;
}

// The authority as written in a URL's text ("user@host:port"), nullopt without one.
std::optional<std::string> authorityText(const PLMURL& url) {
  if (!url.host()) return std::nullopt;
  std::string_view text = url.absoluteString();
  const size_t start = text.find("//");
  if (start == std::string_view::npos) return std::nullopt;
  text = text.substr(start + 2);
  return std::string(text.substr(0, text.find_first_of("/?#")));
}

}  // namespace

std::optional<PLMURL> plm_resolveURLReference(const PLMURL& base, std::string_view reference) {
  auto ref = PLMURL::URLWithString(reference);
  if (!base.scheme() || (!ref && !reference.empty())) return std::nullopt;
  std::string scheme = *base.scheme();
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  if (ref && ref->scheme()) {
    scheme = *ref->scheme();
    authority = authorityText(*ref);
    path = removeDotSegments(ref->path());
    query = ref->query();
  } else if (ref && ref->host()) {
    authority = authorityText(*ref);
    path = removeDotSegments(ref->path());
    query = ref->query();
  } else {
    authority = authorityText(base);
    const std::string refPath = ref ? ref->path() : std::string();
    if (refPath.empty()) {
      path = base.path();
      query = ref && ref->query() ? ref->query() : base.query();
    } else {
      if (refPath[0] == '/') {
        path = removeDotSegments(refPath);
      } else if (authority && base.path().empty()) {
        path = removeDotSegments("/" + refPath);
      } else {
        const size_t slash = base.path().rfind('/');
        path = removeDotSegments((slash == std::string::npos ? std::string() : base.path().substr(0, slash + 1)) +
                                 refPath);
      }
      query = ref->query();
    }
  }
  std::string text = scheme + ":";
  if (authority) text += "//" + *authority;
  text += path;
  if (query) text += "?" + *query;
  if (ref && ref->fragment()) text += "#" + *ref->fragment();
  return PLMURL::URLWithString(text);
}

bool PLMURL::hasScheme(std::string_view name) const {
  if (!scheme_ || scheme_->size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char a = (*scheme_)[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

namespace {

// A scheme is letters, digits, "+", "-", "." after a first letter, ended by ":" before
// any "/"; its length, 0 when the text has none.
size_t schemeLength(std::string_view text) {
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  if (colon == std::string_view::npos || colon == 0 || (slash != std::string_view::npos && slash < colon) ||
      !isAlpha(text[0]))
    return 0;
  for (size_t i = 1; i < colon; i++) {
    char c = text[i];
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return 0;
  }
  return colon;
}

// One to five digits up to 65535.
std::optional<uint16_t> portNumber(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<PLMURL> PLMURL::URLWithString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t hashes = 0;
  for (unsigned char c : text) {
    if (c == '[' || c == ']') continue;  // checked where the host is read
    if (isForbidden(c) && c != '#') return std::nullopt;
    if (c == '#') hashes++;
  }
  if (hashes > 1 || !escapesAreWellFormed(text)) return std::nullopt;

  PLMURL url;
  url.text_ = std::string(text);
  std::string_view rest = text;

  // Fragment, then query: "#" ends everything, "?" ends the path.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    url.fragment_ = std::string(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query_ = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (size_t length = schemeLength(rest)) {
    url.scheme_ = std::string(rest.substr(0, length));
    rest = rest.substr(length + 1);
  }

  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    url.path_ = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
    if (!url.takeAuthority(authority)) return std::nullopt;
  } else {
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    url.path_ = std::string(rest);
  }
  if (url.path_.find_first_of("[]") != std::string::npos) return std::nullopt;
  if (url.query_ && url.query_->find_first_of("[]") != std::string::npos) return std::nullopt;
  if (url.fragment_ && url.fragment_->find_first_of("[]") != std::string::npos) return std::nullopt;
  return url;
}

// "user:password@host:port", the host an IPv6 literal in brackets or a name.
bool PLMURL::takeAuthority(std::string_view authority) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (info.find_first_of("[]") != std::string_view::npos) return false;
    size_t c = info.find(':');
    user_ = std::string(info.substr(0, c));
    if (c != std::string_view::npos) password_ = std::string(info.substr(c + 1));
  }
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view literal = authority.substr(1, close - 1);
    if (literal.empty() || literal.find_first_not_of("0123456789abcdefABCDEF:.%") != std::string_view::npos ||
        literal.find(':') == std::string_view::npos)
      return false;
    host_ = std::string(literal);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    if (authority.find_first_of("[]") != std::string_view::npos) return false;
    size_t c = authority.rfind(':');
    host_ = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(c + 1);
    }
  }
  if (hasPort && !portText.empty()) {
    port_ = portNumber(portText);
    if (!port_) return false;
  }
  return true;
}

std::string plm_percentEncode(std::string_view text, PLMPercentSet set) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (inSet(c, set)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> plm_percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!plm_isValidUTF8(out)) return std::nullopt;
  return out;
}

bool plm_isValidUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}
