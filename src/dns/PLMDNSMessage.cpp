#include "dns/PLMDNSMessage.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "platform/PLMLog.h"

namespace {

constexpr size_t kHeaderLength = 12;
constexpr size_t kOPTLength = 11;
constexpr size_t kPaddingOptionHeader = 4;
constexpr uint16_t kPaddingOptionCode = 12;

void put16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string joinedPaths(const std::vector<std::string>& paths) {
  std::string out = "(";
  for (size_t i = 0; i < paths.size(); i++) out += (i ? ", " : "") + paths[i];
  return out + ")";
}

// The "owner -> target" text of a CNAME record, or nullopt when the target does not expand.
std::optional<std::string> canonicalNamePath(const ns_msg& message, const ns_rr& record) {
  char target[1025];
  if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), target, sizeof target) < 0) {
    return std::nullopt;
  }
  std::string owner = ns_rr_name(record);
  if (owner.empty()) owner = ".";
  return owner + " -> " + target;
}

}  // namespace

bool PLMDNSMessage::isValidQueryName(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  size_t label = 0;
  for (char c : domain) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!isLabelCharacter(c) || ++label > 63) return false;
  }
  return label > 0;
}

size_t PLMDNSMessage::paddingLength(size_t domainLength) {
  return 128 - ((domainLength + 33) % 128);
}

PLMData PLMDNSMessage::queryPayload(std::string_view domain, uint16_t qtype, uint16_t identifier, Form form) {
  const size_t L = domain.size();
  const bool padded = form == Form::DoH || form == Form::DoQ;
  const size_t padding = padded ? paddingLength(L) : 0;
  size_t message = kHeaderLength + (L + 2) + 4;
  if (form != Form::Plain) message += kOPTLength;
  if (padded) message += kPaddingOptionHeader + padding;
  const size_t prefix = form == Form::DoQ ? 2 : 0;

  PLMData out(prefix + message, 0);
  uint8_t* p = out.data();
  if (prefix) {
    put16(p, uint16_t(message));
    p += 2;
  }
  put16(p, form == Form::DoQ ? 0 : identifier);
  put16(p + 2, 0x0100);  // RD only
  put16(p + 4, 1);
  put16(p + 10, form == Form::Plain ? 0 : 1);
  p += kHeaderLength;

  size_t start = 0;
  while (start <= L) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = L;
    *p++ = uint8_t(dot - start);
    for (size_t i = start; i < dot; i++) *p++ = uint8_t(domain[i]);
    start = dot + 1;
  }
  *p++ = 0;
  put16(p, qtype);
  put16(p + 2, 1);  // IN
  p += 4;

  if (form != Form::Plain) {
    // OPT: root owner, TYPE 41, CLASS = UDP payload size, TTL 0, RDLENGTH.
    put16(p + 1, kTypeOPT);
    put16(p + 3, kEDNS0PayloadSize);
    put16(p + 9, padded ? uint16_t(kPaddingOptionHeader + padding) : 0);
    p += kOPTLength;
    if (padded) {
      put16(p, kPaddingOptionCode);
      put16(p + 2, uint16_t(padding));
    }
  }
  return out;
}

PLMData PLMDNSMessage::quicConstructQueryPayloadWithQueryData(const PLMData& message) {
  PLMData out(2 + message.size());
  put16(out.data(), uint16_t(message.size()));
  std::copy(message.begin(), message.end(), out.begin() + 2);
  return out;
}

std::optional<std::string> PLMDNSMessage::addressesFromAnswer(const uint8_t* bytes, size_t length, uint16_t qtype,
                                                              uint32_t* ttl, uint16_t* identifier, int* truncated,
                                                              const ParseOptions& options) {
  if (!bytes) return std::nullopt;
  ns_msg message;
  if (ns_initparse(bytes, int(uint16_t(length)), &message) != 0) return std::nullopt;
  if (identifier) *identifier = ns_msg_id(message);
  if (truncated) *truncated = ns_msg_getflag(message, ns_f_tc) ? 1 : 0;
  const int count = ns_msg_count(message, ns_s_an);
  if (count == 0) return std::nullopt;

  const size_t addressLength = qtype == kTypeAAAA ? 16 : 4;
  const int family = qtype == kTypeAAAA ? AF_INET6 : AF_INET;
  std::vector<std::string> paths;
  std::string out;
  for (int i = 0; i < count; i++) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
    const uint16_t type = ns_rr_type(record);
    if (type == qtype && ns_rr_rdlen(record) == addressLength) {
      if (ttl) *ttl = ns_rr_ttl(record);
      char text[INET6_ADDRSTRLEN] = {0};
      if (!inet_ntop(family, ns_rr_rdata(record), text, sizeof text) || !*text) continue;
      if (options.circumvent && options.circumvent(text)) continue;
      if (!out.empty()) out += ' ';
      out += text;
    } else if (type == kTypeCNAME && ns_rr_rdlen(record) > 0 && options.collectCanonicalNamePaths) {
      if (auto path = canonicalNamePath(message, record)) paths.push_back(std::move(*path));
    }
  }
  if (!out.empty() && !paths.empty()) PLMLogDebug("[PLMDomainResolver] canonical name paths {}", joinedPaths(paths));
  return out;
}

std::optional<PLMData> PLMDNSMessage::queryResponseDataFromQuicDNSAnswer(const PLMData& answer) {
  if (answer.size() < 2) return std::nullopt;
  const size_t n = (size_t(answer[0]) << 8) | answer[1];
  if (answer.size() < 2 + n) return std::nullopt;
  return PLMData(answer.begin() + 2, answer.begin() + 2 + long(n));
}

size_t PLMDNSMessage::QuicAnswerReader::take(const uint8_t* data, size_t length) {
  size_t taken = 0;
  while (taken < length && !complete()) {
    const size_t n = std::min(length - taken, wanted() - bytes_.size());
    bytes_.insert(bytes_.end(), data + taken, data + taken + n);
    taken += n;
  }
  return taken;
}

std::optional<std::string> PLMDNSMessage::addressesFromQuicAnswer(const PLMData& answer, uint16_t qtype, uint32_t* ttl,
                                                                  const ParseOptions& options) {
  if (answer.size() < 2) return std::nullopt;
  const size_t n = (size_t(answer[0]) << 8) | answer[1];
  if (answer.size() < 2 + n) return std::nullopt;
  return addressesFromAnswer(answer.data() + 2, n, qtype, ttl, nullptr, nullptr, options);
}

bool PLMDNSMessage::isAnswerToQuestion(const uint8_t* bytes, size_t length, uint16_t identifier,
                                       std::string_view domain, uint16_t qtype) {
  // Only the header and the question are read: an answer cut by the receive buffer
  // still answers our question (and then parses as one without addresses).
  if (!bytes || length < kHeaderLength) return false;
  const uint16_t id = uint16_t(bytes[0] << 8 | bytes[1]);
  const uint16_t flags = uint16_t(bytes[2] << 8 | bytes[3]);
  const uint16_t questions = uint16_t(bytes[4] << 8 | bytes[5]);
  if (id != identifier || !(flags & 0x8000) || ((flags >> 11) & 0xF) != 0 || questions != 1) return false;
  size_t at = kHeaderLength;
  size_t start = 0;
  while (true) {
    if (at >= length) return false;
    const size_t label = bytes[at++];
    if (label == 0) break;
    if (label > 63 || at + label > length || start >= domain.size() + 1) return false;
    size_t end = domain.find('.', start);
    if (end == std::string_view::npos) end = domain.size();
    if (end - start != label ||
        strncasecmp(reinterpret_cast<const char*>(bytes + at), domain.data() + start, label) != 0) {
      return false;
    }
    at += label;
    start = end + 1;
  }
  if (start != domain.size() + 1 || at + 4 > length) return false;
  const uint16_t type = uint16_t(bytes[at] << 8 | bytes[at + 1]);
  const uint16_t klass = uint16_t(bytes[at + 2] << 8 | bytes[at + 3]);
  return type == qtype && klass == 1;
}

std::optional<std::string> PLMDNSMessage::descriptionOfDNSAnswer(const PLMData& answer,
                                                                 bool collectCanonicalNamePaths) {
  if (answer.empty()) return std::nullopt;
  ns_msg message;
  if (ns_initparse(answer.data(), int(uint16_t(answer.size())), &message) != 0) return std::nullopt;
  const int count = ns_msg_count(message, ns_s_an);
  if (count == 0) return std::nullopt;
  std::vector<std::string> paths;
  std::string out;
  uint32_t ttl = 0;
  for (int i = 0; i < count; i++) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) continue;
    if (ns_rr_type(record) == kTypeA && ns_rr_rdlen(record) == 4) {
      char text[INET_ADDRSTRLEN] = {0};
      if (!inet_ntop(AF_INET, ns_rr_rdata(record), text, sizeof text)) continue;
      out += text;
      out += ' ';
      ttl = ns_rr_ttl(record);
    } else if (ns_rr_type(record) == kTypeCNAME && ns_rr_rdlen(record) > 0 && collectCanonicalNamePaths) {
      if (auto path = canonicalNamePath(message, record)) paths.push_back(std::move(*path));
    }
  }
  if (ttl != 0 && !out.empty()) out += "ttl=" + std::to_string(ttl);
  if (!out.empty() && !paths.empty()) PLMLogDebug("[PLMDomainResolver] canonical name paths {}", joinedPaths(paths));
  return out;
}
