// plm-routing-resolve <name> [mark]
// Resolves a name with the filter manager's stand-in resolver, as the engine does when
// a socket mark is given, and prints "<IPv4 addresses or ->\t<IPv6 addresses or ->".
#include <cstdio>
#include <cstdlib>

#include "platform/PLMSocketMark.h"
#include "routing/PLMSystemDomainResolver.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: plm-routing-resolve <name> [mark]\n");
    return 2;
  }
  if (argc == 3) PLMSocketMark::setEngineMark(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)));
  auto answer = PLMSystemDomainResolver::resolve(argv[1]);
  std::printf("%s\t%s\n", answer.ipv4Addresses.value_or("-").c_str(), answer.ipv6Addresses.value_or("-").c_str());
  return 0;
}
