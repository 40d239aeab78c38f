#pragma once
// One message to a running engine over its control socket, as the application sends
// it, and the reply as text: what tunnel-message prints, and what the namespace tests
// read without starting a program per message.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMProviderMessageChannel.h"

namespace plm::test {

namespace tunnelmessage {

inline bool wholeNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end) return false;
  *value = v;
  return true;
}

inline PLMValue valueOf(const std::string& text) {
  int64_t number = 0;
  if (wholeNumber(text, &number)) return PLMValue(number);
  if (text == "true") return PLMValue(true);
  if (text == "false") return PLMValue(false);
  return PLMValue(text);
}

}  // namespace tunnelmessage

// `words` are TYPE [KEY=VALUE ...]: values that read as whole numbers are sent as
// numbers, "true"/"false" as booleans, anything else as text. Answers 0 when a reply
// frame came, with "reply <type>\n<dictionary>\n", "acknowledged\n" (the one-byte
// answer) or "not handled\n" (an empty reply) in `out`; 1, with the reason, when the
// engine could not be reached or refused us; 2 when the words make no message.
inline int sendTunnelMessage(const std::string& socketPath, const std::vector<std::string>& words,
                             std::chrono::milliseconds timeout, std::string* out) {
  out->clear();
  int64_t type = 0;
  if (words.empty() || !tunnelmessage::wholeNumber(words[0], &type) || type < 0) return 2;
  PLMDictionary dictionary;
  for (size_t i = 1; i < words.size(); i++) {
    const size_t equals = words[i].find('=');
    if (equals == std::string::npos) return 2;
    dictionary[words[i].substr(0, equals)] = tunnelmessage::valueOf(words[i].substr(equals + 1));
  }
  const PLMData request = PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(
      uint64_t(type), words.size() > 1 ? std::optional<PLMDictionary>(dictionary) : std::nullopt)));
  PLMError error;
  auto reply = PLMProviderMessageClient::sendMessage(socketPath, request, timeout, &error);
  if (!reply) {
    *out = "tunnel-message: " + error.message + "\n";
    return 1;
  }
  if (reply->empty()) {
    *out = "not handled\n";
  } else if (*reply == PLMData{0}) {
    *out = "acknowledged\n";
  } else if (auto envelope = PLMFoundation::unarchiveMessage(*reply)) {
    *out = "reply " + std::to_string(envelope->type()) + "\n" +
           (envelope->message() ? PLMValue(*envelope->message()).description() : std::string("(none)")) + "\n";
  } else {
    *out = "undecodable reply of " + std::to_string(reply->size()) + " bytes\n";
  }
  return 0;
}

}  // namespace plm::test
