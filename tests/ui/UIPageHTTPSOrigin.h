#pragma once
// The HTTPS origin the inspection page checks fetch through the engine: local.test in
// srv, with a CA of its own, named by dnsmasq there and served by e2e/capture_origin.py
// on port 443, and the inspection root as the application makes it. The engine trusts
// both through SSL_CERT_FILE, set for as long as this lives.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "../tunnel/InterceptionRoot.h"
#include "PLMTestSupport.h"
#include "UIPageNamespaces.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {

class PageHTTPSOrigin {
 public:
  // Makes the certificates under home/work, switches inspection on and starts the name
  // server and the origin in `ns`'s srv. Called under ASSERT_NO_FATAL_FAILURE.
  void start(PageNamespaces& ns, const std::string& home) {
    PLMOpenSSLInit();
    work_ = home + "/work";
    std::filesystem::create_directories(work_);
    std::string out;
    ASSERT_EQ(runCommand("cd '" + work_ +
                             "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout origin-ca.key -out origin-ca.pem "
                             "-days 30 -subj '/CN=Inspected Origin CA' 2>&1"
                             " && openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr "
                             "-subj '/CN=local.test' 2>&1"
                             " && printf 'subjectAltName=DNS:local.test\\n' > ext.cnf"
                             " && openssl x509 -req -in origin.csr -CA origin-ca.pem -CAkey origin-ca.key "
                             "-CAcreateserial -out origin.pem -days 30 -extfile ext.cnf 2>&1",
                         &out),
              0)
        << out;
    root_ = makeInterceptionRoot(at("root.pem"));
    ASSERT_TRUE(root_);
    ASSERT_EQ(runCommand("cat '" + at("root.pem") + "' '" + at("origin-ca.pem") + "' > '" + at("bundle.pem") + "'"), 0);
    trust_.set("SSL_CERT_FILE", at("bundle.pem").c_str());
    ASSERT_TRUE(PLMUserDefaults::group()->setBool(kPLMSettingsMitMEnabled, true));

    ns.startInServer("dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts --listen-address=" +
                         std::string(kServerAddress) + " --bind-interfaces --address=/local.test/" + kServerAddress,
                     home + "/dnsmasq.log");
    ns.startInServer("python3 '" + fixturePath("e2e/capture_origin.py") + "' " + kServerAddress + " 443 '" +
                         at("origin.pem") + "' '" + at("origin.key") + "'",
                     home + "/origin.log");
    ASSERT_TRUE(ns.waitForServer(443)) << PLMFiles::readText(home + "/origin.log").value_or("");
  }
  // The [mitm] section's lines: local.test inspected with the root.
  std::string mitmLines() const { return "hostname = local.test\n" + root_->mitmLines(); }
  // The root's certificate, which clients in eng trust for local.test.
  std::string rootPem() const { return at("root.pem"); }

 private:
  std::string at(const char* name) const { return work_ + "/" + name; }

  std::string work_;
  std::optional<InterceptionRoot> root_;
  ScopedEnvironment trust_;
};

}  // namespace plm::test
