// dial: one connection through a proxy server, standard input to it and it to
// standard output.
//
//   dial [--insecure] [--ca FILE] '<server line>' <target-host> <target-port>
//   dial --udp [--hex] [--insecure] [--ca FILE] '<server line>' <target-host> <target-port>
//
// The server line is written as in the configuration's [server_local] section, e.g.
// 'shadowsocks=127.0.0.1:8388, method=aes-128-gcm, password=pw, tag=S'. When standard
// input ends the server side is half-closed; dial exits 0 once the server has ended
// its side too. On any failure it prints one line with the reason on standard error
// and exits 1 (2 for a command line or server line it cannot use). Certificates are
// verified unless --insecure is given; --ca names the only certificates to trust.
// DIAL_LOG=debug (or verbose) writes the engine's log to standard error.
//
// With --udp each line of standard input (without its line end) goes out as one
// datagram through the server's UDP form, and each answer datagram is printed on a
// line of its own; --hex prints the answers in hex and reads the input lines as hex.
// dial exits 0 once standard input has ended and 2 s passed without an answer, 1
// when no answer came at all or the session failed. Answers of a server that names
// their sender are not told apart here: the sender is logged at debug level.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/PLMEncryptor.h"
#include "entries/PLMServer.h"
#include "outbound/PLMOutboundStream.h"
#include "outbound/PLMUDPSession.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "tls/PLMSSLObject.h"

namespace {

constexpr size_t kInputBlock = 65536;
// Writes handed to the stream but not yet out: standard input is read no further ahead.
constexpr int kWritesAhead = 8;

[[noreturn]] void quit(int code, std::string message) {
  std::fflush(stdout);
  // One line, even when the reason quotes a server's answer head.
  for (size_t at; (at = message.find_first_of("\r\n")) != std::string::npos;) {
    const size_t end = message.find_first_not_of("\r\n", at);
    message.replace(at, end == std::string::npos ? std::string::npos : end - at, " | ");
  }
  if (!message.empty()) std::fprintf(stderr, "dial: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr,
               "dial: %s\nusage: dial [--udp [--hex]] [--insecure] [--ca FILE] '<server line>' <target-host> "
               "<target-port>\n",
               message.c_str());
  _exit(2);
}

// The last error the engine logged, to name the cause behind a generic close reason.
// Once the relay has logged why it closes, that line stays: errors after it (a TLS
// handshake the close cut short) are its consequences, not its cause.
std::mutex gLogLock;
std::string gLastError;
bool gCloseNamed = false;

void installLog() {
  const char* wanted = std::getenv("DIAL_LOG");
  const std::string level = wanted ? wanted : "";
  const bool echo = level == "debug" || level == "verbose";
  plm::log::setLevel(level == "verbose" ? plm::log::kLevelVerbose
                     : level == "debug" ? plm::log::kLevelDebug
                                        : plm::log::kLevelError);
  plm::log::addSink([echo](int flag, std::string_view message) {
    if (echo) std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
    if (flag == plm::log::kError) {
      std::lock_guard<std::mutex> lock(gLogLock);
      if (gCloseNamed) return;
      gLastError.assign(message);
      gCloseNamed = message.find(", close ") != std::string_view::npos;
    }
  });
}

class Dial : public PLMOutboundStreamClient {
 public:
  void run(const std::shared_ptr<PLMOutboundStream>& stream) {
    stream_ = stream;
    stream->start();
    stream->read();
    std::thread(&Dial::pumpInput, this).detach();
  }

  void outboundStreamDidReadData(PLMOutboundStream& stream, PLMData data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) quit(1, "standard output closed");
      done += size_t(n);
    }
    stream.read();
  }

  void outboundStreamDidWriteData(PLMOutboundStream&) override {
    std::lock_guard<std::mutex> lock(lock_);
    writesAhead_--;
    room_.notify_one();
  }

  void outboundStreamDidClose(PLMOutboundStream&, const std::optional<std::string>& reason) override {
    if (!reason) quit(0, "");
    std::string message = *reason;
    {
      std::lock_guard<std::mutex> lock(gLogLock);
      if (!gLastError.empty()) message += " (" + gLastError + ")";
    }
    quit(1, message);
  }

 private:
  void pumpInput() {
    while (true) {
      PLMData block(kInputBlock);
      ssize_t n = ::read(STDIN_FILENO, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      block.resize(size_t(n));
      {
        std::unique_lock<std::mutex> lock(lock_);
        room_.wait(lock, [this] { return writesAhead_ < kWritesAhead; });
        writesAhead_++;
      }
      stream_->write(std::move(block));
    }
    stream_->shutdownWrite();
  }

  std::shared_ptr<PLMOutboundStream> stream_;
  std::mutex lock_;
  std::condition_variable room_;
  int writesAhead_ = 0;
};

// --udp: lines in, datagrams out; answers printed one per line.
class DialUDP : public PLMUDPSessionClient {
 public:
  explicit DialUDP(bool hex) : hex_(hex) {}

  void run(const std::shared_ptr<PLMUDPSession>& session) {
    session_ = session;
    std::thread(&DialUDP::pumpInput, this).detach();
    std::thread(&DialUDP::watchQuiet, this).detach();
  }

  void udpSessionDidReceive(PLMUDPSession&, PLMUDPPayload datagram) override {
    PLMLogDebug("[dial] answer of {} bytes from {}:{}", datagram.payload.size(), datagram.fromIP.value_or("?"),
                datagram.fromPort);
    std::string line = hex_ ? PLMEncryptor::hexString(datagram.payload)
                            : std::string(datagram.payload.begin(), datagram.payload.end());
    line.push_back('\n');
    size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) quit(1, "standard output closed");
      done += size_t(n);
    }
    std::lock_guard<std::mutex> lock(lock_);
    answers_++;
    lastAnswer_ = std::chrono::steady_clock::now();
  }

  void udpSessionDidClose(PLMUDPSession&, const std::optional<std::string>& reason) override {
    std::string message = reason.value_or("session closed");
    {
      std::lock_guard<std::mutex> lock(gLogLock);
      if (!gLastError.empty()) message += " (" + gLastError + ")";
    }
    quit(1, message);
  }

 private:
  void pumpInput() {
    std::string pending;
    char block[4096];
    while (true) {
      ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(block, size_t(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        sendLine(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    if (!pending.empty()) sendLine(pending);
    std::lock_guard<std::mutex> lock(lock_);
    inputEnded_ = true;
    lastAnswer_ = std::chrono::steady_clock::now();
  }

  void sendLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    PLMData datagram;
    if (hex_) {
      auto bytes = PLMEncryptor::dataWithHexString(line);
      if (!bytes) quit(2, "input line is not hex: " + line);
      datagram = std::move(*bytes);
    } else {
      datagram.assign(line.begin(), line.end());
    }
    if (!datagram.empty()) session_->sendDatagram(std::move(datagram));
  }

  void watchQuiet() {
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(lock_);
      if (!inputEnded_ || std::chrono::steady_clock::now() - lastAnswer_ < std::chrono::seconds(2)) continue;
      if (answers_ == 0) quit(1, "no answer within 2 s");
      quit(0, "");
    }
  }

  bool hex_;
  std::shared_ptr<PLMUDPSession> session_;
  std::mutex lock_;
  bool inputEnded_ = false;
  uint64_t answers_ = 0;
  std::chrono::steady_clock::time_point lastAnswer_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::optional<bool> verify = true;
  bool udp = false, hex = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "--insecure") {
      verify = false;
    } else if (arg == "--udp") {
      udp = true;
    } else if (arg == "--hex") {
      hex = true;
    } else if (arg == "--ca") {
      if (i + 1 >= argc) usage("--ca needs a file");
      const char* file = argv[++i];
      if (::access(file, R_OK) != 0) usage(std::string("cannot read ") + file);
      // The TLS contexts read it when they are made, below.
      setenv("SSL_CERT_FILE", file, 1);
      unsetenv("SSL_CERT_DIR");
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (hex && !udp) usage("--hex goes with --udp");
  if (positional.size() != 3) usage("needs a server line, a target host and a target port");
  char* end = nullptr;
  const long port = std::strtol(positional[2].c_str(), &end, 10);
  if (positional[2].empty() || *end != '\0' || port < 1 || port > 65535) usage("bad target port " + positional[2]);

  installLog();
  auto server = PLMServer::serverWithConfigurationString(positional[0], 0);
  if (!server) quit(2, "the server line cannot be read");
  if (udp) {
    if (auto reason = PLMUDPSession::unsupportedReason(*server)) quit(2, *reason);
  } else if (auto reason = PLMOutboundStream::unsupportedReason(*server)) {
    quit(2, *reason);
  }
  // Loading the trust store takes a while: only when TLS will be spoken.
  if (server->isOverTLS()) PLMSSLObjectInit();

  if (udp) {
    auto dial = std::make_shared<DialUDP>(hex);
    PLMUDPSessionOptions options;
    options.verifyCertificates = verify;
    options.idleTimeout = 0;  // dial ends on its own quiet period
    options.maxHeldDatagrams = SIZE_MAX;
    auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.dial.client-queue", PLMQos::UserInitiated);
    auto session = PLMUDPSession::open(server, positional[1], uint16_t(port), dial, queue, options);
    dial->run(session);
    while (true) pause();
  }

  auto dial = std::make_shared<Dial>();
  PLMOutboundStreamOptions options;
  options.verifyCertificates = verify;
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.dial.client-queue", PLMQos::UserInitiated);
  auto stream = PLMOutboundStream::create(server, positional[1], uint16_t(port), dial, queue, options);
  dial->run(stream);
  while (true) pause();
}
