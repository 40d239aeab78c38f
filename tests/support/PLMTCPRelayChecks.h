#pragma once
// The checks both TCP stacks pass against Linux's TCP in the relay namespaces: the
// tools they need, a large file fetched intact and iperf3 both ways without a stall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "PLMTCPRelayNamespaces.h"
#include "PLMTestSupport.h"

namespace tcpiptest {

// Root, the programs and Debian's python3 (the HTTP servers) the namespace tests use.
inline void requireRelayTools(std::initializer_list<const char*> programs) {
  ASSERT_TRUE(plm::test::isRoot()) << "these tests create network namespaces and must run as root";
  for (const char* program : programs) PLM_REQUIRE_PROGRAM(program);
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "Debian's python3 is needed for the HTTP server";
}

// curl in dev fetches /file from the server in srv (serving `dir`) to dir/got: the
// same `size` bytes as dir/file.
inline void expectCurlFetchesFileIntact(const TcpipNamespaces& ns, const std::string& dir, const std::string& size) {
  std::string out;
  ASSERT_EQ(plm::test::runCommand("curl -sS --max-time 120 -o " + dir + "/got http://198.18.0.5:8080/file 2>&1", &out,
                                  ns.devSide()),
            0)
      << out;
  std::string sums;
  plm::test::runCommand("cd " + dir + " && sha256sum file got | cut -d' ' -f1 | uniq | wc -l", &sums);
  EXPECT_EQ(sums, "1\n") << "the fetched file differs";
  std::string got;
  plm::test::runCommand("stat -c %s " + dir + "/got", &got);
  EXPECT_EQ(got, size + "\n");
}

// Ten seconds of iperf3 --bidir through the stack: no second without traffic in either
// direction. Prints the rates under `label`.
inline void expectIperfBothWaysWithoutAStall(const TcpipNamespaces& ns, const char* label) {
  plm::test::Peer server("iperf3 -s -1 -B 10.201.0.2 -p 5201 >/dev/null 2>&1", ns.srvSide());
  ASSERT_TRUE(ns.waitForServer(5201));
  std::string out;
  ASSERT_EQ(plm::test::runCommand("iperf3 -c 198.18.0.6 -p 5201 -t 10 --bidir -J", &out, ns.devSide()), 0) << out;
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << out;
  ASSERT_FALSE(report.contains("error")) << report["error"];
  const auto& intervals = report["intervals"];
  ASSERT_GE(intervals.size(), 10u);
  double slowestUp = 1e18, slowestDown = 1e18;
  for (const auto& interval : intervals) {
    // The sending direction of the client (device to server) and the reverse one.
    slowestUp = std::min(slowestUp, interval["sum"]["bits_per_second"].get<double>());
    slowestDown = std::min(slowestDown, interval["sum_bidir_reverse"]["bits_per_second"].get<double>());
  }
  EXPECT_GT(slowestUp, 1e6) << "a second without traffic towards the server";
  EXPECT_GT(slowestDown, 1e6) << "a second without traffic towards the device";
  const auto& end = report["end"];
  std::printf("[ %s ] up %.2f Gbit/s, down %.2f Gbit/s (slowest second: %.2f / %.2f)\n", label,
              end["sum_received"]["bits_per_second"].get<double>() / 1e9,
              end["sum_received_bidir_reverse"]["bits_per_second"].get<double>() / 1e9, slowestUp / 1e9,
              slowestDown / 1e9);
}

}  // namespace tcpiptest
