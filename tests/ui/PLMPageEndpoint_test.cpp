// The page's endpoint of a running pellumo, spoken to as a hostile page would: messages
// of the wrong shape, a deeply nested message and a flood go through a real WebSocket,
// and the application must drop what it cannot apply, keep its memory and go on
// answering. Two pages: the newest owns the screen, an older one takes it back. The
// address outlives a restart, and an old tab learns of a new one; a port another program
// took gets a new token, and a tab meeting that program stops asking.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

  // A page connected, past its snapshot and told that it owns the screen (the newest
  // page does).
  std::unique_ptr<PageSocketClient> openPage() {
    auto page = std::make_unique<PageSocketClient>(address_.port);
    if (!page->connected() || !page->upgrade(address_)) return nullptr;
    auto snapshot = page->readFrame();
    if (!snapshot || snapshot->payload.find("\"snapshot\"") == std::string::npos) return nullptr;
    auto owner = page->readFrame();
    if (!owner || owner->payload != R"({"t":"owner","own":true})") return nullptr;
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

  // A new pellumo on the same home (the last one stopped first) and the address its own
  // banner prints.
  std::optional<PageAddress> startAgain(const std::string& arguments = "") {
    std::filesystem::remove(out_);
    pellumo_ = std::make_unique<Peer>("exec '" + binaryPath("pellumo") + "' " + arguments + " >'" + out_ + "' 2>'" +
                                      log_ + "'");
    return PageAddress::parse(waitForPageAddress(out_));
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
    std::string status = "\x03\xea";  // the close's status: 1002, a protocol error
  };
  const Case cases[] = {
      {"unmasked", PageSocketClient::frame(0x1, "{\"t\":\"blur\",\"id\":1}\n", false)},
      {"reserved opcode 3", PageSocketClient::frame(0x3, "{\"t\":\"blur\",\"id\":1}\n")},
      {"a continuation before any message", PageSocketClient::frame(0x0, "{\"t\":\"blur\",\"id\":1}\n")},
      {"a new message inside a fragmented one",
       PageSocketClient::frame(0x1, "{\"t\":", true, false) + PageSocketClient::frame(0x1, "\"blur\",\"id\":1}\n")},
      {"a close of one byte", PageSocketClient::frame(0x8, "\x03")},
      {"a close of status 999", PageSocketClient::frame(0x8, "\x03\xe7")},
      // 1007: data that is not what its frame says.
      {"a close whose reason is not UTF-8", PageSocketClient::frame(0x8, "\x03\xe8\xff"), "\x03\xef"},
      {"text that is not UTF-8", PageSocketClient::frame(0x1, "{\"t\":\"blur\",\"id\":1}\xff\n"), "\x03\xef"},
      // A close the server may take is answered with 1000.
      {"a close with its status and reason",
       PageSocketClient::frame(0x8,
                               "\x03\xe8"
                               "bye"),
       "\x03\xe8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto other = openPage();
    ASSERT_TRUE(other) << output();
    ASSERT_TRUE(other->sendAll(c.frame));
    auto close = other->readFrame();
    ASSERT_TRUE(close) << output();
    EXPECT_EQ(close->opcode, 0x8);
    EXPECT_EQ(close->payload, c.status);
    EXPECT_TRUE(other->closedWithin(std::chrono::seconds(10)));
  }
  // A character split across two frames of one text message is read whole: the socket
  // stays open.
  const std::string split = "{\"t\":\"screen\",\"w\":390,\"h\":700,\"x\":\"\xe2";
  ASSERT_TRUE(
      page->sendAll(PageSocketClient::frame(0x1, split, true, false) + PageSocketClient::frame(0x0, "\x82\xac\"}\n")));
  EXPECT_TRUE(stillApplies(*page, 410));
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
  // the application has no use for: a long text, quick to read, so an application that
  // reads on takes the flood as fast as it comes.
  const std::string padding = ",\"padding\":\"" + std::string(30000, 'x') + "\"}\n";
  const std::string frame = PageSocketClient::frame(
      0x1, "{\"t\":\"screen\",\"w\":390,\"h\":700" + padding + "{\"t\":\"screen\",\"w\":800,\"h\":700" + padding);
  size_t sent = 0;
  bool stalled = false;
  {
    // The main queue takes nothing while the page floods: its thread is held still,
    // the web server's queue runs on. Sent without waiting for as long as the socket
    // takes them, until the sockets' buffers are full and nothing more is taken for a
    // few seconds: the application has stopped reading.
    HeldThread main(pid);
    ASSERT_TRUE(main.held()) << "the application's main thread cannot be held: " << strerror(errno);
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto lastTaken = std::chrono::steady_clock::now();
    while (sent < (size_t(64) << 20) && std::chrono::steady_clock::now() < deadline) {
      if (std::chrono::steady_clock::now() - lastTaken > std::chrono::seconds(3)) {
        stalled = true;
        break;
      }
      pollfd p{page->fd(), POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = send(page->fd(), frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      ASSERT_GT(n, 0) << "the application ended the page's connection\n" << output();
      sent += size_t(n);
      at = (at + size_t(n)) % frame.size();
      lastTaken = std::chrono::steady_clock::now();
    }
  }
  // It held a few messages for the main queue and read no further: the rest of the
  // flood waited in the sockets, not in the application.
  const long peak = statusKiB(pid, "VmHWM");
  std::printf("the flood: %zu KiB sent, resident %ld MiB before, peak %ld MiB\n", sent >> 10, before >> 10, peak >> 10);
  EXPECT_TRUE(stalled) << "the application read on while its main queue took nothing: " << (sent >> 10) << " KiB taken";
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

// The next frame that is a text one of `type` ("owner", "patch"); nullopt when none
// comes in time.
std::optional<std::string> nextOf(PageSocketClient& page, const std::string& type,
                                  std::chrono::milliseconds within = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto f = page.readFrame(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1))));
    if (!f) return std::nullopt;
    if (f->payload.find("\"t\":\"" + type + "\"") != std::string::npos) return f->payload;
  }
  return std::nullopt;
}

TEST_F(PLMPageEndpointTest, TheNewestPageOwnsTheScreenAndAnOlderOneTakesItBack) {
  const std::string own = R"({"t":"owner","own":true})", moved = R"({"t":"owner","own":false})";
  auto first = openPage();
  ASSERT_TRUE(first) << output();
  auto second = openPage();
  ASSERT_TRUE(second) << output();
  EXPECT_EQ(nextOf(*first, "owner"), moved);
  // The first page's screen no longer lays the window out; the owner's does.
  ASSERT_TRUE(first->sendText("{\"t\":\"screen\",\"w\":1100,\"h\":700}\n"));
  EXPECT_FALSE(nextOf(*second, "patch", std::chrono::milliseconds(1500))) << output();
  EXPECT_TRUE(stillApplies(*second, 380));
  // Taken back with its button; the second page is told.
  ASSERT_TRUE(first->sendText("{\"t\":\"claim\"}\n"));
  EXPECT_EQ(nextOf(*first, "owner"), own);
  EXPECT_EQ(nextOf(*second, "owner"), moved);
  EXPECT_TRUE(stillApplies(*first, 390));
  // The owner gone, the page before it has the screen again.
  first.reset();
  EXPECT_EQ(nextOf(*second, "owner"), own);
  EXPECT_TRUE(stillApplies(*second, 400));
}

TEST_F(PLMPageEndpointTest, TheAddressOutlivesARestartAndItsTokenIsKeptPrivate) {
  const std::string stored = home_->path() + "/app/Library/page-address";
  struct stat st {};
  ASSERT_EQ(stat(stored.c_str(), &st), 0) << output();
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PLMFiles::readText(stored).value_or(""), std::to_string(address_.port) + " " + address_.token + "\n");
  // The icon answers without the token; nothing else does.
  PageSocketClient icon(address_.port);
  EXPECT_EQ(icon.request("GET /favicon.ico HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_NE(icon.head().find("Content-Type: image/svg+xml"), std::string::npos) << icon.head();
  EXPECT_EQ(PageSocketClient(address_.port).request("GET /favicon.png HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden");
  // Restarted on the same home: the same address.
  pellumo_.reset();
  auto again = startAgain();
  ASSERT_TRUE(again) << output();
  EXPECT_EQ(again->port, address_.port);
  EXPECT_EQ(again->token, address_.token);
  // A stored address that is not one the application wrote is replaced, not trusted.
  pellumo_.reset();
  std::ofstream(stored) << "80 short\n";
  auto fresh = startAgain();
  ASSERT_TRUE(fresh) << output();
  EXPECT_NE(fresh->token, "short");
  EXPECT_EQ(fresh->token.size(), 32u);
  EXPECT_EQ(stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another program listening on the port the stored address names.
class PortHolder {
 public:
  explicit PortHolder(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool listening() const { return listening_; }
  // Every byte sent to it so far, over every connection it was offered.
  std::string heard() {
    std::string all;
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
      char buffer[4096];
      for (ssize_t n; (n = recv(c, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) all.append(buffer, size_t(n));
    }
    return all;
  }

 private:
  int fd_;
  bool listening_ = false;
};

TEST_F(PLMPageEndpointTest, AStoredPortHeldByAnotherProgramGetsANewTokenThatProgramNeverHears) {
  const std::string stored = home_->path() + "/app/Library/page-address";
  pellumo_.reset();
  PortHolder holder(address_.port);
  ASSERT_TRUE(holder.listening());
  auto moved = startAgain();
  ASSERT_TRUE(moved) << output();
  EXPECT_NE(moved->port, address_.port);
  // Tabs still open ask the old port with the old token: it must open nothing now.
  EXPECT_NE(moved->token, address_.token);
  EXPECT_EQ(moved->token.size(), 32u);
  EXPECT_EQ(PLMFiles::readText(stored).value_or(""), std::to_string(moved->port) + " " + moved->token + "\n");
  EXPECT_EQ(PageSocketClient(moved->port).request("GET /" + address_.token + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 403 Forbidden");
  PageSocketClient page(moved->port);
  EXPECT_EQ(page.request("GET /" + moved->token + "/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
  EXPECT_NE(page.head().find("X-Pellumo-Page: 1\r\n"), std::string::npos) << page.head();
  // A tab that lost its socket asks for a proof, without the token: HMAC-SHA256 under
  // the token of "pellumo-page <port> <challenge>" (computed here by openssl).
  const std::string challenge = "0123456789abcdef0123456789abcdef", port = std::to_string(moved->port);
  std::string proof, expected;
  ASSERT_EQ(runCommand("curl -s 'http://127.0.0.1:" + port + "/page-proof?c=" + challenge + "'", &proof), 0);
  ASSERT_EQ(runCommand("printf 'pellumo-page " + port + " " + challenge + "' | openssl dgst -sha256 -hmac '" +
                           moved->token + "' | sed 's/^.*= //' | tr -d '\\n'",
                       &expected),
            0);
  EXPECT_EQ(proof, expected);
  EXPECT_EQ(proof.size(), 64u);
  for (const char* bad : {"c=0123", "c=0123456789ABCDEF0123456789ABCDEF", "x=0123456789abcdef0123456789abcdef"})
    EXPECT_EQ(PageSocketClient(moved->port).request("GET /page-proof?" + std::string(bad) + " HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 400 Bad Request")
        << bad;
  const std::string heard = holder.heard();
  EXPECT_EQ(heard.find(moved->token), std::string::npos) << heard;
  EXPECT_EQ(heard.find(address_.token), std::string::npos) << heard;
  // The port given by hand is another port too.
  pellumo_.reset();
  const uint16_t chosen = freePort();
  auto given = startAgain("--port " + std::to_string(chosen));
  ASSERT_TRUE(given) << output();
  EXPECT_EQ(given->port, chosen);
  EXPECT_NE(given->token, moved->token);
}

TEST_F(PLMPageEndpointTest, InChromiumATabWhoseAddressAnotherProgramTookStopsAsking) {
  for (const char* program : {"node", "chromium", "python3"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  const std::string home = home_->path(), port = std::to_string(address_.port);
  // The move the check asks for: this pellumo stopped (waited for as in the check
  // above), another program on its port, a new pellumo on the same home.
  const std::string move = home + "/move.sh", again = home + "/again.out", asked = home + "/holder.log";
  const std::string pid = std::to_string(pellumo_->pid());
  std::ofstream(move) << "#!/bin/sh\nkill " << pid << "\nwhile [ -e /proc/" << pid << " ] && [ \"$(cut -d' ' -f3 /proc/"
                      << pid << "/stat)\" != Z ]; do sleep 0.1; done\n"
                      << "python3 '" << fixturePath("e2e/port_holder.py") << "' " << port << " '" << asked
                      << "' >/dev/null 2>&1 &\necho $! >'" << home << "/holder.pid'\n"
                      << "until python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " << port
                      << "), 1)' 2>/dev/null; do sleep 0.1; done\n"
                      << "'" << binaryPath("pellumo") << "' >'" << again << "' 2>'" << again << ".err' &\necho $! >'"
                      << home << "/again.pid'\n"
                      << "until grep -q 'page:' '" << again << "' 2>/dev/null; do sleep 0.1; done\n";
  chmod(move.c_str(), 0755);
  std::string findings;
  const int status =
      runCommand("node '" + fixturePath("e2e/moved_check.mjs") + "' '" + modules + "' 'http://127.0.0.1:" + port + "/" +
                     address_.token + "/' '" + binaryPath("../ui-screenshots") + "' '" + move + "'",
                 &findings);
  // What the other program heard, then again a moment later: the tab asks no more.
  const std::string heard = PLMFiles::readText(asked).value_or("");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string heardLater = PLMFiles::readText(asked).value_or("");
  // The token it heard admits nothing: the application moved with a new one.
  auto moved = PageAddress::parse(waitForPageAddress(again));
  const std::string oldTokenThere =
      moved ? PageSocketClient(moved->port).request("GET /" + address_.token + "/ HTTP/1.1\r\n\r\n") : "";
  for (const char* file : {"/holder.pid", "/again.pid"})
    if (auto pid = PLMFiles::readText(home + file)) kill(std::stoi(*pid), SIGTERM);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << heard;
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_NE(f.value("staleText", "").find("address changed"), std::string::npos) << f.dump();
  EXPECT_TRUE(f["asksAfter"].empty()) << f["asksAfter"].dump();
  EXPECT_EQ(heardLater, heard);
  ASSERT_TRUE(moved) << PLMFiles::readText(again + ".err").value_or("");
  EXPECT_NE(moved->port, address_.port);
  EXPECT_NE(moved->token, address_.token);
  EXPECT_EQ(heard.find(moved->token), std::string::npos) << heard;
  // The program marks its page as the application does; the tab still tells it from its
  // own application by a proof, and so never says the token there.
  EXPECT_EQ(heard.find(address_.token), std::string::npos) << heard;
  EXPECT_NE(heard.find("GET /page-proof?c="), std::string::npos) << heard;
  EXPECT_EQ(oldTokenThere, "HTTP/1.1 403 Forbidden");
}

TEST_F(PLMPageEndpointTest, InChromiumTheNewestWindowOwnsTheScreenAndAnOldTabLearnsOfANewAddress) {
  for (const char* program : {"node", "chromium"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  const std::string home = home_->path();
  // The restart the check asks for: this pellumo stopped, its address file gone (a new
  // token), a new one on the same port.
  const std::string restart = home + "/restart.sh", again = home + "/again.out";
  // It waits for the old one to end (a zombie: this process reaps it later).
  const std::string pid = std::to_string(pellumo_->pid());
  std::ofstream(restart) << "#!/bin/sh\nkill " << pid << "\nwhile [ -e /proc/" << pid
                         << " ] && [ \"$(cut -d' ' -f3 /proc/" << pid << "/stat)\" != Z ]; do sleep 0.1; done\nrm -f '"
                         << home << "/app/Library/page-address'\n"
                         << "'" << binaryPath("pellumo") << "' --port " << address_.port << " >'" << again << "' 2>'"
                         << again << ".err' &\necho $! >'" << home << "/again.pid'\n"
                         << "until grep -q 'page:' '" << again << "' 2>/dev/null; do sleep 0.1; done\n";
  chmod(restart.c_str(), 0755);
  const std::string shots = binaryPath("../ui-screenshots");
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/owner_check.mjs") + "' '" + modules +
                                    "' 'http://127.0.0.1:" + std::to_string(address_.port) + "/" + address_.token +
                                    "/' '" + shots + "' '" + restart + "'",
                                &findings);
  if (auto pid = PLMFiles::readText(home + "/again.pid")) kill(std::stoi(*pid), SIGTERM);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n"
                                    << PLMFiles::readText(again).value_or("")
                                    << PLMFiles::readText(again + ".err").value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_EQ(f.value("movedText", ""), "Pellumo moved to another window.");
  EXPECT_FALSE(f.value("desktopShowsMoved", true));
  EXPECT_NE(f.value("staleText", "").find("no longer answers at this address"), std::string::npos) << f.dump();
  // The new one really serves another token on that port.
  const std::string banner = PLMFiles::readText(again).value_or("");
  EXPECT_NE(banner.find("http://127.0.0.1:" + std::to_string(address_.port) + "/"), std::string::npos) << banner;
  EXPECT_EQ(banner.find(address_.token), std::string::npos) << banner;
}

// The application stopped and started again at its address (port and token kept): an
// open tab proves it is its own application (a proof, never the token, asked first) and
// shows the screen again.
TEST_F(PLMPageEndpointTest, InChromiumATabFindsItsApplicationStartedAgainAtItsAddress) {
  for (const char* program : {"node", "chromium"}) PLM_REQUIRE_PROGRAM(program);
  const std::string modules = nodePeersDirectory() + "/node_modules";
  ASSERT_TRUE(PLMFiles::exists(modules + "/playwright-core/package.json"))
      << "playwright-core is not installed (run scripts/install-node-peers.sh)";
  const std::string home = home_->path(), restart = home + "/restart.sh", again = home + "/again.out";
  const std::string pid = std::to_string(pellumo_->pid());
  std::ofstream(restart) << "#!/bin/sh\nkill " << pid << "\nwhile [ -e /proc/" << pid
                         << " ] && [ \"$(cut -d' ' -f3 /proc/" << pid << "/stat)\" != Z ]; do sleep 0.1; done\n"
                         << "'" << binaryPath("pellumo") << "' >'" << again << "' 2>'" << again << ".err' &\necho $! >'"
                         << home << "/again.pid'\n"
                         << "until grep -q 'page:' '" << again << "' 2>/dev/null; do sleep 0.1; done\n";
  chmod(restart.c_str(), 0755);
  std::string findings;
  const int status = runCommand("node '" + fixturePath("e2e/return_check.mjs") + "' '" + modules +
                                    "' 'http://127.0.0.1:" + std::to_string(address_.port) + "/" + address_.token +
                                    "/' '" + binaryPath("../ui-screenshots") + "' '" + restart + "'",
                                &findings);
  if (auto again = PLMFiles::readText(home + "/again.pid")) kill(std::stoi(*again), SIGTERM);
  json f = json::parse(findings, nullptr, false);
  ASSERT_TRUE(f.is_object()) << findings;
  EXPECT_EQ(status, 0) << findings;
  ASSERT_FALSE(f.contains("error")) << f.value("error", "") << "\n" << PLMFiles::readText(again).value_or("");
  EXPECT_TRUE(f["outside"].empty()) << f["outside"].dump();
  EXPECT_FALSE(f.value("stale", true));
  EXPECT_FALSE(f["proofs"].empty()) << f.dump();
  auto moved = PageAddress::parse(waitForPageAddress(again));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->port, address_.port);
  EXPECT_EQ(moved->token, address_.token);
}

}  // namespace
}  // namespace plm::test
