// A burst of new connections through pellumo-tunnel, as a browser opening a busy page
// or a download manager starting makes it: curl starts 2,000 HTTPS transfers at once
// through the engine's TUN device to nginx in the servers namespace. Every transfer
// completes, round after round, and the TUN device drops nothing on its way to the
// engine: a dropped SYN costs its connection a second or more, a dropped ClientHello
// or ACK a retransmission time-out. The engine runs as root in the namespaces
// EngineNamespaces makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EngineNamespaces.h"

namespace plm::test {
namespace {

constexpr int kBurstTransfers = 2000;
constexpr int kBurstClients = 8;
constexpr int kBurstFileSize = 32768;
constexpr uint16_t kBurstPort = 8443;

class EngineBurstNamespaceTest : public SharedEngineNamespacesTest<EngineBurstNamespaceTest> {
 public:
  static std::string prepare(EngineNamespaces& ns) {
    std::string reason = EngineNamespaces::missingPrograms({"ip", "dig", "dnsmasq", "nginx", "curl", "openssl"});
    if (!reason.empty()) return reason;
    if (!ns.build({}, std::string("--address=/burst.test/") + EngineNamespaces::kServerAddress, &reason))
      return "could not build the namespaces: " + reason;
    const std::string folder = ns.serverFolder();
    std::string out;
    if (runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                   "/CN=burst.test -addext subjectAltName=DNS:burst.test -keyout " +
                       folder + "/key.pem -out " + folder + "/cert.pem 2>&1 && head -c " +
                       std::to_string(kBurstFileSize) + " /dev/urandom > " + folder + "/file && chmod 755 " + folder,
                   &out) != 0)
      return "could not make the server's files: " + out;
    // A deep listen queue and room for every connection: what the server turns away
    // would not be the engine's fault.
    std::ofstream(folder + "/nginx.conf")
        << "daemon off;\nmaster_process on;\nworker_processes 2;\nuser root;\npid " << folder
        << "/nginx.pid;\nerror_log " << folder << "/nginx-error.log warn;\n"
        << "worker_rlimit_nofile 16384;\nevents { worker_connections 8192; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder
        << "/proxy;\n  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder
        << "/uwsgi;\n  scgi_temp_path " << folder << "/scgi;\n"
        << "  server {\n    listen " << EngineNamespaces::kServerAddress << ":" << kBurstPort
        << " ssl backlog=8192;\n    ssl_certificate " << folder << "/cert.pem;\n    ssl_certificate_key " << folder
        << "/key.pem;\n    root " << folder << ";\n  }\n}\n";
    ns.startInServer("nginx -c " + folder + "/nginx.conf -p " + folder);
    if (!ns.waitForServer(kBurstPort)) return "nginx does not listen: " + out;
    return "";
  }

 protected:
  // One round: every transfer at once, each on a connection of its own (curl keeps at
  // most 300 transfers of one process in flight, so eight processes share them).
  // Answers how many brought the whole file, with the first failures in `failures`.
  int burst(const std::string& address, std::string* failures) {
    const std::string folder = ns_.serverFolder();
    std::string script = "ulimit -n 16384\n";
    for (int k = 0; k < kBurstClients; k++) {
      const std::string list = folder + "/urls" + std::to_string(k);
      std::ofstream urls(list);
      for (int i = k; i < kBurstTransfers; i += kBurstClients)
        urls << "url = \"https://burst.test:" << kBurstPort << "/file?" << i << "\"\noutput = \"/dev/null\"\n";
      script += "curl -sS -k --parallel --parallel-immediate --parallel-max 300 --max-time 120 --resolve burst.test:" +
                std::to_string(kBurstPort) + ":" + address + " -w '%{http_code} %{size_download} %{exitcode}\\n' -K " +
                list + " > " + list + ".out 2> " + list + ".err &\n";
    }
    script += "wait\n";
    std::ofstream(folder + "/burst.sh") << script;
    runCommand("sh " + folder + "/burst.sh 2>&1", nullptr, ns_.engineSide());
    int complete = 0;
    const std::string whole = "200 " + std::to_string(kBurstFileSize) + " 0";
    for (int k = 0; k < kBurstClients; k++) {
      const std::string list = folder + "/urls" + std::to_string(k);
      std::istringstream lines(PLMFiles::readText(list + ".out").value_or(""));
      for (std::string line; std::getline(lines, line);) {
        if (line == whole) {
          complete++;
        } else if (failures->size() < 600) {
          *failures += line + "\n";
        }
      }
      if (failures->size() < 1200) *failures += PLMFiles::readText(list + ".err").value_or("").substr(0, 300);
    }
    return complete;
  }
};

// Three rounds of 2,000: each completes whole, and the device's drop counter (its
// transmit drops toward the engine and its queueing discipline's) stays where it was.
TEST_F(EngineBurstNamespaceTest, TwoThousandConcurrentHTTPSTransfersCompleteAndTheDeviceDropsNothing) {
  std::string reason;
  ns_.writeConfiguration(
      "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
      "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n");
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  const std::string address = ns_.fakeAddressOf("burst.test");
  ASSERT_EQ(address.rfind("198.18.", 0), 0u) << address;
  for (int round = 1; round <= 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    const long before = ns_.deviceDrops();
    std::string failures;
    const int complete = burst(address, &failures);
    const long dropped = ns_.deviceDrops() - before;
    std::printf("[ burst  ] round %d: %d of %d complete, the device dropped %ld\n", round, complete, kBurstTransfers,
                dropped);
    EXPECT_EQ(complete, kBurstTransfers) << failures << ns_.engineLog(30);
    EXPECT_EQ(dropped, 0);
  }
}

}  // namespace
}  // namespace plm::test
