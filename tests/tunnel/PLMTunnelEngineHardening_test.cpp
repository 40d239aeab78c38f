// pellumo-tunnel, run as root in network namespaces the test makes, against what other
// processes can send it: hostile frames on its control socket get an empty answer or a
// closed connection and the engine keeps running.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EngineNamespaces.h"
#include "PLMBinaryPropertyLists.h"
#include "platform/PLMByteOrder.h"
#include "platform/PLMProviderMessageChannel.h"

namespace plm::test {
namespace {

using namespace std::chrono_literals;

std::string configuration() {
  return "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
         "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
}

PLMData arrayOf(uint8_t marker, std::vector<uint32_t> references) {
  PLMData out{marker};
  for (uint32_t r : references) plm::appendBE32(out, r);
  return out;
}

class EngineHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isRoot()) << "these tests run the engine in a network namespace and must run as root";
    for (const char* program : {"ip", "dig", "dnsmasq"}) PLM_REQUIRE_PROGRAM(program);
    ASSERT_TRUE(std::filesystem::exists(binaryPath("pellumo-tunnel"))) << "pellumo-tunnel is not built";
    std::string reason;
    ASSERT_TRUE(ns_.build({}, "", &reason)) << "could not build the namespaces: " << reason;
    ns_.writeConfiguration(configuration());
  }

  bool engineRuns() { return ns_.enginePid() > 0 && waitpid(ns_.enginePid(), nullptr, WNOHANG) == 0; }

  // Sends `bytes` on a connection of its own to the engine's control socket; answers the
  // reply frame's payload, or nullopt when the engine closed the connection without one.
  std::optional<PLMData> exchange(const PLMData& bytes) {
    const std::string path = ns_.home() + "/group/tunnel-provider.socket";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // The engine may close before it read everything: what it did not read is dropped.
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    PLMData input;
    std::optional<PLMData> reply;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      input.insert(input.end(), buffer, buffer + n);
      size_t at = 0;
      PLMProviderMessageFrames::Frame frame;
      if (PLMProviderMessageFrames::take(input, at, kPLMProviderMessageMaximumFrame, frame) ==
          PLMProviderMessageFrames::Result::kFrame) {
        reply = std::move(frame.payload);
        break;
      }
    }
    ::close(fd);
    return reply;
  }

  EngineNamespaces ns_;
};

TEST_F(EngineHardeningTest, HostileControlFramesGetNothingOrACloseAndTheEngineRuns) {
  std::string reason;
  ASSERT_TRUE(ns_.startServing(&reason)) << reason;
  // The frame that aborted the engine: a string holding U+0000.
  const PLMData nul =
      bytesFromHex("62706c6973743030620061000008000000000000010100000000000000010000000000000000000000000000000d");
  // 100,000 nested arrays: a 900 KB frame.
  std::vector<PLMData> deep;
  for (uint32_t i = 0; i + 1 < 100000; i++) deep.push_back(arrayOf(0xA1, {i + 1}));
  deep.push_back({0xA0});
  // 2^40 nodes from 41 objects, one array referenced twice per level.
  std::vector<PLMData> bomb;
  for (uint32_t i = 0; i < 40; i++) bomb.push_back(arrayOf(0xA2, {i + 1, i + 1}));
  bomb.push_back({0xA0});
  struct Case {
    std::string name;
    PLMData payload;
  };
  const std::vector<Case> answered = {
      {"U+0000 in a string", nul},
      {"100,000 levels", binaryPlist(deep)},
      {"a copy bomb", binaryPlist(bomb)},
      {"no property list", plm_data(std::string("bplist00 and then nothing that parses"))},
      {"an empty request", {}},
  };
  for (const auto& c : answered) {
    SCOPED_TRACE(c.name);
    const auto reply = exchange(PLMProviderMessageClient::frame(7, c.payload));
    ASSERT_TRUE(reply) << "the connection closed without an answer";
    EXPECT_TRUE(reply->empty()) << reply->size() << " bytes answered";
    ASSERT_TRUE(engineRuns()) << ns_.engineLog();
  }
  // Frames the reader refuses close the connection.
  PLMData tooLong, tooShort, claimed;
  plm::appendBE32(tooLong, uint32_t(kPLMProviderMessageMaximumRequest + 5)), plm::appendBE32(tooLong, 1);
  tooLong.resize(tooLong.size() + kPLMProviderMessageMaximumRequest + 1, 'x');
  plm::appendBE32(tooShort, 2), plm::appendBE32(tooShort, 1);
  plm::appendBE32(claimed, 16 * 1024 * 1024), plm::appendBE32(claimed, 1);
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, PLMData>>{
           {"a request over the limit", tooLong}, {"a length below 4", tooShort}, {"16 MiB announced", claimed}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(exchange(bytes));
    ASSERT_TRUE(engineRuns()) << ns_.engineLog();
  }
  // And it still answers the application.
  std::string out;
  ASSERT_EQ(ns_.message({"4"}, &out), 0) << out;
  EXPECT_EQ(out.rfind("reply 5\n", 0), 0u) << out;
  EXPECT_EQ(ns_.stopEngine(SIGTERM), 0) << ns_.engineLog();
}

}  // namespace
}  // namespace plm::test
