// pellumo: the application (control plane).
#include <cstdio>

#include "platform/PLMProcessInfo.h"

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
  std::printf("pellumo: home %s\n", PLMProcessInfo::homeDirectory().c_str());
  return 0;
}
