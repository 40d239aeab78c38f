#pragma once
// The page checks' network: two namespaces joined by a veth pair; "eng" plays the
// user's machine, where the engine runs, "srv" holds a DNS server and the origins the
// checks fetch from. Nothing is installed in the machine's own namespace; the names
// start with $PELLUMO_NETNS_PREFIX (default "plmui").
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {

inline constexpr const char* kLinkAddress = "10.204.0.1";
inline constexpr const char* kServerAddress = "10.204.0.2";
// Every connection goes direct.
inline constexpr const char* kDirectConfiguration =
    "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
    "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";

class PageNamespaces {
 public:
  bool build(std::string* reason) {
    const char* prefix = std::getenv("PELLUMO_NETNS_PREFIX");
    const std::string p = prefix && *prefix ? prefix : "plmui";
    const std::string id = std::to_string(getpid() % 100000);
    const std::string vethEng = p.substr(0, 5) + "e" + id, vethSrv = p.substr(0, 5) + "s" + id;
    eng_.killProcessesWhenDone();
    return eng_.make(p + "-eng-" + id, reason) && srv_.make(p + "-srv-" + id, reason) &&
           eng_.writeEtcFile("resolv.conf", std::string("nameserver ") + kServerAddress + "\n") &&
           eng_.disableIPv6(reason) &&
           eng_.link(srv_, vethEng, std::string(kLinkAddress) + "/24", vethSrv, std::string(kServerAddress) + "/24",
                     reason) &&
           runProgram({"ip", "-n", eng_.name(), "route", "add", "default", "via", kServerAddress}, reason) == 0;
  }
  // The shell command that runs `command` in eng, for a check's script to run.
  std::string in(const std::string& command) const { return eng_.in(command); }
  // Where runProgram and Peer run a program in eng.
  SpawnPlace engineSide() const { return eng_.inside(); }
  // The same in srv, the other machine on the link (a check's client of the engine's
  // ports for other devices).
  std::string inServer(const std::string& command) const { return srv_.in(command); }
  void startInServer(const std::string& command, const std::string& log) {
    peers_.push_back(std::make_unique<Peer>("exec " + command + " >'" + log + "' 2>&1", srv_.inside()));
  }
  // Generous: on a loaded machine a Python peer takes tens of seconds to import and bind;
  // a listening peer ends the wait at once.
  bool waitForServer(uint16_t port) const { return srv_.waitForListener(port, std::chrono::seconds(60)); }
  // A file of srv's own /etc (its resolv.conf, so peers there resolve through srv's DNS server).
  bool writeServerEtcFile(const std::string& name, const std::string& text) { return srv_.writeEtcFile(name, text); }
  // pellumo on a home whose configuration is `configuration`, with `arguments`; the
  // engine it starts enters eng. Its banner goes to home/pellumo.out, its log to home/pellumo.log.
  // The engine keeps its own stored log level unless `engineLogLevel` names one (as
  // "debug", for a check that must show a flow's steps when its download fails).
  std::unique_ptr<Peer> startApplication(const std::string& home, const std::string& configuration,
                                         const std::string& arguments = "",
                                         const std::string& engineLogLevel = "") const {
    std::filesystem::create_directories(home + "/group/Documents/configuration");
    std::ofstream(home + "/group/Documents/configuration/default.conf") << configuration;
    const std::string wrapper = home + "/engine.sh";
    // The application runs at debug for its touches; the engine not, unless asked.
    const std::string level =
        engineLogLevel.empty() ? "unset PELLUMO_LOG_LEVEL" : "export PELLUMO_LOG_LEVEL=" + engineLogLevel;
    std::ofstream(wrapper) << "#!/bin/sh\n"
                           << level << "\nexec " << in("'" + binaryPath("pellumo-tunnel") + "'") << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    return std::make_unique<Peer>("exec " + std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") +
                                  "' --engine '" + wrapper + "' " + arguments + " >'" + home + "/pellumo.out' 2>'" +
                                  home + "/pellumo.log'");
  }
  // The processes left in the engine's namespace.
  std::string processes() const {
    std::string out;
    runProgram({"ip", "netns", "pids", eng_.name()}, &out);
    return out;
  }

 private:
  NetworkNamespace eng_, srv_;
  std::vector<std::unique_ptr<Peer>> peers_;
};

// Where the page checks find playwright-core.
inline std::string pageModules() {
  return nodePeersDirectory() + "/node_modules";
}

// What every page check needs before it starts: root (for the namespaces), the
// `programs`, playwright-core and the built page; then `ns` is built. Called under
// ASSERT_NO_FATAL_FAILURE, so a missing piece ends the test with its reason.
inline void preparePageCheck(PageNamespaces& ns, std::initializer_list<const char*> programs) {
  ASSERT_TRUE(isRoot()) << "this test runs the engine in a network namespace and must run as root";
  for (const char* program : programs) PLM_REQUIRE_PROGRAM(program);
  ASSERT_TRUE(PLMFiles::exists(pageModules() + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  ASSERT_TRUE(PLMFiles::exists(binaryPath("web/app.js"))) << "the page was not built (esbuild missing?)";
  std::string reason;
  ASSERT_TRUE(ns.build(&reason)) << reason;
}

}  // namespace plm::test
