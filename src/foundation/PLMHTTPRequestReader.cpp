#include "foundation/PLMHTTPRequestReader.h"

#include <algorithm>
#include <array>

#include "platform/PLMASCIICase.h"
#include "platform/PLMURL.h"

namespace {

using Outcome = PLMHTTPRequestReader::Outcome;

// Blanks that may part the words of a request line (RFC 9112 section 3).
bool isLineBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isFieldBlank(char c) {
  return c == ' ' || c == '\t';
}

// A byte of a request line's word: neither a blank nor a control.
bool isWordByte(char c) {
  return static_cast<uint8_t>(c) > 0x20 && c != 0x7F;
}

// A character of a token (RFC 9110 section 5.6.2): methods and field names.
bool isTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// Methods every origin knows: bytes that begin with one of them and a blank are a
// request whatever follows.
constexpr std::array<std::string_view, 9> kKnownMethods = {"GET",     "HEAD",  "POST",  "PUT",    "DELETE",
                                                           "OPTIONS", "PATCH", "TRACE", "CONNECT"};

// Whether `word`, whole or cut short, may be "HTTP/<digits>.<digits>".
bool mayBeVersion(std::string_view word, bool whole) {
  constexpr std::string_view kName = "HTTP/";
  if (word.size() < kName.size()) return !whole && kName.starts_with(word);
  if (!word.starts_with(kName)) return false;
  const std::string_view number = word.substr(kName.size());
  const size_t dot = number.find('.');
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dot == std::string_view::npos) return !whole && digits(number);
  const std::string_view major = number.substr(0, dot), minor = number.substr(dot + 1);
  return !major.empty() && digits(major) && digits(minor) && (!whole || !minor.empty());
}

// The version a whole "HTTP/<digits>.<digits>" word is read as, or nullopt for one that
// origins read apart. Origins take the numbers, leading zeros and all: "HTTP/1.01",
// "HTTP/01.1" and "HTTP/1.10" are HTTP/1.1 to them (the highest minor they speak).
std::optional<std::string> versionOf(std::string_view word) {
  constexpr size_t kMostDigits = 10;
  const std::string_view number = word.substr(std::string_view("HTTP/").size());
  const size_t dot = number.find('.');
  const std::string_view major = number.substr(0, dot), minor = number.substr(dot + 1);
  if (major.size() == 1 && minor.size() == 1 && major != "1") return std::string(word);
  if (major.size() > kMostDigits || minor.size() > kMostDigits) return std::nullopt;
  if (major.find_first_not_of('0') == std::string_view::npos || major.substr(major.find_first_not_of('0')) != "1")
    return std::nullopt;
  return minor.find_first_not_of('0') == std::string_view::npos ? "HTTP/1.0" : "HTTP/1.1";
}

// Bytes some origin takes for a blank between the words of a request line: besides the
// blanks RFC 9112 allows, a bare CR, the separators 0x1C to 0x1F, NEL and NBSP (read as
// Latin-1).
bool isWideBlank(char c) {
  const auto b = static_cast<uint8_t>(c);
  return isLineBlank(c) || c == '\r' || (b >= 0x1C && b <= 0x1F) || b == 0x85 || b == 0xA0;
}

// A line that origins take for a request whatever else it holds: a method token and a
// blank, then a known method or an "HTTP/" word further on. One the reader cannot read
// as the origins do is refused, never passed as another protocol's: an origin that
// answers it would serve every request behind it unseen.
bool isSurelyRequestLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isWideBlank(line[i])) i++;
  const size_t start = i;
  while (i < line.size() && isTokenCharacter(line[i])) i++;
  if (i == start || i == line.size() || !isWideBlank(line[i])) return false;
  const std::string_view method = line.substr(start, i - start);
  return std::find(kKnownMethods.begin(), kKnownMethods.end(), method) != kKnownMethods.end() ||
         line.find("HTTP/", i) != std::string_view::npos;
}

struct Line {
  size_t start = 0;
  size_t end = 0;   // before the CR LF or LF
  size_t next = 0;  // past it
};

// The line at `at`, or nullopt when it has not ended (with `atEnd` the end of the text
// ends it).
std::optional<Line> lineAt(std::string_view text, size_t at, bool atEnd) {
  const size_t feed = text.find('\n', at);
  if (feed == std::string_view::npos) {
    if (!atEnd || at >= text.size()) return std::nullopt;
    return Line{at, text.size(), text.size()};
  }
  const size_t end = feed > at && text[feed - 1] == '\r' ? feed - 1 : feed;
  return Line{at, end, feed + 1};
}

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isLineBlank(line[i])) i++;
    const size_t start = i;
    while (i < line.size() && !isLineBlank(line[i])) i++;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

Outcome readRequestLine(std::string_view line, PLMHTTPRequestHead& head, std::string* reason) {
  auto apart = [&] {
    if (!isSurelyRequestLine(line)) return Outcome::kNotRequest;
    if (reason) *reason = "a request line origins read apart";
    return Outcome::kRefused;
  };
  const auto words = wordsOf(line);
  for (const auto word : words)
    if (!std::all_of(word.begin(), word.end(), isWordByte)) return apart();
  if (words.size() == 3) {
    if (!isToken(words[0]) || !mayBeVersion(words[2], true)) return apart();
    // The HTTP/2 connection preface: another protocol.
    if (words[0] == "PRI" && words[2] == "HTTP/2.0") return Outcome::kNotRequest;
    const auto version = versionOf(words[2]);
    if (!version) return apart();
    head.version = *version;
  } else if (words.size() != 2 || !isToken(words[0]) || words[1].front() != '/') {
    return apart();
  }
  if (!plm_isValidUTF8(line)) {
    if (reason) *reason = "a request line that is not UTF-8";
    return Outcome::kRefused;
  }
  head.method = std::string(words[0]);
  head.target = std::string(words[1]);
  return Outcome::kHead;
}

// Whether a request line that has not ended may still become one, or a line the
// reader refuses: a method token so far, or one and a blank.
bool mayBeginRequestLine(std::string_view part) {
  size_t i = 0;
  while (i < part.size() && isWideBlank(part[i])) i++;
  const size_t methodStart = i;
  while (i < part.size() && isTokenCharacter(part[i])) i++;
  if (i == part.size()) return true;
  return i > methodStart && isWideBlank(part[i]);
}

std::string_view trimmedValue(std::string_view value) {
  while (!value.empty() && isFieldBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isFieldBlank(value.back())) value.remove_suffix(1);
  return value;
}

std::optional<uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

Outcome refuse(std::string* reason, const char* text) {
  if (reason) *reason = text;
  return Outcome::kRefused;
}

// A field line into the head; kRefused with the reason when it is no field line.
Outcome readField(std::string_view line, PLMHTTPRequestHead& head, std::string* reason) {
  if (isFieldBlank(line.front())) return refuse(reason, "a folded header line");
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isToken(line.substr(0, colon)))
    return refuse(reason, "a header line without a field name");
  const std::string_view value = trimmedValue(line.substr(colon + 1));
  if (value.find('\0') != std::string_view::npos) return refuse(reason, "a header value holding NUL");
  if (value.find('\r') != std::string_view::npos) return refuse(reason, "a header line holding a bare CR");
  head.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return Outcome::kHead;
}

// The body's length from the fields (RFC 9112 section 6.3).
Outcome readFraming(PLMHTTPRequestHead& head, std::string* reason) {
  std::optional<uint64_t> contentLength;
  bool chunked = false, encoded = false;
  for (const auto& [name, value] : head.fields) {
    if (plm_equalsIgnoringASCIICase(name, "Content-Length")) {
      const auto n = decimal(value);
      if (!n || (contentLength && *contentLength != *n))
        return refuse(reason, "a Content-Length that is not one number");
      contentLength = n;
    } else if (plm_equalsIgnoringASCIICase(name, "Transfer-Encoding")) {
      // Codings in order, over as many lines as the client wrote; chunked must be last.
      const std::string_view codings = value;
      for (size_t from = 0; from <= codings.size();) {
        const size_t comma = std::min(codings.find(',', from), codings.size());
        const std::string_view coding = trimmedValue(codings.substr(from, comma - from));
        from = comma + 1;
        if (coding.empty()) continue;
        if (chunked) return refuse(reason, "a coding after chunked");
        encoded = true;
        chunked = plm_equalsIgnoringASCIICase(coding, "chunked");
      }
    } else if (plm_equalsIgnoringASCIICase(name, "Upgrade")) {
      head.upgrade = !value.empty();
    }
  }
  if (encoded && !chunked) return refuse(reason, "a transfer coding other than chunked last");
  if (encoded && contentLength) return refuse(reason, "both Content-Length and Transfer-Encoding");
  if (chunked) {
    head.body = PLMHTTPRequestHead::Body::kChunked;
  } else if (contentLength) {
    head.body = PLMHTTPRequestHead::Body::kLength;
    head.contentLength = *contentLength;
  }
  return Outcome::kHead;
}

// Past the empty lines before a request line; nullopt while one may still be cut short.
std::optional<size_t> pastEmptyLines(std::string_view text) {
  size_t at = 0;
  for (;;) {
    if (at < text.size() && text[at] == '\n') {
      at++;
    } else if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') {
      at += 2;
    } else if (at + 1 == text.size() && text[at] == '\r') {
      return std::nullopt;
    } else {
      return at;
    }
  }
}

// Where the authority of an absolute-form target ("http://a/b") starts, or nullopt.
std::optional<size_t> authorityStart(std::string_view target) {
  const auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (target.empty() || !isAlpha(target[0])) return std::nullopt;
  for (size_t i = 1; i < target.size(); i++) {
    const char c = target[i];
    if (c == ':') return target.substr(i).starts_with("://") ? std::optional<size_t>(i + 3) : std::nullopt;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PLMHTTPRequestHead::field(std::string_view name) const {
  for (const auto& [fieldName, value] : fields)
    if (plm_equalsIgnoringASCIICase(fieldName, name)) return value;
  return std::nullopt;
}

std::optional<std::string> PLMHTTPRequestHead::authority() const {
  if (const auto start = authorityStart(target)) {
    std::string_view host = std::string_view(target).substr(*start);
    host = host.substr(0, std::min(host.find_first_of("/?#"), host.size()));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (!host.empty()) return std::string(host);
  }
  auto host = field("Host");
  if (host && host->empty()) host.reset();
  return host;
}

std::string_view PLMHTTPRequestHead::originPath() const {
  const auto start = authorityStart(target);
  if (!start) return target;
  const std::string_view rest = std::string_view(target).substr(*start);
  return rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));
}

std::optional<std::string> PLMHTTPRequestHead::absoluteURL(uint16_t targetPort, bool tls,
                                                           std::string_view fallbackHost) const {
  const auto named = authority();
  const std::string_view given = named ? std::string_view(*named) : fallbackHost;
  if (given.empty() || !plm_isValidUTF8(given)) return std::nullopt;
  const std::string host = plm_asciiLowercased(given);
  const bool namesPort =
      host.starts_with('[') ? host.find("]:") != std::string::npos : host.find(':') != std::string::npos;
  std::string portSuffix;
  if (targetPort != 80 && targetPort != 443 && !namesPort) portSuffix = ":" + std::to_string(targetPort);
  const std::string_view path = originPath();
  const char* slash = path.empty() || path.front() == '?' || path.front() == '#' ? "/" : "";
  return std::string(tls ? "https://" : "http://") + host + portSuffix + slash + std::string(path);
}

PLMHTTPRequestReader::Outcome PLMHTTPRequestReader::read(std::span<const uint8_t> bytes, size_t limit,
                                                         PLMHTTPRequestHead& head, std::string* reason, bool atEnd) {
  head = PLMHTTPRequestHead();
  // More bytes than the limit: the head must end within it.
  const bool beyond = bytes.size() > limit;
  if (beyond) atEnd = false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), limit));
  auto tooLong = [&] { return refuse(reason, kHeadTooLongReason); };

  const auto skipped = pastEmptyLines(text);
  if (!skipped || *skipped == text.size()) {
    if (beyond) return tooLong();
    return atEnd ? Outcome::kNotRequest : Outcome::kNeedMore;
  }
  head.skipped = *skipped;
  const auto requestLine = lineAt(text, head.skipped, atEnd);
  if (!requestLine) {
    if (!mayBeginRequestLine(text.substr(head.skipped))) return Outcome::kNotRequest;
    return beyond ? tooLong() : Outcome::kNeedMore;
  }
  const Outcome line = readRequestLine(text.substr(head.skipped, requestLine->end - head.skipped), head, reason);
  if (line != Outcome::kHead) return line;
  head.lineEnd = requestLine->next;
  for (size_t at = head.lineEnd;;) {
    const auto field = lineAt(text, at, atEnd);
    if (!field) {
      if (beyond) return tooLong();
      // Read to the end: the head ends with the bytes.
      if (atEnd) {
        head.length = text.size();
        return readFraming(head, reason);
      }
      return Outcome::kNeedMore;
    }
    if (field->end == field->start) {
      head.length = field->next;
      return readFraming(head, reason);
    }
    if (readField(text.substr(field->start, field->end - field->start), head, reason) != Outcome::kHead)
      return Outcome::kRefused;
    at = field->next;
  }
}

bool PLMHTTPRequestReader::isFieldLine(std::string_view line) {
  PLMHTTPRequestHead head;
  return !line.empty() && readField(line, head, nullptr) == Outcome::kHead;
}

bool PLMHTTPRequestReader::beginsRequest(std::span<const uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto skipped = pastEmptyLines(text);
  if (!skipped) return false;
  if (const auto line = lineAt(text, *skipped, false)) {
    PLMHTTPRequestHead head;
    return readRequestLine(text.substr(*skipped, line->end - *skipped), head, nullptr) != Outcome::kNotRequest;
  }
  size_t i = *skipped;
  while (i < text.size() && isWideBlank(text[i])) i++;
  const size_t start = i;
  while (i < text.size() && isTokenCharacter(text[i])) i++;
  if (i == text.size() || !isWideBlank(text[i])) return false;
  const std::string_view method = text.substr(start, i - start);
  return std::find(kKnownMethods.begin(), kKnownMethods.end(), method) != kKnownMethods.end();
}
