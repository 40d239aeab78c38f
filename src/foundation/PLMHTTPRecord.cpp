#include "foundation/PLMHTTPRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "foundation/PLMStoreSupport.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

namespace {

// Compiled once, shared by every caller; a RegexPattern may hand out matchers to
// several threads at once.
const icu::RegexPattern* compiledPattern(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse;
  auto* p = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parse, status);
  if (U_FAILURE(status)) {
    delete p;
    return nullptr;
  }
  return p;
}

const icu::RegexPattern* charsetPattern() {
  static const icu::RegexPattern* p = compiledPattern("\\bcharset=\\s*\"?([^\\s;\"]*)");
  return p;
}

const icu::RegexPattern* separatorPattern() {
  static const icu::RegexPattern* p = compiledPattern(":\\s*");
  return p;
}

std::string toUTF8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string timeStampName(const char* format) {
  auto d = plm_localDate(PLMDate::now());
  char buf[64];
  std::snprintf(buf, sizeof buf, format, d.year, d.month, d.day, d.hour, d.minute, d.second);
  return buf;
}

// Escapes for a JavaScript template literal (between backquotes).
std::string escapeTemplateLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out += '\\';
    out += c;
  }
  return out;
}

// Escapes for a JavaScript string between single quotes.
std::string escapeQuoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

bool fail(PLMError* error, int err, const std::string& what) {
  plm_setError(error, kPLMPOSIXErrorDomain, err, what + ": " + std::strerror(err));
  return false;
}

// Replaces whatever sits at `path` by a new file made here (never through a link).
int createFresh(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeFresh(const std::string& path, const std::optional<PLMData>& bytes, PLMError* error) {
  int fd = createFresh(path);
  if (fd < 0) return fail(error, errno, "Cannot create " + path);
  bool ok = !bytes || PLMFiles::writeAll(fd, bytes->data(), bytes->size());
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? true : fail(error, err, "Cannot write " + path);
}

// Copies `source` to a fresh `target`; a target left over from an earlier dump is
// removed even when there is nothing to copy.
bool copyFresh(const std::optional<std::string>& source, const std::string& target, PLMError* error) {
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return fail(error, errno, "Cannot replace " + target);
  if (!source) return true;
  int in = ::open(source->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? true : fail(error, errno, "Cannot read " + *source);
  int out = createFresh(target);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(error, err, "Cannot create " + target);
  }
  uint8_t buf[65536];
  bool ok = true;
  int err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        ok = false;
        err = errno;
      }
      break;
    }
    if (!PLMFiles::writeAll(out, buf, static_cast<size_t>(n))) {
      ok = false;
      err = errno;
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok ? true : fail(error, err, "Cannot copy " + *source + " to " + target);
}

}  // namespace

std::string PLMHTTPRecord::defaultURLForExportHar() const {
  return PLMProcessInfo::temporaryDirectory() + "/pellumo-" + timeStampName("%04ld%02ld%02ld-%02ld%02ld%02ld") + ".har";
}

std::string PLMHTTPRecord::defaultURLForDump() const {
  return PLMProcessInfo::temporaryDirectory() + "/" + timeStampName("%04ld%02ld%02ld_%02ld%02ld%02ld");
}

bool PLMHTTPRecord::dumpToDirectoryOfURL(const std::string& directory, PLMError* error) const {
  struct stat st;
  if (::lstat(directory.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(error, ENOTDIR, "Cannot dump into " + directory);
  } else if (!PLMFiles::createDirectories(directory, 0700, error)) {
    return false;
  }
  std::string exchange = directory + "/0";
  if (::lstat(exchange.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(error, ENOTDIR, "Cannot dump into " + exchange);
  } else if (::mkdir(exchange.c_str(), 0700) != 0) {
    return fail(error, errno, "Cannot create " + exchange);
  }
  // Every step runs; the first failure is the one reported.
  PLMError first;
  bool ok = true;
  auto step = [&](bool result, PLMError& e) {
    if (!result && ok) first = e;
    ok = ok && result;
  };
  PLMError e1, e2, e3, e4, e5;
  std::optional<PLMData> url = absoluteURL ? std::optional<PLMData>(plm_data(*absoluteURL)) : std::nullopt;
  step(writeFresh(exchange + "/basic", url, &e1), e1);
  step(writeFresh(exchange + "/request_headers", requestHeaders, &e2), e2);
  step(writeFresh(exchange + "/response_headers", responseHeaders, &e3), e3);
  step(copyFresh(requestBodyFileURL, exchange + "/request_body", &e4), e4);
  step(copyFresh(responseBodyFileURL, exchange + "/response_body", &e5), e5);
  if (!ok && error) *error = first;
  return ok;
}

std::string PLMHTTPRecord::encodingFromContentType(const std::optional<std::string>& contentType) {
  const std::string kDefault = "UTF-8";
  auto* pattern = charsetPattern();
  if (!contentType || !pattern) return kDefault;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(*contentType);
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return kDefault;
  std::string name = toUTF8(m->group(1, status));
  if (U_FAILURE(status) || name.empty()) return kDefault;
  status = U_ZERO_ERROR;
  const char* converter = ucnv_getCanonicalName(name.c_str(), "IANA", &status);
  if (U_FAILURE(status) || !converter || !*converter) return kDefault;
  for (const char* standard : {"MIME", "IANA"}) {
    status = U_ZERO_ERROR;
    const char* preferred = ucnv_getStandardName(converter, standard, &status);
    if (U_SUCCESS(status) && preferred && *preferred) return preferred;
  }
  return converter;
}

std::optional<std::string> PLMHTTPRecord::methodFromRequest(const std::optional<std::string>& head) {
  if (!head) return std::nullopt;
  auto end = head->find("\r\n");
  if (end == std::string::npos) return std::nullopt;
  auto parts = plm_split(std::string_view(*head).substr(0, end), " ");
  if (parts.size() != 3) return std::nullopt;
  return parts[0];
}

std::optional<PLMHTTPHeaderFields> PLMHTTPRecord::extractHeadersFromRequest(const std::optional<std::string>& head) {
  auto* pattern = separatorPattern();
  if (!head || !pattern) return std::nullopt;
  auto end = head->find("\r\n");
  if (end == std::string::npos) return std::nullopt;
  PLMHTTPHeaderFields fields;
  for (auto& line : plm_lines(std::string_view(*head).substr(end + 2))) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(line);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) continue;
    int32_t start = m->start(status), stop = m->end(status);
    if (U_FAILURE(status)) continue;
    std::string name = toUTF8(input.tempSubString(0, start));
    std::string value = toUTF8(input.tempSubString(stop));
    bool replaced = false;
    for (auto& [n, v] : fields) {
      if (n == name) {
        v = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) fields.emplace_back(std::move(name), std::move(value));
  }
  return fields;
}

std::optional<std::string> PLMHTTPRecord::formattedRequestStringFromURLString(
    const std::string& URLString, const std::optional<std::string>& requestHeaders,
    const std::optional<std::string>& body) {
  auto method = methodFromRequest(requestHeaders);
  if (!method || method->empty()) return std::nullopt;
  auto fields = extractHeadersFromRequest(requestHeaders);
  if (!fields || fields->empty()) return std::nullopt;

  std::string headers = "{\n";
  bool first = true;
  for (auto& [name, value] : *fields) {
    if (plm_equalsIgnoringASCIICase(name, "Content-Length")) continue;
    headers += first ? "" : ",\n";
    headers += "'" + escapeQuoted(name) + "' : `" + escapeTemplateLiteral(value) + "`";
    first = false;
  }
  headers += "\n}";

  auto templateText = PLMFiles::readText(PLMProcessInfo::resourceDirectory() + "/http-template");
  if (!templateText) return std::nullopt;

  const std::pair<std::string_view, std::string> replacements[] = {
      {"%URL%", "`" + escapeTemplateLiteral(URLString) + "`"},
      {"%METHOD%", "`" + escapeTemplateLiteral(*method) + "`"},
      {"%HEADERS%", headers},
      {"%BODY%", body ? "`" + escapeTemplateLiteral(*body) + "`" : "``"},
  };
  // One pass over the template: text put in for one placeholder is never searched for
  // the next, so a captured "%BODY%" inside a URL stays text.
  std::string out;
  const std::string& t = *templateText;
  for (size_t i = 0; i < t.size();) {
    bool hit = false;
    if (t[i] == '%') {
      for (auto& [placeholder, replacement] : replacements) {
        if (std::string_view(t).substr(i).starts_with(placeholder)) {
          out += replacement;
          i += placeholder.size();
          hit = true;
          break;
        }
      }
    }
    if (!hit) out += t[i++];
  }
  return out;
}

int64_t PLMHTTPRecord::mimeTypeFromHTTPHeaders(const std::optional<std::string>& headers) {
  if (!headers) return 0;
  static const std::pair<const char*, int64_t> kKinds[] = {
      {"\nContent-Type: application/json", 1},
      {"\nContent-Type: text/html", 3},
      {"\nContent-Type: text/javascript", 9},
      {"\nContent-Type: text/css", 10},
      {"\nContent-Type: font/", 6},
      {"\nContent-Type: audio/", 8},
      {"\nContent-Type: video/", 7},
      {"\nContent-Type: image/", 4},
      {"\nContent-Type: application/", 5},
      {"\nContent-Type: text/", 2},
  };
  for (auto& [text, code] : kKinds) {
    if (headers->find(text) != std::string::npos) return code;
  }
  return 0;
}
