#include "interception/PLMHTTPChunked.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "interception/PLMSpillableDataSink.h"

namespace {

enum class Walk { Incomplete, Complete, Invalid, Refused };

size_t findCRLF(std::span<const uint8_t> body, size_t from) {
  for (size_t i = from; i + 1 < body.size(); i++) {
    if (body[i] == '\r' && body[i + 1] == '\n') return i;
  }
  return std::string_view::npos;
}

bool containsEmptyLine(std::span<const uint8_t> body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  return text.find("\r\n\r\n") != std::string_view::npos;
}

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of one chunk-size line; nullopt when it has more digits than 64 bits hold.
std::optional<uint64_t> chunkSize(std::span<const uint8_t> line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) i++;
  uint64_t size = 0;
  for (; i < line.size(); i++) {
    const int digit = hexValue(line[i]);
    if (digit < 0) break;
    if (size >> 60) return std::nullopt;
    size = size << 4 | uint64_t(digit);
  }
  return size;
}

// Walks the body; each chunk's data goes to `sink` when one is given, and a complete
// body's length (through the blank line after the last chunk's trailer) to `length`.
Walk walkChunks(std::span<const uint8_t> body, PLMSpillableDataSink* sink, size_t* length = nullptr) {
  if (!containsEmptyLine(body)) return Walk::Incomplete;
  size_t position = 0;
  for (;;) {
    const size_t lineEnd = findCRLF(body, position);
    if (lineEnd == std::string_view::npos) return Walk::Incomplete;
    const auto size = chunkSize(body.subspan(position, lineEnd - position));
    const size_t dataStart = lineEnd + 2;
    // Compared against what the body can still hold, so no offset ever wraps.
    if (!size || *size > SIZE_MAX - dataStart - 2) return Walk::Invalid;
    const size_t next = dataStart + size_t(*size) + 2;
    if (body.size() < next) return Walk::Incomplete;
    if (*size == 0) {
      if (length) {
        const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
        const size_t blank = text.find("\r\n\r\n", lineEnd);
        *length = blank == std::string_view::npos ? next : blank + 4;
      }
      return Walk::Complete;
    }
    if (sink && !sink->appendBytes(body.data() + dataStart, size_t(*size))) return Walk::Refused;
    position = next;
  }
}

}  // namespace

bool PLMHTTPChunked::needMoreChunkData(Bytes body, bool* isValid) {
  const Walk walk = walkChunks(body, nullptr);
  if (isValid) *isValid = walk != Walk::Invalid;
  return walk == Walk::Incomplete;
}

std::optional<size_t> PLMHTTPChunked::completeLength(Bytes body) {
  size_t length = 0;
  if (walkChunks(body, nullptr, &length) != Walk::Complete) return std::nullopt;
  return length;
}

PLMBodyDataPtr PLMHTTPChunked::payloadFromChunkData(Bytes body, size_t limit) {
  PLMSpillableDataSink sink(PLMSpillableDataSink::kDefaultThreshold, limit);
  if (walkChunks(body, &sink) != Walk::Complete) return nullptr;
  return sink.finalizeOrNil();
}

PLMData PLMHTTPChunked::singleChunkBody(Bytes body) {
  static constexpr std::string_view kLast = "0\r\n\r\n";
  if (body.empty()) return PLMData(kLast.begin(), kLast.end());
  char sizeLine[32];
  const int n = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", body.size());
  PLMData framed(sizeLine, sizeLine + n);
  framed.insert(framed.end(), body.begin(), body.end());
  framed.insert(framed.end(), {'\r', '\n'});
  framed.insert(framed.end(), kLast.begin(), kLast.end());
  return framed;
}
