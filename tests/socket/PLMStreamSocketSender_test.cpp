// A bulk socket's writes sent by its loop's sender thread: against a kernel socket that
// reads (or stops reading), the bytes arrive whole and in order, each write is answered
// only once its bytes are in the kernel, and the socket's ends wait for (or drop) what
// the thread holds.
#include "socket/PLMStreamSocketSender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "SocketTestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t kBlock = 64 * 1024;

// The stream the tests write: a byte's value follows its offset, so blocks moved, lost
// or doubled show.
const PLMData& stream() {
  static const PLMData bytes = [] {
    PLMData made(32 << 20);
    for (size_t at = 0; at < made.size(); at++) made[at] = uint8_t((at ^ (at >> 9) ^ (at >> 17)) * 31 + 7);
    return made;
  }();
  return bytes;
}

PLMData streamBytes(uint64_t from, size_t length) {
  return PLMData(stream().begin() + long(from), stream().begin() + long(from + length));
}

bool senderThreadRuns() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "plm-socket-out") return true;
  }
  return false;
}

// Reads the peer's end on a thread of its own while `reads` allows, checking each byte.
class PeerReader {
 public:
  explicit PeerReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~PeerReader() {
    stop_ = true;
    thread_.join();
  }
  std::atomic<uint64_t> limit{UINT64_MAX};  // reads up to this many bytes, then waits
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> wrongAt{UINT64_MAX};  // the first read that held a wrong byte
  std::atomic<bool> ended{false};             // end of stream or an error

 private:
  void run() {
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t unset = UINT64_MAX;
    while (!stop_ && !ended) {
      const uint64_t at = received.load();
      if (at >= limit.load()) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      // The limit may have come down while the poll waited (a test stops the peer as it
      // starts): a read of no bytes would look like the end of the stream.
      const uint64_t until = limit.load();
      if (at >= until) continue;
      const size_t room = size_t(std::min<uint64_t>(buffer.size(), until - at));
      const ssize_t n = ::recv(fd_, buffer.data(), room, 0);
      if (n <= 0) {
        ended = true;
        break;
      }
      if (at + uint64_t(n) > stream().size() || std::memcmp(buffer.data(), stream().data() + at, size_t(n)) != 0)
        wrongAt.compare_exchange_strong(unset, at);
      received = at + uint64_t(n);
    }
  }
  const int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PLMStreamSocketSenderTest : public ::testing::Test {
 protected:
  // Both ends' buffers are set (1 MiB, which the kernel doubles), so the first writes
  // leave as fast as a busy flow's and the kernel holds a known amount.
  void connect(const char* name) {
    listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    const int buffer = 1 << 20;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    socketQueue = PLMDispatchQueue::loop(name);
    socket = PLMStreamSocket::create(delegate, socketQueue, socketQueue);
    PLMError error;
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5, &error)) << error.message;
    ASSERT_TRUE(delegate->waitFor("connect"));
    // The gate counts its 64 writes within a second, not 8 ms: a loaded machine's
    // scheduling does not decide whether the thread is used.
    setBulkWindow(1s);
    ASSERT_EQ(::setsockopt(socketFD(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    reader.reset();
    if (socket && !delegate->waitFor("disconnect", 0ms)) {
      socket->disconnect();
      EXPECT_TRUE(delegate->waitFor("disconnect"));
    }
    if (peer >= 0) ::close(peer);
    if (listener >= 0) ::close(listener);
  }
  // Asks, on the loop in one go, `count` writes of `length` bytes each, tags from
  // `firstTag` on, continuing the stream at `next`.
  void writeOnLoop(size_t count, size_t length, int64_t firstTag) {
    // Made beforehand: the writes are asked as fast as a busy flow asks them.
    std::vector<PLMData> blocks;
    for (size_t i = 0; i < count; i++, next += length) blocks.push_back(streamBytes(next, length));
    socketQueue->sync([&] {
      for (size_t i = 0; i < count; i++) socket->writeData(std::move(blocks[i]), 10, firstTag + int64_t(i));
    });
  }
  void setBulkWindow(std::chrono::microseconds window) {
    socketQueue->sync([window] { PLMStreamSocketSender::setBulkWindow(window); });
  }
  int socketFD() const {
    return socketQueue->syncValue([&] { return socket->socketFD(); });
  }
  // Connects, asks 300 blocks of the loop, and lets the peer read `blocks` of them:
  // the rest wait with the thread, which took them.
  void writeUntilThePeerStops(const char* name, uint64_t blocks) {
    ASSERT_NO_FATAL_FAILURE(connect(name));
    reader = std::make_unique<PeerReader>(peer);
    // The writes that open the gate are read to the last byte before the next one is
    // asked: a peer a loaded machine runs late would leave the kernel holding unsent
    // bytes as the gate opens, and the socket would rightly keep writing on the loop.
    // With the kernel empty the next write goes to the thread, however long the peer took
    // (the gate's window spans that wait).
    setBulkWindow(60s);
    const size_t opening = PLMStreamSocketSender::kBulkSeen;
    writeOnLoop(opening, kBlock, 1);
    ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s));
    reader->limit = blocks * kBlock;
    writeOnLoop(300 - opening, kBlock, 1 + int64_t(opening));
    ASSERT_TRUE(waitUntil([&] { return reader->received.load() == blocks * kBlock; }, 10s));
    ASSERT_TRUE(senderThreadRuns());
  }
  std::vector<int64_t> writeTags() const {
    std::vector<int64_t> tags;
    for (const auto& e : delegate->events("write")) tags.push_back(e.tag);
    return tags;
  }

  uint16_t port = 0;
  int listener = -1, peer = -1;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  PLMDispatchQueuePtr socketQueue;
  PLMStreamSocketPtr socket;
  std::unique_ptr<PeerReader> reader;
  uint64_t next = 0;
};

// A burst of large writes goes to the sender; small writes asked behind it follow it
// there; once it is out and the socket writes slowly again, writes go in place. The
// peer gets every byte in the order asked, and every write is answered, in order.
TEST_F(PLMStreamSocketSenderTest, BytesKeepTheirOrderThroughTheThreadAndBackOnTheLoop) {
  ASSERT_NO_FATAL_FAILURE(connect("sender-order"));
  reader = std::make_unique<PeerReader>(peer);
  // The writes that open the gate are read to the last byte first: a loop that writes
  // faster than the peer reads would find the kernel holding unsent bytes as the gate
  // opens, and rightly keep the burst in place.
  setBulkWindow(60s);
  const size_t opening = PLMStreamSocketSender::kBulkSeen;
  writeOnLoop(opening, kBlock, 1);
  ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s));
  writeOnLoop(200 - opening, kBlock, 1 + int64_t(opening));
  writeOnLoop(50, 1000, 201);
  ASSERT_TRUE(delegate->waitFor("write", 10s, 250));
  EXPECT_TRUE(senderThreadRuns()) << "the burst went through the sender";
  // With the gate shut the next writes go in place; opened again, a burst goes to the
  // thread again.
  setBulkWindow(0us);
  writeOnLoop(3, kBlock, 251);
  writeOnLoop(5, 700, 254);
  ASSERT_TRUE(delegate->waitFor("write", 10s, 258));
  setBulkWindow(1s);
  writeOnLoop(100, kBlock, 259);
  ASSERT_TRUE(delegate->waitFor("write", 10s, 358));
  ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s)) << reader->received << " of " << next;
  EXPECT_EQ(reader->wrongAt.load(), UINT64_MAX);
  std::vector<int64_t> expected(358);
  for (size_t i = 0; i < expected.size(); i++) expected[i] = int64_t(i + 1);
  EXPECT_EQ(writeTags(), expected);
}

// A write the thread holds is answered only once its bytes are in the kernel: while the
// peer stops reading the answers stop (what the tunnel's window follows), and they
// resume, every byte intact, once it reads again.
TEST_F(PLMStreamSocketSenderTest, WritesAreAnsweredOnlyAsThePeerTakesTheirBytes) {
  ASSERT_NO_FATAL_FAILURE(writeUntilThePeerStops("sender-stall", 120));
  std::this_thread::sleep_for(200ms);
  const size_t answered = delegate->count("write");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delegate->count("write"), answered) << "no write is answered while the peer reads nothing";
  EXPECT_LT(answered, 300u);
  // Every byte answered is in the kernel: read by the peer, or in either end's buffer.
  int unsent = 0, unread = 0;
  ASSERT_EQ(::ioctl(socketFD(), SIOCOUTQ, &unsent), 0);
  ASSERT_EQ(::ioctl(peer, SIOCINQ, &unread), 0);
  EXPECT_LE(answered * kBlock, reader->received.load() + uint64_t(unsent) + uint64_t(unread));
  reader->limit = UINT64_MAX;
  ASSERT_TRUE(delegate->waitFor("write", 10s, 300));
  ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s));
  EXPECT_EQ(reader->wrongAt.load(), UINT64_MAX);
}

// The thread sends one socket's writes at a time: while the peer of the socket it holds
// reads nothing, another bulk socket of the same loop writes on (on the loop), its bytes
// whole and every write answered.
TEST_F(PLMStreamSocketSenderTest, AStalledSocketOnTheThreadHoldsUpNoOtherSocketsWrites) {
  ASSERT_NO_FATAL_FAILURE(writeUntilThePeerStops("sender-two", 100));
  uint16_t otherPort = 0;
  const int otherListener = listenLoopback(&otherPort);
  ASSERT_GE(otherListener, 0);
  auto otherDelegate = std::make_shared<RecordingDelegate>();
  auto other = PLMStreamSocket::create(otherDelegate, socketQueue, socketQueue);
  PLMError error;
  ASSERT_TRUE(other->connectToHost("127.0.0.1", otherPort, 5, &error)) << error.message;
  ASSERT_TRUE(otherDelegate->waitFor("connect"));
  const int otherPeer = ::accept(otherListener, nullptr, nullptr);
  ASSERT_GE(otherPeer, 0);
  uint64_t otherNext = 0;
  {
    PeerReader otherReader(otherPeer);
    std::vector<PLMData> blocks;
    for (size_t i = 0; i < 200; i++, otherNext += kBlock) blocks.push_back(streamBytes(otherNext, kBlock));
    socketQueue->sync([&] {
      for (size_t i = 0; i < blocks.size(); i++) other->writeData(std::move(blocks[i]), 10, int64_t(i + 1));
    });
    EXPECT_TRUE(otherDelegate->waitFor("write", 10s, 200)) << otherDelegate->count("write") << " of 200 answered";
    EXPECT_TRUE(waitUntil([&] { return otherReader.received.load() == otherNext; }, 10s))
        << otherReader.received << " of " << otherNext;
    EXPECT_EQ(otherReader.wrongAt.load(), UINT64_MAX);
    EXPECT_LT(delegate->count("write"), 300u) << "the first socket's peer still reads nothing";
  }
  other->disconnect();
  EXPECT_TRUE(otherDelegate->waitFor("disconnect"));
  ::close(otherPeer);
  ::close(otherListener);
  // The first socket's writes all go out once its peer reads again.
  reader->limit = UINT64_MAX;
  ASSERT_TRUE(delegate->waitFor("write", 10s, 300));
  ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s));
  EXPECT_EQ(reader->wrongAt.load(), UINT64_MAX);
}

// A socket whose kernel already holds unsent bytes (its peer, not the send, sets the
// pace: a server that reads slowly) keeps its writes on the loop even while the gate
// passes: the thread would only wake for copies. Every byte still arrives, in order.
TEST_F(PLMStreamSocketSenderTest, ASocketItsPeerPacesWritesOnTheLoop) {
  ASSERT_NO_FATAL_FAILURE(connect("sender-paced"));
  reader = std::make_unique<PeerReader>(peer);
  reader->limit = 0;
  // The first writes fill the kernel's buffers while the peer reads nothing.
  setBulkWindow(0us);
  writeOnLoop(100, kBlock, 1);
  int unsent = 0;
  ASSERT_TRUE(waitUntil([&] { return ::ioctl(socketFD(), SIOCOUTQNSD, &unsent) == 0 && unsent >= int(kBlock); }, 10s));
  // Then the peer takes at most 64 KiB every 2 ms, far below what the loop can send,
  // while the gate passes.
  std::atomic<bool> pacing{true};
  std::thread pacer([&] {
    while (pacing) {
      reader->limit = reader->received.load() + kBlock;
      std::this_thread::sleep_for(2ms);
    }
  });
  setBulkWindow(1s);
  writeOnLoop(100, kBlock, 101);
  bool handed = false;
  const bool answered = waitUntil(
      [&] {
        handed = handed || senderThreadRuns();
        return delegate->count("write") == 200;
      },
      20s);
  pacing = false;
  pacer.join();
  EXPECT_TRUE(answered) << delegate->count("write") << " of 200 answered";
  EXPECT_FALSE(handed) << "the peer paces the socket: its writes stay on the loop";
  reader->limit = UINT64_MAX;
  ASSERT_TRUE(waitUntil([&] { return reader->received.load() == next; }, 10s)) << reader->received << " of " << next;
  EXPECT_EQ(reader->wrongAt.load(), UINT64_MAX);
}

// How the socket ends while the thread holds its writes.
struct EndCase {
  const char* name;
  bool afterWriting;  // disconnectAfterWriting (else disconnect)
};

class PLMStreamSocketSenderEnd : public PLMStreamSocketSenderTest, public ::testing::WithParamInterface<EndCase> {};

// A close after writing ends the stream after the last byte the thread held (a FIN,
// after every byte); a close at once drops what it held and the peer sees the
// connection end at once (the thread let go of the descriptor).
TEST_P(PLMStreamSocketSenderEnd, TheEndFollowsWhatTheThreadHeld) {
  ASSERT_NO_FATAL_FAILURE(writeUntilThePeerStops("sender-end", 100));
  const int number = socketFD();
  if (GetParam().afterWriting)
    socket->disconnectAfterWriting();
  else
    socket->disconnect();
  // Stream sockets that may take the closed descriptor's number get none of its bytes.
  std::vector<std::array<int, 2>> pairs;
  if (!GetParam().afterWriting) {
    // The thread lets go of the descriptor just after the call returns.
    ASSERT_TRUE(waitUntil([&] { return ::fcntl(number, F_GETFD) == -1 && errno == EBADF; }, 5s))
        << "the descriptor is closed";
    // Lower numbers other tests of this process let go come first: take pairs until one
    // holds the closed number.
    bool taken = false;
    for (int i = 0; i < 32 && !taken; i++) {
      std::array<int, 2> pair{-1, -1};
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair.data()), 0);
      pairs.push_back(pair);
      taken = pair[0] == number || pair[1] == number;
    }
    EXPECT_TRUE(taken) << "the number was taken again";
  }
  std::this_thread::sleep_for(100ms);
  reader->limit = UINT64_MAX;
  ASSERT_TRUE(delegate->waitFor("disconnect", 10s));
  ASSERT_TRUE(waitUntil([&] { return reader->ended.load(); }, 5s)) << "the peer sees the end";

  EXPECT_EQ(reader->wrongAt.load(), UINT64_MAX);
  if (GetParam().afterWriting) {
    EXPECT_EQ(reader->received.load(), next);
    EXPECT_EQ(delegate->count("write"), 300u);
    EXPECT_FALSE(delegate->events("disconnect").front().error) << "a clean close";
  } else {
    EXPECT_LT(reader->received.load(), next);
    std::this_thread::sleep_for(100ms);
    for (const auto& pair : pairs) {
      char byte;
      EXPECT_LT(::recv(pair[0], &byte, 1, 0), 1);
      EXPECT_LT(::recv(pair[1], &byte, 1, 0), 1);
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, PLMStreamSocketSenderEnd,
                         ::testing::Values(EndCase{"AfterWriting", true}, EndCase{"AtOnce", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
