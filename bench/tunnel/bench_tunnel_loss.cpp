// A real client over a lossy device: curl in the engine's namespace fetches and puts a
// 20 MiB file through the engine (a `final, direct` rule) while iptables drops a share
// of the TCP packets each way on its TUN device; its peer is the same transfer over the
// bare veth link with the same loss there, run first. The engine's stack answers the
// device within microseconds, so every loss its recovery misses costs a whole
// retransmission time-out: the ratio shows how much of that is left.
//
//   sudo build/bin/bench_tunnel_loss [runs, default 3] [percent lost each way, default 3]
//
// PLM_BENCH_NETNS_PREFIX names the namespaces (default "plmls"); PLM_BENCH_LOSS_PCAP
// names a capture (tcpdump, headers only) of the engine's runs on its TUN device.
// "down" is curl fetching (the engine's stack sends), "up" curl -T putting to a sink
// that answers once it has every byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineBenchSetUp.h"
#include "EngineNamespaces.h"
#include "PLMBenchmarkCPU.h"

using plm::bench::median;
using plm::test::EngineNamespaces;
using plm::test::runCommand;

namespace {

constexpr const char* kServer = EngineNamespaces::kServerAddress;
constexpr const char* kName = "files.bench.example";
constexpr long kFileSize = 20L * 1024 * 1024;

// Takes an HTTP PUT on port 8082, reads the whole body and answers with its length.
const char* kSink = R"(
import http.server, sys
class Sink(http.server.BaseHTTPRequestHandler):
    def do_PUT(self):
        left = int(self.headers['Content-Length'])
        while left > 0:
            left -= len(self.rfile.read(min(left, 1 << 20)))
        body = self.headers['Content-Length'].encode()
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer((sys.argv[1], 8082), Sink).serve_forever()
)";

// iptables rules in eng that drop `percent` of the TCP packets matching `out` (OUTPUT)
// and `in` (INPUT).
void dropShare(const EngineNamespaces& ns, const std::string& action, const std::string& out, const std::string& in,
               int percent) {
  const std::string share = " -m statistic --mode random --probability " + std::to_string(percent / 100.0) + " -j DROP";
  runCommand(ns.in("iptables -w " + action + " OUTPUT -p tcp " + out + share));
  runCommand(ns.in("iptables -w " + action + " INPUT -p tcp " + in + share));
}

// Seconds of one curl run in eng; -1 when it failed or its result (what `resultCommand`
// prints when given, else curl's own output) is not `expected`.
double timed(const EngineNamespaces& ns, const std::string& arguments, const std::string& expected,
             const std::string& resultCommand) {
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  const int rc = runCommand(ns.in("curl -sS --max-time 300 " + arguments) + " 2>&1", &out);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!resultCommand.empty()) runCommand(resultCommand, &out);
  if (rc != 0 || out != expected) {
    std::fprintf(stderr, "curl %s: %s\n", arguments.c_str(), out.c_str());
    return -1;
  }
  return seconds;
}

void printRow(const char* label, const std::vector<double>& times) {
  std::printf("  %-22s", label);
  for (double t : times) std::printf(" %7.2f", t);
  std::printf("   median %7.2f\n", median(times));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int percent = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  EngineNamespaces ns;
  if (const int status = plm::bench::prepareEngineBench(ns, {"dnsmasq", "dig", "curl", "iptables", "tcpdump"}, "plmls"))
    return status;
  const std::string www = ns.serverFolder();
  if (runCommand("head -c " + std::to_string(kFileSize) + " /dev/urandom > " + www + "/file") != 0) return 1;
  std::ofstream(www + "/sink.py") << kSink;
  ns.startInServer("/usr/bin/python3 " + plm::test::peerScript("file_server.py") + " " + www + " " + kServer);
  ns.startInServer("/usr/bin/python3 " + www + "/sink.py " + kServer);
  if (!ns.waitForServer(8080) || !ns.waitForServer(8082)) {
    std::fprintf(stderr, "the servers do not listen\n");
    return 1;
  }
  if (const int status = plm::bench::refuseWhenTheLinkPassesAnEngine(ns)) return status;
  const std::string got = www + "/got";
  const std::string size = std::to_string(kFileSize);
  // A fetch counts only when every byte came intact.
  const std::string sizeOfGot = "cmp -s " + www + "/file " + got + " && stat -c %s " + got + " | tr -d '\\n'";
  auto fetch = [&](const std::string& host, const std::string& resolve) {
    return timed(ns, resolve + " -o " + got + " http://" + host + ":8080/file", size, sizeOfGot);
  };
  auto put = [&](const std::string& host, const std::string& resolve) {
    return timed(ns, resolve + " -H Expect: -T " + www + "/file http://" + host + ":8082/", size, "");
  };

  // The bare link: the loss on the veth, to and from the servers.
  std::vector<double> bareDown, bareUp, engineDown, engineUp;
  const std::string toServer = std::string("-d ") + kServer, fromServer = std::string("-s ") + kServer;
  dropShare(ns, "-A", toServer, fromServer, percent);
  for (int i = 0; i < runs; i++) {
    bareDown.push_back(fetch(kServer, ""));
    bareUp.push_back(put(kServer, ""));
  }
  dropShare(ns, "-D", toServer, fromServer, percent);

  if (plm::bench::startEngine(
          ns,
          "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
          "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n") != 0)
    return 1;
  const std::string fake = plm::bench::fakeAddressOrSay(ns, kName);
  if (fake.empty()) return 1;
  const std::string resolve =
      std::string("--resolve ") + kName + ":8080:" + fake + " --resolve " + kName + ":8082:" + fake;
  // The loss between the device's programs and the engine only.
  dropShare(ns, "-A", "-o pellumo", "-i pellumo", percent);
  std::unique_ptr<plm::test::Peer> capture;
  if (const char* pcap = std::getenv("PLM_BENCH_LOSS_PCAP"); pcap && *pcap) {
    capture = std::make_unique<plm::test::Peer>(
        std::string("exec ") + ns.in(std::string("tcpdump -i pellumo -nn -s 96 -U -w ") + pcap + " tcp") +
        " 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  for (int i = 0; i < runs; i++) {
    engineDown.push_back(fetch(kName, resolve));
    engineUp.push_back(put(kName, resolve));
  }
  dropShare(ns, "-D", "-o pellumo", "-i pellumo", percent);

  std::printf("%d%% of the TCP packets lost each way, %ld MiB per run, seconds\n", percent, kFileSize >> 20);
  printRow("bare veth, down", bareDown);
  printRow("engine TUN, down", engineDown);
  printRow("bare veth, up", bareUp);
  printRow("engine TUN, up", engineUp);
  std::printf("engine / bare (medians): down %.1f, up %.1f\n", median(engineDown) / median(bareDown),
              median(engineUp) / median(bareUp));
  const bool failed =
      std::count(bareDown.begin(), bareDown.end(), -1.0) + std::count(bareUp.begin(), bareUp.end(), -1.0) +
          std::count(engineDown.begin(), engineDown.end(), -1.0) + std::count(engineUp.begin(), engineUp.end(), -1.0) >
      0;
  return failed ? 1 : 0;
}
