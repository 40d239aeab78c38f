// The page's endpoint of a running pellumo, spoken to as a hostile page would: messages
// of the wrong shape, a deeply nested message and a flood go through a real WebSocket,
// and the application must drop what it cannot apply, keep its memory and go on
// answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "PLMTestSupport.h"
#include "PageSocketClient.h"
#include "UIPageSupport.h"
#include "platform/PLMFiles.h"

using json = nlohmann::json;

namespace plm::test {
namespace {

// One thread of another process held still (ptrace's interrupt) while the object
// lives; the rest of the process runs on.
class HeldThread {
 public:
  explicit HeldThread(int tid) : tid_(tid) {
    int status = 0;
    held_ = ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) == 0 &&
            ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) == 0 && waitpid(tid_, &status, __WALL) == tid_;
  }
  ~HeldThread() {
    if (held_) ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
  }
  bool held() const { return held_; }

 private:
  int tid_;
  bool held_ = false;
};

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKiB(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

class PLMPageEndpointTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    const std::string home = home_->path();
    std::filesystem::create_directories(home + "/group/Documents/configuration");
    std::ofstream(home + "/group/Documents/configuration/default.conf")
        << "[general]\n[dns]\n[policy]\n[server_remote]\n[filter_remote]\n[rewrite_remote]\n[server_local]\n"
           "[filter_local]\nfinal, direct\n[rewrite_local]\n[mitm]\n";
    out_ = home + "/pellumo.out";
    log_ = home + "/pellumo.log";
    // In the sanitizer build freed memory waits in a quarantine of 256 MiB before it is
    // used again; kept small, the resident size shows what the application holds.
    pellumo_ = std::make_unique<Peer>("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4\" exec " +
                                      std::string(kPageLogEnvironment) + "'" + binaryPath("pellumo") + "' >'" + out_ +
                                      "' 2>'" + log_ + "'");
    auto address = PageAddress::parse(waitForPageAddress(out_));
    ASSERT_TRUE(address) << PLMFiles::readText(out_).value_or("(no output)");
    address_ = *address;
  }
  void TearDown() override {
    pellumo_.reset();
    HomeTest::TearDown();
  }

  // A page connected and past its snapshot.
  std::unique_ptr<PageSocketClient> openPage() {
    auto page = std::make_unique<PageSocketClient>(address_.port);
    if (!page->connected() || !page->upgrade(address_)) return nullptr;
    auto snapshot = page->readFrame();
    if (!snapshot || snapshot->payload.find("\"snapshot\"") == std::string::npos) return nullptr;
    return page;
  }

  // The application still applies what this page sends: a new screen size lays the
  // window out again and the page gets the patch.
  ::testing::AssertionResult stillApplies(PageSocketClient& page, double width) {
    if (!page.sendText("{\"t\":\"screen\",\"w\":" + std::to_string(width) + ",\"h\":700}\n"))
      return ::testing::AssertionFailure() << "the page's socket is gone\n" << output();
    for (auto f = page.readFrame(); f; f = page.readFrame())
      if (f->payload.find("\"patch\"") != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no patch came\n" << output();
  }

  // The banner and the end of the log (where a crash report is).
  std::string output() const {
    const std::string log = PLMFiles::readText(log_).value_or("");
    return PLMFiles::readText(out_).value_or("") + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  PageAddress address_;
  std::string out_, log_;
  std::unique_ptr<Peer> pellumo_;
};

TEST_F(PLMPageEndpointTest, AMessageThatCannotBeAppliedIsDroppedAndThePageGoesOn) {
  auto page = openPage();
  ASSERT_TRUE(page) << output();
  // Each a field of the wrong type, a value out of every range, or no message at all.
  for (const char* message : {
           R"({"t":"touch","phase":1,"x":1,"y":1})",
           R"({"t":"touch","phase":"began","x":"1","y":1})",
           R"({"t":"touch","phase":"began","x":1e999,"y":1})",
           R"({"t":"wheel","x":1,"y":1,"dx":[1],"dy":0})",
           R"({"t":"screen","w":"wide","h":700})",
           R"({"t":"screen","w":390,"h":700,"dark":"yes","ua":7})",
           R"({"t":"input","id":"1","text":"x"})",
           R"({"t":"input","id":1,"text":5})",
           R"({"t":"select","id":1,"start":1e300,"length":-1e300})",
           R"({"t":7})",
           R"({"t":null})",
           R"(["touch"])",
           R"("touch")",
           R"({"t":"touch","phase":"began","x":1,"y":1)",
       })
    ASSERT_TRUE(page->sendText(std::string(message) + "\n")) << message << "\n" << output();
  EXPECT_TRUE(stillApplies(*page, 380));
  EXPECT_EQ(PageSocketClient(address_.port).request("GET /" + address_.token + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK");
}

TEST_F(PLMPageEndpointTest, ADeeplyNestedMessageIsDroppedWithoutHarm) {
  auto page = openPage();
  ASSERT_TRUE(page) << output();
  // 90,000 levels: 180 KB, well under the line limit.
  const size_t depth = 90000;
  ASSERT_TRUE(page->sendText(R"({"t":"touch","phase":"began","x":1,"y":1,"deep":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}\n"));
  EXPECT_TRUE(stillApplies(*page, 380));
}

TEST_F(PLMPageEndpointTest, PingsArePongedAndFramesNoPageSendsCloseTheSocket) {
  auto page = openPage();
  ASSERT_TRUE(page) << output();
  ASSERT_TRUE(page->sendAll(PageSocketClient::frame(0x9, "still there?")));
  auto pong = page->readFrame();
  ASSERT_TRUE(pong) << output();
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "still there?");
  EXPECT_TRUE(stillApplies(*page, 380));
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"unmasked", PageSocketClient::frame(0x1, "{\"t\":\"blur\",\"id\":1}\n", false)},
      {"reserved opcode 3", PageSocketClient::frame(0x3, "{\"t\":\"blur\",\"id\":1}\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = openPage();
    ASSERT_TRUE(other) << output();
    ASSERT_TRUE(other->sendAll(c.frame));
    auto close = other->readFrame();
    ASSERT_TRUE(close) << output();
    EXPECT_EQ(close->opcode, 0x8);
    EXPECT_EQ(close->payload, std::string("\x03\xea"));  // 1002, a protocol error
    EXPECT_TRUE(other->closedWithin(std::chrono::seconds(10)));
  }
}

TEST_F(PLMPageEndpointTest, TheSocketOpensFromEitherLoopbackNameAndOneOriginOnly) {
  const std::string port = std::to_string(address_.port);
  PageSocketClient byName(address_.port);
  EXPECT_TRUE(byName.upgrade(address_, "http://localhost:" + port)) << byName.head();
  PageSocketClient byAddress(address_.port);
  EXPECT_TRUE(byAddress.upgrade(address_, "http://127.0.0.1:" + port)) << byAddress.head();
  PageSocketClient twice(address_.port);
  EXPECT_EQ(twice.request("GET /" + address_.token +
                          "/ws HTTP/1.1\r\nUpgrade: websocket\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://elsewhere.test\r\n"
                          "Origin: http://127.0.0.1:" +
                          port + "\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
}

TEST_F(PLMPageEndpointTest, AFloodIsReadOnlyAsFastAsTheApplicationTakesIt) {
  auto page = openPage();
  ASSERT_TRUE(page) << output();
  const int pid = pellumo_->pid();
  const long before = statusKiB(pid, "VmRSS");
  ASSERT_GT(before, 0);
  // Screens that switch between a phone's width and a tablet's, each line with a field
  // the application has no use for: 10,000 empty objects, far larger parsed than as text.
  std::string padding = ",\"padding\":[{}";
  for (int i = 1; i < 10000; i++) padding += ",{}";
  padding += "]}\n";
  const std::string frame = PageSocketClient::frame(
      0x1, "{\"t\":\"screen\",\"w\":390,\"h\":700" + padding + "{\"t\":\"screen\",\"w\":800,\"h\":700" + padding);
  size_t sent = 0;
  {
    // The main queue takes nothing while the page floods: its thread is held still,
    // the web server's queue runs on. Sent without waiting, for as long as the socket
    // takes them.
    HeldThread main(pid);
    ASSERT_TRUE(main.held()) << "the application's main thread cannot be held: " << strerror(errno);
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent < (size_t(64) << 20) && std::chrono::steady_clock::now() < deadline) {
      pollfd p{page->fd(), POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = send(page->fd(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      ASSERT_GT(n, 0) << "the application ended the page's connection\n" << output();
      sent += size_t(n);
      at = (at + size_t(n)) % frame.size();
    }
  }
  // It held a few messages for the main queue and read no further: the rest of the
  // flood waited in the sockets, not in the application.
  const long peak = statusKiB(pid, "VmHWM");
  std::printf("the flood: %zu KiB sent, resident %ld MiB before, peak %ld MiB\n", sent >> 10, before >> 10, peak >> 10);
  EXPECT_LT(peak - before, 40 * 1024) << "sent " << (sent >> 10) << " KiB\n" << output();
  page.reset();
  // Gone with the sender: what it sent keeps the main queue busy no longer than a few
  // messages take, and a page that connects gets its snapshot at once.
  const auto connecting = std::chrono::steady_clock::now();
  auto other = openPage();
  ASSERT_TRUE(other) << output();
  EXPECT_LT(std::chrono::steady_clock::now() - connecting, std::chrono::seconds(10));
  EXPECT_TRUE(stillApplies(*other, 380));
}

}  // namespace
}  // namespace plm::test
