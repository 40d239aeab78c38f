#pragma once
// The loopback HTTP server of the download tests (fixtures/download_server.py) and a
// wait that keeps the main queue running, where the download task queues count.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "PLMTestSupport.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"

namespace plm::test {

class DownloadServer {
 public:
  DownloadServer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pellumo-http-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : "";
    std::string portFile = dir_ + "/port";
    peer_ = std::make_unique<Peer>(
        std::vector<std::string>{"python3", fixturePath("fixtures/download_server.py"), dir_, portFile});
    using namespace std::chrono_literals;
    // Python's start-up alone takes seconds on two loaded cores.
    for (int i = 0; i < 1200 && !PLMFiles::exists(portFile); i++) std::this_thread::sleep_for(25ms);
    port_ = PLMFiles::readText(portFile).value_or("");
  }
  ~DownloadServer() {
    peer_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  bool ready() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  // http://<credentials>127.0.0.1:<port><path>
  std::string url(const std::string& path, const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + port_ + path;
  }
  // A file the server serves at /<name>.
  void put(const std::string& name, const std::string& content) const {
    PLMFiles::writeFile(dir_ + "/" + name, content.data(), content.size());
  }
  // Every request so far: "<method> <path>", its header lines, an empty line.
  std::string requests() const { return PLMFiles::readText(dir_ + "/requests.log").value_or(""); }
  // The record of the first `method` request for `path` ("" when none).
  std::string requestFor(const std::string& path, const std::string& method = "GET") const {
    std::string all = requests();
    size_t at = all.find(method + " " + path + "\n");
    if (at == std::string::npos) return "";
    size_t end = all.find("\n\n", at);
    return all.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  }

 private:
  std::string dir_, port_;
  std::unique_ptr<Peer> peer_;
};

#define PLM_REQUIRE_DOWNLOAD_SERVER(server)                                                                  \
  do {                                                                                                       \
    PLM_REQUIRE_PROGRAM("python3");                                                                          \
    ASSERT_TRUE((server).ready()) << "the loopback HTTP server (fixtures/download_server.py) did not start"; \
  } while (0)

// Runs the main queue until `done` answers true; false after the timeout.
inline bool runMainUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
  return PLMMainLoop::runUntil(done, timeout);
}

}  // namespace plm::test
