#include "outbound/PLMAnyTLSPaddingScheme.h"

#include <algorithm>
#include <limits>

#include "crypto/PLMEncryptor.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

// The number at the start of the text: leading blanks, an optional sign, then the
// decimal digits up to the first other character; 0 without digits. Saturates
// instead of wrapping, so a huge number cannot turn into a small one.
int64_t leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    const int digit = text[i] - '0';
    value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
  }
  return negative ? -value : value;
}

int32_t cappedSize(int64_t value) {
  return int32_t(std::min<int64_t>(value, PLMAnyTLSSchemeToken::kMaximumSize));
}

// One item of an entry: "c", or "a-b" with both numbers above 0. nullopt skips it.
std::optional<PLMAnyTLSSchemeToken> tokenOfItem(std::string_view item) {
  if (item == "c") return PLMAnyTLSSchemeToken::check();
  const auto bounds = plm_split(item, "-");
  if (bounds.size() != 2) return std::nullopt;
  const int64_t a = leadingInteger(bounds[0]);
  const int64_t b = leadingInteger(bounds[1]);
  if (a <= 0 || b <= 0) return std::nullopt;
  const int32_t low = cappedSize(std::min(a, b));
  const int32_t high = cappedSize(std::max(a, b));
  return low == high ? PLMAnyTLSSchemeToken::fixed(low) : PLMAnyTLSSchemeToken::rangeMin(low, high);
}

}  // namespace

const PLMAnyTLSRandomDraw& plm_anytlsSystemRandomDraw() {
  static const PLMAnyTLSRandomDraw& draw =
      *new PLMAnyTLSRandomDraw([](uint32_t bound) { return PLMEncryptor::randomNumberBelow(bound); });
  return draw;
}

const PLMAnyTLSSchemeToken& PLMAnyTLSSchemeToken::check() {
  static const PLMAnyTLSSchemeToken& token = *new PLMAnyTLSSchemeToken{kCheck, -1, -1};
  return token;
}

std::optional<int32_t> PLMAnyTLSSchemeToken::resolve(const PLMAnyTLSRandomDraw& draw) const {
  switch (kind) {
    case kCheck:
      return -1;
    case kRange: {
      if (max <= min) return min;
      const auto offset = draw(uint32_t(int64_t(max) - min));
      if (!offset) return std::nullopt;
      return int32_t(int64_t(min) + *offset);
    }
    default:
      return min;
  }
}

PLMAnyTLSPaddingScheme::Pointer PLMAnyTLSPaddingScheme::schemeWithText(std::string_view text, PLMError* error) {
  return schemeWithRawData({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, error);
}

PLMAnyTLSPaddingScheme::Pointer PLMAnyTLSPaddingScheme::schemeWithRawData(std::span<const uint8_t> raw,
                                                                          PLMError* error) {
  auto refuse = [error](const std::string& why) -> Pointer {
    plm_setError(error, kPLMAnyTLSErrorDomain, PLMAnyTLSError::kInvalidScheme, "Invalid AnyTLS padding scheme: " + why);
    return nullptr;
  };
  const std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
  if (text.empty()) return refuse("the text is empty");
  if (!plm_isValidUTF8(text)) return refuse("the text is not UTF-8");

  auto scheme = std::make_shared<PLMAnyTLSPaddingScheme>();
  bool haveStop = false;
  for (const std::string& line : plm_split(text, "\n")) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    const std::string_view value = std::string_view(line).substr(equals + 1);
    if (key == "stop") {
      const int64_t stop = leadingInteger(value);
      if (stop < 1) return refuse("stop must be at least 1");
      if (stop > int64_t(std::numeric_limits<uint32_t>::max())) return refuse("stop is out of range");
      scheme->stop_ = uint32_t(stop);
      haveStop = true;
      continue;
    }
    // Packet numbers count sends on one connection; one past 32 bits is never reached.
    const int64_t packet = leadingInteger(key);
    if (packet < 0 || packet > int64_t(std::numeric_limits<uint32_t>::max())) continue;
    Tokens tokens;
    for (const std::string& item : plm_split(value, ",")) {
      if (auto token = tokenOfItem(item)) tokens.push_back(*token);
    }
    if (!tokens.empty()) scheme->entries_[uint32_t(packet)] = std::move(tokens);
  }
  if (!haveStop) return refuse("no stop line");
  const PLMData digest = PLMEncryptor::MD5WithData(raw);
  std::copy_n(digest.begin(), std::min(digest.size(), scheme->md5_.size()), scheme->md5_.begin());
  return scheme;
}

const PLMAnyTLSPaddingScheme::Pointer& PLMAnyTLSPaddingScheme::defaultScheme() {
  static const Pointer& scheme = *new Pointer(schemeWithText(kDefaultSchemeText));
  return scheme;
}

const PLMAnyTLSPaddingScheme::Tokens* PLMAnyTLSPaddingScheme::entryForPacket(uint32_t n) const {
  const auto it = entries_.find(n);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string PLMAnyTLSPaddingScheme::md5Hex() const {
  return PLMEncryptor::hexString(md5_);
}
