// A second process for the cross-process tests of the platform layer.
//   plm-platform-helper defaults-write <prefix> <count> [<other prefix>]
//                       (with another writer's prefix: after its own first key it
//                       waits up to 20 s for the other's first key, so the two write
//                       at the same time, and at the end for the other's last key)
//   plm-platform-helper defaults-set <key> <value>
//   plm-platform-helper cookies-set <host prefix> <count>
//                       (one lasting cookie "c<i>=v<i>" for each host <prefix><i>.example
//                       in the app group's jar)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  auto defaults = PLMUserDefaults::group();
  if (command == "defaults-write" && (argc == 4 || argc == 5)) {
    const int count = std::atoi(argv[3]);
    auto waitFor = [&](const std::string& key) {
      for (int i = 0; i < 2000 && !defaults->hasValueForKey(key); i++) usleep(10000);
      if (defaults->hasValueForKey(key)) return true;
      std::fprintf(stderr, "%s never saw %s\n", argv[2], key.c_str());
      return false;
    };
    for (int i = 0; i < count; i++) {
      if (!defaults->setInteger(std::string(argv[2]) + std::to_string(i), i)) return 1;
      if (i == 0 && argc == 5 && !waitFor(std::string(argv[4]) + "0")) return 3;
    }
    if (argc == 5 && count > 0 && !waitFor(std::string(argv[4]) + std::to_string(count - 1))) return 3;
    return 0;
  }
  if (command == "cookies-set" && argc == 4) {
    auto jar = PLMHTTPCookieStorage::group();
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; i++) {
      std::string n = std::to_string(i);
      if (jar->setCookies({"c" + n + "=v" + n + "; Max-Age=3600"},
                          "http://" + std::string(argv[2]) + n + ".example/") != 1)
        return 1;
    }
    return 0;
  }
  if (command == "defaults-set" && argc == 4)
    return defaults->setObject(argv[2], PLMValue(std::string(argv[3]))) ? 0 : 1;
  return 2;
}
