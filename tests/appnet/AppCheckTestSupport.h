#pragma once
// What the application's check tests share: the check origins and peers of the routing
// tests, run as the application (no request log), and a configuration's [general].
#include "CheckTestSupport.h"
#include "DNSTestSupport.h"

namespace plm::test {

class AppCheckTest : public RoutingTest {
 protected:
  void SetUp() override {
    RoutingTest::SetUp();
    PLM_REQUIRE_PROGRAM("python3");
  }
  // A configuration whose [general] section holds `general`, loaded.
  static void useGeneral(const std::string& general) {
    std::string text = routingConfiguration("final, direct\n");
    text.replace(text.find("[general]\n"), 10, "[general]\n" + general);
    ASSERT_TRUE(PLMFiles::writeFileAtomically(*PLMFileManager::configurationFileURLForName("default.conf"), text));
    PLMConfigurationManager::sharedManager().discardHeldValues();
  }
};

// Until it goes, addresses of `prefix` on the interface `device` (one end of a veth pair)
// are reachable only by sockets bound to that device, as a tunnel holding every route
// would leave them.
class DeviceOnlyRoute {
 public:
  DeviceOnlyRoute(const std::string& device, const std::string& address, const std::string& prefix) : device_(device) {
    ok_ = runCommand("(ip link add " + device + " type veth peer name " + device + "p && ip link set " + device +
                         " up && ip link set " + device + "p up && ip addr add " + address + "/24 dev " + device +
                         " && ip rule add pref 100 oif " + device + " lookup local && ip rule add pref 101 to " +
                         prefix + " unreachable && ip rule del pref 0 && " + "ip rule add pref 200 lookup local) 2>&1",
                     &output_) == 0;
  }
  ~DeviceOnlyRoute() {
    runCommand(
        "(ip rule add pref 0 lookup local; ip rule del pref 200; ip rule del pref 101; ip rule del pref 100; "
        "ip link del " +
        device_ + ") 2>/dev/null");
  }
  bool ok() const { return ok_; }
  const std::string& output() const { return output_; }

 private:
  std::string device_, output_;
  bool ok_ = false;
};

}  // namespace plm::test
