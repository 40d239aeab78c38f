#include "tunnel/api/PLMHTTPBackendRequest.h"

#include <climits>

#include "interception/PLMBodyCodec.h"
#include "interception/PLMHTTPChunked.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPHeaders.h"
#include "interception/PLMHTTPMessage.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

PLMHTTPBackendRequest::Head PLMHTTPBackendRequest::readHead(std::span<const uint8_t> bytes, bool tls,
                                                            PLMHTTPBackendRequest* request) {
  const auto end = PLMHTTPMessage::headerEnd(bytes);
  if (!end) return bytes.size() > kMaximumHeadLength ? Head::TooLong : Head::NeedMore;
  // Plain and TLS ports are given as the defaults: the URL keeps the Host value as sent.
  const auto line = PLMHTTPMessage::parseRequestHead(bytes, tls ? 443 : 80, tls);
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
