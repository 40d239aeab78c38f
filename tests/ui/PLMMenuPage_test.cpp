// The menu and the settings end to end: pellumo on a fresh home serves its page, the
// engine runs in a network namespace this test makes and an HTTPS and plain origin
// answers in the other, and Debian's chromium walks a user's path: the menu from the
// circle button, a new root certificate, inspection switched on (a curl trusting only
// that root reads the origin through the engine), the local SOCKS5 port moved to 7000
// and switched on (a curl through it reaches the origin), a GeoIP database installed
// from a loopback server (a request's detail then names the origin's country), and the
// dark appearance.
// Screenshots of the menu's tiles, the settings and the task gallery's tiles at both
// widths are kept in bin/../ui-screenshots when PELLUMO_SCREENSHOTS is set.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

class PLMMenuPageTest : public HomeTest {};

TEST_F(PLMMenuPageTest, RootCertificateInspectionSOCKS5PortAndDarkAppearance) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(
      preparePageCheck(ns, {"node", "chromium", "ip", "python3", "openssl", "curl", "perl", "ss-local"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();

  // The origin: its own CA and a certificate for its address.
  std::string out;
  ASSERT_EQ(runCommand("cd '" + home +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout origin-ca.key -out origin-ca.pem "
                           "-days 30 -subj '/CN=Origin Test CA' 2>&1"
                           " && openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr "
                           "-subj '/CN=origin' 2>&1 && printf 'subjectAltName=IP:" +
                           std::string(kServerAddress) +
                           "\\n' > ext.cnf && openssl x509 -req -in origin.csr -CA origin-ca.pem -CAkey origin-ca.key "
                           "-CAcreateserial -out origin.pem -days 30 -extfile ext.cnf 2>&1",
                       &out),
            0)
      << out;
  std::filesystem::create_directories(home + "/files");
  ns.startInServer("python3 '" + fixturePath("../interception/fixtures/interception_server.py") + "' " +
                       kServerAddress + " 8443 8080 '" + home + "/origin.pem' '" + home + "/origin.key' '" + home +
                       "/files'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(8443)) << PLMFiles::readText(home + "/origin.log").value_or("");

  // A GeoIP database placing the origin's network in France, served on loopback for the
  // settings' update row.
  std::filesystem::create_directories(home + "/geo");
  ASSERT_EQ(runCommand("perl '" + checkoutPath("tests/foundation/fixtures/write-mmdb.pl") + "' '" + home +
                           "/geo/GeoLite2-Country.mmdb' GeoLite2-Country '10.204.0.0/16=FR' 2>&1",
                       &out),
            0)
      << out;
  const uint16_t geoPort = freePort();
  Peer geo("exec python3 -m http.server " + std::to_string(geoPort) + " --bind 127.0.0.1 --directory '" + home +
           "/geo' >'" + home + "/geo.log' 2>&1");
  ASSERT_TRUE(waitForListener(geoPort)) << PLMFiles::readText(home + "/geo.log").value_or("");

  // The origin's address is inspected; the engine's trust file gets the root once the
  // page made it (the check writes it beside the origin's CA). Rule-based, with an address
  // filter, the filters look at each request's address, which its detail then places.
  std::string configuration = std::string(kDirectConfiguration) + "hostname = " + kServerAddress + "\n";
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  configuration.replace(configuration.find("final, direct"), 0, "ip-cidr, 198.51.100.0/24, reject\n");
  auto pellumo = ns.startApplication(home, configuration);
  // The other machine's Shadowsocks client of the sharing port the settings switch on.
  ns.startInServer(
      std::string("ss-local -s ") + kLinkAddress + " -p 8388 -l 1081 -b 127.0.0.1 -k share-pw -m aes-128-gcm",
      home + "/ss-local.log");
  std::filesystem::copy_file(home + "/origin-ca.pem", home + "/bundle.pem");
  std::ofstream(home + "/engine.sh") << "#!/bin/sh\nunset PELLUMO_LOG_LEVEL\nexport SSL_CERT_FILE='" << home
                                     << "/bundle.pem'\nexec " << ns.in("'" + binaryPath("pellumo-tunnel") + "'")
                                     << " \"$@\"\n";
  const std::string pageOut = home + "/pellumo.out";
  const std::string address = waitForPageAddress(pageOut);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(pageOut).value_or("(no output)");
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/menu_check.mjs") + "' '" + modules + "' '" + address +
                                    "' '" + shots + "' '" + home + "' '" + ns.in("") + "' " + kServerAddress +
                                    " 'http://127.0.0.1:" + std::to_string(geoPort) + "/GeoLite2-Country.mmdb' '" +
                                    ns.inServer("") + "' " + kLinkAddress,
                                &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings << "\n" << PLMFiles::readText(pageOut).value_or("");
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << f.dump() << "\n"
                                    << PLMFiles::readText(home + "/pellumo.log").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  // The tab is opened without an opener, which never tells whether it opened: the notice
  // offers the root's address without saying it failed.
  const std::string notice = f.value("installNotice", "");
  EXPECT_NE(notice.find("rootCA.crt"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("did not open"), std::string::npos) << notice;
  std::printf("the Install tile opened %d tab(s)\n", f.value("installTabs", -1));
  std::vector<std::string> steps = f["steps"];
  for (const char* step :
       {"menu shown", "root created", "root offered in a tab", "engine running", "inspected through the root",
        "gallery shown", "settings shown", "socks5 on 7000", "socks5 from another machine",
        "sharing port used by another machine", "geoip installed", "country shown", "dark appearance", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // The leaf the device was shown comes from the new root, not from the origin's CA.
  EXPECT_NE(f.value("inspectedIssuer", "").find("Pellumo CA"), std::string::npos) << f.dump();
  // The request's detail places the origin's address with the installed database.
  EXPECT_NE(f.value("countrySheet", "").find("FR - France"), std::string::npos) << f.dump();
  EXPECT_LT(f.value("darkBackground", 255.0), 80.0) << f.dump();
  EXPECT_GT(f.value("lightBackground", 0.0), 170.0) << f.dump();
  // What was stored on the way.
  const std::string conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[mitm]\npassphrase = "), std::string::npos) << conf;
  // The sharing tip names its port at an address other machines reach.
  const std::string tip = f.value("sharingTip", "");
  EXPECT_NE(tip.find(":8388"), std::string::npos) << tip;
  EXPECT_EQ(tip.find("127.0.0.1"), std::string::npos) << tip;
  // The password went to the keychain store, not to the shared defaults.
  EXPECT_EQ(PLMFiles::readText(home + "/group/Library/Preferences/group.com.ambrelio.pellumo.plist")
                .value_or("")
                .find("share-pw"),
            std::string::npos);
  expectScreenshots(shots,
                    {"menu-phone.png", "menu-inspection-on.png", "settings-phone.png", "settings-socks5-on.png",
                     "settings-other-devices-warning.png", "settings-sharing-setup.png", "settings-sharing-tip.png",
                     "settings-ports-desktop.png", "settings-dark.png", "settings-desktop.png", "menu-desktop.png",
                     "gallery-phone.png", "gallery-desktop.png", "settings-geoip.png", "menu-request-country.png"});
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
