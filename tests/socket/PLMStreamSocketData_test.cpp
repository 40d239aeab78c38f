// Data through real peers: a 10 MiB echo, the read kinds with their edge cases,
// time-outs, end of stream and half-close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "SocketTestSupport.h"
#include "socket/PLMReadBuffers.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

// A socket connected to a socat peer that runs `command` on its side.
struct Connected {
  std::unique_ptr<Peer> peer;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  PLMStreamSocketPtr socket;

  Connected(const std::string& command, const std::string& socatOptions = "") {
    uint16_t port = freePort();
    peer = socatServing(port, command, socatOptions);
    socket = PLMStreamSocket::create(delegate, delegate->queue());
    PLMError error;
    EXPECT_TRUE(socket->connectToHost("127.0.0.1", port, 5, &error)) << error.message;
    EXPECT_TRUE(delegate->waitFor("connect"));
  }
};

}  // namespace

TEST(PLMStreamSocketData, TenMebibytesEchoedThroughSocatArriveIntact) {
  PLM_REQUIRE_PROGRAM("socat");
  constexpr size_t kTotal = 10 * 1024 * 1024;
  uint16_t port = freePort();
  // One-page transfers: socat serves both ends of its pipe from one process, and a
  // larger blocking write into a nearly full pipe would wait on itself.
  Peer peer("exec socat -b 4096 TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr PIPE");
  ASSERT_TRUE(waitForListener(port));

  PLMData sent = randomBytes(kTotal);
  PLMData received;
  received.reserve(kTotal);
  std::atomic<size_t> receivedSize{0};
  auto buffer = std::make_shared<PLMData>();
  buffer->reserve(64 * 1024);
  class EchoDelegate : public RecordingDelegate {};
  auto delegate = std::make_shared<RecordingDelegate>();
  delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData& data, int64_t) {
    received.insert(received.end(), data.begin(), data.end());
    receivedSize = received.size();
    data.clear();  // the next read reuses the same storage
    if (received.size() < kTotal) sock->readDataWithTimeout(30, buffer, 0, 64 * 1024, 2);
  };
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  PLMError error;
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5, &error)) << error.message;
  socket->readDataWithTimeout(30, buffer, 0, 64 * 1024, 2);
  for (size_t off = 0; off < kTotal; off += 1024 * 1024) {
    socket->writeData(PLMData(sent.begin() + off, sent.begin() + off + 1024 * 1024), 30, 1);
  }
  ASSERT_TRUE(waitUntil([&] { return receivedSize.load() >= kTotal; }, 60s)) << receivedSize.load();
  delegate->queue()->sync([] {});
  EXPECT_EQ(received.size(), kTotal);
  EXPECT_EQ(sha256Hex(received), sha256Hex(sent));
  EXPECT_EQ(delegate->count("write"), 10u);
  EXPECT_GE(delegate->count("writeall"), 1u);
  EXPECT_EQ(delegate->count("disconnect"), 0u);
  socket->disconnect();
  EXPECT_TRUE(delegate->waitFor("disconnect"));
}

// Each row: what the peer sends, the reads queued, and what each read delivers.
struct ReadCase {
  const char* name;
  const char* peer;  // shell command whose output the peer sends
  std::function<void(PLMStreamSocket&)> queueReads;
  std::vector<std::string> expected;
};

// Test names and failure messages show the row's name, not the struct's bytes
// (which hold pointers and differ between builds).
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class PLMStreamSocketReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PLMStreamSocketReads, DeliverWhatTheirKindPromises) {
  PLM_REQUIRE_PROGRAM("socat");
  const ReadCase& c = GetParam();
  Connected conn(c.peer);
  c.queueReads(*conn.socket);
  ASSERT_TRUE(conn.delegate->waitFor("read", 5s, c.expected.size())) << c.name;
  std::vector<std::string> got;
  for (auto& e : conn.delegate->events()) {
    if (e.kind == "read") got.emplace_back(e.data.begin(), e.data.end());
  }
  EXPECT_EQ(got, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, PLMStreamSocketReads,
                         ::testing::Values(ReadCase{"terminator split between arrivals",
                                                    "printf 'abc\\r'; sleep 0.3; printf '\\ndef\\r\\nghi'; sleep 1",
                                                    [](PLMStreamSocket& s) {
                                                      s.readDataToData(PLMStreamSocket::CRLFData(), 5, 1);
                                                      s.readDataToData(PLMStreamSocket::CRLFData(), 5, 2);
                                                      s.readDataToLength(3, 5, 3);
                                                    },
                                                    {"abc\r\n", "def\r\n", "ghi"}},
                                           ReadCase{"read-all bounded by maxLength leaves the rest",
                                                    "head -c 300 /dev/zero | tr '\\0' x; sleep 1",
                                                    [](PLMStreamSocket& s) {
                                                      std::this_thread::sleep_for(
                                                          300ms);  // all 300 bytes wait in the kernel
                                                      s.readDataWithTimeout(5, nullptr, 0, 100, 1);
                                                      s.readDataWithTimeout(5, nullptr, 0, 1000, 2);
                                                    },
                                                    {std::string(100, 'x'), std::string(200, 'x')}},
                                           ReadCase{"terminator with a long terminator",
                                                    "printf 'one--END--two--END--'; sleep 1",
                                                    [](PLMStreamSocket& s) {
                                                      s.readDataToData(plm_data("--END--"), 5, 1);
                                                      s.readDataToData(plm_data("--END--"), 5, 2);
                                                    },
                                                    {"one--END--", "two--END--"}},
                                           ReadCase{"read-all into a caller's buffer shorter than what comes",
                                                    "sleep 0.3; printf abcdefghij; sleep 1",
                                                    [](PLMStreamSocket& s) {
                                                      // Two bytes of room past the offset:
                                                      // the rest lands after them.
                                                      s.readDataWithTimeout(5, std::make_shared<PLMData>(4, 'z'), 2,
                                                                            100, 1);
                                                    },
                                                    {"abcdefghij"}},
                                           ReadCase{"zero byte terminator",
                                                    "printf 'a\\000bc\\000'; sleep 1",
                                                    [](PLMStreamSocket& s) {
                                                      s.readDataToData(PLMStreamSocket::ZeroData(), 5, 1);
                                                      s.readDataToData(PLMStreamSocket::ZeroData(), 5, 2);
                                                    },
                                                    {std::string("a\0", 2), std::string("bc\0", 3)}}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& ch : n) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// A socket on a loop queue of its own, connected to a plain kernel socket (`peer`).
class PLMStreamSocketOnLoop : public ::testing::Test {
 protected:
  // `delegateOnLoop`: the delegate hears the socket on its loop, as the engine's paths
  // do, so what it asks from a callback is asked on the socket queue.
  void connectOn(const char* queueName, bool delegateOnLoop = false) {
    listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    socketQueue = PLMDispatchQueue::loop(queueName);
    socket = PLMStreamSocket::create(delegate, delegateOnLoop ? socketQueue : delegate->queue(), socketQueue);
    PLMError error;
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5, &error)) << error.message;
    ASSERT_TRUE(delegate->waitFor("connect"));
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    if (peer >= 0) {
      socket->disconnect();
      EXPECT_TRUE(delegate->waitFor("disconnect"));
      ::close(peer);
    }
    if (listener >= 0) ::close(listener);
  }

  uint16_t port = 0;
  int listener = -1, peer = -1;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  PLMDispatchQueuePtr socketQueue;
  PLMStreamSocketPtr socket;
};

// A read asked from the callback of an earlier read that waited for its bytes times out
// on its own time, once, with the extension its delegate gives: the side's timer, armed
// for the earlier read, is armed again for it.
TEST_F(PLMStreamSocketOnLoop, AReadAskedFromAnEarlierReadsCallbackTimesOutOnItsOwnTime) {
  ASSERT_NO_FATAL_FAILURE(connectOn("read-timeouts-in-turn", true));
  std::atomic<int> asked{0};
  std::atomic<bool> secondWasAsked{false};
  delegate->readTimeoutAnswer = [&](int64_t, double, uint64_t) { return asked++ == 0 ? 0.3 : 0.0; };
  std::chrono::steady_clock::time_point secondAsked;
  delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData&, int64_t tag) {
    if (tag != 1) return;
    secondAsked = std::chrono::steady_clock::now();
    secondWasAsked = true;
    sock->readDataToLength(1, 0.4, 2);
  };
  socket->readDataToLength(1, 0.4, 1);
  std::this_thread::sleep_for(150ms);  // the first read waits, its timer armed
  ASSERT_EQ(::send(peer, "a", 1, 0), 1);
  auto closed = delegate->waitFor("disconnect", 5s);
  const auto end = std::chrono::steady_clock::now();
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->code, PLMStreamSocketReadTimeoutError);
  ASSERT_TRUE(secondWasAsked.load());
  // 0.4 s of its own and the 0.3 s extension, counted from when it was asked.
  EXPECT_GE(end - secondAsked, 700ms);
  EXPECT_EQ(asked.load(), 2);
  auto first = delegate->waitFor("readtimeout", 1s, 1);
  auto second = delegate->waitFor("readtimeout", 1s, 2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tag, 2);
  EXPECT_EQ(second->tag, 2);
  EXPECT_NEAR(std::stod(second->text), 0.7, 0.01);
  ::close(peer);
  peer = -1;  // the socket closed already: TearDown has nothing to disconnect
}

// A side keeps one timer for its requests' deadlines: a read asked from the callback of
// an earlier one that waited times out on its own deadline, whether that comes before
// the fire the timer waits for, after it, or not at all (a read without a time-out).
TEST_F(PLMStreamSocketOnLoop, AReadTimesOutOnItsOwnDeadlineWhateverTheReadBeforeWaitedFor) {
  struct Case {
    const char* name;
    double first;
    double second;
    std::optional<std::chrono::milliseconds> timesOutAfter;
  };
  const Case cases[] = {
      {"earlier than the fire the timer waits for", 5.0, 0.3, 300ms},
      {"later than the fire the timer waits for", 0.3, 0.8, 800ms},
      {"no time-out after one that had one", 0.3, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate = std::make_shared<RecordingDelegate>();
    ASSERT_NO_FATAL_FAILURE(connectOn("read-deadlines", true));
    delegate->readTimeoutAnswer = [](int64_t, double, uint64_t) { return 0.0; };
    std::atomic<int64_t> secondAskedAt{0};
    delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData&, int64_t tag) {
      if (tag != 1) return;
      secondAskedAt = std::chrono::steady_clock::now().time_since_epoch().count();
      sock->readDataToLength(1, c.second, 2);
    };
    socket->readDataToLength(1, c.first, 1);
    std::this_thread::sleep_for(100ms);  // the first read waits, the timer armed for it
    ASSERT_EQ(::send(peer, "a", 1, 0), 1);
    if (c.timesOutAfter) {
      auto closed = delegate->waitFor("disconnect", 3s);
      const auto end = std::chrono::steady_clock::now().time_since_epoch().count();
      ASSERT_TRUE(closed && closed->error);
      EXPECT_EQ(closed->error->code, PLMStreamSocketReadTimeoutError);
      ASSERT_NE(secondAskedAt.load(), 0);
      const auto waited = std::chrono::steady_clock::duration(end - secondAskedAt.load());
      EXPECT_GE(waited, *c.timesOutAfter);
      EXPECT_LT(waited, *c.timesOutAfter + 1500ms);
      auto asked = delegate->waitFor("readtimeout", 1s);
      ASSERT_TRUE(asked);
      EXPECT_EQ(asked->tag, 2);
    } else {
      std::this_thread::sleep_for(700ms);  // well past the first read's deadline
      EXPECT_EQ(delegate->count("readtimeout"), 0u);
      EXPECT_EQ(delegate->count("disconnect"), 0u);
      socket->disconnect();
      EXPECT_TRUE(delegate->waitFor("disconnect"));
    }
    ::close(peer);
    peer = -1;
    ::close(listener);
    listener = -1;
  }
}

// A write asked from another thread that still waits for the loop when the loop itself
// asks for one goes out first: requests leave in the order they were made, even though
// one made on the loop with none waiting runs at once.
TEST_F(PLMStreamSocketOnLoop, WritesAskedElsewhereAndOnTheLoopLeaveInTheOrderAsked) {
  ASSERT_NO_FATAL_FAILURE(connectOn("writes-in-order", true));
  std::atomic<bool> loopWaits{false}, elsewhereAsked{false};
  socketQueue->async([&] {
    loopWaits = true;
    waitUntil([&] { return elsewhereAsked.load(); }, 5s);
    socket->writeData(plm_data("second"), 5, 2);
  });
  ASSERT_TRUE(waitUntil([&] { return loopWaits.load(); }, 5s));
  socket->writeData(plm_data("first-"), 5, 1);
  elsewhereAsked = true;
  std::string got;
  char buffer[64];
  while (got.size() < 12) {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  EXPECT_EQ(got, "first-second");
}

// A read of whatever comes takes a buffer its thread kept from an earlier read, larger
// than what arrived and full of old bytes: it delivers the new bytes alone.
TEST_F(PLMStreamSocketOnLoop, AReadIntoAKeptBufferDeliversOnlyTheNewBytes) {
  ASSERT_NO_FATAL_FAILURE(connectOn("kept-buffer-reads"));
  socketQueue->sync([] { PLMReadBuffers::giveBack(PLMData(64 * 1024, 0xaa)); });
  // One send: the 40,000 bytes wait in the kernel at once and fill the kept buffer over half.
  const std::string sent(40000, 'x');
  ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), ssize_t(sent.size()));
  // All of it acknowledged, so all of it waits on our side (a loaded machine can take
  // longer than any fixed pause).
  ASSERT_TRUE(waitUntil(
      [&] {
        int unacknowledged = -1;
        return ::ioctl(peer, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
      },
      5s));
  socket->readDataWithTimeout(5, nullptr, 0, 64 * 1024, 1);
  ASSERT_TRUE(delegate->waitFor("read"));
  std::string got;
  for (auto& e : delegate->events())
    if (e.kind == "read") got.assign(e.data.begin(), e.data.end());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "old bytes of the kept buffer delivered";
  EXPECT_EQ(socketQueue->syncValue([] { return PLMReadBuffers::keptOnThisThread(); }), 0u) << "the read took it";
}

// A read that waits for whatever comes, with no kept buffer to take, holds a block the
// size of what came: a few bytes do not pin a 32 KiB block, and many get their size
// class, so their buffer serves a later read once given back.
TEST_F(PLMStreamSocketOnLoop, AWaitingReadsBufferIsMadeToWhatCame) {
  struct Case {
    size_t sent;
    size_t capacityAtLeast, capacityAtMost;
  };
  for (const Case c : {Case{100, 100, PLMReadBuffers::kSmallest - 1},
                       Case{20000, PLMReadBuffers::sizeClass(20000), PLMReadBuffers::sizeClass(20000)}}) {
    SCOPED_TRACE(c.sent);
    ASSERT_NO_FATAL_FAILURE(connectOn("waiting-read-buffers"));
    std::atomic<size_t> delivered{0}, capacity{0};
    delegate->onRead = [&](const PLMStreamSocketPtr&, PLMData& data, int64_t) {
      capacity = data.capacity();
      delivered = data.size();
    };
    socket->readDataWithTimeout(5, nullptr, 0, 32 * 1024, 1);
    socketQueue->sync([] {});  // the read waits before any byte comes
    const std::string sent(c.sent, 'x');
    ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), ssize_t(sent.size()));
    // The hook runs after the read is recorded: its own answer is waited for.
    ASSERT_TRUE(waitUntil([&] { return delivered.load() > 0; }, 5s));
    ASSERT_EQ(delivered.load(), c.sent) << "the bytes came in parts: the case proves nothing";
    EXPECT_GE(capacity.load(), c.capacityAtLeast);
    EXPECT_LE(capacity.load(), c.capacityAtMost);
    socket->disconnect();
    ASSERT_TRUE(delegate->waitFor("disconnect"));
    ::close(peer);
    ::close(listener);
    peer = listener = -1;
    delegate = std::make_shared<RecordingDelegate>();
  }
}

// Bytes that came before any read asked, and more behind them: the read that asks
// later takes all of them at once, not only what the first readiness counted.
TEST_F(PLMStreamSocketOnLoop, AReadAskedLateTakesWhatCameAfterTheFirstCount) {
  ASSERT_NO_FATAL_FAILURE(connectOn("late-read"));
  auto acknowledged = [&] {
    return waitUntil(
        [&] {
          int unacknowledged = -1;
          return ::ioctl(peer, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        5s);
  };
  const std::string first(100, 'a'), second(300, 'b');
  ASSERT_EQ(::send(peer, first.data(), first.size(), 0), ssize_t(first.size()));
  ASSERT_TRUE(acknowledged());
  std::this_thread::sleep_for(50ms);  // the loop sees the first bytes with no read waiting
  socketQueue->sync([] {});
  ASSERT_EQ(::send(peer, second.data(), second.size(), 0), ssize_t(second.size()));
  ASSERT_TRUE(acknowledged());
  socket->readDataWithTimeout(5, nullptr, 0, 64 * 1024, 1);
  ASSERT_TRUE(delegate->waitFor("read"));
  std::string got;
  for (auto& e : delegate->events())
    if (e.kind == "read") got.assign(e.data.begin(), e.data.end());
  EXPECT_EQ(got, first + second);
}

// A connection the kernel gives up on (its user time-out passes while the peer keeps
// its window shut) fails every read with ETIMEDOUT: the socket reports that error, not
// the peer's close, whichever way the read was asked (a small read goes straight to the
// kernel, a large one counts the waiting bytes first and probes).
TEST_F(PLMStreamSocketOnLoop, AFailedReadOtherThanAResetIsAnErrorNotThePeersClose) {
  for (const size_t readLength : {size_t(1024), size_t(64 * 1024)}) {
    SCOPED_TRACE(readLength);
    ASSERT_NO_FATAL_FAILURE(connectOn("failed-read"));
    // The peer never reads: our side fills its window and the kernel's send buffer, then
    // gives up once nothing has moved for the user time-out.
    const bool filled = socketQueue->syncValue([&] {
      const int fd = socket->socketFD();
      const int timeoutMs = 300;
      if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) != 0) return false;
      const std::string block(64 * 1024, 'z');
      for (int i = 0; i < 4096; i++) {
        if (::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return errno == EAGAIN;
      }
      return false;
    });
    ASSERT_TRUE(filled);
    socket->readDataWithTimeout(-1, nullptr, 0, readLength, 1);
    const auto ended = delegate->waitFor("disconnect", 30s);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->error->domain, kPLMPOSIXErrorDomain) << ended->error->message;
    EXPECT_EQ(ended->error->code, ETIMEDOUT) << ended->error->message;
    ::close(peer);
    ::close(listener);
    peer = listener = -1;
    delegate = std::make_shared<RecordingDelegate>();
  }
}

// A finished write's buffer serves a later read of the socket's thread (the engine's
// device reads get their blocks back this way).
TEST_F(PLMStreamSocketOnLoop, AFinishedWriteGivesItsBufferBackToItsThread) {
  ASSERT_NO_FATAL_FAILURE(connectOn("written-buffers"));
  PLMData block(64 * 1024, 0x5a);
  const uint8_t* start = block.data();
  socket->writeData(std::move(block), 5, 3);
  ASSERT_TRUE(delegate->waitFor("write"));
  std::vector<uint8_t> got(64 * 1024);
  size_t received = 0;
  while (received < got.size()) {
    const ssize_t n = ::recv(peer, got.data() + received, got.size() - received, 0);
    if (n <= 0) break;
    received += size_t(n);
  }
  EXPECT_EQ(received, got.size());
  EXPECT_EQ(got, std::vector<uint8_t>(64 * 1024, 0x5a));
  // Compared while the taken buffer still lives: its address is not handed out of it.
  EXPECT_TRUE(socketQueue->syncValue([start] { return PLMReadBuffers::take(64 * 1024).data() == start; }))
      << "the next read of the thread takes the written buffer";
}

// Counts the callbacks that arrive while the delegate is inside one of its own calls
// into the socket (it marks those calls with `calling`).
class CallWatchingDelegate : public RecordingDelegate {
 public:
  std::atomic<int> reentered{0};
  template <class F>
  void calling(F&& call) {
    inCall_++;
    call();
    inCall_--;
  }
  void socketDidReadData(const PLMStreamSocketPtr& s, PLMData& data, double timeout, int64_t tag) override {
    check();
    RecordingDelegate::socketDidReadData(s, data, timeout, tag);
  }
  void socketDidWriteDataWithTag(const PLMStreamSocketPtr& s, int64_t tag) override {
    check();
    RecordingDelegate::socketDidWriteDataWithTag(s, tag);
  }
  void socketDidDisconnect(const PLMStreamSocketPtr& s, const std::optional<PLMError>& error) override {
    check();
    RecordingDelegate::socketDidDisconnect(s, error);
  }

 private:
  void check() {
    if (inCall_ > 0) reentered++;
  }
  int inCall_ = 0;  // the loop's thread only
};

// The reads, writes and the close a log heard, as "read1", "write101", "disconnect".
std::vector<std::string> readsWritesAndClose(const EventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.events()) {
    if (e.kind == "read" || e.kind == "write") out.push_back(e.kind + std::to_string(e.tag));
    if (e.kind == "disconnect") out.push_back(e.kind);
  }
  return out;
}

// A delegate on the socket's loop that asks for more from each callback hears every
// answer after the callback that asked has returned, never inside it, and in the order
// the socket made them: each read's write before the next read.
TEST_F(PLMStreamSocketOnLoop, CallbacksComeInTheOrderMadeAndNeverInsideTheDelegatesOwnCall) {
  auto watching = std::make_shared<CallWatchingDelegate>();
  delegate = watching;
  ASSERT_NO_FATAL_FAILURE(connectOn("callbacks-in-order", true));
  ASSERT_EQ(::send(peer, "abcd", 4, 0), 4);
  std::this_thread::sleep_for(100ms);  // all four bytes wait on our side
  delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData&, int64_t tag) {
    watching->calling([&] {
      sock->writeData(plm_data("x"), 5, 100 + tag);
      if (tag < 4) sock->readDataToLength(1, 5, tag + 1);
    });
  };
  socket->readDataToLength(1, 5, 1);
  ASSERT_TRUE(delegate->waitFor("write", 5s, 4));
  EXPECT_EQ(readsWritesAndClose(*delegate), (std::vector<std::string>{"read1", "write101", "read2", "write102", "read3",
                                                                      "write103", "read4", "write104"}));
  EXPECT_EQ(watching->reentered.load(), 0);
}

// A close asked from a callback, after a read that completes at once and a write the
// kernel takes at once, is the last callback: what was done before it comes first, in
// order, and nothing asked after it comes at all.
TEST_F(PLMStreamSocketOnLoop, ACloseAskedFromACallbackIsTheLastCallback) {
  auto watching = std::make_shared<CallWatchingDelegate>();
  delegate = watching;
  ASSERT_NO_FATAL_FAILURE(connectOn("close-from-a-callback", true));
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  std::this_thread::sleep_for(100ms);
  delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData&, int64_t tag) {
    if (tag != 1) return;
    watching->calling([&] {
      sock->readDataToLength(1, 5, 2);
      sock->writeData(plm_data("w"), 5, 10);
      sock->disconnect();
      sock->readDataToLength(1, 5, 3);
      sock->writeData(plm_data("z"), 5, 11);
    });
  };
  socket->readDataToLength(1, 5, 1);
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  std::this_thread::sleep_for(200ms);  // room for any late callback
  EXPECT_EQ(readsWritesAndClose(*delegate), (std::vector<std::string>{"read1", "read2", "write10", "disconnect"}));
  EXPECT_EQ(watching->reentered.load(), 0);
  ::close(peer);
  peer = -1;  // closed already: TearDown has nothing to disconnect
}

// An owner that hands the socket to another delegate from a callback: what the socket
// did before the change still goes to the delegate it was done for, what it does after
// goes to the new one.
TEST_F(PLMStreamSocketOnLoop, CallbacksMadeBeforeTheDelegateChangesGoToTheOneTheyWereMadeFor) {
  ASSERT_NO_FATAL_FAILURE(connectOn("delegate-handed-over", true));
  auto next = std::make_shared<RecordingDelegate>();
  ASSERT_EQ(::send(peer, "ab", 2, 0), 2);
  std::this_thread::sleep_for(100ms);
  delegate->onRead = [&](const PLMStreamSocketPtr& sock, PLMData&, int64_t tag) {
    if (tag != 1) return;
    sock->readDataToLength(1, 5, 2);
    sock->synchronouslySetDelegate(next);
    sock->writeData(plm_data("w"), 5, 7);
  };
  socket->readDataToLength(1, 5, 1);
  ASSERT_TRUE(next->waitFor("write"));
  ASSERT_TRUE(delegate->waitFor("read", 5s, 2));
  EXPECT_EQ(readsWritesAndClose(*delegate), (std::vector<std::string>{"read1", "read2"}));
  EXPECT_EQ(readsWritesAndClose(*next), (std::vector<std::string>{"write7"}));
  socket->disconnect();
  EXPECT_TRUE(next->waitFor("disconnect"));
  ::close(peer);
  peer = -1;
}

TEST(PLMStreamSocketData, FixedLengthReadCompletesAfterTheLastByteWithPartialReports) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf 12345; sleep 0.3; printf 67890; sleep 1");
  conn.socket->readDataToLength(10, 5, 7);
  auto read = conn.delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, plm_data("1234567890"));
  EXPECT_EQ(read->tag, 7);
  ASSERT_GE(conn.delegate->count("partial"), 1u);
  EXPECT_EQ(conn.delegate->waitFor("partial")->length, 5u);
}

// Progress names the side's current request: nothing (NaN) before one, then its tag,
// the bytes done and its length.
TEST(PLMStreamSocketData, ProgressReportsTheCurrentReadAndWrite) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf 12345; sleep 5; printf 67890; sleep 1");
  int64_t tag = -1;
  uint64_t done = 9, total = 9;
  EXPECT_TRUE(std::isnan(conn.socket->progressOfRead(&tag, &done, &total)));
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(total, 0u);
  conn.socket->readDataToLength(10, 5, 7);
  ASSERT_TRUE(conn.delegate->waitFor("partial"));
  EXPECT_DOUBLE_EQ(conn.socket->progressOfRead(&tag, &done, &total), 0.5);
  EXPECT_EQ(tag, 7);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(total, 10u);

  // A write nobody reads stops part-way: the kernel's buffers take only some of it.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  EXPECT_TRUE(std::isnan(socket->progressOfWrite(&tag, &done, &total)));
  constexpr uint64_t kSize = 64 * 1024 * 1024;
  socket->writeData(PLMData(kSize, 'w'), 30, 4);
  double fraction = 0;
  for (int i = 0; i < 200 && done == 0; i++) {
    std::this_thread::sleep_for(10ms);
    fraction = socket->progressOfWrite(&tag, &done, &total);
  }
  EXPECT_EQ(tag, 4);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, kSize);
  EXPECT_EQ(total, kSize);
  EXPECT_DOUBLE_EQ(fraction, double(done) / double(kSize));
  socket->disconnect();
  close(listener);
}

TEST(PLMStreamSocketData, CallerBufferAtOffsetGetsTheNewBytesAtZeroItself) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf helloworld; sleep 1");
  auto buffer = std::make_shared<PLMData>(plm_data("HEAD:"));
  const uint8_t* storage = nullptr;
  conn.delegate->onRead = [&](const PLMStreamSocketPtr&, PLMData& data, int64_t tag) {
    if (tag == 2) storage = data.data();
  };
  conn.socket->readDataToLength(5, 5, buffer, 5, 1);
  ASSERT_TRUE(conn.delegate->waitFor("read"));
  EXPECT_EQ(conn.delegate->waitFor("read")->data, plm_data("hello"));
  conn.delegate->queue()->sync([] {});
  EXPECT_EQ(*buffer, plm_data("HEAD:hello"));  // the caller's buffer holds both

  auto second = std::make_shared<PLMData>();
  second->reserve(64);
  conn.socket->readDataToLength(5, 5, second, 0, 2);
  ASSERT_TRUE(conn.delegate->waitFor("read", 5s, 2));
  conn.delegate->queue()->sync([] {});
  EXPECT_EQ(*second, plm_data("world"));
  EXPECT_EQ(storage, second->data());  // no copy
}

TEST(PLMStreamSocketData, TerminatorReadBeyondMaxLengthFailsWithCode7) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf 0123456789abcdef; sleep 2");
  conn.socket->readDataToData(plm_data("\n"), 5, 8, 1);
  auto closed = conn.delegate->waitFor("disconnect");
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->domain, kPLMStreamSocketErrorDomain);
  EXPECT_EQ(closed->error->code, PLMStreamSocketReadMaxedOutError);
  EXPECT_EQ(closed->error->message, "Read operation reached set maximum length");
  EXPECT_EQ(conn.delegate->count("read"), 0u);
}

TEST(PLMStreamSocketData, InvalidReadRequestsAreDroppedSilently) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf ab; sleep 1");
  conn.socket->readDataToData(plm_data("--END--"), 5, 3, 1);                // max below terminator length
  conn.socket->readDataToData(PLMData(), 5, 2);                             // empty terminator
  conn.socket->readDataToLength(0, 5, 3);                                   // zero length
  conn.socket->readDataWithTimeout(5, std::make_shared<PLMData>(2), 3, 4);  // offset past the buffer
  conn.socket->readDataToLength(2, 5, 5);
  auto read = conn.delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tag, 5);
}

// The connect's time-out, on a loop queue and on the pool: a connect whose SYN goes
// unanswered (the listener's accept queue is full, so the kernel drops it and retries
// only after a second) closes with code 3 once its time has passed; one that connected
// in time stays open past it.
TEST(PLMStreamSocketData, AConnectTimesOutAtItsTimeAndOneThatConnectedStaysOpenPastIt) {
  for (const bool onLoop : {true, false}) {
    for (const bool answered : {false, true}) {
      SCOPED_TRACE(std::string(onLoop ? "loop, " : "pool, ") + (answered ? "answered" : "unanswered"));
      uint16_t port = 0;
      // A backlog of 0 holds one connection: the filler fills it.
      const int listener = listenLoopback(&port, answered ? 16 : 0);
      ASSERT_GE(listener, 0);
      const int filler = answered ? -1 : connectLoopback(port);
      auto delegate = std::make_shared<RecordingDelegate>();
      auto queue = onLoop ? PLMDispatchQueue::loop("connect-timeout") : PLMDispatchQueue::serial("connect-timeout");
      auto socket = PLMStreamSocket::create(delegate, delegate->queue(), queue);
      const auto start = std::chrono::steady_clock::now();
      PLMError error;
      ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 0.3, &error)) << error.message;
      if (answered) {
        ASSERT_TRUE(delegate->waitFor("connect"));
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(delegate->count("disconnect"), 0u) << "the connect's time-out closed a connected socket";
        EXPECT_TRUE(socket->isConnected());
        socket->disconnect();
        EXPECT_TRUE(delegate->waitFor("disconnect"));
      } else {
        auto closed = delegate->waitFor("disconnect", 5s);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(closed && closed->error);
        EXPECT_EQ(closed->error->code, PLMStreamSocketConnectTimeoutError);
        EXPECT_GE(elapsed, 300ms);
        EXPECT_EQ(delegate->count("connect"), 0u);
      }
      if (filler >= 0) ::close(filler);
      ::close(listener);
    }
  }
}

TEST(PLMStreamSocketData, ReadTimeoutAsksTheDelegateHonoursTheExtensionThenClosesWithCode5) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("sleep 5");
  std::atomic<int> asked{0};
  conn.delegate->readTimeoutAnswer = [&](int64_t, double, uint64_t) { return asked++ == 0 ? 0.2 : 0.0; };
  auto start = std::chrono::steady_clock::now();
  conn.socket->readDataWithTimeout(0.2, 9);
  auto closed = conn.delegate->waitFor("disconnect", 5s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->code, PLMStreamSocketReadTimeoutError);
  EXPECT_EQ(closed->error->message, "Read operation timed out");
  EXPECT_EQ(asked.load(), 2);
  EXPECT_GE(elapsed, 350ms);
  // The second question carries the extended timeout.
  EXPECT_NEAR(std::stod(conn.delegate->waitFor("readtimeout", 1s, 2)->text), 0.4, 0.01);
}

TEST(PLMStreamSocketData, WriteThatCannotFinishTimesOutWithCode6) {
  // A listener that never accepts: the kernel completes the handshake, nobody reads,
  // and the send and receive buffers fill long before 64 MiB are taken.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  auto start = std::chrono::steady_clock::now();
  socket->writeData(PLMData(64 * 1024 * 1024, 'w'), 0.3, 4);
  auto closed = delegate->waitFor("disconnect", 10s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  close(listener);
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->domain, kPLMStreamSocketErrorDomain);
  EXPECT_EQ(closed->error->code, PLMStreamSocketWriteTimeoutError);
  EXPECT_EQ(closed->error->message, "Write operation timed out");
  EXPECT_GE(elapsed, 300ms);
  EXPECT_EQ(delegate->count("write"), 0u);
}

TEST(PLMStreamSocketData, WriteTimeoutAsksTheDelegateHonoursTheExtensionThenClosesWithCode6) {
  // The write side's own question and error: a stuck write (nobody reads) gets one
  // extension, then the refusal closes the socket with the write time-out.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  std::atomic<int> asked{0};
  delegate->writeTimeoutAnswer = [&](int64_t, double, uint64_t) { return asked++ == 0 ? 0.3 : 0.0; };
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  auto start = std::chrono::steady_clock::now();
  socket->writeData(PLMData(64 * 1024 * 1024, 'w'), 0.3, 7);
  auto closed = delegate->waitFor("disconnect", 10s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  close(listener);
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->code, PLMStreamSocketWriteTimeoutError);
  EXPECT_EQ(closed->error->message, "Write operation timed out");
  EXPECT_EQ(asked.load(), 2);
  EXPECT_GE(elapsed, 550ms);
  EXPECT_EQ(delegate->count("readtimeout"), 0u);
  auto first = delegate->waitFor("writetimeout", 1s, 1);
  auto second = delegate->waitFor("writetimeout", 1s, 2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->tag, 7);
  // The second question carries the extended timeout and the bytes taken so far.
  EXPECT_NEAR(std::stod(second->text), 0.6, 0.01);
  EXPECT_GT(second->length, 0u);
}

TEST(PLMStreamSocketData, PeerCloseEndsTheSocketWithCode8AfterBufferedBytesWereRead) {
  // The peer is in the process: socat serving a command that exits at once sometimes
  // never closed its end under load (it missed its child's exit).
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  std::thread peer([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    send(fd, "last", 4, MSG_NOSIGNAL);
    close(fd);
  });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  peer.join();
  close(listener);
  // The bytes and the close wait in the kernel before the read is asked.
  std::this_thread::sleep_for(100ms);
  socket->readDataToLength(4, 5, 1);
  auto closed = delegate->waitFor("disconnect", 10s);
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->code, PLMStreamSocketClosedError);
  EXPECT_EQ(closed->error->message, "Socket closed by remote peer");
  ASSERT_EQ(delegate->count("read"), 1u);
  EXPECT_EQ(delegate->waitFor("read")->data, plm_data("last"));
  // The read came before the close.
  auto kinds = delegate->kinds();
  EXPECT_EQ(kinds.back(), "disconnect");
}

TEST(PLMStreamSocketData, AWaitingReadSeesThePeersBytesThenItsCloseOrReset) {
  // The read waits before the peer acts, so the readiness event finds it: the bytes
  // come whole, then a close ends the socket as the end of the stream and a reset as
  // the error it is (an owner must not take a reset stream for a whole one).
  struct Case {
    const char* name;
    const char* sends;
    bool reset;
    size_t exactLength;       // 0: a read of whatever comes (at most maxLength)
    bool halfDuplex = false;  // a socket that reports the peer's end and stays writable
    size_t maxLength = 1024;
  };
  const Case cases[] = {
      {"bytes then close", "last", false, 0},
      {"bytes of a fixed length then close", "last", false, 4},
      {"close alone", "", false, 0},
      {"bytes then reset", "last", true, 0},
      {"reset alone", "", true, 4},
      // A reset is no end of the peer's side: not even a half-duplex socket stays.
      {"bytes then reset, half-duplex", "last", true, 0, true},
      // A relay's read asks for more than a read takes onto the stack at once.
      {"bytes then close, a read larger than the stack's share", "last", false, 0, false, 128 * 1024},
      {"bytes then reset, a read larger than the stack's share", "last", true, 0, false, 128 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = listenLoopback(&port, 1);
    ASSERT_GE(listener, 0);
    std::atomic<bool> readQueued{false};
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      while (!readQueued) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      if (*c.sends) send(fd, c.sends, std::strlen(c.sends), MSG_NOSIGNAL);
      if (c.reset) {
        // Let the bytes arrive first: a reset drops what the reader has not taken.
        if (*c.sends) std::this_thread::sleep_for(200ms);
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      close(fd);
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto socket = PLMStreamSocket::create(delegate, delegate->queue());
    if (c.halfDuplex) socket->setAutoDisconnectOnClosedReadStream(false);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
    ASSERT_TRUE(delegate->waitFor("connect"));
    if (c.exactLength) {
      socket->readDataToLength(c.exactLength, 5, 1);
    } else {
      socket->readDataWithTimeout(5, std::make_shared<PLMData>(), 0, c.maxLength, 1);
    }
    readQueued = true;
    auto closed = delegate->waitFor("disconnect");
    peer.join();
    close(listener);
    ASSERT_TRUE(closed && closed->error);
    if (c.reset) {
      EXPECT_EQ(closed->error->domain, kPLMPOSIXErrorDomain) << closed->error->message;
      EXPECT_EQ(closed->error->code, ECONNRESET) << closed->error->message;
      EXPECT_EQ(delegate->count("closeread"), 0u);
    } else {
      EXPECT_EQ(closed->error->code, PLMStreamSocketClosedError);
      EXPECT_EQ(closed->error->message, "Socket closed by remote peer");
    }
    if (*c.sends) {
      ASSERT_EQ(delegate->count("read"), 1u);
      EXPECT_EQ(delegate->waitFor("read")->data, plm_data(c.sends));
    } else {
      EXPECT_EQ(delegate->count("read"), 0u);
    }
  }
}

TEST(PLMStreamSocketData, HalfCloseKeepsWritingAfterThePeerEndedItsSide) {
  // The peer is a plain kernel socket: it sends, shuts down its sending side with a
  // FIN, and keeps reading until we close.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  std::string peerReceived;
  std::thread peer([&] {
    int fd = accept(listener, nullptr, nullptr);
    send(fd, "bye", 3, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buf[256];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) peerReceived.append(buf, static_cast<size_t>(n));
    close(fd);
  });
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  socket->setAutoDisconnectOnClosedReadStream(false);
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  socket->readDataWithTimeout(5, 1);
  ASSERT_TRUE(delegate->waitFor("read"));
  socket->readDataWithTimeout(5, 2);
  ASSERT_TRUE(delegate->waitFor("closeread"));
  socket->writeData(plm_data("still here"), 5, 3);
  ASSERT_TRUE(delegate->waitFor("write"));
  socket->disconnectAfterWriting();
  auto closed = delegate->waitFor("disconnect");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->error);
  peer.join();
  close(listener);
  EXPECT_EQ(peerReceived, "still here");
  EXPECT_EQ(delegate->count("read"), 1u);
}

TEST(PLMStreamSocketData, ThePeersEndHalfClosesUnlessWeEndedOurSideAndAWaitingWriteStillGoesOut) {
  // The peer reads nothing until it has ended its side, through a small buffer, so
  // a large write of ours still waits for room when the end arrives.
  struct Case {
    const char* name;
    size_t writeLength;  // 0: no write
    bool weShutFirst;    // shutdownWrite before the peer's end
    bool halfCloses;     // else the socket closes at the peer's end
  };
  const Case cases[] = {
      {"nothing waits", 0, false, true},
      {"a write waits for room", 8u << 20, false, true},
      {"our side was ended", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = listenLoopback(&port, 1);
    ASSERT_GE(listener, 0);
    int small = 64 * 1024;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::atomic<bool> go{false};
    size_t peerReceived = 0;
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      while (!go) std::this_thread::sleep_for(10ms);
      shutdown(fd, SHUT_WR);
      char buf[65536];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) peerReceived += static_cast<size_t>(n);
      close(fd);
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto socket = PLMStreamSocket::create(delegate, delegate->queue());
    socket->setAutoDisconnectOnClosedReadStream(false);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
    ASSERT_TRUE(delegate->waitFor("connect"));
    if (c.writeLength) socket->writeData(PLMData(c.writeLength, 'w'), 30, 1);
    if (c.weShutFirst) socket->shutdownWrite();
    socket->readDataWithTimeout(30, 2);
    // Long enough for the write to fill every buffer on the way.
    std::this_thread::sleep_for(300ms);
    go = true;
    if (c.halfCloses) {
      EXPECT_TRUE(delegate->waitFor("closeread"));
      EXPECT_EQ(delegate->count("disconnect"), 0u);
      if (c.writeLength) EXPECT_TRUE(delegate->waitFor("write", 30s));
      socket->disconnectAfterWriting();
    }
    auto closed = delegate->waitFor("disconnect", 30s);
    peer.join();
    close(listener);
    ASSERT_TRUE(closed);
    if (c.halfCloses) {
      EXPECT_FALSE(closed->error) << closed->error->message;
    } else {
      EXPECT_EQ(delegate->count("closeread"), 0u);
      ASSERT_TRUE(closed->error);
      EXPECT_EQ(closed->error->message, "Socket closed by remote peer");
    }
    EXPECT_EQ(peerReceived, c.writeLength);
  }
}

TEST(PLMStreamSocketData, TwoQueuedWritesCompleteInOrderAndWriteAllFollowsTheSecond) {
  PLM_REQUIRE_PROGRAM("socat");
  uint16_t port = freePort();
  auto peer = socatServing(port, "cat > /dev/null");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  // The first write is too large for one pass, so the second waits behind it.
  socket->writeData(PLMData(16 * 1024 * 1024, 'a'), 5, 1);
  socket->writeData(plm_data("b"), 5, 2);
  struct {
    std::shared_ptr<RecordingDelegate> delegate;
  } conn{delegate};
  ASSERT_TRUE(conn.delegate->waitFor("writeall"));
  std::vector<std::string> order;
  std::vector<int64_t> tags;
  for (auto& e : conn.delegate->events()) {
    if (e.kind == "write" || e.kind == "writeall") order.push_back(e.kind);
    if (e.kind == "write") tags.push_back(e.tag);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"write", "write", "writeall"}));
  EXPECT_EQ(tags, (std::vector<int64_t>{1, 2}));
}

TEST(PLMStreamSocketData, CancelPendingReadsKeepsAReadThatHasBytes) {
  PLM_REQUIRE_PROGRAM("socat");
  Connected conn("printf 12345; sleep 0.5; printf 67890; sleep 1");
  conn.socket->readDataToLength(10, 5, 1);
  conn.socket->readDataToLength(3, 5, 2);
  ASSERT_TRUE(conn.delegate->waitFor("partial"));
  conn.socket->cancelPendingReadsAsynchronously();
  auto read = conn.delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tag, 1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(conn.delegate->count("read"), 1u);
}

namespace {
PLMData countingBytes(size_t n, uint8_t seed) {
  PLMData data(n);
  for (size_t i = 0; i < n; i++) data[i] = uint8_t(i * 7 + seed + i / 251);
  return data;
}
}  // namespace

TEST(PLMStreamSocketData, AResetCloseComesAfterEveryByteAndOnlyWhenAsked) {
  // The peer starts reading late through a small buffer, so most of the bytes still
  // wait in the kernel, unacknowledged, when the socket's writes are out: a reset sent
  // then would drop them.
  enum class Close { kAfterWriting, kResetAfterWriting, kResetNow };
  struct Case {
    const char* name;
    Close close;
    bool reset;      // the peer's read ends with ECONNRESET, not the end of the stream
    bool everyByte;  // the peer read all that was written
  };
  const Case cases[] = {
      {"an end after writing", Close::kAfterWriting, false, true},
      {"a reset after writing", Close::kResetAfterWriting, true, true},
      {"a reset at once", Close::kResetNow, true, false},
  };
  constexpr size_t kLength = 4u << 20;
  const PLMData payload = countingBytes(kLength, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    int listener = listenLoopback(&port, 1);
    ASSERT_GE(listener, 0);
    const int small = 16 << 10;
    ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    std::atomic<bool> closeAsked{false};
    size_t got = 0;
    int ending = -1;
    bool intact = true;
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      while (!closeAsked) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(300ms);
      std::vector<uint8_t> chunk(64 << 10);
      for (;;) {
        const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
          ending = n == 0 ? 0 : errno;
          break;
        }
        if (got + size_t(n) > kLength || !std::equal(chunk.begin(), chunk.begin() + n, payload.begin() + long(got)))
          intact = false;
        got += size_t(n);
      }
      close(fd);
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto socket = PLMStreamSocket::create(delegate, delegate->queue());
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
    ASSERT_TRUE(delegate->waitFor("connect"));
    for (size_t at = 0; at < kLength; at += 1u << 20)
      socket->writeData(PLMData(payload.begin() + long(at), payload.begin() + long(at + (1u << 20))), 30, 1);
    if (c.close == Close::kResetNow) {
      // Once the kernel holds a first part: the rest is dropped.
      ASSERT_TRUE(delegate->waitFor("write", 10s));
      socket->resetNow();
    } else if (c.close == Close::kResetAfterWriting) {
      socket->resetAfterWriting(30);
    } else {
      socket->disconnectAfterWriting();
    }
    closeAsked = true;
    EXPECT_TRUE(delegate->waitFor("disconnect", 30s));
    peer.join();
    close(listener);
    EXPECT_TRUE(intact);
    if (c.everyByte) {
      EXPECT_EQ(got, kLength);
    } else {
      EXPECT_LT(got, kLength);
    }
    EXPECT_EQ(ending, c.reset ? ECONNRESET : 0) << strerror(ending);
  }
}

TEST(PLMStreamSocketData, AResetWaitsForAPeerThatStopsReadingOnlyAsLongAsAsked) {
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  const int small = 4 << 10;
  ASSERT_EQ(setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  const int fd = accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  // More than the peer's window: the kernel keeps the rest unacknowledged.
  socket->writeData(countingBytes(256 << 10, 4), 5, 1);
  ASSERT_TRUE(delegate->waitFor("write"));
  socket->resetAfterWriting(0.5);
  EXPECT_FALSE(delegate->waitFor("disconnect", 200ms)) << "reset before the wait was over";
  EXPECT_TRUE(delegate->waitFor("disconnect", 10s)) << "the wait did not end";
  std::vector<uint8_t> chunk(64 << 10);
  ssize_t n = 0;
  while ((n = recv(fd, chunk.data(), chunk.size(), 0)) > 0) {
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);
  close(listener);
}
