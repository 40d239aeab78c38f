#include "PLMTestSupport.h"

#include "PLMQueuedWorkCheck.h"

#if defined(__SANITIZE_ADDRESS__)
#define PLM_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLM_TEST_UNDER_SANITIZER 1
#endif
#endif
#ifdef PLM_TEST_UNDER_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/PLMDispatch.h"
#include "platform/PLMDispatchWatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMUserDefaults.h"

extern char** environ;

namespace plm::test {

namespace {

// The names of the tests that queued work, by their owner number.
struct QueuedWorkOwners {
  std::mutex m;
  uint64_t next = 0;
  std::map<uint64_t, std::string> names;
  std::string name(uint64_t id) {
    std::lock_guard<std::mutex> l(m);
    auto it = names.find(id);
    return it == names.end() ? "an unknown test" : it->second;
  }
};

QueuedWorkOwners& queuedWorkOwners() {
  static auto* owners = new QueuedWorkOwners();
  return *owners;
}

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("(no test)");
}

}  // namespace

QueuedWorkCheck::QueuedWorkCheck(std::string testName) {
  auto& owners = queuedWorkOwners();
  {
    std::lock_guard<std::mutex> l(owners.m);
    id_ = ++owners.next;
    owners.names[id_] = std::move(testName);
  }
  static const bool handlerSet = [] {
    PLMDispatchWatch::setStaleHandler([](uint64_t owner) {
      ADD_FAILURE() << "a block that " << queuedWorkOwners().name(owner)
                    << " queued on the main queue or a global queue came to run after that test ended (in "
                    << currentTestName() << "); it was not run. That test must drain or cancel its work "
                    << "before its fixture goes (QueuedWorkCheck::drain).";
    });
    return true;
  }();
  (void)handlerSet;
  previous_ = PLMDispatchWatch::owner();
  PLMDispatchWatch::setOwner(id_);
}

QueuedWorkCheck::~QueuedWorkCheck() {
  PLMDispatchWatch::setOwner(previous_);
}

void QueuedWorkCheck::drain(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    PLMMainLoop::runReady();
    if (PLMDispatchWatch::mainQueued() == 0 && PLMDispatchWatch::globalUnfinished() == 0 &&
        PLMDispatchWatch::privateUnfinished() == 0)
      return;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "work queued by " << currentTestName() << " was still there " << bound.count()
                << " ms after the test: " << PLMDispatchWatch::mainQueued() << " block(s) on the main queue, "
                << PLMDispatchWatch::globalUnfinished() << " on the global queues, "
                << PLMDispatchWatch::privateUnfinished() << " on other queues";
}

namespace {
// The check of the HomeTest running now (one at a time).
std::unique_ptr<QueuedWorkCheck> gHomeTestQueuedWork;
}  // namespace

void HomeTest::SetUp() {
  gHomeTestQueuedWork = std::make_unique<QueuedWorkCheck>(currentTestName());
  home_ = std::make_unique<TemporaryHome>();
  ASSERT_FALSE(home_->path().empty()) << "no temporary home could be made";
  PLMProcessInfo::setBundleIdentifier(bundleIdentifier());
}

void HomeTest::TearDown() {
  QueuedWorkCheck::drain();
  // The test's work ends here: what deleting its home sets off (observers of files in
  // it) is not the test's.
  gHomeTestQueuedWork.reset();
  if (home_) PLMUserDefaults::releaseSuitesUnder(home_->path());
  home_.reset();
}

std::string HomeTest::bundleIdentifier() const {
  return kPLMBundleIdentifierApp;
}

void ScopedEnvironment::set(const char* name, const char* value) {
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

int runCommand(const std::string& command, std::string* output) {
  // As popen, but the command ends with the test process when that aborts midway (a
  // page check's node would else keep writing into ctest's pipe).
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char buf[4096];
  std::string out;
  for (;;) {
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string binaryPath(const std::string& name) {
  return PLMProcessInfo::executableDirectory() + "/" + name;
}

std::string checkoutPath(const std::string& relative) {
  static const std::string root = [] {
    const std::string file = PLMProcessInfo::executableDirectory() + "/pellumo-test-paths";
    std::ifstream in(file);
    std::string key, value;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      if (fields >> key && key == "source" && std::getline(fields >> std::ws, value) && !value.empty()) {
        return value;
      }
    }
    // Without it no fixture or peer can be found: every test would fail on its own.
    std::fprintf(stderr, "%s names no source folder: configure the build again\n", file.c_str());
    std::abort();
  }();
  return relative.empty() ? root : root + "/" + relative;
}

namespace {

std::string requiredProgramsFile() {
  return checkoutPath("tests/support/required-programs.txt");
}

// The programs of required-programs.txt: the install and the check before a test run
// know only those, so a test may start no other.
const std::set<std::string>& listedPrograms() {
  static const std::set<std::string> listed = [] {
    std::set<std::string> names;
    std::ifstream in(requiredProgramsFile());
    std::string kind, name;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      if (fields >> kind >> name && kind == "program") names.insert(name);
    }
    return names;
  }();
  return listed;
}

}  // namespace

bool haveProgram(const std::string& name) {
  if (!listedPrograms().count(name)) {
    std::fprintf(stderr, "'%s' is not listed in %s: add it with its Debian package\n", name.c_str(),
                 requiredProgramsFile().c_str());
    return false;
  }
  return runCommand("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string nodePeersDirectory() {
  const char* env = getenv("PELLUMO_NODE_DIR");
  if (env && *env) return env;
  const char* home = getenv("HOME");
  return std::string(home ? home : "/root") + "/.cache/pellumo/node";
}

PLMData bytesFromHex(const std::string& hex) {
  PLMData out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    int v = nib(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

std::string hexFromBytes(std::span<const uint8_t> bytes) {
  return plm_hexEncode(bytes);
}

PLMData concat(std::initializer_list<PLMData> parts) {
  PLMData out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

PLMData randomBytes(size_t n) {
  PLMData out(n);
  for (size_t at = 0; at < n;) {
    const ssize_t got = getrandom(out.data() + at, n - at, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "getrandom: " << std::strerror(errno);
      break;
    }
    at += size_t(got);
  }
  return out;
}

PLMData dnsQuery(uint16_t id, const std::string& name, uint16_t type, bool withEDNS) {
  PLMData q{uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, uint8_t(withEDNS ? 1 : 0)};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(uint8_t(dot - start));
    q.insert(q.end(), name.begin() + long(start), name.begin() + long(dot));
    start = dot + 1;
  }
  q.push_back(0);
  q.insert(q.end(), {uint8_t(type >> 8), uint8_t(type), 0, 1});
  if (withEDNS) q.insert(q.end(), {0, 0, 0x29, 0x10, 0, 0, 0, 0, 0, 0, 0});
  return q;
}

bool isRoot() {
  return geteuid() == 0;
}

namespace {

// The folder of the peers' output logs.
std::string peerLogFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/pellumo-peer-logs";
}

// Starts a peer in a process group of its own that the kernel ends when the test
// process goes, also when it aborts: a peer left behind would hold on to what it
// inherited (ctest's output pipe above all, so ctest would wait for the time-out before
// it reported the shard). Its standard output and error go to `output`, never to the
// test's own. Between fork and exec only async-signal-safe calls.
int startPeer(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the test process went before the line above
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

namespace {
// The output log of each shell peer alive.
struct PeerLogs {
  std::mutex m;
  std::map<const Peer*, std::string> paths;
};
PeerLogs& peerLogs() {
  static auto* logs = new PeerLogs();
  return *logs;
}
}  // namespace

Peer::Peer(const std::string& shellCommand) {
  std::error_code ec;
  std::filesystem::create_directories(peerLogFolder(), ec);
  static std::atomic<int> counter{0};
  std::string name = currentTestName();
  std::replace(name.begin(), name.end(), '/', '_');  // a parameterised test's name
  const std::string log =
      peerLogFolder() + "/" + name + "." + std::to_string(getpid()) + "." + std::to_string(++counter) + ".log";
  {
    auto& logs = peerLogs();
    std::lock_guard<std::mutex> l(logs.m);
    logs.paths[this] = log;
  }
  pid_ = startPeer({"/bin/sh", "-c", shellCommand}, log);
}

Peer::Peer(const std::vector<std::string>& argv) {
  pid_ = startPeer(argv, "/dev/null");
}

Peer::~Peer() {
  if (pid_ > 0) {
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  for (auto& f : files_) unlink(f.c_str());
  std::string log;
  {
    auto& logs = peerLogs();
    std::lock_guard<std::mutex> l(logs.m);
    auto it = logs.paths.find(this);
    if (it == logs.paths.end()) return;
    log = it->second;
    logs.paths.erase(it);
  }
  // A failed test keeps its peer's output and names it; a passing one leaves nothing.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "peer output: %s\n", log.c_str());
  } else {
    unlink(log.c_str());
  }
}

namespace {

// Whether nothing holds the port on any IPv4 address, for TCP or UDP.
bool portIsFree(uint16_t port) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (!bound) return false;
  }
  return true;
}

uint16_t kernelChosenPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

// Ports come from below the kernel's ephemeral range, so no outgoing connection can
// take one before the peer binds it, and in turn from one counter every test process
// shares (a locked file), so tests running at once never get the same port.
uint16_t freePort() {
  constexpr int kFirst = 20000;
  int ephemeralLow = 32768;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d", &ephemeralLow) != 1) ephemeralLow = 32768;
    fclose(f);
  }
  const int count = ephemeralLow - kFirst;
  if (count < 1000) return kernelChosenPort();
  int fd = open("/tmp/pellumo-test-ports", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return kernelChosenPort();
  flock(fd, LOCK_EX);
  char text[16] = {};
  int next = pread(fd, text, sizeof text - 1, 0) > 0 ? std::atoi(text) : 0;
  if (next < 0) next = 0;
  uint16_t chosen = 0;
  for (int tries = 0; tries < count && !chosen; tries++) {
    const auto candidate = static_cast<uint16_t>(kFirst + next % count);
    next = (next + 1) % count;
    if (portIsFree(candidate)) chosen = candidate;
  }
  const std::string stored = std::to_string(next) + "\n";
  // A counter that failed to store only makes the next caller scan from the start.
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, stored.data(), stored.size(), 0);
  flock(fd, LOCK_UN);
  close(fd);
  return chosen ? chosen : kernelChosenPort();
}

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Whether /proc/net/tcp{,6} shows a socket listening (state 0A) on the port.
bool listening(uint16_t port) {
  char wanted[8];
  snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = fopen(table, "re");
    if (!f) continue;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
      char local[64], remote[64], state[8];
      if (sscanf(line, "%*s %63s %63s %7s", local, remote, state) != 3) continue;
      const char* colon = strrchr(local, ':');
      found = colon && strcmp(colon, wanted) == 0 && strcmp(state, "0A") == 0;
    }
    fclose(f);
    if (found) return true;
  }
  return false;
}

}  // namespace

bool waitForListener(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (listening(port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct LogCapture::State {
  mutable std::mutex m;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  plm::log::setLevel(plm::log::kLevelDebug);
  auto state = state_;
  plm::log::addSink([state](int, std::string_view message) {
    std::lock_guard lock(state->m);
    state->lines.emplace_back(message);
  });
}

LogCapture::~LogCapture() {
  plm::log::removeAllSinks();
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->m);
  return state_->lines;
}

size_t LogCapture::count(const std::string& part) const {
  size_t n = 0;
  for (const auto& line : lines())
    if (line.find(part) != std::string::npos) n++;
  return n;
}

void loadSanitizerModuleList() {
#ifdef PLM_TEST_UNDER_SANITIZER
  char name[256];
  __sanitizer_symbolize_pc(__builtin_return_address(0), "%p %F", name, sizeof name);
#endif
}

}  // namespace plm::test
