// The resource screens end to end: pellumo on a fresh home serves its page, its engine
// runs in a network namespace this test makes, and Debian's chromium (driven by
// playwright-core) adds a filter list of the Profiles folder from the menu's filter
// resources (a curl to the name the list rejects is then refused inside the namespace,
// another name still passes), edits its interval (the line lands in default.conf),
// shares it as a QR code (decoded with zbarimg), replaces the local rules by another list
// (its unknown policy mapped first), jumps to a section in the configuration
// editor and downloads a configuration from a server on loopback. The server editor's
// scanner reads a server link from chromium's fake camera, which plays a QR code this
// test draws. With PELLUMO_SCREENSHOTS set, screenshots are kept in bin/../ui-screenshots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "UIPageSupport.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMQRCode.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

// A camera's file for chromium's fake capture device: the QR code of `text` drawn black on
// white in the middle of a 640 by 480 picture, as one frame of 4:2:0 video (grey: the
// colour planes stand at their middle), which the device plays over and over.
bool writeCameraFile(const std::string& path, const std::string& text) {
  constexpr int kWidth = 640, kHeight = 480;
  auto code = PLMQRCode::imageOf(text, 8);
  if (!code || code->pixelWidth() > kWidth || code->pixelHeight() > kHeight) return false;
  std::string frame = "YUV4MPEG2 W640 H480 F10:1 Ip A1:1 C420jpeg\nFRAME\n";
  const size_t luma = frame.size();
  frame.append(size_t(kWidth) * kHeight, char(235));
  const int left = (kWidth - code->pixelWidth()) / 2, top = (kHeight - code->pixelHeight()) / 2;
  for (int y = 0; y < code->pixelHeight(); y++)
    for (int x = 0; x < code->pixelWidth(); x++)
      if (code->pixels()[(size_t(y) * code->pixelWidth() + x) * 4] < 128)
        frame[luma + size_t(top + y) * kWidth + left + x] = char(16);
  frame.append(size_t(kWidth / 2) * (kHeight / 2) * 2, char(128));
  return PLMFiles::writeFileAtomically(path, frame, 0644);
}

class PLMResourcesPageTest : public HomeTest {};

TEST_F(PLMResourcesPageTest, AddRouteEditShareAFilterListAndEditAndDownloadTheConfigurationOnThePage) {
  PageNamespaces ns;
  ASSERT_NO_FATAL_FAILURE(preparePageCheck(ns, {"node", "chromium", "zbarimg", "ip", "curl", "dnsmasq", "python3"}));
  const std::string modules = pageModules();
  const std::string home = home_->path();
  ASSERT_TRUE(PLMFiles::createDirectories(home + "/app/Documents/Profiles"));
  ASSERT_TRUE(
      PLMFiles::writeFileAtomically(home + "/app/Documents/Profiles/page.list",
                                    std::string_view("host-suffix, page.test, reject\nhost, b.test, direct\n")));
  // A list for the local rules, naming a policy the configuration lacks.
  ASSERT_TRUE(PLMFiles::writeFileAtomically(home + "/app/Documents/Profiles/local.list",
                                            std::string_view("host, local.test, Streaming\nfinal, direct\n")));
  // The site both names lead to, in the server's namespace.
  const std::string site = home + "/site";
  ASSERT_TRUE(PLMFiles::createDirectories(site, 0755));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(site + "/index.html", std::string("hello\n"), 0644));
  // The configuration the download sheet fetches: a document on loopback, fetched by the
  // application (which runs outside the engine's namespace).
  const std::string served = home + "/served";
  ASSERT_TRUE(PLMFiles::createDirectories(served, 0755));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(
      served + "/c.conf", std::string_view("# downloaded-marker\n" + std::string(kDirectConfiguration)), 0644));
  // The fake camera shows a server link's QR code.
  const std::string camera = home + "/camera.y4m";
  ASSERT_TRUE(writeCameraFile(camera, "ss://YWVzLTI1Ni1nY206cGFnZS1jYW0@192.0.2.88:8388#Camera"));
  const uint16_t port = freePort();
  Peer download("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" + served +
                "' >'" + home + "/served.log' 2>&1");
  ASSERT_TRUE(waitForListener(port)) << PLMFiles::readText(home + "/served.log").value_or("");
  ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                       std::string(kServerAddress) + " --bind-interfaces --address=/page.test/" + kServerAddress +
                       " --address=/open.test/" + kServerAddress,
                   home + "/dnsmasq.log");
  ns.startInServer("python3 -m http.server 80 --bind " + std::string(kServerAddress) + " --directory '" + site + "'",
                   home + "/origin.log");
  ASSERT_TRUE(ns.waitForServer(80)) << PLMFiles::readText(home + "/origin.log").value_or("");

  // The rules decide (a fresh home sends everything to its proxy policy), and the engine
  // answers the names the namespace's resolver asks: a name rule only sees a connection
  // whose address came from the engine's DNS.
  PLMUserDefaults::group()->setInteger(kPLMOutboundMode, 2);
  PLMUserDefaults::group()->setBool(kPLMDNSHijack, true);
  // One policy of its own, for the local rules' unknown one to be mapped onto.
  std::string configuration = kDirectConfiguration;
  configuration.replace(configuration.find("[policy]\n"), 9, "[policy]\nstatic=Media, direct, reject\n");
  auto pellumo = ns.startApplication(home, configuration);
  const std::string out = home + "/pellumo.out";
  const std::string address = waitForPageAddress(out);
  ASSERT_FALSE(address.empty()) << PLMFiles::readText(out).value_or("(no output)");
  // Each prints the HTTP status, 000 when the connection was refused.
  auto curl = [&](const char* host) {
    return ns.in(std::string("curl -s -o /dev/null -w '%{http_code}' --max-time 8 http://") + host + "/");
  };
  std::string findings;
  const int status =
      runCommand("node '" + fixturePath("e2e/resources_check.mjs") + "' '" + modules + "' '" + address + "' '" +
                     binaryPath("../ui-screenshots") + "' '" + home + "' 'http://127.0.0.1:" + std::to_string(port) +
                     "/c.conf' \"" + curl("page.test") + "\" \"" + curl("open.test") + "\" '" + camera + "'",
                 &findings);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << f.dump() << "\n" << applicationLogTail(home);
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_EQ(f.value("rejectedBefore", ""), "200") << f.dump();
  EXPECT_EQ(f.value("rejectedWithList", ""), "000") << f.dump();
  EXPECT_EQ(f.value("openWithList", ""), "200") << f.dump();
  std::vector<std::string> steps = f["steps"];
  for (const char* step :
       {"engine running", "server scanned by the camera", "filter list shown", "filter resource added",
        "resource routes", "interval edited", "shared as a QR code", "local filters mapped", "editor section jump",
        "discard asked", "configuration downloaded", "desktop width"})
    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << step;
  // Closing the edited configuration asked first: the question held the keyboard (its
  // first answer focused, Tab going round its two answers only), Escape kept the edit and
  // Discard wrote nothing.
  EXPECT_EQ(f.value("questionFocus", ""), "Keep editing") << f.dump();
  EXPECT_EQ(f.value("questionTabStops", json::array()), json({"Discard", "Keep editing", "Discard", "Keep editing"}))
      << f.dump();
  EXPECT_TRUE(f.value("keptAfterEscape", false)) << f.dump();
  EXPECT_FALSE(f.value("writtenAfterDiscard", true)) << f.dump();
  // The shared QR code carries the resource's link.
  const auto link = plm_percentDecode(f.value("qr", "")).value_or("");
  EXPECT_NE(link.find("\"page.list, tag=Page list, update-interval=604800"), std::string::npos) << f.value("qr", "");
  const auto conf = PLMFiles::readText(home + "/group/Documents/configuration/default.conf").value_or("");
  EXPECT_NE(conf.find("[server_local]\nshadowsocks=192.0.2.88:8388, method=aes-256-gcm, password=page-cam, "
                      "fast-open=false, udp-relay=false, tag=Camera\n"),
            std::string::npos)
      << conf;
  EXPECT_NE(conf.find("[filter_local]\nhost, local.test, Media\nfinal, direct\n\n"), std::string::npos) << conf;
  EXPECT_NE(conf.find("[filter_remote]\npage.list, tag=Page list, update-interval=604800, opt-parser=false, "
                      "enabled=true\n"),
            std::string::npos)
      << conf;
  pellumo.reset();
}

}  // namespace
}  // namespace plm::test
