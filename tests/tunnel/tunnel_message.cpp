// tunnel-message [--socket PATH] [--as-user UID] [--timeout MS] TYPE [KEY=VALUE ...]
//
// Sends one message to a running engine over its control socket, as the application
// does, and prints the reply frame:
//
//   reply 5                         (the reply's type, then its dictionary)
//   {events-configuration-reloaded: [...], ...}
//
// or "acknowledged" (the one-byte answer), or "not handled" (an empty reply). Values
// that read as whole numbers are sent as numbers, "true"/"false" as booleans, anything
// else as text. The socket defaults to the one of $PELLUMO_HOME. --as-user switches to
// that user before connecting (root only), to show how a stranger is treated.
// Exit status 0 when a reply frame came, 1 when the engine could not be reached or
// refused us, 2 for a usage error.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMProviderMessageChannel.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tunnel-message [--socket PATH] [--as-user UID] [--timeout MS] TYPE [KEY=VALUE ...]\n");
  return 2;
}

bool wholeNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end) return false;
  *value = v;
  return true;
}

PLMValue valueOf(const std::string& text) {
  int64_t number = 0;
  if (wholeNumber(text, &number)) return PLMValue(number);
  if (text == "true") return PLMValue(true);
  if (text == "false") return PLMValue(false);
  return PLMValue(text);
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath;
  long asUser = -1;
  long timeout = 10000;
  int i = 1;
  for (; i < argc && !std::strncmp(argv[i], "--", 2); i++) {
    if (i + 1 >= argc) return usage();
    if (!std::strcmp(argv[i], "--socket"))
      socketPath = argv[++i];
    else if (!std::strcmp(argv[i], "--as-user"))
      asUser = std::strtol(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--timeout"))
      timeout = std::strtol(argv[++i], nullptr, 10);
    else
      return usage();
  }
  int64_t type = 0;
  if (i >= argc || !wholeNumber(argv[i], &type) || type < 0) return usage();
  PLMDictionary dictionary;
  bool hasDictionary = false;
  for (i++; i < argc; i++) {
    const char* equals = std::strchr(argv[i], '=');
    if (!equals) return usage();
    dictionary[std::string(static_cast<const char*>(argv[i]), equals)] = valueOf(equals + 1);
    hasDictionary = true;
  }
  if (socketPath.empty()) socketPath = PLMProviderMessageServer::defaultSocketPath();
  if (asUser >= 0 && (setgroups(0, nullptr) != 0 || setresgid(gid_t(asUser), gid_t(asUser), gid_t(asUser)) != 0 ||
                      setresuid(uid_t(asUser), uid_t(asUser), uid_t(asUser)) != 0)) {
    std::perror("tunnel-message: switching user");
    return 2;
  }

  const PLMData request = PLMFoundation::archivedDataWithRootObject(PLMValue(std::make_shared<PLMGroupSuiteMessage>(
      uint64_t(type), hasDictionary ? std::optional<PLMDictionary>(dictionary) : std::nullopt)));
  PLMError error;
  auto reply = PLMProviderMessageClient::sendMessage(socketPath, request, std::chrono::milliseconds(timeout), &error);
  if (!reply) {
    std::fprintf(stderr, "tunnel-message: %s\n", error.message.c_str());
    return 1;
  }
  if (reply->empty()) {
    std::printf("not handled\n");
    return 0;
  }
  if (*reply == PLMData{0}) {
    std::printf("acknowledged\n");
    return 0;
  }
  auto envelope = PLMFoundation::unarchiveMessage(*reply);
  if (!envelope) {
    std::printf("undecodable reply of %zu bytes\n", reply->size());
    return 0;
  }
  std::printf("reply %llu\n%s\n", static_cast<unsigned long long>(envelope->type()),
              envelope->message() ? PLMValue(*envelope->message()).description().c_str() : "(none)");
  return 0;
}
