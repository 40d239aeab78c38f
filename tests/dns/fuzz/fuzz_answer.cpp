// Every reader of server answers on arbitrary bytes: the address parsers of both
// families (plain and DoQ framing), the question check, the relay's description, and
// the DoQ stream reader fed in pieces, which must agree with the whole-answer reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "dns/PLMDNSMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PLMData bytes(data, data + size);
  PLMDNSParseOptions options;
  options.collectCanonicalNamePaths = true;
  options.circumvent = [](const std::string& address) { return address.starts_with("10."); };
  for (uint16_t qtype : {PLMDNSMessage::kTypeA, PLMDNSMessage::kTypeAAAA}) {
    uint32_t ttl = 0;
    uint16_t id = 0;
    int truncated = 0;
    PLMDNSMessage::addressesFromAnswer(data, size, qtype, &ttl, &id, &truncated, options);
    PLMDNSMessage::addressesFromQuicAnswer(bytes, qtype, &ttl, options);
    PLMDNSMessage::isAnswerToQuestion(data, size, id, "example.test", qtype);
  }
  const auto whole = PLMDNSMessage::queryResponseDataFromQuicDNSAnswer(bytes);
  PLMDNSMessage::descriptionOfDNSAnswer(bytes, true);

  PLMDNSMessage::QuicAnswerReader reader;
  const size_t step = size ? size_t(data[size - 1] % 7) + 1 : 1;
  size_t taken = 0;
  for (size_t at = 0; at < size; at += step) taken += reader.take(data + at, std::min(step, size - at));
  if (reader.complete() != whole.has_value()) __builtin_trap();
  if (whole && (taken != 2 + whole->size() || !std::equal(whole->begin(), whole->end(), reader.bytes().begin() + 2)))
    __builtin_trap();
  if (!whole && taken != size) __builtin_trap();
  return 0;
}
