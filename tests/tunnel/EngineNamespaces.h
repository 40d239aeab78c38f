#pragma once
// pellumo-tunnel itself, run as root in two network namespaces the test makes: "eng"
// plays the user's machine (the engine's TUN device, routes and rule live there) and
// reaches "srv" over a veth pair. srv holds the link's DNS (dnsmasq) and whatever
// servers the test starts. Nothing is installed in the machine's own namespace; the
// destructor removes both namespaces, also after a failed set-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"
#include "TunnelMessage.h"
#include "dns/PLMDNSMessage.h"
#include "platform/PLMFiles.h"
#include "platform/PLMUserDefaults.h"

namespace plm::test {

class EngineNamespaces {
 public:
  static constexpr const char* kLinkAddress = "10.203.0.1";
  static constexpr const char* kServerAddress = "10.203.0.2";
  static constexpr const char* kEngineDNS = "198.19.0.3";

  // Builds both namespaces, gives srv's veth kServerAddress and `extraServerAddresses`
  // (/24 each), and starts dnsmasq on kServerAddress with `dnsmasqArguments` (its
  // --address lines). Both namespaces take that dnsmasq as their resolver. Namespace
  // names begin with $PELLUMO_NETNS_PREFIX when it is set (a run keeps every namespace
  // of its own under one prefix), else with `prefix`, else "plm"; interface names with
  // its first 4 characters. False, with the reason, on failure.
  bool build(const std::vector<std::string>& extraServerAddresses, const std::string& dnsmasqArguments,
             std::string* reason, std::string prefix = "") {
    if (const char* fromEnvironment = std::getenv("PELLUMO_NETNS_PREFIX"); fromEnvironment && *fromEnvironment)
      prefix = fromEnvironment;
    if (prefix.empty()) prefix = "plm";
    const std::string id = std::to_string(getpid());
    const std::string link = prefix.substr(0, 4);
    const std::string resolver = std::string("nameserver ") + kServerAddress + "\n";
    if (!eng_.make(prefix + "-eng-" + id, reason) || !srv_.make(prefix + "-engsrv-" + id, reason) ||
        !eng_.writeEtcFile("resolv.conf", resolver) || !srv_.writeEtcFile("resolv.conf", resolver) ||
        !eng_.disableIPv6(reason) ||
        !eng_.link(srv_, link + "en" + id, std::string(kLinkAddress) + "/24", link + "es" + id,
                   std::string(kServerAddress) + "/24", reason))
      return false;
    if (runProgram({"ip", "-n", eng_.name(), "route", "add", "default", "via", kServerAddress}, reason) != 0)
      return false;
    for (const auto& address : extraServerAddresses)
      if (runProgram({"ip", "-n", srv_.name(), "addr", "add", address + "/24", "dev", link + "es" + id}, reason) != 0)
        return false;
    dns_ = std::make_unique<Peer>(
        "exec dnsmasq --no-daemon --conf-file=/dev/null --no-resolv --no-hosts "
        "--listen-address=" +
            std::string(kServerAddress) +
            " --bind-interfaces --pid-file= "
            "--log-facility=- " +
            dnsmasqArguments + " >/dev/null 2>&1",
        srv_.inside());
    home_ = std::make_unique<TemporaryHome>();
    char folder[] = "/tmp/pellumo-servers-XXXXXX";
    if (!mkdtemp(folder)) {
      *reason = "no folder for the servers' files";
      return false;
    }
    serverFolder_ = folder;
    return true;
  }

  // A new, empty home for the next engine while the namespaces, their DNS and the
  // servers stay: an engine still running is stopped first, and the engine's extra
  // environment is dropped.
  void renewHome() {
    stopEngine(SIGTERM);
    engineEnvironment_.clear();
    if (home_) PLMUserDefaults::releaseSuitesUnder(home_->path());
    home_.reset();
    home_ = std::make_unique<TemporaryHome>();
  }

  ~EngineNamespaces() {
    stopEngine(SIGKILL);
    peers_.clear();
    dns_.reset();
    std::error_code ec;
    if (!serverFolder_.empty()) std::filesystem::remove_all(serverFolder_, ec);
  }

  // The shell command that runs `command` in eng (for a program another one starts).
  std::string in(const std::string& command) const { return eng_.in(command); }
  // The same in srv (bench_tunnel_engine's loopback rows and server counters).
  std::string inServer(const std::string& command) const { return srv_.in(command); }
  // Where runCommand, runProgram and Peer run a program in eng, or in srv.
  SpawnPlace engineSide() const { return eng_.inside(); }
  SpawnPlace serverSide() const { return srv_.inside(); }
  const std::string& engineNamespace() const { return eng_.name(); }
  const std::string& home() const { return home_->path(); }
  // A folder for the servers' files: it lives as long as the namespaces, whatever home
  // the engine has.
  const std::string& serverFolder() const { return serverFolder_; }

  // Polls the condition (every 100 ms) until it holds or the limit passes.
  static bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // What of `programs` is not installed, a line each; empty when all are.
  static std::string missingPrograms(std::initializer_list<const char*> programs) {
    std::string missing;
    for (const char* program : programs)
      if (!haveProgram(program)) missing += missingProgramText(program) + "\n";
    return missing;
  }

  // A server in srv, ended with the namespaces; its output goes to `log` when given.
  void startInServer(const std::string& command, const std::string& log = "/dev/null") {
    peers_.push_back(std::make_unique<Peer>("exec " + command + " >" + log + " 2>&1", srv_.inside()));
  }
  // Ends the servers started in srv since keepServers() (every one without it); the
  // namespaces and their DNS stay.
  void stopServers() {
    while (peers_.size() > keptServers_) peers_.pop_back();
  }
  // The servers started so far stay through stopServers() and endCase().
  void keepServers() { keptServers_ = peers_.size(); }
  // The end of a case on namespaces several cases share: the engine stops (and removes
  // what it installed) and the servers the case started end.
  void endCase() {
    stopEngine(SIGTERM);
    stopServers();
  }
  // Extra VAR=value words for the engine's environment (for example SSL_CERT_FILE).
  void setEngineEnvironment(std::string words) { engineEnvironment_ = std::move(words); }
  // Waits until a TCP listener on `port` exists in srv.
  bool waitForServer(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return srv_.waitForListener(port, limit);
  }

  // The machine's resolver as eng sees it (/etc/resolv.conf there): rewritten in place,
  // so a running engine reads the new text.
  bool writeEngineResolver(const std::string& text) { return eng_.writeEtcFile("resolv.conf", text); }

  void writeConfiguration(const std::string& text) {
    const std::string directory = home() + "/group/Documents/configuration";
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/default.conf") << text;
  }

  // Starts the engine in eng; its output goes to a log the failures print.
  void startEngine() {
    log_ = home() + "/engine.log";
    SpawnPlace place = eng_.inside();
    place.environment = {"PELLUMO_HOME=" + home(), "PELLUMO_LOG_STDERR=1"};
    std::istringstream words(engineEnvironment_);
    for (std::string word; words >> word;) place.environment.push_back(word);
    const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    engine_ = spawnProcess({binaryPath("pellumo-tunnel")}, log, log, true, place);
    if (log >= 0) close(log);
  }
  // Ends the engine with the signal; answers its exit status (-1 when it did not end
  // within the limit, -2 when it ended by a signal).
  int stopEngine(int signal, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    if (engine_ <= 0) return -1;
    kill(engine_, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(engine_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-engine_, SIGKILL);
        waitpid(engine_, &status, 0);
        engine_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    engine_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
  }
  // The engine's process.
  pid_t enginePid() const { return engine_; }
  // The last lines of the engine's log.
  std::string engineLog(int lines = 200) const {
    const std::string text = PLMFiles::readText(log_).value_or("");
    size_t start = text.size();
    // A last line without its newline counts as a line.
    if (start > 0 && text[start - 1] == '\n') start--;
    for (int n = 0; n < lines && start > 0; n++) {
      const size_t newline = text.rfind('\n', start - 1);
      start = newline == std::string::npos ? 0 : newline;
    }
    return text.substr(start > 0 ? start + 1 : 0);
  }

  // Waits until the engine answers DNS (it reads packets a moment after its start). A
  // sanitizer build on a busy machine takes its time to load: the limit is generous, a
  // ready engine ends the wait at once. The question goes from a socket of eng every
  // 100 ms (one lost before the device was there costs no time-out) and no program is
  // started per try.
  bool waitUntilServing(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const int fd = socketInNamespace(eng_.name(), AF_INET, SOCK_DGRAM | SOCK_NONBLOCK);
    if (fd < 0) return false;
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(53);
    inet_pton(AF_INET, kEngineDNS, &engine.sin_addr);
    bool serving = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (uint16_t id = 1; !serving && std::chrono::steady_clock::now() < deadline; id++) {
      const PLMData query = dnsQuery(id, "ready.proxied.test");
      sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&engine), sizeof engine);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        uint8_t answer[1500];
        for (ssize_t n; !serving && (n = recv(fd, answer, sizeof answer, 0)) > 0;) {
          uint32_t ttl = 0;
          uint16_t identifier = 0;
          int truncated = 0;
          const auto addresses = PLMDNSMessage::addressesFromAnswer(answer, size_t(n), PLMDNSMessage::kTypeA, &ttl,
                                                                    &identifier, &truncated);
          serving = addresses && addresses->rfind("198.18.", 0) == 0;
        }
      }
      if (!serving && engine_ > 0 && waitpid(engine_, nullptr, WNOHANG) == engine_) {
        engine_ = -1;
        break;
      }
    }
    close(fd);
    return serving;
  }
  // Starts the engine, waits until it serves and switches it to the rules, as when the
  // application switches the mode (a fresh home sends everything to the proxy). False,
  // with the reason, on failure.
  bool startServing(std::string* reason) {
    startEngine();
    if (!waitUntilServing()) {
      *reason = "the engine never answered DNS:\n" + engineLog();
      return false;
    }
    std::string out;
    if (message({"10", "kPLMOutboundMode=2"}, &out) != 0 || out.rfind("reply 11\n", 0) != 0) {
      *reason = "the mode switch failed: " + out;
      return false;
    }
    return true;
  }

  // Asks the engine for its counts (SIGUSR1) and answers the line it then logs that
  // holds `marker` (as "[PLMUDPStack] Mappings "), or "" when none comes within 5 s.
  std::string countsLine(const std::string& marker) const {
    auto lines = [&] {
      std::vector<std::string> found;
      std::istringstream text(PLMFiles::readText(log_).value_or(""));
      for (std::string line; std::getline(text, line);)
        if (line.find(marker) != std::string::npos) found.push_back(line);
      return found;
    };
    const size_t before = lines().size();
    if (engine_ <= 0 || kill(engine_, SIGUSR1) != 0) return "";
    for (int i = 0; i < 250; i++) {
      const auto now = lines();
      if (now.size() > before) return now.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // The number that follows `label` in a counts line (as "dropped "), or -1.
  static long countIn(const std::string& line, const std::string& label) {
    const size_t at = line.find(label);
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + label.size());
  }

  // Packets the kernel could not queue toward the engine on its TUN device: the
  // device's transmit drops and its queueing discipline's (each a packet the engine
  // never saw). A multi-queue device's root (mq) sums its children: only they count.
  long deviceDrops(const std::string& device = "pellumo") const {
    std::string out;
    runCommand(in("cat /sys/class/net/" + device + "/statistics/tx_dropped") + " 2>/dev/null", &out);
    long drops = std::atol(out.c_str());
    out.clear();
    runCommand(in("tc -s qdisc show dev " + device) + " 2>/dev/null", &out);
    std::istringstream lines(out);
    bool root = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("qdisc ", 0) == 0) root = line.rfind("qdisc mq ", 0) == 0;
      const size_t at = line.find("dropped ");
      if (!root && at != std::string::npos) drops += std::atol(line.c_str() + at + 8);
    }
    return drops;
  }

  // The fake address the engine answers for `name` (empty when it answers none).
  std::string fakeAddressOf(const std::string& name) const {
    std::string address = dig("+short " + name + " A");
    while (!address.empty() && address.back() == '\n') address.pop_back();
    return address;
  }
  // dig in eng, asking the engine; `arguments` are words apart by blanks.
  std::string dig(const std::string& arguments) const {
    std::string out;
    runWords(std::string("dig +time=2 +tries=2 @") + kEngineDNS + " " + arguments, &out, eng_.inside());
    return out;
  }
  // One message to the engine, TYPE [KEY=VALUE ...], as tunnel-message sends it;
  // answers what tunnel-message would exit with and print. From this process, or, as
  // another user, from tunnel-message itself (it takes that user's identity).
  int message(const std::vector<std::string>& arguments, std::string* out, const std::string& asUser = "") const {
    if (asUser.empty())
      return sendTunnelMessage(home() + "/group/tunnel-provider.socket", arguments, std::chrono::seconds(10), out);
    std::vector<std::string> argv = {binaryPath("tunnel-message"), "--as-user", asUser};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, out, {"", {"PELLUMO_HOME=" + home()}});
  }

 private:
  NetworkNamespace eng_, srv_;
  std::string log_, engineEnvironment_, serverFolder_;
  std::vector<std::unique_ptr<Peer>> peers_;
  size_t keptServers_ = 0;
  std::unique_ptr<Peer> dns_;
  std::unique_ptr<TemporaryHome> home_;
  pid_t engine_ = -1;
};

// A fixture whose cases share one EngineNamespaces: the namespaces, their DNS and the
// servers `Suite::prepare(EngineNamespaces&)` starts are made once per suite (a set
// costs seconds of program starts); each case gets a fresh home, and the engine and the
// servers it starts end with it. prepare answers what went wrong, or nothing. A case's
// own SetUp calls this SetUp first and returns when it failed.
template <class Suite>
class SharedEngineNamespacesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new EngineNamespaces;
    if (!isRoot())
      problem_ = "these tests run the engine in a network namespace and must run as root";
    else if (!std::filesystem::exists(binaryPath("pellumo-tunnel")))
      problem_ = "pellumo-tunnel is not built";
    else
      problem_ = Suite::prepare(*shared_);
    shared_->keepServers();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(problem_.empty()) << problem_;
    ns_.renewHome();
  }
  void TearDown() override { ns_.endCase(); }

  static inline EngineNamespaces* shared_ = nullptr;
  static inline std::string problem_;
  EngineNamespaces& ns_ = *shared_;
};

}  // namespace plm::test
