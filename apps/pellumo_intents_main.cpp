// pellumo-intents: evaluates a script from the command line.
#include <cstdio>

#include "platform/PLMProcessInfo.h"

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierIntents);
  std::fprintf(stderr, "pellumo-intents: script evaluation is not built yet\n");
  return 1;
}
