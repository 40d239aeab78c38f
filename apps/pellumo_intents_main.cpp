// pellumo-intents: evaluates a script from the command line.
#include <cstdio>

#include "foundation/PLMMEMHelper.h"
#include "platform/PLMProcessInfo.h"

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierIntents);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  std::fprintf(stderr, "pellumo-intents: script evaluation is not built yet\n");
  return 1;
}
