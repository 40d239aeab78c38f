#pragma once
// DNS wire format as the resolver writes and reads it: A and AAAA queries (plain, with
// EDNS0, padded for DoH, padded and length-prefixed for DoQ), the DoQ stream framing,
// and the answer parsers that turn an answer into an address text. Pure functions,
// callable from any thread; byte tables in src/dns/README.md.
//
// Answers are read with glibc's libresolv (ns_initparse / ns_parserr), in place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

// What the answer parsers may be told: which answer addresses to drop, and whether to
// collect CNAME paths for the debug log.
struct PLMDNSParseOptions {
  std::function<bool(const std::string& address)> circumvent;
  bool collectCanonicalNamePaths = false;
};

class PLMDNSMessage {
 public:
  static constexpr uint16_t kTypeA = 1;
  static constexpr uint16_t kTypeCNAME = 5;
  static constexpr uint16_t kTypeAAAA = 28;
  static constexpr uint16_t kTypeOPT = 41;
  static constexpr uint16_t kEDNS0PayloadSize = 4096;

  enum class Form { Plain, PlainEDNS0, DoH, DoQ };

  // A name a query may carry: ASCII letters, digits, "-" and "_" in dot-separated
  // labels of 1 to 63 characters, at most 253 characters in all, no empty label (so
  // no leading, trailing or doubled dot).
  static bool isValidQueryName(std::string_view domain);

  // The query for a valid name (see isValidQueryName; not checked here). The DoQ form
  // carries identifier 0 whatever is passed.
  static PLMData queryPayload(std::string_view domain, uint16_t qtype, uint16_t identifier, Form form);
  // The EDNS0 padding length of the padded forms: the padded message is the smallest
  // multiple of 128 greater than the unpadded one.
  static size_t paddingLength(size_t domainLength);

  static PLMData constructIPv4QueryPayloadWithDomain(std::string_view domain, uint16_t identifier, bool edns0) {
    return queryPayload(domain, kTypeA, identifier, edns0 ? Form::PlainEDNS0 : Form::Plain);
  }
  static PLMData constructIPv6QueryPayloadWithDomain(std::string_view domain, uint16_t identifier, bool edns0) {
    return queryPayload(domain, kTypeAAAA, identifier, edns0 ? Form::PlainEDNS0 : Form::Plain);
  }
  static PLMData dohConstructIPv4QueryPayloadWithDomain(std::string_view domain, uint16_t identifier) {
    return queryPayload(domain, kTypeA, identifier, Form::DoH);
  }
  static PLMData dohConstructIPv6QueryPayloadWithDomain(std::string_view domain, uint16_t identifier) {
    return queryPayload(domain, kTypeAAAA, identifier, Form::DoH);
  }
  static PLMData quicConstructIPv4QueryPayloadWithDomain(std::string_view domain) {
    return queryPayload(domain, kTypeA, 0, Form::DoQ);
  }
  static PLMData quicConstructIPv6QueryPayloadWithDomain(std::string_view domain) {
    return queryPayload(domain, kTypeAAAA, 0, Form::DoQ);
  }
  // The message behind its two-byte big-endian length (the length modulo 65536).
  static PLMData quicConstructQueryPayloadWithQueryData(const PLMData& message);

  using ParseOptions = PLMDNSParseOptions;

  // The accepted addresses of the A (or AAAA) records of the answer section, in order,
  // one blank apart; the empty text when none is accepted; nullopt when the message does
  // not parse or has no answer record. `ttl` gets the TTL of the last A (AAAA) record,
  // `identifier` and `truncated` the header's ID and TC flag; outputs are only written
  // once the message parses. CNAME chains are followed by taking every address record.
  static std::optional<std::string> addressesFromAnswer(const uint8_t* bytes, size_t length, uint16_t qtype,
                                                        uint32_t* ttl, uint16_t* identifier, int* truncated,
                                                        const ParseOptions& options = {});
  static std::optional<std::string> IPv4AddressesFromDNSAnswer(const PLMData& answer, uint32_t* ttl,
                                                               uint16_t* identifier, int* truncated,
                                                               const ParseOptions& options = {}) {
    return addressesFromAnswer(answer.data(), answer.size(), kTypeA, ttl, identifier, truncated, options);
  }
  static std::optional<std::string> IPv6AddressesFromDNSAnswer(const PLMData& answer, uint32_t* ttl,
                                                               uint16_t* identifier, int* truncated,
                                                               const ParseOptions& options = {}) {
    return addressesFromAnswer(answer.data(), answer.size(), kTypeAAAA, ttl, identifier, truncated, options);
  }
  // DoQ answers: the message behind the two-byte length; nullopt when fewer bytes than
  // announced arrived. Bytes past the announced message are ignored.
  static std::optional<std::string> addressesFromQuicAnswer(const PLMData& answer, uint16_t qtype, uint32_t* ttl,
                                                            const ParseOptions& options = {});
  static std::optional<PLMData> queryResponseDataFromQuicDNSAnswer(const PLMData& answer);

  // One DoQ answer read from its stream as the bytes arrive, however they are cut: the
  // two-byte length, then as many bytes as it announces (at most 2 + 65,535 in all);
  // what follows is not taken.
  class QuicAnswerReader {
   public:
    // Takes what belongs to the answer; answers how many bytes that was.
    size_t take(const uint8_t* data, size_t length);
    bool complete() const { return bytes_.size() >= 2 && bytes_.size() == wanted(); }
    // The bytes the answer needs in all, its length included (2 until the length is known).
    size_t wanted() const { return bytes_.size() < 2 ? 2 : 2 + (size_t(bytes_[0]) << 8 | bytes_[1]); }
    // What was read, the length included.
    const PLMData& bytes() const { return bytes_; }

   private:
    PLMData bytes_;
  };

  // Whether a datagram answers our question: a response to a standard query with our
  // identifier and exactly one question equal to ours (name compared without regard to
  // letter case, type, class IN).
  static bool isAnswerToQuestion(const uint8_t* bytes, size_t length, uint16_t identifier, std::string_view domain,
                                 uint16_t qtype);

  // For the relay's log: the dotted addresses of the A records, each followed by a
  // blank, then "ttl=N" with the last A record's TTL when it is not 0; the empty text
  // for an answer without A record; nullopt when it does not parse or has no answers.
  static std::optional<std::string> descriptionOfDNSAnswer(const PLMData& answer, bool collectCanonicalNamePaths);
};
