// Runs foundation code in another process or network namespace for the tests:
//   mem <app|tunnel|intents>  pool availability and the block size of malloc(0)
//   interfaces                the interface manager's facts, one "key=value" a line
//   monitor                   prints "ready status=N", then one "changed status=N
//                             gateway=G" line per reachability change (at most two,
//                             within 15 seconds)
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMNetworkReachability.h"
#include "platform/PLMNotificationCenter.h"
#include "platform/PLMProcessInfo.h"

namespace {

const char* text(const std::optional<std::string>& s) {
  return s ? s->c_str() : "none";
}

int mem(const std::string& kind) {
  PLMProcessInfo::setBundleIdentifier(kind == "tunnel"    ? kPLMBundleIdentifierTunnel
                                      : kind == "intents" ? kPLMBundleIdentifierIntents
                                                          : kPLMBundleIdentifierApp);
  PLMMEMHelperInit();
  void* p = plm_mem_malloc(0);
  std::printf("pool=%d block=%zu\n", PLMMEMHelper::isMemoryPoolAvailable() ? 1 : 0,
              PLMMEMHelper::blockSizeOfPointer(p));
  plm_mem_free(p);
  return 0;
}

int interfaces() {
  auto& m = PLMInterfaceManager::sharedManager();
  uint64_t environment = m.updateNetworkEnvironment();
  auto name = m.currentDefaultInterfaceName();
  std::printf("interface=%s\n", text(name));
  std::printf("ipv4=%s\n", text(m.currentLocalIPv4Address()));
  std::printf("ipv6=%s\n", text(m.currentLocalIPv6Address()));
  std::printf("environment=%llu\n", (unsigned long long)environment);
  std::printf("mtu=%lld\n", (long long)(name ? PLMInterfaceManager::mtuOfInterface(*name) : -1));
  std::printf("mtu-of-address=%lld\n",
              (long long)PLMInterfaceManager::mtuOfAddress(m.currentLocalIPv4Address().value_or("")));
  std::printf("gateway4=%s\n", text(PLMInterfaceManager::defaultGatewayIPv4Address()));
  std::printf("gateway6=%s\n", text(PLMInterfaceManager::defaultGatewayIPv6Address()));
  std::printf("kind=%d\n", int(m.currentNetworkKind()));
  std::printf("owner=%s\n",
              text(PLMInterfaceManager::interfaceNameOfIPAddress(m.currentLocalIPv4Address().value_or(""))));
  std::printf("reachable=%lld\n",
              (long long)PLMNetworkReachability::reachabilityForInternetConnection()->currentReachabilityStatus());
  std::printf("reach-local=%lld\n",
              (long long)PLMNetworkReachability::reachabilityWithHostName(m.currentLocalIPv4Address().value_or("x"))
                  ->currentReachabilityStatus());
  for (auto& i : PLMInterfaceManager::allInterfaces())
    std::printf("all=%s %zu\n", i.name.c_str(), i.IPAddresses.size());
  return 0;
}

int monitor() {
  auto reach = PLMNetworkReachability::reachabilityForInternetConnection();
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.probe.monitor");
  PLMSemaphore changed;
  int changes = 0;
  PLMNotificationCenter::defaultCenter().addObserver(
      kPLMNetworkReachabilityChangedNotification, queue, [&](const std::string&, const PLMValue& info) {
        std::printf("changed status=%lld gateway=%s\n", (long long)info["status"].integerValue(),
                    text(PLMInterfaceManager::defaultGatewayIPv4Address()));
        std::fflush(stdout);
        changes++;
        changed.signal();
      });
  if (!reach->startNotifier(queue)) return 1;
  std::printf("ready status=%lld\n", (long long)reach->currentReachabilityStatus());
  std::fflush(stdout);
  for (int i = 0; i < 2; i++)
    if (!changed.wait(std::chrono::seconds(15))) return 3;
  reach->stopNotifier();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !std::strcmp(argv[1], "mem")) return mem(argv[2]);
  if (argc >= 2 && !std::strcmp(argv[1], "interfaces")) return interfaces();
  if (argc >= 2 && !std::strcmp(argv[1], "monitor")) return monitor();
  std::fprintf(stderr, "usage: plm-foundation-probe mem KIND | interfaces | monitor\n");
  return 2;
}
