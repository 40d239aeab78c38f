// How tests start their peers and look for their sockets: a started program gets the
// descriptors and the process group asked for and ends with the thread that started
// it; the socket table finds a listener or a bound UDP socket by port and address, in
// the namespace asked for only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"

using namespace std::chrono_literals;

namespace plm::test {
namespace {

// The exit status, or -1 when it did not end within the limit (it is then killed).
int waitForExit(pid_t pid, std::chrono::milliseconds limit, int* signal = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string readAll(int fd) {
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  return out;
}

TEST(SpawnProcess, RunsTheProgramWithTheOutputAskedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int status;
    std::string output;  // standard output and error, in one pipe
  };
  const std::vector<Case> cases = {
      {"a program found on PATH", {"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
      {"a program by its path", {"/bin/sh", "-c", "printf %s \"$0\"", "zero"}, 0, "zero"},
      {"a program that is not there", {"plm-no-such-program"}, 127, ""},
  };
  for (const auto& c : cases) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = spawnProcess(c.argv, pipeFds[1], pipeFds[1]);
    close(pipeFds[1]);
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_EQ(readAll(pipeFds[0]), c.output) << c.name;
    close(pipeFds[0]);
    EXPECT_EQ(waitForExit(pid, 10s), c.status) << c.name;
  }
}

TEST(SpawnProcess, LeadsAProcessGroupOfItsOwnWhenAsked) {
  for (const bool ownGroup : {true, false}) {
    const pid_t pid = spawnProcess({"sleep", "60"}, -1, -1, ownGroup);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getpgid(pid), ownGroup ? pid : getpgrp()) << "own group: " << ownGroup;
    kill(pid, SIGKILL);
    EXPECT_EQ(waitForExit(pid, 10s), -2);
  }
}

TEST(SpawnProcess, AProgramEndsWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::thread([&] { pid = spawnProcess({"sleep", "60"}); }).join();
  ASSERT_GT(pid, 0);
  int signal = 0;
  EXPECT_EQ(waitForExit(pid, 10s, &signal), -2) << "it outlived the thread that started it";
  EXPECT_EQ(signal, SIGKILL);
}

TEST(RunCommand, AnswersTheStatusAndTheStandardOutput) {
  std::string out;
  EXPECT_EQ(runCommand("echo one; echo two >&2; exit 4", &out), 4);
  EXPECT_EQ(out, "one\n");
  EXPECT_EQ(runCommand("exit 0"), 0);
}

TEST(RunProgram, AnswersTheStatusAndBothOutputsWithTheEnvironmentAsked) {
  ScopedEnvironment environment;
  environment.set("PLM_SPAWN_PROBE", "outer");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> set;
    int status;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"both outputs", {"sh", "-c", "echo out; echo err >&2; exit 3"}, {}, 3, "out\nerr\n"},
      {"the test's environment", {"sh", "-c", "printf %s \"$PLM_SPAWN_PROBE\""}, {}, 0, "outer"},
      {"an entry over it, once",
       {"sh", "-c", "env | grep '^PLM_SPAWN_PROBE'"},
       {"PLM_SPAWN_PROBE=inner"},
       0,
       "PLM_SPAWN_PROBE=inner\n"},
      {"a new entry", {"sh", "-c", "printf %s \"$PLM_SPAWN_NEW\""}, {"PLM_SPAWN_NEW=a=b"}, 0, "a=b"},
      {"a program that is not there", {"plm-no-such-program"}, {}, 127, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runProgram(c.argv, &out, {"", c.set}), c.status) << c.name;
    EXPECT_EQ(out, c.output) << c.name;
  }
}

// Inside a namespace a program sees what `ip netns exec` shows it: the namespace's
// devices, its /sys and its /etc files; the test process's own /etc stays as it was.
TEST(SpawnProcess, RunsInsideANamespaceAsIpNetnsExecDoes) {
  if (!isRoot()) GTEST_FAIL() << "a network namespace needs root";
  NetworkNamespace ns;
  std::string reason;
  ASSERT_TRUE(ns.make("plm-spawnns-" + std::to_string(getpid()), &reason)) << reason;
  ASSERT_TRUE(ns.writeEtcFile("hosts", "10.9.8.7 inside.test\n"));
  std::string hostsBefore;
  ASSERT_EQ(runCommand("cat /etc/hosts", &hostsBefore), 0);
  const std::vector<std::string> commands = {
      "ip -o link show | cut -d: -f2",
      "ls /sys/class/net",
      "cat /etc/hosts",
      "cat /proc/net/dev | cut -d: -f1 | tail -n +3",
  };
  for (const auto& command : commands) {
    std::string want, got;
    ASSERT_EQ(runCommand(ns.in("sh -c '" + command + "'"), &want), 0) << command;
    EXPECT_EQ(runCommand(command, &got, ns.inside()), 0) << command;
    EXPECT_EQ(got, want) << command;
  }
  std::string hostsAfter;
  ASSERT_EQ(runCommand("cat /etc/hosts", &hostsAfter), 0);
  EXPECT_EQ(hostsAfter, hostsBefore);
  std::string out;
  EXPECT_EQ(runProgram({"true"}, &out, {"plm-no-such-namespace", {}}), -1);
}

// A killed run leaves its namespaces behind, and a later run with the same pid makes
// the same names: an empty one is taken over, one where something still runs is not.
TEST(NetworkNamespaceMake, TakesOverALeftNamespaceOnlyWhenNothingRunsInIt) {
  if (!isRoot()) GTEST_FAIL() << "a network namespace needs root";
  const std::string name = "plm-leftns-" + std::to_string(getpid());
  ASSERT_EQ(runProgram({"ip", "netns", "add", name}), 0);
  {
    NetworkNamespace ns;
    std::string reason;
    ASSERT_TRUE(ns.make(name, &reason)) << reason;
    std::string out;
    EXPECT_EQ(runCommand("ip link show lo | grep -c UP", &out, ns.inside()), 0) << "made afresh: lo is up";
  }
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name));

  ASSERT_EQ(runProgram({"ip", "netns", "add", name}), 0);
  auto sleeper = std::make_unique<Peer>("exec sleep 30", SpawnPlace{name, {}});
  std::string pids;
  for (int i = 0; i < 100 && pids.empty(); ++i, usleep(20000)) runProgram({"ip", "netns", "pids", name}, &pids);
  ASSERT_FALSE(pids.empty());
  {
    NetworkNamespace ns;
    std::string reason;
    EXPECT_FALSE(ns.make(name, &reason));
  }
  EXPECT_TRUE(std::filesystem::exists("/run/netns/" + name)) << "a namespace in use is left alone";
  sleeper.reset();
  runProgram({"ip", "netns", "del", name});
}

// A module is looked up, not imported: one whose import would fail is still there.
TEST(PythonModules, AreFoundWithoutBeingImported) {
  TemporaryHome folder;
  ASSERT_FALSE(folder.path().empty());
  std::ofstream(folder.path() + "/plm_import_fails.py") << "raise SystemExit(3)\n";
  ScopedEnvironment environment;
  environment.set("PYTHONPATH", folder.path().c_str());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"json", true},
      {"plm_import_fails", true},
      {"plm_no_such_module", false},
      {"json.plm_no_such_part", false},
  };
  for (const auto& [module, there] : cases) EXPECT_EQ(havePythonModule(module), there) << module;
}

// A socket of the family bound to the address and port (0: any port), listening when
// asked; -1 on failure.
int boundSocket(int type, const std::string& address, uint16_t* port, bool listening) {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    size = sizeof *a;
  }
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || (listening && listen(fd, 1) != 0)) {
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

TEST(SocketTable, FindsASocketByKindPortAndAddress) {
  using Kind = SocketTable::Kind;
  struct Case {
    const char* name;
    int type;
    std::string bound;
    bool listening;
    Kind kind;
    std::string asked;
    bool found;
  };
  const std::vector<Case> cases = {
      {"a listener, any address", SOCK_STREAM, "127.0.0.1", true, Kind::tcpListener, "", true},
      {"a listener, its address", SOCK_STREAM, "127.0.0.1", true, Kind::tcpListener, "127.0.0.1", true},
      {"a listener, another address", SOCK_STREAM, "127.0.0.1", true, Kind::tcpListener, "127.0.0.2", false},
      {"a listener is no UDP socket", SOCK_STREAM, "127.0.0.1", true, Kind::udpReceiver, "", false},
      {"a TCP socket bound, not listening", SOCK_STREAM, "127.0.0.1", false, Kind::tcpListener, "", false},
      {"an IPv6 listener", SOCK_STREAM, "::1", true, Kind::tcpListener, "::1", true},
      {"an IPv4-mapped listener", SOCK_STREAM, "::ffff:127.0.0.1", true, Kind::tcpListener, "127.0.0.1", true},
      {"a UDP socket, its address", SOCK_DGRAM, "::1", false, Kind::udpReceiver, "::1", true},
      {"a UDP socket, another address", SOCK_DGRAM, "::1", false, Kind::udpReceiver, "127.0.0.1", false},
      {"a UDP socket is no listener", SOCK_DGRAM, "127.0.0.1", false, Kind::tcpListener, "", false},
  };
  SocketTable table;
  for (const auto& c : cases) {
    uint16_t port = 0;
    const int fd = boundSocket(c.type, c.bound, &port, c.listening);
    ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
    EXPECT_EQ(table.holds(c.kind, port, c.asked), c.found) << c.name;
    close(fd);
    EXPECT_FALSE(table.holds(c.kind, port, c.asked)) << c.name << ", once closed";
  }
}

TEST(SocketTable, LooksInTheNamespaceItIsGiven) {
  if (!isRoot()) GTEST_FAIL() << "a network namespace needs root";
  NetworkNamespace ns;
  std::string reason;
  ASSERT_TRUE(ns.make("plm-socktable-" + std::to_string(getpid()), &reason)) << reason;
  uint16_t port = 0;
  int fd = -1;
  std::thread([&] {
    const int nsFd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) fd = boundSocket(SOCK_STREAM, "127.0.0.1", &port, true);
    if (nsFd >= 0) close(nsFd);
  }).join();
  ASSERT_GE(fd, 0) << "no listener inside " << ns.name();
  EXPECT_TRUE(SocketTable(ns.name()).holds(SocketTable::Kind::tcpListener, port));
  EXPECT_TRUE(ns.waitForListener(port, 1s));
  EXPECT_FALSE(SocketTable().holds(SocketTable::Kind::tcpListener, port)) << "found outside the namespace";
  close(fd);
  EXPECT_FALSE(ns.waitForListener(port, 100ms));
}

}  // namespace
}  // namespace plm::test
