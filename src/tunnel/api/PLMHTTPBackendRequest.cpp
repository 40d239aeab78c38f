#include "tunnel/api/PLMHTTPBackendRequest.h"

#include <algorithm>
#include <climits>

#include "interception/PLMBodyCodec.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPHeaders.h"
#include "interception/PLMHTTPMessage.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// A byte of a request line's word: neither a blank nor a control.
bool isWordByte(char c) {
  return static_cast<uint8_t>(c) > 0x20 && c != 0x7F;
}

bool isTokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

struct RequestLine {
  std::string method, target, host, URL;
};

// The backend's own clients (scripts and apps on the device) get the backend's narrow
// reading: the request line of exactly three words apart by one blank, and the value of
// the first "\r\nHost: " (or "\r\nhost: ") line within the head.
std::optional<RequestLine> readRequestLine(std::span<const uint8_t> data, bool tls) {
  std::string_view all = PLMHTTPMessage::text(data);
  // Host is a field of the head: a body's line is no Host.
  if (const size_t blank = all.find("\r\n\r\n"); blank != std::string_view::npos) all = all.substr(0, blank + 2);
  const size_t lineEnd = all.find("\r\n");
  size_t hostKey = all.find("\r\nHost: ");
  if (hostKey == std::string_view::npos) hostKey = all.find("\r\nhost: ");
  if (lineEnd == std::string_view::npos || hostKey == std::string_view::npos) return std::nullopt;
  const size_t hostStart = hostKey + 8;
  const size_t hostEnd = all.find('\r', hostStart);
  if (hostEnd == std::string_view::npos) return std::nullopt;
  const std::string_view requestLine = all.substr(0, lineEnd);
  if (!plm_isValidUTF8(requestLine)) return std::nullopt;
  const auto words = plm_split(requestLine, " ");
  if (words.size() != 3 || words[0].empty() || !std::all_of(words[0].begin(), words[0].end(), isTokenCharacter))
    return std::nullopt;
  for (const auto& word : words)
    if (word.empty() || !std::all_of(word.begin(), word.end(), isWordByte)) return std::nullopt;
  const std::string_view host = all.substr(hostStart, hostEnd - hostStart);
  if (!plm_isValidUTF8(host)) return std::nullopt;
  // Plain and TLS ports are given as the defaults: the URL keeps the Host value as sent.
  RequestLine line{words[0], words[1], std::string(host), {}};
  line.URL = std::string(tls ? "https://" : "http://") + line.host + line.target;
  return line;
}

}  // namespace

PLMHTTPBackendRequest::Head PLMHTTPBackendRequest::readHead(std::span<const uint8_t> bytes, bool tls,
                                                            PLMHTTPBackendRequest* request) {
  const auto end = PLMHTTPMessage::headerEnd(bytes);
  if (!end) return bytes.size() > kMaximumHeadLength ? Head::TooLong : Head::NeedMore;
  const auto line = readRequestLine(bytes, tls);
  if (!line) return Head::Unsupported;
  if (plm_equalsIgnoringCase(line->method, "CONNECT")) return Head::Connect;
  const std::string_view all = PLMHTTPMessage::text(bytes);
  const size_t lineEnd = all.find("\r\n");
  const std::string_view fields = all.substr(lineEnd + 2, *end - lineEnd - 2);
  PLMHTTPBackendRequest r;
  r.fieldsReadable = plm_isValidUTF8(fields);
  r.method = line->method;
  r.target = line->target;
  r.scheme = tls ? "https" : "http";
  r.absoluteURL = line->URL;
  r.hostName = line->host.substr(0, line->host.find(':'));
  const auto headers = PLMHTTPHeaders::fromHeaderString(fields);
  for (const auto& [name, value] : headers.lines()) r.headers[name] = PLMValue(value);
  r.headLength = *end;
  const int64_t length = plm_leadingInteger(headers.value("Content-Length").value_or(""));
  r.lengthAcceptable = length >= 0 && length <= kMaximumBodyLength;
  r.contentLength = r.lengthAcceptable ? length : 0;
  r.chunked = headers.value("Transfer-Encoding").value_or("").rfind("chunked", 0) == 0;
  r.compressOption = PLMBodyCodec::optionFromContentEncoding(headers.value("Content-Encoding"));
  *request = std::move(r);
  return Head::Parsed;
}

PLMHTTPBackendRequest::Body PLMHTTPBackendRequest::readBody(std::span<const uint8_t> gathered, PLMData* body) const {
  PLMBodyDataPtr payload;
  if (chunked) {
    bool valid = true;
    if (PLMHTTPChunked::needMoreChunkData(gathered, &valid)) {
      if (!valid) return Body::InvalidChunks;
      return int64_t(gathered.size()) > kMaximumBodyLength ? Body::TooLong : Body::NeedMore;
    }
    if (!valid) return Body::InvalidChunks;
    payload = PLMHTTPChunked::payloadFromChunkData(gathered, size_t(kMaximumBodyLength));
    if (!payload) return Body::DecodeFailed;
  } else {
    if (int64_t(gathered.size()) < contentLength)
      return int64_t(gathered.size()) > kMaximumBodyLength ? Body::TooLong : Body::NeedMore;
    // Bytes past the length are not this request's.
    payload = PLMBodyData::withBytes(gathered.first(size_t(contentLength)));
  }
  // A body that does not decode reaches the script as it came.
  auto decoded = PLMHTTPCoding::decompressData(payload->bytes(), compressOption, size_t(kMaximumBodyLength));
  const auto bytes = decoded ? decoded->bytes() : payload->bytes();
  body->assign(bytes.begin(), bytes.end());
  return Body::Complete;
}
