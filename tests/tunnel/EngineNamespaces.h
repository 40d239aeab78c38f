#pragma once
// pellumo-tunnel itself, run as root in two network namespaces the test makes: "eng"
// plays the user's machine (the engine's TUN device, routes and rule live there) and
// reaches "srv" over a veth pair. srv holds the link's DNS (dnsmasq) and whatever
// servers the test starts. Nothing is installed in the machine's own namespace; the
// destructor removes both namespaces, also after a failed set-up.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PLMNetworkNamespace.h"
#include "PLMTestSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {

class EngineNamespaces {
 public:
  static constexpr const char* kLinkAddress = "10.203.0.1";
  static constexpr const char* kServerAddress = "10.203.0.2";
  static constexpr const char* kEngineDNS = "198.19.0.3";

  // Builds both namespaces, gives srv's veth kServerAddress and `extraServerAddresses`
  // (/24 each), and starts dnsmasq on kServerAddress with `dnsmasqArguments` (its
  // --address lines). Both namespaces take that dnsmasq as their resolver. Namespace
  // names begin with `prefix` (by default $PELLUMO_NETNS_PREFIX, else "plm"), interface
  // names with its first 4 characters. False, with the reason, on failure.
  bool build(const std::vector<std::string>& extraServerAddresses, const std::string& dnsmasqArguments,
             std::string* reason, std::string prefix = "") {
    if (prefix.empty()) {
      const char* fromEnvironment = std::getenv("PELLUMO_NETNS_PREFIX");
      prefix = fromEnvironment && *fromEnvironment ? fromEnvironment : "plm";
    }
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
    return true;
  }

  ~EngineNamespaces() {
    stopEngine(SIGKILL);
    peers_.clear();
    dns_.reset();
  }

  std::string in(const std::string& command) const { return eng_.in(command); }
  std::string inServer(const std::string& command) const { return srv_.in(command); }
  // Where runCommand, runProgram and Peer run a program in eng, or in srv.
  SpawnPlace engineSide() const { return eng_.inside(); }
  SpawnPlace serverSide() const { return srv_.inside(); }
  const std::string& engineNamespace() const { return eng_.name(); }
  const std::string& home() const { return home_->path(); }

  // A server in srv, ended with the namespaces; its output goes to `log` when given.
  void startInServer(const std::string& command, const std::string& log = "/dev/null") {
    peers_.push_back(std::make_unique<Peer>("exec " + command + " >" + log + " 2>&1", srv_.inside()));
  }
  // Ends every server started in srv (the namespaces and their DNS stay).
  void stopServers() { peers_.clear(); }
  // Extra VAR=value words for the engine's environment (for example SSL_CERT_FILE).
  void setEngineEnvironment(std::string words) { engineEnvironment_ = std::move(words); }
  // Waits until a TCP listener on `port` exists in srv.
  bool waitForServer(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return srv_.waitForListener(port, limit);
  }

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
  // ready engine ends the wait at once.
  bool waitUntilServing(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string answer;
      runCommand(std::string("dig +time=1 +tries=1 +short @") + kEngineDNS + " ready.proxied.test A 2>/dev/null",
                 &answer, eng_.inside());
      if (answer.rfind("198.18.", 0) == 0 || answer.find("\n198.18.") != std::string::npos) return true;
      if (engine_ > 0 && waitpid(engine_, nullptr, WNOHANG) == engine_) {
        engine_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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
    if (message("10 kPLMOutboundMode=2", &out) != 0 || out.rfind("reply 11\n", 0) != 0) {
      *reason = "the mode switch failed: " + out;
      return false;
    }
    return true;
  }

  std::string dig(const std::string& arguments) const {
    std::string out;
    runCommand(std::string("dig +time=2 +tries=2 @") + kEngineDNS + " " + arguments + " 2>&1", &out, eng_.inside());
    return out;
  }
  // The control-socket client as a user; answers its exit status and output.
  int message(const std::string& arguments, std::string* out, const std::string& asUser = "") const {
    return runCommand(std::string("PELLUMO_HOME=") + home() + " " + binaryPath("tunnel-message") +
                          (asUser.empty() ? "" : " --as-user " + asUser) + " " + arguments + " 2>&1",
                      out);
  }

 private:
  NetworkNamespace eng_, srv_;
  std::string log_, engineEnvironment_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::unique_ptr<Peer> dns_;
  std::unique_ptr<TemporaryHome> home_;
  pid_t engine_ = -1;
};

}  // namespace plm::test
