#include "tunnelhttp/PLMHTTPResponseState.h"

#include <cctype>

#include "platform/PLMStrings.h"

namespace {
constexpr std::string_view kHeadEndMark = "\r\n\r\n";
}  // namespace

int64_t PLMHTTPResponseState::statusCode(std::string_view head) {
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  for (size_t i = 0; i + 1 < line.size(); i++) {
    if ((line[i] != ' ' && line[i] != '\t') || !std::isdigit(static_cast<unsigned char>(line[i + 1]))) continue;
    int64_t value = 0;
    for (size_t j = i + 1; j < line.size() && std::isdigit(static_cast<unsigned char>(line[j])) && j < i + 10; j++)
      value = value * 10 + (line[j] - '0');
    return value;
  }
  return -1;
}

PLMHTTPResponseState::Head PLMHTTPResponseState::takeHead(PLMData& bytes, size_t limit, size_t& headLength,
                                                          bool& badStatus) {
  badStatus = false;
  for (;;) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t end = text.find(kHeadEndMark);
    if (end == std::string_view::npos || end + kHeadEndMark.size() > limit)
      return bytes.size() > limit || end != std::string_view::npos ? Head::Failed : Head::Waiting;
    headLength = end + kHeadEndMark.size();
    const int64_t status = statusCode(text.substr(0, end));
    if (status < 0 || !plm_isValidUTF8(text.substr(0, end))) {
      badStatus = true;
      return Head::Failed;
    }
    if (status < 100 || status >= 200 || status == 101) return Head::Complete;
    // An interim answer (100 Continue, 103 Early Hints): the final one follows.
    bytes.erase(bytes.begin(), bytes.begin() + long(headLength));
  }
}

PLMHTTPResponseState::Framing PLMHTTPResponseState::framingOf(std::string_view method, int64_t status,
                                                              const PLMHTTPClientHeaders& fields, uint64_t& length) {
  length = 0;
  if (plm_equalsIgnoringCase(method, "HEAD") || status == 204 || status == 304) return Framing::NoBody;
  const auto coding = fields.value("Transfer-Encoding");
  if (coding && coding->size() >= 7 && plm_equalsIgnoringCase(coding->substr(0, 7), "chunked")) return Framing::Chunked;
  if (auto text = fields.value("Content-Length")) {
    // Not a number: read to the close rather than guess a length.
    if (auto value = plm_decimalDigits(plm_trimSpacesAndTabs(*text), 19)) {
      length = *value;
      return Framing::ContentLength;
    }
  }
  return Framing::Close;
}

PLMHTTPResponseState::Take PLMHTTPResponseState::take(std::span<const uint8_t> bytes) {
  switch (framing) {
    case Framing::NoBody:
      overran = overran || !bytes.empty();
      return Take::Taken;
    case Framing::Chunked: {
      const size_t used = chunks.feed(
          bytes, [&](std::span<const uint8_t> piece) { return body.appendBytes(piece.data(), piece.size()); });
      if (used < bytes.size()) overran = true;
      return chunks.invalid() ? Take::Invalid : Take::Taken;
    }
    case Framing::ContentLength: {
      const size_t n = size_t(std::min<uint64_t>(bytes.size(), contentLength - received));
      if (n < bytes.size()) overran = true;
      received += n;
      return body.appendBytes(bytes.data(), n) ? Take::Taken : Take::Refused;
    }
    case Framing::Close:
      received += bytes.size();
      return body.appendBytes(bytes.data(), bytes.size()) ? Take::Taken : Take::Refused;
  }
  return Take::Refused;
}
