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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TunnelMessage.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tunnel-message [--socket PATH] [--as-user UID] [--timeout MS] TYPE [KEY=VALUE ...]\n");
  return 2;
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
  const std::vector<std::string> words(argv + i, argv + argc);
  if (socketPath.empty()) socketPath = PLMProviderMessageServer::defaultSocketPath();
  if (asUser >= 0 && (setgroups(0, nullptr) != 0 || setresgid(gid_t(asUser), gid_t(asUser), gid_t(asUser)) != 0 ||
                      setresuid(uid_t(asUser), uid_t(asUser), uid_t(asUser)) != 0)) {
    std::perror("tunnel-message: switching user");
    return 2;
  }
  std::string out;
  const int status = plm::test::sendTunnelMessage(socketPath, words, std::chrono::milliseconds(timeout), &out);
  if (status == 2) return usage();
  std::fputs(out.c_str(), status == 0 ? stdout : stderr);
  return status;
}
