#pragma once
// The start the benchmarks of the whole engine share: root, the programs they run, the
// two namespaces with their DNS (names under bench.example stand for the server's
// address) and an iperf3 server on the server's address.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "EngineNamespaces.h"

namespace plm::bench {

// Builds `ns` under `prefix` with an iperf3 server on the server's address: 0 once it
// is ready, else 1 after saying why.
inline int buildBenchNamespaces(plm::test::EngineNamespaces& ns, const std::string& prefix) {
  const char* server = plm::test::EngineNamespaces::kServerAddress;
  std::string reason;
  if (!ns.build({}, std::string("--address=/bench.example/") + server, &reason, prefix)) {
    std::fprintf(stderr, "set-up failed: %s\n", reason.c_str());
    return 1;
  }
  ns.startInServer(std::string("iperf3 -s -B ") + server + " -p 5201");
  return 0;
}

// 0 once `ns` is ready, else the exit status after saying why. PLM_BENCH_NETNS_PREFIX
// names the namespaces, else `prefix`; PELLUMO_NETNS_PREFIX, which every namespace of
// a test run takes, comes before both.
inline int prepareEngineBench(plm::test::EngineNamespaces& ns, std::initializer_list<const char*> programs,
                              const char* prefix) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "needs root: it creates network namespaces and runs the engine there\n");
    return 2;
  }
  for (const char* program : programs) {
    if (!plm::test::haveProgram(program)) {
      std::fprintf(stderr, "%s is missing (scripts/install-deps.sh installs it)\n", program);
      return 2;
    }
  }
  std::string name = prefix;
  if (const char* common = std::getenv("PELLUMO_NETNS_PREFIX"); common && *common)
    name = common;
  else if (const char* named = std::getenv("PLM_BENCH_NETNS_PREFIX"))
    name = named;
  // The namespaces' own build would give every pair of this process that one name.
  unsetenv("PELLUMO_NETNS_PREFIX");
  return buildBenchNamespaces(ns, name);
}

// A second pair of namespaces beside `ns` (after prepareEngineBench) that no engine
// ever enters: the bare link measured between the engine's runs, in the same minutes.
// Its names differ from ns's within the interfaces' four characters.
inline int prepareBareLink(plm::test::EngineNamespaces& bare, const plm::test::EngineNamespaces& ns) {
  const std::string& name = ns.engineNamespace();
  const std::string prefix = name.substr(0, name.rfind("-eng-"));
  std::string other = prefix.substr(0, 3) + "x";
  if (other == prefix.substr(0, 4)) other.back() = 'y';
  return buildBenchNamespaces(bare, other);
}

// 0 while the link from eng to the server passes no TUN device (the bare link's rows
// may run), else 1 after saying so.
inline int refuseWhenTheLinkPassesAnEngine(const plm::test::EngineNamespaces& ns) {
  std::string route;
  plm::test::runCommand(ns.in(std::string("ip route get ") + plm::test::EngineNamespaces::kServerAddress) + " 2>&1",
                        &route);
  if (route.find("pellumo") == std::string::npos) return 0;
  std::fprintf(stderr, "the bare link goes through an engine: %s\n", route.c_str());
  return 1;
}

// 0 once the engine serves `configuration` (PLM_BENCH_ENGINE_ENV adds words to its
// environment), else 1 after saying why.
inline int startEngine(plm::test::EngineNamespaces& ns, const std::string& configuration) {
  ns.writeConfiguration(configuration);
  if (const char* environment = std::getenv("PLM_BENCH_ENGINE_ENV")) ns.setEngineEnvironment(environment);
  std::string reason;
  if (!ns.startServing(&reason)) {
    std::fprintf(stderr, "the engine did not start: %s\n", reason.c_str());
    return 1;
  }
  return 0;
}

// The engine's fake address of `name`, or empty after saying the engine gave none.
inline std::string fakeAddressOrSay(plm::test::EngineNamespaces& ns, const char* name) {
  std::string fake = ns.fakeAddressOf(name);
  if (fake.rfind("198.18.", 0) == 0) return fake;
  std::fprintf(stderr, "no fake address for %s: %s\n", name, fake.c_str());
  return {};
}

}  // namespace plm::bench
