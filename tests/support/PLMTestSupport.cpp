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
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

namespace {

// What the child of spawnProcess does before it runs the program.
struct SpawnPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int standardOutput;
  int standardError;
  bool ownGroup;
  const sigset_t* mask;
  // The network namespace to enter (-1: none), its name, and the /etc/netns files to
  // lay over /etc there (null-terminated pairs of paths).
  int networkNamespace;
  const char* networkNamespaceName;
  const char* const* etcFiles;
};

// Writes a text of the child to its standard error.
__attribute__((no_sanitize("address", "undefined"))) void childSays(const char* text) {
  size_t length = 0;
  while (text[length]) length++;
  syscall(SYS_write, 2, text, length);
}

// As `ip netns exec` enters a namespace: the network namespace, then a mount namespace
// of the child's own in which /sys shows that network namespace's devices and the
// namespace's files replace those of /etc.
__attribute__((no_sanitize("address", "undefined"))) bool enterNetworkNamespace(const SpawnPlan* plan) {
  if (syscall(SYS_setns, plan->networkNamespace, CLONE_NEWNET) != 0) return false;
  if (syscall(SYS_unshare, CLONE_NEWNS) != 0) return false;
  // Nothing mounted below reaches the test process's namespace.
  if (syscall(SYS_mount, "", "/", "none", MS_SLAVE | MS_REC, nullptr) != 0) return false;
  syscall(SYS_umount2, "/sys", MNT_DETACH);
  if (syscall(SYS_mount, plan->networkNamespaceName, "/sys", "sysfs", 0, nullptr) != 0) return false;
  for (const char* const* file = plan->etcFiles; file[0] && file[1]; file += 2)
    if (syscall(SYS_mount, file[0], file[1], "none", MS_BIND, nullptr) != 0) return false;
  return true;
}

// The child shares the test process's memory until execve: it makes raw system calls
// only (no sanitizer hook, nothing allocated), on a stack of its own, with every signal
// blocked until the program runs.
__attribute__((no_sanitize("address", "undefined"))) int spawnedChild(void* argument) {
  const auto* plan = static_cast<const SpawnPlan*>(argument);
  if (plan->ownGroup) syscall(SYS_setpgid, 0, 0);
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // The test process went before the line above: nothing would end the program.
  if (syscall(SYS_getppid) != plan->parent) syscall(SYS_exit, 127);
  if (plan->standardOutput >= 0 && plan->standardOutput != 1) syscall(SYS_dup3, plan->standardOutput, 1, 0);
  if (plan->standardError >= 0 && plan->standardError != 2) syscall(SYS_dup3, plan->standardError, 2, 0);
  if (plan->networkNamespace >= 0 && !enterNetworkNamespace(plan)) {
    childSays("could not enter the network namespace ");
    childSays(plan->networkNamespaceName);
    childSays("\n");
    syscall(SYS_exit, 127);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, plan->mask, nullptr, _NSIG / 8);
  syscall(SYS_execve, plan->path, plan->argv, plan->envp);
  syscall(SYS_exit, 127);
  return 127;
}

// The file execvp would run for the name.
std::string programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path && *path ? path : "/bin:/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
  }
  return name;
}

}  // namespace

pid_t spawnProcess(const std::vector<std::string>& argv, int standardOutput, int standardError, bool ownGroup,
                   const SpawnPlace& place) {
  if (argv.empty()) return -1;
  const std::string path = programPath(argv[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The test process's environment, with the place's entries over it.
  std::vector<char*> environment;
  for (char** entry = environ; *entry; entry++) {
    const std::string_view text(*entry);
    const auto replaced = [&](const std::string& set) {
      const size_t equals = set.find('=');
      return equals != std::string::npos && text.size() > equals &&
             text.substr(0, equals + 1) == set.substr(0, equals + 1);
    };
    if (std::none_of(place.environment.begin(), place.environment.end(), replaced)) environment.push_back(*entry);
  }
  for (const auto& set : place.environment) environment.push_back(const_cast<char*>(set.c_str()));
  environment.push_back(nullptr);
  int networkNamespace = -1;
  std::vector<std::string> etcPaths;
  std::vector<const char*> etcFiles;
  if (!place.networkNamespace.empty()) {
    networkNamespace = open(("/run/netns/" + place.networkNamespace).c_str(), O_RDONLY | O_CLOEXEC);
    if (networkNamespace < 0) return -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/netns/" + place.networkNamespace, ec)) {
      etcPaths.push_back(entry.path().string());
      etcPaths.push_back("/etc/" + entry.path().filename().string());
    }
    for (const auto& p : etcPaths) etcFiles.push_back(p.c_str());
  }
  etcFiles.push_back(nullptr);
  etcFiles.push_back(nullptr);
  constexpr size_t kStackSize = 64 * 1024;
  void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    if (networkNamespace >= 0) close(networkNamespace);
    return -1;
  }
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  SpawnPlan plan{path.c_str(),   args.data(), environment.data(), getpid(),         standardOutput,
                 standardError,  ownGroup,    &previous,          networkNamespace, place.networkNamespace.c_str(),
                 etcFiles.data()};
  // CLONE_VFORK: this thread waits until the child runs the program or exits, so the
  // plan and the stack stay valid while it uses them.
  const pid_t pid =
      clone(spawnedChild, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  munmap(stack, kStackSize);
  if (networkNamespace >= 0) close(networkNamespace);
  return pid;
}

namespace {

// Runs the program with its standard output (and its error when `withErrors`) read
// into `output`; answers its exit status, -1 when it did not run or ended by a signal.
int runCapturing(const std::vector<std::string>& argv, std::string* output, bool withErrors, const SpawnPlace& place) {
  // As popen, but the command ends with the test process when that aborts midway (a
  // page check's node would else keep writing into ctest's pipe).
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawnProcess(argv, pipeFds[1], withErrors ? pipeFds[1] : -1, false, place);
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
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

}  // namespace

int runCommand(const std::string& command, std::string* output, const SpawnPlace& place) {
  return runCapturing({"/bin/sh", "-c", command}, output, false, place);
}

int runProgram(const std::vector<std::string>& argv, std::string* output, const SpawnPlace& place) {
  return runCapturing(argv, output, true, place);
}

int runWords(const std::string& command, std::string* output, const SpawnPlace& place) {
  std::vector<std::string> argv;
  std::istringstream words(command);
  for (std::string word; words >> word;) argv.push_back(word);
  return runProgram(argv, output, place);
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
  const std::string path = programPath(name);
  return path.find('/') != std::string::npos && access(path.c_str(), X_OK) == 0;
}

std::string missingProgramText(const std::string& name) {
  return "test peer '" + name + "' is not installed (run scripts/install-deps.sh)";
}

bool havePythonModule(const std::string& module) {
  static std::mutex m;
  static auto* found = new std::map<std::string, bool>();
  std::lock_guard<std::mutex> l(m);
  auto it = found->find(module);
  if (it == found->end()) {
    const bool there =
        runProgram({"/usr/bin/python3", "-c",
                    "import importlib.util, sys; sys.exit(importlib.util.find_spec(sys.argv[1]) is None)", module}) ==
        0;
    it = found->emplace(module, there).first;
  }
  return it->second;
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
// test's own.
int startPeer(const std::vector<std::string>& argv, const std::string& output, const SpawnPlace& place = {}) {
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = spawnProcess(argv, fd, fd, true, place);
  if (fd >= 0) close(fd);
  return pid;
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

Peer::Peer(const std::string& shellCommand, const SpawnPlace& place) {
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
  pid_ = startPeer({"/bin/sh", "-c", shellCommand}, log, place);
}

Peer::Peer(const std::vector<std::string>& argv, const SpawnPlace& place) {
  pid_ = startPeer(argv, "/dev/null", place);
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

bool waitForListener(uint16_t port, std::chrono::milliseconds timeout) {
  return SocketTable().waitFor(SocketTable::Kind::tcpListener, port, "", timeout);
}

int socketInNamespace(const std::string& netns, int domain, int type, int protocol) {
  if (netns.empty()) return socket(domain, type | SOCK_CLOEXEC, protocol);
  const int nsFd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd < 0) return -1;
  // A socket belongs to the namespace it was made in: a thread of its own enters the
  // namespace, so the test's threads stay where they are.
  int fd = -1;
  int error = 0;
  std::thread([&] {
    fd = setns(nsFd, CLONE_NEWNET) == 0 ? socket(domain, type | SOCK_CLOEXEC, protocol) : -1;
    error = errno;
  }).join();
  close(nsFd);
  errno = error;
  return fd;
}

SocketTable::SocketTable(const std::string& netns) {
  fd_ = socketInNamespace(netns, AF_NETLINK, SOCK_RAW, NETLINK_SOCK_DIAG);
  if (fd_ < 0)
    ADD_FAILURE() << "no socket table of " << (netns.empty() ? std::string("this namespace") : netns) << ": "
                  << std::strerror(errno);
}

SocketTable::~SocketTable() {
  if (fd_ >= 0) close(fd_);
}

bool SocketTable::holds(Kind kind, uint16_t port, const std::string& address) {
  if (address.empty()) {
    return ask(AF_INET, kind, port, nullptr, 0, false) || ask(AF_INET6, kind, port, nullptr, 0, false);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&v4);
    return ask(AF_INET, kind, port, bytes, sizeof v4, false) || ask(AF_INET6, kind, port, bytes, sizeof v4, true);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
    return ask(AF_INET6, kind, port, reinterpret_cast<const uint8_t*>(&v6), sizeof v6, false);
  ADD_FAILURE() << "not an IP address: " << address;
  return false;
}

bool SocketTable::waitFor(Kind kind, uint16_t port, const std::string& address, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (holds(kind, port, address)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One dump of the family's sockets in the state asked for; the kernel skips other ports
// itself. `mapped`: `address` is IPv4, looked for as ::ffff:a.b.c.d.
bool SocketTable::ask(int family, Kind kind, uint16_t port, const uint8_t* address, size_t addressSize, bool mapped) {
  if (fd_ < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = uint8_t(family);
  message.request.sdiag_protocol = kind == Kind::tcpListener ? IPPROTO_TCP : IPPROTO_UDP;
  const int state = kind == Kind::tcpListener ? TCP_LISTEN : TCP_CLOSE;
  message.request.idiag_states = 1u << state;
  message.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  uint8_t wanted[16] = {};
  if (address && mapped) {
    wanted[10] = wanted[11] = 0xff;
    std::memcpy(wanted + 12, address, addressSize);
  } else if (address) {
    std::memcpy(wanted, address, addressSize);
  }
  const size_t wantedSize = mapped ? 16 : addressSize;
  bool found = false;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer);
    for (long left = long(n); NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != sequence_) continue;
      if (header->nlmsg_type == NLMSG_DONE) return found;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (socket->idiag_state != state || socket->id.idiag_sport != htons(port)) continue;
      if (!address || std::memcmp(socket->id.idiag_src, wanted, wantedSize) == 0) found = true;
    }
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
