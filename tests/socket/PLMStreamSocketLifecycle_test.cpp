// Lifecycle, errors of the connect calls, listening and accepting, and descriptor hygiene.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "SocketTestSupport.h"

using namespace plm::test;
using namespace std::chrono_literals;

TEST(PLMStreamSocketLifecycle, DisconnectOfANeverStartedSocketSendsNothing) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  socket->disconnect();
  EXPECT_TRUE(socket->isDisconnected());
  struct tcp_info info {};
  info.tcpi_state = 77;
  EXPECT_FALSE(socket->getTCPInfo(&info));
  EXPECT_EQ(info.tcpi_state, 77);
  EXPECT_TRUE(socket->connectedHost().empty());
  EXPECT_EQ(socket->connectedPort(), 0);
  EXPECT_FALSE(delegate->waitFor("disconnect", 200ms));
}

TEST(PLMStreamSocketLifecycle, ConnectCallsRefuseBadArgumentsWithTheirCodes) {
  auto delegate = std::make_shared<RecordingDelegate>();
  struct Row {
    std::function<bool(PLMStreamSocket&, PLMError*)> call;
    int64_t code;
    std::string message;
  };
  PLMData shortRecord(20, 0);
  std::vector<Row> rows = {
      {[](PLMStreamSocket& s, PLMError* e) { return s.connectToHost("0.0.0.0", 80, 1, e); }, 10,
       "Invalid IP. Should be none 0.0.0.0 IP address string."},
      {[](PLMStreamSocket& s, PLMError* e) { return s.connectToHost("::", 80, 1, e); }, 10,
       "Invalid IP. Should be none [::] IP address string."},
      {[](PLMStreamSocket& s, PLMError* e) { return s.connectToHost("", 80, 1, e); }, 10,
       "Invalid IP. . Should be IP address string."},
      {[&](PLMStreamSocket& s, PLMError* e) { return s.connectToAddress(shortRecord, e); }, 2,
       "A valid IPv4 or IPv6 address was not given"},
      {[](PLMStreamSocket& s, PLMError* e) {
         return s.concurrentConnectToIPAddresses({"0.0.0.0", "::"}, 80, 1, e);
       },
       10, "Invalid IP. Should be none 0.0.0.0 [::] IP address string."},
      {[](PLMStreamSocket& s, PLMError* e) { return s.concurrentConnectToIPAddresses({}, 80, 1, e); }, 10,
       "Invalid IP. Should be IP address string."},
      {[](PLMStreamSocket& s, PLMError* e) { return s.connectToHost("127.0.0.1", 80, "no-such-if9", 1, e); }, 2,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
  };
  for (auto& row : rows) {
    auto socket = PLMStreamSocket::create(delegate, delegate->queue());
    PLMError error;
    EXPECT_FALSE(row.call(*socket, &error)) << row.message;
    EXPECT_EQ(error.domain, kPLMStreamSocketErrorDomain);
    EXPECT_EQ(error.code, row.code) << row.message;
    EXPECT_EQ(error.message, row.message);
    EXPECT_TRUE(socket->isDisconnected());
  }
  // Without a delegate queue.
  auto lonely = PLMStreamSocket::create(delegate);
  PLMError error;
  EXPECT_FALSE(lonely->connectToHost("127.0.0.1", 80, 1, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Attempting to connect without a delegate queue. Set a delegate queue first.");
  EXPECT_FALSE(delegate->waitFor("disconnect", 100ms));
}

TEST(PLMStreamSocketLifecycle, UnknownBoundInterfaceFailsWithAnErrorInsteadOfSilently) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  socket->boundInterface("no-such-if9");
  socket->boundInterface("");  // ignored: keeps the name above
  PLMData address(sizeof(sockaddr_in), 0);
  auto* a = reinterpret_cast<sockaddr_in*>(address.data());
  a->sin_family = AF_INET;
  a->sin_port = htons(9);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PLMError error;
  EXPECT_FALSE(socket->connectToAddress(address, 1, &error));
  EXPECT_EQ(error.code, PLMStreamSocketBadParamError);
  EXPECT_NE(error.message.find("Error via interface no-such-if9"), std::string::npos) << error.message;
  EXPECT_TRUE(socket->isDisconnected());
}

TEST(PLMStreamSocketLifecycle, RefusedConnectAndDisabledFamilyCloseWithTheirCodes) {
  auto delegate = std::make_shared<RecordingDelegate>();
  uint16_t port = freePort();
  auto refused = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(refused->connectToHost("127.0.0.1", port, 5));
  auto e1 = delegate->waitFor("disconnect");
  ASSERT_TRUE(e1 && e1->error);
  EXPECT_EQ(e1->error->code, PLMStreamSocketConnectionRefusedError);

  auto v6only = PLMStreamSocket::create(delegate, delegate->queue());
  v6only->setIPv4Enabled(false);
  ASSERT_TRUE(v6only->connectToHost("127.0.0.1", port, 5));
  auto e2 = delegate->waitFor("disconnect", 5s, 2);
  ASSERT_TRUE(e2 && e2->error);
  EXPECT_EQ(e2->error->code, PLMStreamSocketOtherError);
  EXPECT_EQ(e2->error->message, "IPv4 has been disabled and DNS lookup found no IPv6 address.");

  // Every candidate refused: one report, code 9.
  auto race = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(race->concurrentConnectToIPAddresses({"127.0.0.1", "127.0.0.2", "not-an-address"}, port, 5));
  auto e3 = delegate->waitFor("disconnect", 5s, 3);
  ASSERT_TRUE(e3 && e3->error);
  EXPECT_EQ(e3->error->code, PLMStreamSocketConnectionRefusedError);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delegate->count("disconnect"), 3u);
}

// On a loop, a connect answered with no error is taken without asking the kernel for
// its result: a refused one must still close with its code, and an answered one connect.
TEST(PLMStreamSocketLifecycle, AConnectOnALoopIsRefusedOrConnectedAsItsAnswerSays) {
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "answered" : "refused");
    uint16_t port = 0;
    const int listener = listening ? listenLoopback(&port) : -1;
    if (!listening) port = freePort();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto socket = PLMStreamSocket::create(delegate, delegate->queue(),
                                          PLMDispatchQueue::loop("com.ambrelio.pellumo.test.answer"));
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
    if (listening) {
      ASSERT_TRUE(delegate->waitFor("connect"));
      EXPECT_TRUE(socket->isConnected());
      socket->disconnect();
      EXPECT_TRUE(delegate->waitFor("disconnect"));
      ::close(listener);
      continue;
    }
    auto closed = delegate->waitFor("disconnect");
    ASSERT_TRUE(closed && closed->error);
    EXPECT_EQ(closed->error->code, PLMStreamSocketConnectionRefusedError);
    EXPECT_EQ(delegate->count("connect"), 0u);
  }
}

TEST(PLMStreamSocketLifecycle, LookupFailureClosesWithTheResolverDomain) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("no-such-host.invalid", 80, 10));
  auto closed = delegate->waitFor("disconnect", 10s);
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->domain, kPLMStreamSocketNetDBErrorDomain);
}

TEST(PLMStreamSocketLifecycle, DestroyingAConnectedSocketReportsWithoutASocket) {
  auto listenerDelegate = std::make_shared<RecordingDelegate>();
  auto listener = PLMStreamSocket::create(listenerDelegate, listenerDelegate->queue());
  std::vector<PLMStreamSocketPtr> children;
  listenerDelegate->onAccept = [&](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) { children.push_back(c); };
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", listener->localPort(), 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  socket.reset();
  auto closed = delegate->waitFor("disconnect");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->nullSocket);
  EXPECT_FALSE(closed->error);
  // The client can see its connect before the listener's queue runs the accept, which
  // fills a vector of this test: waited for, or it lands after the test has gone.
  EXPECT_TRUE(listenerDelegate->waitFor("accept", 30s));
  listenerDelegate->queue()->sync([&] { children.clear(); });
}

// An answer written in pieces must not wait for the client's delayed acknowledgement:
// accepted sockets of either family have Nagle off (taken from their listener).
TEST(PLMStreamSocketLifecycle, AcceptedSocketsOfEitherFamilyHaveNoDelay) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::mutex m;
  std::vector<PLMStreamSocketPtr> children;
  std::vector<std::pair<int, int>> noDelayByFamily;
  delegate->onAccept = [&](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) {
    auto ask = [&] {
      const int fd = c->socketFD();
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      int on = 0;
      socklen_t size = sizeof on;
      const bool asked = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                         ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0;
      std::lock_guard<std::mutex> l(m);
      noDelayByFamily.emplace_back(asked ? int(local.ss_family) : -1, on);
      children.push_back(c);
    };
    if (c->socketQueue()->isCurrent()) return ask();
    c->socketQueue()->sync(ask);
  };
  auto listener = PLMStreamSocket::create(delegate, delegate->queue());
  PLMError error;
  ASSERT_TRUE(listener->acceptOnPort(0, &error)) << error.message;
  const uint16_t port = listener->localPort();
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(port);
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(port);
  a6.sin6_addr = in6addr_loopback;
  const int fd4 = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int fd6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(fd4, reinterpret_cast<sockaddr*>(&a4), sizeof a4), 0);
  ASSERT_EQ(connect(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
  EXPECT_TRUE(waitUntil(
      [&] {
        std::lock_guard<std::mutex> l(m);
        return noDelayByFamily.size() == 2;
      },
      10s));
  {
    std::lock_guard<std::mutex> l(m);
    std::sort(noDelayByFamily.begin(), noDelayByFamily.end());
    const std::vector<std::pair<int, int>> expected = {{AF_INET, 1}, {AF_INET6, 1}};
    EXPECT_EQ(noDelayByFamily, expected);
  }
  close(fd4);
  close(fd6);
  listener->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect"));
  delegate->queue()->sync([&] { children.clear(); });
}

TEST(PLMStreamSocketLifecycle, ListenerSharesThePortAcrossFamiliesAndRefusesASecondAccept) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto listener = PLMStreamSocket::create(delegate, delegate->queue());
  PLMError error;
  ASSERT_TRUE(listener->acceptOnPort(0, &error)) << error.message;
  EXPECT_TRUE(listener->isIPv4());
  EXPECT_TRUE(listener->isIPv6());
  uint16_t port = listener->localPort();
  ASSERT_NE(port, 0);
  int fd6 = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  EXPECT_EQ(connect(fd6, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd6);
  EXPECT_FALSE(listener->acceptOnPort(0, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, "Attempting to accept while connected or accepting connections. Disconnect first.");
  listener->disconnect();
  ASSERT_TRUE(delegate->waitFor("disconnect"));
}

TEST(PLMStreamSocketLifecycle, LocalDomainListenerReplacesAStaleFileAndServesAClient) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::string path = "/tmp/plm-socket-test-" + std::to_string(getpid()) + ".sock";
  {
    FILE* f = fopen(path.c_str(), "w");
    fclose(f);
  }
  auto listener = PLMStreamSocket::create(delegate, delegate->queue());
  std::vector<PLMStreamSocketPtr> children;
  delegate->onAccept = [&](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) {
    children.push_back(c);
    c->readDataToData(PLMStreamSocket::LFData(), 5, 4);
  };
  PLMError error;
  ASSERT_TRUE(listener->acceptOnUrl(path, &error)) << error.message;
  auto clientDelegate = std::make_shared<RecordingDelegate>();
  auto client = PLMStreamSocket::create(clientDelegate, clientDelegate->queue());
  ASSERT_TRUE(client->connectToUrl(path, 5, &error)) << error.message;
  ASSERT_TRUE(clientDelegate->waitFor("connect"));
  client->writeData(plm_data("ping\n"), 5, 1);
  auto read = delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, plm_data("ping\n"));
  listener->disconnect();
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  delegate->queue()->sync([&] { children.clear(); });
}

TEST(PLMStreamSocketLifecycle, DisconnectAfterWritingWithNothingQueuedClosesAtOnce) {
  auto listenerDelegate = std::make_shared<RecordingDelegate>();
  std::vector<PLMStreamSocketPtr> children;
  listenerDelegate->onAccept = [&](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) { children.push_back(c); };
  auto listener = PLMStreamSocket::create(listenerDelegate, listenerDelegate->queue());
  ASSERT_TRUE(listener->acceptOnInterface("localhost", 0));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("localhost", listener->localPort(), 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  socket->disconnectAfterWriting();
  auto closed = delegate->waitFor("disconnect");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->error);
  socket->readDataWithTimeout(1, 1);  // a closed socket takes no requests
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(delegate->count("read"), 0u);
  EXPECT_TRUE(listenerDelegate->waitFor("accept", 30s));
  listenerDelegate->queue()->sync([&] { children.clear(); });
}

TEST(PLMStreamSocketLifecycle, FastOpenConnectsAtOnceSendsWithTheFirstWriteAndReportsTheOutcome) {
  auto listenerDelegate = std::make_shared<RecordingDelegate>();
  std::vector<PLMStreamSocketPtr> children;
  listenerDelegate->onAccept = [&](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) {
    children.push_back(c);
    c->readDataToLength(5, 5, 1);
  };
  auto listener = PLMStreamSocket::create(listenerDelegate, listenerDelegate->queue());
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  socket->setFastOpenEnabled(true);
  socket->setFastOpenStatus(1);
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", listener->localPort(), 5));
  ASSERT_TRUE(delegate->waitFor("connect"));
  socket->writeData(plm_data("hello"), 5, 1);
  ASSERT_TRUE(delegate->waitFor("write"));
  auto read = listenerDelegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, plm_data("hello"));
  ASSERT_TRUE(delegate->waitFor("fastopen"));
  uint32_t status = socket->getFastOpenStatus();
  EXPECT_TRUE(status == 3 || status == 4) << status;
  EXPECT_EQ(delegate->waitFor("fastopen")->length == 1, status == 3);

  // A concurrent connect never uses fast open.
  auto racer = PLMStreamSocket::create(delegate, delegate->queue());
  racer->setFastOpenEnabled(true);
  racer->setFastOpenStatus(1);
  ASSERT_TRUE(racer->concurrentConnectToIPAddresses({"127.0.0.1"}, listener->localPort(), 5));
  ASSERT_TRUE(delegate->waitFor("connect", 5s, 2));
  EXPECT_FALSE(racer->isFastOpenEnabled());
  EXPECT_EQ(racer->getFastOpenStatus(), 0u);
  // The racer's accept too, before the vector it fills goes.
  EXPECT_TRUE(listenerDelegate->waitFor("accept", 30s, 2));
  listenerDelegate->queue()->sync([&] { children.clear(); });
}

namespace {
// Reads what the peer sends until its end; answers the byte count, or -1 when no end
// came within `timeout` of the last byte.
long readUntilEnd(int fd, std::chrono::milliseconds timeout) {
  long total = 0;
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return -1;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n == 0) return total;
    if (n < 0) return -1;
    total += n;
  }
}
}  // namespace

// The descriptor of a connected socket closes with the socket whether or not a write
// ever waited for the kernel's room (the write source is made only then), on a loop and
// on the pool.
TEST(PLMStreamSocketLifecycle, TheDescriptorClosesWithTheSocketWhetherOrNotAWriteWaited) {
  struct Row {
    const char* name;
    bool onLoop;
    size_t writeLength;  // 0: no write; large: it waits for the peer to read
  };
  const Row rows[] = {
      {"pool, no write", false, 0},
      {"pool, a write that waits", false, 16 << 20},
      {"loop, no write", true, 0},
      {"loop, a write that waits", true, 16 << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint16_t port = 0;
    const int listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto queue = row.onLoop ? PLMDispatchQueue::loop("com.ambrelio.pellumo.test.descriptor-close") : nullptr;
    auto socket = PLMStreamSocket::create(delegate, delegate->queue(), queue);
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", port, 5));
    ASSERT_TRUE(delegate->waitFor("connect"));
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // A read waits, so the read source watches the descriptor when it goes.
    socket->readDataWithTimeout(-1, 1);
    if (row.writeLength > 0) {
      socket->writeData(PLMData(row.writeLength, 0x5a), -1, 2);
      ASSERT_TRUE(waitUntil([&] { return delegate->count("wpartial") > 0 || delegate->count("write") > 0; }, 5s));
      EXPECT_EQ(delegate->count("write"), 0u) << "the write did not wait";
      socket->disconnectAfterWriting();
    } else {
      socket->disconnect();
    }
    // Every byte written, then the end: the descriptor was closed, not left open.
    EXPECT_EQ(readUntilEnd(peer, 5000ms), long(row.writeLength));
    EXPECT_TRUE(delegate->waitFor("disconnect"));
    if (row.writeLength > 0) EXPECT_EQ(delegate->count("write"), 1u);
    ::close(peer);
    ::close(listener);
  }
}

// A thousand clients connect and go away; every child closes cleanly and no
// descriptor is left behind.
TEST(PLMStreamSocketListener, AcceptsAThousandConnectionsAndClosesEveryChildWithoutLeaks) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlimit raised = limit;
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
  setrlimit(RLIMIT_NOFILE, &raised);

  auto delegate = std::make_shared<RecordingDelegate>();
  auto serverQueue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.server");
  delegate->childQueue = nullptr;  // each child on its own queue
  // Shared with the hooks: the listener's own disconnect can still be delivered after
  // the test body has returned, and must not find these gone.
  struct Counts {
    std::mutex m;
    std::set<PLMStreamSocketPtr> children;
    std::atomic<int> accepted{0}, cleanCloses{0}, otherCloses{0};
  };
  auto counts = std::make_shared<Counts>();
  std::mutex& m = counts->m;
  std::set<PLMStreamSocketPtr>& children = counts->children;
  std::atomic<int>& accepted = counts->accepted;
  std::atomic<int>& cleanCloses = counts->cleanCloses;
  std::atomic<int>& otherCloses = counts->otherCloses;
  delegate->onAccept = [counts](const PLMStreamSocketPtr&, const PLMStreamSocketPtr& c) {
    std::lock_guard<std::mutex> l(counts->m);
    counts->children.insert(c);
    counts->accepted++;
  };
  delegate->onDisconnect = [counts](const PLMStreamSocketPtr& s) {
    std::lock_guard<std::mutex> l(counts->m);
    if (counts->children.erase(s)) {
      counts->cleanCloses++;
    } else {
      counts->otherCloses++;
    }
  };
  {
    // The dispatch pool opens its own descriptors on first use; count after that.
    auto warm = PLMStreamSocket::create(delegate, delegate->queue());
    ASSERT_TRUE(warm->acceptOnInterface("127.0.0.1", 0));
    int fd = connectLoopback(warm->localPort());
    ASSERT_TRUE(waitUntil([&] { return accepted.load() == 1; }, 5s));
    close(fd);
    ASSERT_TRUE(waitUntil([&] { return cleanCloses.load() == 1; }, 5s));
    warm->disconnect();
    accepted = 0;
    cleanCloses = 0;
  }
  ASSERT_TRUE(delegate->waitFor("disconnect", 5s, 2));
  std::this_thread::sleep_for(100ms);
  otherCloses = 0;
  size_t firstEvent = delegate->events().size();
  size_t before = openDescriptorCount();
  auto listener = PLMStreamSocket::create(delegate, delegate->queue());
  listener->setIPv6Enabled(false);
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  uint16_t port = listener->localPort();

  constexpr int kTotal = 1000;
  constexpr int kBatch = 250;
  for (int done = 0; done < kTotal; done += kBatch) {
    std::vector<int> clients;
    for (int i = 0; i < kBatch; i++) {
      int fd = connectLoopback(port);
      ASSERT_GE(fd, 0);
      clients.push_back(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return accepted.load() == done + kBatch; }, 20s)) << accepted.load();
    for (int fd : clients) close(fd);
    ASSERT_TRUE(waitUntil([&] { return cleanCloses.load() == done + kBatch; }, 20s)) << cleanCloses.load();
  }
  EXPECT_EQ(otherCloses.load(), 0);
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_TRUE(children.empty());
  }
  auto events = delegate->events();
  for (size_t i = firstEvent; i < events.size(); i++) {
    const auto& e = events[i];
    if (e.kind == "disconnect") {
      ASSERT_TRUE(e.error);
      EXPECT_EQ(e.error->code, PLMStreamSocketClosedError);
    }
  }
  listener->disconnect();
  listener.reset();
  // Sources let go of their descriptors on their own threads.
  EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= before; }, 5s))
      << "before " << before << " after " << openDescriptorCount();
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Closing a descriptor in a source's cancel handler must not disturb a new source on
// the number the kernel hands out next.
TEST(PLMDispatchSourceDescriptors, ReusedDescriptorNumberKeepsReportingAfterTheOldSourceIsGone) {
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.source-reuse");
  int first[2];
  ASSERT_EQ(pipe2(first, O_NONBLOCK | O_CLOEXEC), 0);
  auto oldSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, first[0], queue, [] {});
  oldSource->resume();
  PLMSemaphore cancelled;
  int oldNumber = first[0];
  oldSource->cancel([&] {
    close(oldNumber);
    cancelled.signal();
  });
  ASSERT_TRUE(cancelled.wait(5s));
  int second[2];
  ASSERT_EQ(pipe2(second, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<int> fired{0};
  auto newSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, second[0], queue, [&] {
    char c;
    while (read(second[0], &c, 1) == 1) fired++;
  });
  newSource->resume();
  oldSource.reset();  // the old source's last reference goes now
  ASSERT_EQ(write(second[1], "x", 1), 1);
  EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }, 2s));
  // A read and a write source may watch the same descriptor.
  std::atomic<int> writable{0};
  auto writeSource = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, second[1], queue, [&] { writable++; });
  auto readOnSame = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, second[1], queue, [] {});
  writeSource->resume();
  EXPECT_TRUE(waitUntil([&] { return writable.load() > 0; }, 2s));
  writeSource->cancel();
  readOnSame->cancel();
  newSource->cancel();
  close(first[1]);
  close(second[1]);
  queue->sync([] {});
  close(second[0]);
}

// A source watches its descriptor from its first resume on: one never resumed (a
// socket's write source while its writes all go out at once) holds nothing, and its
// cancel handler still runs.
TEST(PLMDispatchSourceDescriptors, ASourceNeverResumedHoldsNoDescriptorAndStillCancels) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop queue" : "serial queue");
    auto queue = loop ? PLMDispatchQueue::loop("com.ambrelio.pellumo.test.source-lazy-loop")
                      : PLMDispatchQueue::serial("com.ambrelio.pellumo.test.source-lazy");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    // The queue's event loop opens its own descriptors with its first source.
    PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], queue, {})->cancel();
    queue->sync([] {});
    const size_t before = descriptorsOnSameFile(fds[1]);
    auto idle = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fds[1], queue, [] { ADD_FAILURE(); });
    std::atomic<int> writable{0};
    auto used = PLMDispatchSource::create(PLMDispatchSource::Kind::Write, fds[1], queue, [&] { writable++; });
    EXPECT_EQ(descriptorsOnSameFile(fds[1]), before);
    used->resume();
    EXPECT_TRUE(waitUntil([&] { return writable.load() > 0; }, 2s));
    used->suspend();
    PLMSemaphore cancelled;
    idle->cancel([&] { cancelled.signal(); });
    used->cancel([&] { cancelled.signal(); });
    EXPECT_TRUE(cancelled.wait(5s));
    EXPECT_TRUE(cancelled.wait(5s));
    EXPECT_TRUE(waitUntil([&] { return descriptorsOnSameFile(fds[1]) == before; }, 2s));
    close(fds[0]);
    close(fds[1]);
  }
}

// A suspend followed at once by a resume must leave the source armed.
TEST(PLMDispatchSourceDescriptors, SuspendThenResumeKeepsTheSourceAlive) {
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.source-resume");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  std::atomic<int> fired{0};
  auto source = PLMDispatchSource::create(PLMDispatchSource::Kind::Read, fds[0], queue, [&] {
    char c;
    while (read(fds[0], &c, 1) == 1) fired++;
  });
  source->resume();
  std::this_thread::sleep_for(20ms);  // the wait is pending now
  for (int i = 0; i < 50; i++) {
    source->suspend();
    source->resume();
  }
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_TRUE(waitUntil([&] { return fired.load() == 1; }, 2s));
  source->cancel();
  queue->sync([] {});
  close(fds[0]);
  close(fds[1]);
}
