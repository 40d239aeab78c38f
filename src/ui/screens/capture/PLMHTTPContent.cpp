#include "ui/screens/capture/PLMHTTPContent.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/PLMContentCoding.h"
#include "foundation/PLMEncoding.h"
#include "foundation/PLMHTTPRecord.h"
#include "hub/PLMCapturedBody.h"
#include "hub/PLMLZFSE.h"
#include "platform/PLMByteText.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace PLMHTTPContent {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
  return lower(text).find(lower(needle)) != std::string::npos;
}

std::optional<size_t> findCRLF(PLMBytes bytes, size_t from) {
  for (size_t i = from; i + 1 < bytes.size(); i++)
    if (bytes[i] == '\r' && bytes[i + 1] == '\n') return i;
  return std::nullopt;
}

// The C library's unsigned hexadecimal read of a size line: blanks skipped, "0x"
// allowed, stops at the first other character; no digits read 0. Saturates instead of
// wrapping, so an oversized line fails below rather than aliasing a small size.
uint64_t hexSize(PLMBytes line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
  if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < line.size() && std::isxdigit(line[i]); i++) {
    const uint64_t digit = std::isdigit(line[i]) ? uint64_t(line[i] - '0') : uint64_t(std::tolower(line[i]) - 'a' + 10);
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) return std::numeric_limits<uint64_t>::max();
    value = (value << 4) | digit;
  }
  return value;
}

std::optional<PLMData> nonEmpty(std::optional<PLMData> data) {
  if (!data || data->empty()) return std::nullopt;
  return data;
}

}  // namespace

std::optional<PLMData> dechunked(PLMBytes body) {
  PLMData out;
  size_t position = 0;
  auto end = findCRLF(body, 0);
  while (end) {
    const uint64_t size = hexSize(body.subspan(position, *end - position));
    // The chunk's bytes and the CR LF after them must lie inside the body.
    const uint64_t available = body.size() - (*end + 2);
    if (size > available || available - size < 2) return std::nullopt;
    if (size == 0) break;
    const size_t start = *end + 2;
    out.insert(out.end(), body.begin() + long(start), body.begin() + long(start + size));
    position = start + size_t(size) + 2;
    end = findCRLF(body, position);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool isChunked(std::string_view headers) {
  return containsIgnoringCase(headers, "\r\nTransfer-Encoding: chunked");
}

int compressOption(std::string_view headers) {
  static const char* const kNames[] = {"gzip", "deflate", "br", "zstd"};
  const std::string text = lower(headers);
  for (int i = 0; i < 4; i++)
    if (text.find(std::string("\r\ncontent-encoding: ") + kNames[i]) != std::string::npos) return i + 1;
  return 0;
}

std::optional<PLMData> parseHTTPContent(const std::optional<PLMData>& body, const std::optional<std::string>& headers) {
  if (!body || !headers) return std::nullopt;
  PLMData data = *body;
  if (isChunked(*headers)) {
    auto plain = dechunked(plm_bytes(data));
    if (!plain) return std::nullopt;
    data = std::move(*plain);
  }
  static const char* const kCodings[] = {"", "gzip", "deflate", "br", "zstd"};
  const int option = compressOption(*headers);
  if (option == 0) return data;
  return nonEmpty(plm_decodeContentCoding(kCodings[option], plm_bytes(data)));
}

std::optional<PLMData> parseHTTPBodyContent(const std::optional<PLMData>& body,
                                            const std::optional<std::string>& headers) {
  if (!body || !headers) return body;
  PLMData data = *body;
  std::string list;
  const std::string low = lower(*headers);
  if (auto at = low.find("\r\ncontent-encoding:"); at != std::string::npos) {
    const size_t from = at + std::strlen("\r\ncontent-encoding:");
    const size_t to = low.find("\r\n", from);
    list = trimmed(low.substr(from, to == std::string::npos ? std::string::npos : to - from));
  }
  if (isChunked(*headers)) {
    auto plain = dechunked(plm_bytes(data));
    if (!plain) return std::nullopt;
    data = std::move(*plain);
  }
  if (list.empty() || list == "identity") return data;
  std::vector<std::string> codings;
  for (auto& piece : plm_split(list, ",")) codings.push_back(trimmed(piece));
  // The last coding named was applied last, so it comes off first.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string& name = *it;
    if (name == "gzip" || name == "x-gzip" || name == "br" || name == "deflate" || name == "zstd") {
      auto decoded = nonEmpty(plm_decodeContentCoding(name, plm_bytes(data)));
      if (!decoded) return std::nullopt;
      data = std::move(*decoded);
    } else if (name == "compress" || name == "x-compress") {
      if (auto decoded = nonEmpty(plm_decodeContentCoding("deflate", plm_bytes(data)))) data = std::move(*decoded);
    } else if (name == "lzfse") {
      if (auto decoded = nonEmpty(PLMLZFSE::decode(data))) data = std::move(*decoded);
    } else if (name == "lz4") {
      if (auto decoded = nonEmpty(PLMCapturedBody::lz4Decoded(plm_bytes(data)))) data = std::move(*decoded);
    } else if (name == "lzma") {
      if (auto decoded = nonEmpty(PLMCapturedBody::lzmaDecoded(plm_bytes(data)))) data = std::move(*decoded);
    }
  }
  return data;
}

std::optional<std::string> requestScript(const std::string& url, const std::optional<std::string>& head,
                                         const std::optional<PLMData>& body) {
  std::optional<std::string> bodyText;
  if (body && !body->empty())
    if (auto decoded = parseHTTPContent(body, head))
      bodyText = textInEncoding(plm_bytes(*decoded), PLMHTTPRecord::encodingFromContentType(head));
  return PLMHTTPRecord::formattedRequestStringFromURLString(url, head, bodyText);
}

std::optional<std::string> headerText(const std::optional<PLMData>& bytes) {
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (plm_isValidUTF8(text)) return text;
  return textInEncoding(plm_bytes(*bytes), "ISO-8859-1");
}

std::optional<std::string> textInEncoding(PLMBytes bytes, const std::string& encoding) {
  const std::string name = lower(encoding);
  if (name == "utf-8" || name == "utf8") {
    std::string text(bytes.begin(), bytes.end());
    if (!plm_isValidUTF8(text)) return std::nullopt;
    return text;
  }
  if (name == "us-ascii" || name == "ascii") {
    if (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x80; })) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  }
  return plm_decodeText(bytes, encoding);
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t a = 0, b = text.size();
  while (a < b && blank(text[a])) a++;
  while (b > a && blank(text[b - 1])) b--;
  return std::string(text.substr(a, b - a));
}

std::string sizeText(uint64_t bytes) {
  return plm_byteText(bytes, PLMByteTextStyle::Compact);
}

}  // namespace PLMHTTPContent
