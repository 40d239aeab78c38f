#pragma once
// What the script tests share: the loopback HTTP server of fixtures/script_server.py
// and a context with the task API whose log lines are collected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PLMTestSupport.h"
#include "platform/PLMFiles.h"

namespace plm::test {

// The fixture server on 127.0.0.1; its folder serves files and keeps requests.log.
class ScriptServer {
 public:
  ScriptServer() {
    char pattern[] = "/tmp/pellumo-script-server-XXXXXX";
    if (!mkdtemp(pattern)) return;
    directory_ = pattern;
    const std::string portFile = directory_ + "/port";
    peer_ = std::make_unique<Peer>(std::vector<std::string>{
        "python3", checkoutPath("tests/script/fixtures/script_server.py"), directory_, portFile});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = PLMFiles::readText(portFile)) {
        port_ = uint16_t(std::stoi(*text));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ScriptServer() {
    peer_.reset();
    if (!directory_.empty()) PLMFiles::removeItem(directory_);
  }
  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& directory() const { return directory_; }
  void serve(const std::string& name, const std::string& text) const {
    PLMFiles::writeFileAtomically(PLMFiles::joinPath(directory_, name), text);
  }
  std::string requests() const { return PLMFiles::readText(directory_ + "/requests.log").value_or(""); }

 private:
  std::string directory_;
  std::unique_ptr<Peer> peer_;
  uint16_t port_ = 0;
};

}  // namespace plm::test

#define PLM_START_SCRIPT_SERVER(server) \
  PLM_REQUIRE_PROGRAM("python3");       \
  ::plm::test::ScriptServer server;     \
  ASSERT_TRUE(server.ready()) << "the script test server did not start"
