// Every reader of server answers on arbitrary bytes: the address parsers of both
// families (plain and DoQ framing), the question check and the relay's description.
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
  PLMDNSMessage::queryResponseDataFromQuicDNSAnswer(bytes);
  PLMDNSMessage::descriptionOfDNSAnswer(bytes, true);
  return 0;
}
