#pragma once
// Helpers every test suite shares.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PLMTemporaryHome.h"
#include "platform/PLMValue.h"

namespace plm::test {

// A test fixture that gives each case its own home and acts as `bundleIdentifier`.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual std::string bundleIdentifier() const;
  std::unique_ptr<TemporaryHome> home_;
};

// Sets or clears environment variables for one scope and puts back what the process
// had (a value, or no variable): a case must not take away what the runner was given,
// such as PELLUMO_RESOURCE_DIR, from the cases after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();
  // nullptr clears the variable.
  void set(const char* name, const char* value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Starts a program (PATH searched as execvp does) and answers its process id, or -1.
// It ends with the test process (PR_SET_PDEATHSIG), also when that aborts, and leads a
// process group of its own when `ownGroup`. Descriptors that are not -1 become its
// standard output and error. The child shares the test process's memory until the
// program runs, as posix_spawn's does: a fork of a sanitizer process copies the page
// tables of its hundreds of megabytes, and each page either side then writes faults.
// Where and with what a program started by spawnProcess runs.
struct SpawnPlace {
  // A network namespace by its `ip netns` name: the program runs inside it as under
  // `ip netns exec` (its own /sys, the namespace's /etc/netns files over /etc), with no
  // program started to get it there. Empty: the test process's namespace.
  std::string networkNamespace;
  // NAME=value entries set in the program's environment over the test process's.
  std::vector<std::string> environment;
};
pid_t spawnProcess(const std::vector<std::string>& argv, int standardOutput = -1, int standardError = -1,
                   bool ownGroup = false, const SpawnPlace& place = {});
// Runs a shell command; answers its exit status and fills its standard output.
int runCommand(const std::string& command, std::string* output = nullptr, const SpawnPlace& place = {});
// Runs a program without a shell; answers its exit status (-1 when it could not run or
// ended by a signal) and fills its standard output and error, together.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr, const SpawnPlace& place = {});
// runProgram on a command of plain words apart by blanks (no quotes, redirections or
// other shell syntax): the first is the program.
int runWords(const std::string& command, std::string* output = nullptr, const SpawnPlace& place = {});
// Whether a program is on PATH.
bool haveProgram(const std::string& name);
// What a test that needs `name` says when it is not installed.
std::string missingProgramText(const std::string& name);
// Whether Debian's /usr/bin/python3 has the module (a dotted name). It is found, not
// imported (scapy alone takes seconds of CPU to import), once per test process.
bool havePythonModule(const std::string& module);
// The folder the npm peers are installed in (scripts/install-node-peers.sh): its
// node_modules holds them.
std::string nodePeersDirectory();
// A file of the checkout the test programs were built from, by its path under it
// (checkoutPath("tests/support/peers")). The checkout is named by the file the build
// writes beside the programs (pellumo-test-paths), so a program's compiled text holds
// no path of one checkout and every worktree shares the compiler cache.
std::string checkoutPath(const std::string& relative);
// A program of the build: it sits beside the running test program.
std::string binaryPath(const std::string& name);
#ifdef PELLUMO_TEST_DATA_SUBDIR
// A fixture under the suite's source folder.
inline std::string fixturePath(const std::string& relative) {
  return checkoutPath(std::string(PELLUMO_TEST_DATA_SUBDIR) + "/" + relative);
}
// A peer program of the suite (a script under its peers folder).
inline std::string peerScript(const std::string& name) {
  return fixturePath("peers/" + name);
}
#endif
// A peer program several suites share (tests/support/peers).
inline std::string sharedPeerScript(const std::string& name) {
  return checkoutPath("tests/support/peers/" + name);
}
// Hexadecimal digit pairs of either case; other characters (blanks) are skipped.
PLMData bytesFromHex(const std::string& hex);
std::string hexFromBytes(std::span<const uint8_t> bytes);
// The parts one after another.
PLMData concat(std::initializer_list<PLMData> parts);
// Bytes from the system's random source.
PLMData randomBytes(size_t n);
// A DNS query as a stub resolver writes it: the id, recursion desired, one question
// of class IN, and an OPT record when asked.
PLMData dnsQuery(uint16_t id, const std::string& name, uint16_t type = 1, bool withEDNS = false);
bool isRoot();

// A background process (a test peer) in its own process group, ended with its whole
// group when the object goes.
class Peer {
 public:
  // Run through /bin/sh -c, in `place` when given.
  explicit Peer(const std::string& shellCommand, const SpawnPlace& place = {});
  // Run directly (PATH searched), in `place` when given, standard output and error to
  // /dev/null.
  explicit Peer(const std::vector<std::string>& argv, const SpawnPlace& place = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int pid() const { return pid_; }
  // A file the peer needs while it runs, removed with it.
  void removeWhenDone(std::string path) { files_.push_back(std::move(path)); }

 private:
  int pid_ = -1;
  std::vector<std::string> files_;
};

// Every log line while the object lives (the process level is set to debug). One at a
// time: it removes every sink when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  size_t count(const std::string& part) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// In a sanitizer build, has the sanitizer read the list of loaded modules it names
// stack frames by, so that a report made later does not read it again (a report on one
// thread while the exit's leak check holds the loader's lock on another would wait for
// ever). Nothing in other builds.
void loadSanitizerModuleList();

// A port nobody holds right now for TCP or UDP, below the ephemeral range and not
// handed to another test process lately.
uint16_t freePort();
// A blocking TCP connection to 127.0.0.1:port, or -1.
int connectLoopback(uint16_t port);
// Waits until a TCP socket listens on the port (any address). The bound only catches a
// peer that never starts: a script peer's start-up takes seconds on a loaded machine.
bool waitForListener(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A socket (close-on-exec) made in the network namespace `netns` (as `ip netns` names
// it; empty: the test process's own), which it keeps whichever thread uses it; -1 with
// errno on failure.
int socketInNamespace(const std::string& netns, int domain, int type, int protocol = 0);

// The sockets of one network namespace, asked of the kernel's socket table directly:
// no program is started per look (a fork of a sanitizer process and three execs), and
// only the table of bound sockets is read, not every connection of the machine as
// /proc/net/tcp makes the kernel walk.
class SocketTable {
 public:
  enum class Kind {
    tcpListener,  // a TCP socket listening
    udpReceiver,  // a UDP socket bound and not connected
  };
  // `netns` as `ip netns` names it; empty: the namespace of the test process.
  explicit SocketTable(const std::string& netns = "");
  ~SocketTable();
  SocketTable(const SocketTable&) = delete;
  SocketTable& operator=(const SocketTable&) = delete;
  // Whether such a socket holds the port, bound to `address` (IPv4 or IPv6 text, an
  // IPv4 one also as an IPv6-mapped address) or to any address when it is empty.
  bool holds(Kind kind, uint16_t port, const std::string& address = "");
  // Looks every 20 ms until holds() answers true or the limit passes.
  bool waitFor(Kind kind, uint16_t port, const std::string& address, std::chrono::milliseconds limit);

 private:
  bool ask(int family, Kind kind, uint16_t port, const uint8_t* address, size_t addressSize, bool mapped);
  int fd_ = -1;
  uint32_t sequence_ = 0;
};

}  // namespace plm::test

// Skipping is not allowed for missing peers: a missing program fails with a clear message.
#define PLM_REQUIRE_PROGRAM(name) ASSERT_TRUE(::plm::test::haveProgram(name)) << ::plm::test::missingProgramText(name)
