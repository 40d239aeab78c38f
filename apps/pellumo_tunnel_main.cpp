// pellumo-tunnel: the traffic engine.
#include <cstdio>

#include "platform/PLMProcessInfo.h"

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  std::fprintf(stderr, "pellumo-tunnel: not yet able to start a tunnel\n");
  return 1;
}
