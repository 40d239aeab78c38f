// TLS on the stream socket against openssl s_server on loopback.
#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "TLSTestSupport.h"
#include "tls/PLMSSLObject.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

PLMTLSOptions settingsFor(const std::string& host) {
  PLMTLSOptions s;
  s.serverName = host;
  return s;
}

const PLMData kGet = plm_data("GET / HTTP/1.0\r\n\r\n");

// The payload lengths of the records of content type `type` in a TLS 1.3 stream
// (each record's length less the tag and the inner content type).
std::vector<size_t> tls13RecordPayloads(const PLMData& stream, uint8_t type) {
  std::vector<size_t> out;
  for (size_t at = 0; at + 5 <= stream.size();) {
    size_t length = size_t(stream[at + 3]) << 8 | stream[at + 4];
    if (stream[at] == type && length >= 17) out.push_back(length - 17);
    at += 5 + length;
  }
  return out;
}

// A python TLS server on loopback (arguments: port, certificate, key, then the test's
// own): `connection` accepted, `tls` its session once the handshake is done, then
// `serve`.
std::string tlsServerScript(const std::string& serve) {
  return R"(import socket, ssl, struct, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
listener = socket.create_server(("127.0.0.1", int(sys.argv[1])))
connection, _ = listener.accept()
tls = context.wrap_socket(connection, server_side=True)
)" + serve;
}

}  // namespace

class PLMStreamSocketTLS : public ::testing::Test {
 protected:
  void SetUp() override {
    PLM_REQUIRE_PROGRAM("openssl");
    TestPKI::shared();
  }
};

// Each row: the settings' trust choices and the outcome they must give.
struct TrustCase {
  const char* name;
  std::function<void(PLMTLSOptions&)> configure;
  int32_t status;  // 0: secured
};

// Test names and failure messages show the row's name, not the struct's bytes.
void PrintTo(const TrustCase& c, std::ostream* os) {
  *os << c.name;
}

class PLMStreamSocketTLSTrust : public PLMStreamSocketTLS, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(PLMStreamSocketTLSTrust, PinsAndVerificationDecideTheHandshake) {
  const TrustCase& c = GetParam();
  uint16_t port = freePort();
  auto server = startSServer(port, "-www");
  PLMTLSOptions settings = settingsFor("localhost");
  c.configure(settings);
  TLSClient client(port, settings);
  if (c.status == 0) {
    EXPECT_TRUE(client.delegate->waitFor("secure")) << c.name;
    EXPECT_EQ(client.delegate->count("disconnect"), 0u);
  } else {
    auto closed = client.delegate->waitFor("disconnect");
    ASSERT_TRUE(closed && closed->error) << c.name;
    EXPECT_EQ(closed->error->domain, kPLMStreamSocketSSLErrorDomain) << c.name;
    EXPECT_EQ(closed->error->code, c.status) << c.name;
    EXPECT_EQ(client.delegate->count("secure"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PLMStreamSocketTLSTrust,
    ::testing::Values(
        TrustCase{"public_key_pin_matches", [](PLMTLSOptions& s) { s.publicKeySHA256 = leafPubKeyPin(); }, 0},
        TrustCase{"public_key_pin_one_bit_off",
                  [](PLMTLSOptions& s) {
                    PLMData pin = leafPubKeyPin();
                    pin[17] ^= 0x04;
                    s.publicKeySHA256 = pin;
                  },
                  PLMSSLPeerAuthFailed},
        TrustCase{"certificate_pin_matches", [](PLMTLSOptions& s) { s.certificateSHA256 = leafCertificatePin(); }, 0},
        TrustCase{"certificate_pin_one_bit_off",
                  [](PLMTLSOptions& s) {
                    PLMData pin = leafCertificatePin();
                    pin[0] ^= 0x80;
                    s.certificateSHA256 = pin;
                  },
                  PLMSSLPeerAuthFailed},
        TrustCase{"public_key_pin_wins_over_a_wrong_certificate_pin",
                  [](PLMTLSOptions& s) {
                    s.publicKeySHA256 = leafPubKeyPin();
                    s.certificateSHA256 = PLMData(32, 0);
                  },
                  0},
        TrustCase{"verified_against_the_trusted_ca", [](PLMTLSOptions&) {}, 0},
        TrustCase{"host_name_mismatch", [](PLMTLSOptions& s) { s.serverName = "wrong.example"; },
                  PLMSSLXCertChainInvalid},
        TrustCase{"skip_accepts_the_wrong_host",
                  [](PLMTLSOptions& s) {
                    s.serverName = "wrong.example";
                    s.skipVerification = true;
                  },
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PLMStreamSocketTLS, ALPNNegotiatesH2AndTheParametersAreReported) {
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -alpn h2,http/1.1");
  PLMTLSOptions settings = settingsFor("localhost");
  settings.alpn = alpnWire({"h2", "http/1.1"});
  TLSClient client(port, settings);
  auto negotiated = client.delegate->waitFor("negotiated");
  ASSERT_TRUE(negotiated);
  EXPECT_EQ(client.socket->negotiatedALPN(), "h2");
  EXPECT_TRUE(client.socket->isSecure());
  EXPECT_EQ(negotiated->text.rfind("TLS 1.3 TLS_AES_128_GCM_SHA256", 0), 0u) << negotiated->text;
  EXPECT_EQ(negotiated->length, 0u);  // a first connection is not resumed
  // secure comes before negotiated
  auto kinds = client.delegate->kinds();
  EXPECT_LT(std::find(kinds.begin(), kinds.end(), "secure"), std::find(kinds.begin(), kinds.end(), "negotiated"));
}

TEST_F(PLMStreamSocketTLS, TLS12CanBeForcedByTheServer) {
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -tls1_2");
  TLSClient client(port, settingsFor("localhost"));
  auto negotiated = client.delegate->waitFor("negotiated");
  ASSERT_TRUE(negotiated);
  EXPECT_EQ(negotiated->text.rfind("TLS 1.2 ECDHE-RSA-AES256-GCM-SHA384", 0), 0u) << negotiated->text;
}

TEST_F(PLMStreamSocketTLS, SecondConnectionResumesTheCachedSession) {
  for (const char* version : {"", "-tls1_2"}) {
    uint16_t port = freePort();
    auto server = startSServer(port, std::string("-www ") + version);
    for (int round = 0; round < 2; round++) {
      TLSClient client(port, settingsFor("localhost"));
      // A whole exchange, so that the session tickets after the handshake are read.
      client.socket->writeData(kGet, 5, 1);
      client.socket->readDataToData(plm_data("</HTML>"), 5, 2);
      auto read = client.delegate->waitFor("read");
      std::string seen;
      for (auto& k : client.delegate->kinds()) seen += k + " ";
      ASSERT_TRUE(read) << version << " round " << round << ": " << seen;
      EXPECT_EQ(std::string(read->data.begin(), read->data.begin() + 15), "HTTP/1.0 200 ok") << version;
      auto negotiated = client.delegate->waitFor("negotiated");
      ASSERT_TRUE(negotiated);
      EXPECT_EQ(negotiated->length, round == 0 ? 0u : 1u) << "round " << round << " " << version;
      client.socket->disconnect();
    }
  }
}

TEST_F(PLMStreamSocketTLS, SessionsAreNotReusedWhenReuseIsOff) {
  uint16_t port = freePort();
  auto server = startSServer(port, "-www");
  PLMTLSOptions settings = settingsFor("localhost");
  settings.noSessionReuse = true;
  for (int round = 0; round < 2; round++) {
    TLSClient client(port, settings);
    client.socket->writeData(kGet, 5, 1);
    client.socket->readDataToData(plm_data("</HTML>"), 5, 2);
    ASSERT_TRUE(client.delegate->waitFor("read"));
    EXPECT_EQ(client.delegate->waitFor("negotiated")->length, 0u);
  }
}

TEST_F(PLMStreamSocketTLS, ServerThatNeverAnswersEndsWithTheHandshakeTimeout) {
  // A listener the kernel completes connections for, but nobody ever speaks.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 4);
  ASSERT_GE(listener, 0);
  auto start = std::chrono::steady_clock::now();
  TLSClient client(port, settingsFor("localhost"));
  auto closed = client.delegate->waitFor("disconnect", 10s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(closed && closed->error);
  EXPECT_EQ(closed->error->domain, kPLMStreamSocketErrorDomain);
  EXPECT_EQ(closed->error->code, PLMStreamSocketTLSHandshakeTimeoutError);
  EXPECT_EQ(closed->error->message, "TLS handshake timed out");
  EXPECT_GE(elapsed, 4900ms);
  EXPECT_LT(elapsed, 8s);
  close(listener);
}

TEST_F(PLMStreamSocketTLS, OneRecordReadsDeliverWholeRecords) {
  uint16_t port = freePort();
  auto server = startSServer(port, "-www -max_send_frag 512");
  TLSClient client(port, settingsFor("localhost"), [](PLMStreamSocket& s) {
    s.sslPreBufferEnabled(false);
    s.sslReadsOneRecordAtATime(true);
  });
  ASSERT_TRUE(client.delegate->waitFor("secure"));
  client.delegate->onRead = [](const PLMStreamSocketPtr& sock, PLMData&, int64_t) { sock->readDataWithTimeout(5, 2); };
  client.socket->writeData(kGet, 5, 1);
  std::this_thread::sleep_for(300ms);  // several records wait together in the kernel
  client.socket->readDataWithTimeout(5, 2);
  ASSERT_TRUE(client.delegate->waitFor("disconnect"));
  std::string page;
  std::vector<size_t> sizes;
  for (auto& e : client.delegate->events()) {
    if (e.kind != "read") continue;
    sizes.push_back(e.data.size());
    page.append(e.data.begin(), e.data.end());
  }
  const size_t reads = sizes.size();
  std::string seen;
  for (size_t n : sizes) seen += std::to_string(n) + " ";
  // s_server writes the page through its 4 KiB buffer, which the record limit cuts
  // into records of exactly 512 bytes: every read but the last is one whole record,
  // never a part of one and never two.
  for (size_t i = 0; i + 1 < reads; i++) EXPECT_EQ(sizes[i], 512u) << "read " << i << " of: " << seen;
  ASSERT_GE(reads, 3u) << seen;
  EXPECT_LE(sizes.back(), 512u) << seen;
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u);
  EXPECT_NE(page.find("</HTML>"), std::string::npos);
}

TEST_F(PLMStreamSocketTLS, ReadsQueuedAfterStartTLSWaitForTheHandshakeAndChunksShapeRecords) {
  uint16_t port = freePort();
  // The server echoes what it reads (-rev reverses each line it gets).
  auto server = startSServer(port, "-rev -tls1_3");
  ClientBytesTap tap(port);
  ASSERT_NE(tap.port(), 0);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto socket = PLMStreamSocket::create(delegate, delegate->queue());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", tap.port(), 5));
  socket->startTLS(settingsFor("localhost"));
  socket->startTLS(settingsFor("ignored"));  // a second start is dropped
  socket->readDataToData(PLMStreamSocket::LFData(), 5, 1);
  PLMData line(40000, 'a');
  line.back() = '\n';
  socket->writeData(line, 5, 2, false, {517, 1200});
  auto read = delegate->waitFor("read");
  ASSERT_TRUE(read);
  auto kinds = delegate->kinds();
  EXPECT_LT(std::find(kinds.begin(), kinds.end(), "secure"), std::find(kinds.begin(), kinds.end(), "read"));
  EXPECT_EQ(delegate->count("secure"), 1u);
  EXPECT_EQ(read->data.back(), '\n');
  EXPECT_GT(read->data.size(), 1000u);
  // One record per preferred size in order, then the rest in the default chunks
  // (32768 bytes, which TLS cuts at its 16384-byte record limit). The client's
  // first encrypted record is its Finished message.
  auto records = tls13RecordPayloads(tap.clientBytes(), 23);
  ASSERT_GE(records.size(), 6u);
  EXPECT_EQ(std::vector<size_t>(records.begin() + 1, records.begin() + 6),
            (std::vector<size_t>{517, 1200, 16384, 16384, 40000 - 517 - 1200 - 32768}));
}

// A server that says goodbye with close_notify and then keeps the connection open,
// waiting for the client's own close_notify (as trojan does), while the client has no
// read queued: the goodbye is taken in with the data ahead of it, and the reads queued
// afterwards still get the data and then the end of the read side.
TEST_F(PLMStreamSocketTLS, CloseNotifyTakenWhileNoReadWaitsStillEndsTheReadSide) {
  PLM_REQUIRE_PROGRAM("python3");
  const auto& pki = TestPKI::shared();
  uint16_t port = freePort();
  char dir[] = "/tmp/pellumo-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string said = std::string(dir) + "/said", script = std::string(dir) + "/server.py";
  std::ofstream(script) << tlsServerScript(R"(tls.sendall(b"goodbye")
tls.settimeout(15)
open(sys.argv[4], "w").write("said")
try:
    tls.unwrap()  # sends close_notify, then waits for the client's
except Exception:
    pass
time.sleep(15)
)");
  Peer server(std::vector<std::string>{"python3", script, std::to_string(port), pki.certFile, pki.keyFile, said});
  ASSERT_TRUE(waitForListener(port));
  TLSClient client(port, settingsFor("localhost"),
                   [](PLMStreamSocket& s) { s.setAutoDisconnectOnClosedReadStream(false); });
  ASSERT_TRUE(client.delegate->waitFor("secure"));
  for (int i = 0; i < 200 && !std::filesystem::exists(said); i++) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(std::filesystem::exists(said));
  // Give the socket its readiness event for the goodbye before any read is queued.
  std::this_thread::sleep_for(300ms);
  client.delegate->onRead = [](const PLMStreamSocketPtr& sock, PLMData&, int64_t) { sock->readDataWithTimeout(20, 2); };
  client.socket->readDataWithTimeout(20, 1);
  auto read = client.delegate->waitFor("read");
  ASSERT_TRUE(read);
  EXPECT_EQ(plm_string(read->data), "goodbye");
  // Well before the server's 15 s wait for the client's close_notify ends.
  EXPECT_TRUE(client.delegate->waitFor("closeread", 5s)) << ::testing::PrintToString(client.delegate->kinds());
  std::filesystem::remove_all(dir);
}

// A TLS server that resets the connection under its session ends the socket with the
// reset, which an owner must not take for the server's end (the session alone reads
// both as its abort); one that just closes the connection, without its goodbye, ends
// the read side, as a server's end.
TEST_F(PLMStreamSocketTLS, AResetUnderTheSessionIsAResetNotTheServersEnd) {
  PLM_REQUIRE_PROGRAM("python3");
  const auto& pki = TestPKI::shared();
  char dir[] = "/tmp/pellumo-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = std::string(dir) + "/server.py";
  std::ofstream(script) << tlsServerScript(R"(tls.sendall(b"partial")
time.sleep(0.5)
if sys.argv[4] == "reset":
    tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
tls.close()  # no close_notify
time.sleep(5)
)");
  struct Case {
    const char* how;
    bool reset;
  };
  for (const Case c : {Case{"reset", true}, Case{"close", false}}) {
    SCOPED_TRACE(c.how);
    const uint16_t port = freePort();
    Peer server(std::vector<std::string>{"python3", script, std::to_string(port), pki.certFile, pki.keyFile, c.how});
    ASSERT_TRUE(waitForListener(port));
    TLSClient client(port, settingsFor("localhost"),
                     [](PLMStreamSocket& s) { s.setAutoDisconnectOnClosedReadStream(false); });
    ASSERT_TRUE(client.delegate->waitFor("secure"));
    client.delegate->onRead = [](const PLMStreamSocketPtr& sock, PLMData&, int64_t) {
      sock->readDataWithTimeout(20, 2);
    };
    client.socket->readDataWithTimeout(20, 1);
    auto read = client.delegate->waitFor("read");
    ASSERT_TRUE(read) << ::testing::PrintToString(client.delegate->kinds());
    EXPECT_EQ(plm_string(read->data), "partial");
    if (!c.reset) {
      EXPECT_TRUE(client.delegate->waitFor("closeread", 10s)) << ::testing::PrintToString(client.delegate->kinds());
      continue;
    }
    auto ended = client.delegate->waitFor("disconnect", 10s);
    ASSERT_TRUE(ended && ended->error) << ::testing::PrintToString(client.delegate->kinds());
    EXPECT_EQ(ended->error->domain, kPLMPOSIXErrorDomain) << ended->error->message;
    EXPECT_EQ(ended->error->code, ECONNRESET) << ended->error->message;
    EXPECT_EQ(client.delegate->count("closeread"), 0u);
  }
  std::filesystem::remove_all(dir);
}

// Our half-close under TLS 1.3 (a close_notify) when the kernel has no room for it: the
// server reads nothing until the client's buffers are full, then reads on. It must get
// every byte and then the alert, and its answer must still reach the client.
TEST_F(PLMStreamSocketTLS, HalfCloseIntoAFullSendBufferIsSentOnceThePeerReads) {
  PLM_REQUIRE_PROGRAM("python3");
  const auto& pki = TestPKI::shared();
  char dir[] = "/tmp/pellumo-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string go = std::string(dir) + "/go", script = std::string(dir) + "/server.py";
  // A bare TCP end raises here (no ragged ends allowed); the close_notify reads as b"".
  std::ofstream(script) << R"(import os, socket, ssl, sys, time
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.minimum_version = ssl.TLSVersion.TLSv1_3
context.load_cert_chain(sys.argv[2], sys.argv[3])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(1)
connection, _ = listener.accept()
tls = context.wrap_socket(connection, server_side=True, suppress_ragged_eofs=False)
while not os.path.exists(sys.argv[4]):
    time.sleep(0.01)
tls.settimeout(5)
count, end = 0, "none"
try:
    while True:
        data = tls.recv(65536)
        if not data:
            end = "close_notify"
            break
        count += len(data)
except Exception as e:
    end = type(e).__name__
tls.settimeout(None)
tls.sendall(("%d %s" % (count, end)).encode())
tls.unwrap()
time.sleep(1)
)";
  const uint16_t port = freePort();
  Peer server(std::vector<std::string>{"python3", script, std::to_string(port), pki.certFile, pki.keyFile, go});
  ASSERT_TRUE(waitForListener(port));
  TLSClient client(port, settingsFor("localhost"),
                   [](PLMStreamSocket& s) { s.setAutoDisconnectOnClosedReadStream(false); });
  ASSERT_TRUE(client.delegate->waitFor("secure"));
  int fd = -1;
  client.socket->performBlock([&] { fd = client.socket->socketFD(); });
  const int small = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  // One record per segment (a TLS 1.3 record adds 22 bytes): once the queue is over the
  // buffer's size, the last segment has no room left for the alert and no new one is made.
  struct tcp_info info {};
  socklen_t infoLength = sizeof info;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength), 0);
  ASSERT_GT(info.tcpi_snd_mss, 22u);
  const PLMData chunk(info.tcpi_snd_mss - 22, 'x');
  auto memory = [fd](int which) {
    uint32_t values[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof values;
    getsockopt(fd, SOL_SOCKET, SO_MEMINFO, values, &length);
    return values[which];
  };
  auto full = [&] { return memory(SK_MEMINFO_WMEM_QUEUED) >= memory(SK_MEMINFO_SNDBUF); };
  for (int64_t tag = 1;; tag++) {
    // Late acknowledgements may still free some: full means full after a pause.
    if (full()) {
      std::this_thread::sleep_for(200ms);
      if (full()) break;
    }
    client.socket->writeData(chunk, 20, tag);
    ASSERT_TRUE(client.delegate->waitFor("write", 5s, size_t(tag)));
  }
  int before = 0, after = 0;
  ioctl(fd, SIOCOUTQ, &before);
  client.socket->shutdownWrite();
  ioctl(fd, SIOCOUTQ, &after);
  // Otherwise the kernel took the alert at once and this test proves nothing.
  ASSERT_EQ(after, before) << "the send buffer had room for the close_notify";
  std::ofstream(go) << "go";
  client.delegate->onRead = [](const PLMStreamSocketPtr& sock, PLMData&, int64_t) { sock->readDataWithTimeout(20, 2); };
  client.socket->readDataWithTimeout(20, 1);
  auto read = client.delegate->waitFor("read", 15s);
  ASSERT_TRUE(read) << ::testing::PrintToString(client.delegate->kinds());
  const size_t written = client.delegate->count("write") * chunk.size();
  EXPECT_EQ(plm_string(read->data), std::to_string(written) + " close_notify");
  // The server's close_notify and close end the socket as a peer's end.
  auto ended = client.delegate->waitFor("disconnect", 5s);
  ASSERT_TRUE(ended && ended->error) << ::testing::PrintToString(client.delegate->kinds());
  EXPECT_EQ(ended->error->code, PLMStreamSocketClosedError) << ended->error->message;
  std::filesystem::remove_all(dir);
}
