// Runs stream-socket operations inside a network namespace a test made (the test
// starts it there). Prints one result line.
//   connect <host> <port> <timeout> [bound-interface]
//   race <timeout> <port> <address>...        (also listens on 127.0.0.1:<port> itself)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "socket/PLMStreamSocket.h"

namespace {

class Waiter : public PLMStreamSocketDelegate {
 public:
  void socketDidConnectToHost(const PLMStreamSocketPtr&, const std::string& host, uint16_t port) override {
    finish("connected " + host + " " + std::to_string(port));
  }
  void socketDidDisconnect(const PLMStreamSocketPtr&, const std::optional<PLMError>& error) override {
    finish(error ? "error " + error->domain + " " + std::to_string(error->code) + " " + error->message : "closed");
  }
  std::string wait(double seconds) {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return !result_.empty(); });
    return result_.empty() ? "no-result" : result_;
  }

 private:
  void finish(const std::string& r) {
    std::lock_guard<std::mutex> l(m_);
    if (result_.empty()) result_ = r;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::string result_;
};

// Distinct sockets this process holds (dispatch sources keep duplicates of a socket).
int socketDescriptorCount() {
  std::set<std::string> inodes;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256] = {0};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0) {
        inodes.insert(target);
      }
    }
    closedir(d);
  }
  return static_cast<int>(inodes.size());
}

}  // namespace

int run(int argc, char** argv);

// Leaves without running static destructors: the dispatch pool's threads still run
// and may touch library statics (error categories) during them.
int main(int argc, char** argv) {
  int status = run(argc, argv);
  std::fflush(stdout);
  std::_Exit(status);
}

int run(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  auto waiter = std::make_shared<Waiter>();
  auto queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.socket-helper.delegate");
  auto socket = PLMStreamSocket::create(waiter, queue);
  auto start = std::chrono::steady_clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  if (command == "connect" && argc >= 5) {
    double timeout = std::atof(argv[4]);
    if (argc >= 6) socket->boundInterface(argv[5]);
    PLMError error;
    if (!socket->connectToHost(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), timeout, &error)) {
      std::printf("refused %s %lld %s\n", error.domain.c_str(), static_cast<long long>(error.code),
                  error.message.c_str());
      return 0;
    }
    std::string result = waiter->wait(timeout + 5);
    std::printf("%s\nelapsed-ms %lld\n", result.c_str(), static_cast<long long>(elapsedMs()));
    return 0;
  }
  if (command == "race" && argc >= 5) {
    double timeout = std::atof(argv[2]);
    uint16_t port = static_cast<uint16_t>(std::atoi(argv[3]));
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0) return 3;
    int socketsBefore = socketDescriptorCount();
    std::vector<std::string> addresses(argv + 4, argv + argc);
    start = std::chrono::steady_clock::now();
    PLMError error;
    if (!socket->concurrentConnectToIPAddresses(addresses, port, timeout, &error)) {
      std::printf("refused %s\n", error.message.c_str());
      return 0;
    }
    std::string result = waiter->wait(timeout + 5);
    long long ms = elapsedMs();
    // The losers' descriptors go once their sources have let go of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("%s\nelapsed-ms %lld\nextra-sockets %d\n", result.c_str(), ms, socketDescriptorCount() - socketsBefore);
    return 0;
  }
  return 2;
}
