#pragma once
// The AnyTLS padding scheme: which sizes the first TLS records of a connection take.
//
// The text form, one "key=value" line per item, lines separated by line feeds:
//
//   stop=8                      sends numbered 8 and later are not shaped
//   0=30-30                     packet 0: the padding of the authentication record
//   2=400-500,c,500-1000        packet 2: a record of 400..499 bytes, then, if bytes
//                               are left, one of 500..999 bytes
//
// An item "a-b" is a size drawn from [min(a,b), max(a,b)) (a fixed size when a == b;
// both capped at 16,384); "c" is a check mark: the packet ends there when all of its
// bytes went out. The server compares the MD5 of the text the client announces and
// pushes its own text when they differ.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMError.h"

inline constexpr const char* kPLMAnyTLSErrorDomain = "PLMAnyTLSErrorDomain";

// Codes of kPLMAnyTLSErrorDomain.
namespace PLMAnyTLSError {
inline constexpr int64_t kInvalidScheme = 1;     // padding-scheme text refused
inline constexpr int64_t kRandomFailure = 2;     // the secure random source failed
inline constexpr int64_t kStreamClosed = 3;      // payload for a stream that is closed
inline constexpr int64_t kSessionFailed = 4;     // the session failed earlier
inline constexpr int64_t kNotAuthenticated = 5;  // frames before the authentication record
inline constexpr int64_t kInvalidFrame = 6;      // a frame with a command we do not know
inline constexpr int64_t kOutOfMemory = 7;
}  // namespace PLMAnyTLSError

// A uniform number in [0, bound); nullopt when the source fails.
using PLMAnyTLSRandomDraw = std::function<std::optional<uint32_t>(uint32_t bound)>;
// The draw from the system's secure random source.
const PLMAnyTLSRandomDraw& plm_anytlsSystemRandomDraw();

struct PLMAnyTLSSchemeToken {
  enum Kind : uint8_t { kFixed = 0, kRange = 1, kCheck = 2 };
  static constexpr int32_t kMaximumSize = 16384;

  uint8_t kind = kFixed;
  int32_t min = 0;
  int32_t max = 0;

  static PLMAnyTLSSchemeToken fixed(int32_t size) { return {kFixed, size, size}; }
  static PLMAnyTLSSchemeToken rangeMin(int32_t low, int32_t high) { return {kRange, low, high}; }
  static const PLMAnyTLSSchemeToken& check();

  // A fixed size gives itself; a range gives min + a draw from [0, max - min), so max
  // itself never comes out (a range that is empty gives min); the check mark gives -1.
  // nullopt only when the random source fails.
  std::optional<int32_t> resolve(const PLMAnyTLSRandomDraw& draw = plm_anytlsSystemRandomDraw()) const;

  bool operator==(const PLMAnyTLSSchemeToken&) const = default;
};

// An immutable parsed scheme, shared between the sessions of many connections.
class PLMAnyTLSPaddingScheme {
 public:
  using Tokens = std::vector<PLMAnyTLSSchemeToken>;
  using Pointer = std::shared_ptr<const PLMAnyTLSPaddingScheme>;

  // The text a scheme starts from when no server has pushed one.
  static constexpr std::string_view kDefaultSchemeText =
      "stop=8\n"
      "0=30-30\n"
      "1=100-400\n"
      "2=400-500,c,500-1000,c,500-1000,c,500-1000,c,500-1000\n"
      "3=9-9,500-1000\n"
      "4=500-1000\n"
      "5=500-1000\n"
      "6=500-1000\n"
      "7=500-1000";

  // The parsed scheme, or nullptr (with `error` filled) for empty data, text that is
  // not UTF-8, no "stop" line, or a stop below 1 or past 32 bits.
  static Pointer schemeWithRawData(std::span<const uint8_t> raw, PLMError* error = nullptr);
  static Pointer schemeWithText(std::string_view text, PLMError* error = nullptr);
  // Parsed once.
  static const Pointer& defaultScheme();

  uint32_t stop() const { return stop_; }
  const std::map<uint32_t, Tokens>& entries() const { return entries_; }
  // The tokens of packet `n`, or nullptr when the scheme has none for it.
  const Tokens* entryForPacket(uint32_t n) const;
  const std::array<uint8_t, 16>& md5() const { return md5_; }
  std::string md5Hex() const;

 private:
  uint32_t stop_ = 0;
  std::map<uint32_t, Tokens> entries_;
  std::array<uint8_t, 16> md5_{};
};
