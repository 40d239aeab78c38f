// A captured request sent again to a loopback server: repeated header names go once
// with their last value, a compressed body goes as stored, no proxy is used even when
// the environment names one, and the answer reads as the result alert shows it.
#include "ui/screens/capture/PLMRequestReplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CaptureScreenTest.h"
#include "platform/PLMDispatch.h"
#include "ui/screens/capture/PLMHTTPSessionDetailViewController.h"

namespace plm::test {
namespace {

class RequestReplayTest : public CaptureScreenTest {
 protected:
  void SetUp() override {
    CaptureScreenTest::SetUp();
    folder_ = home_->path() + "/replay";
    std::filesystem::create_directories(folder_);
    server_ = std::make_unique<Peer>(
        std::vector<std::string>{"python3", fixturePath("capture/replay_server.py"), folder_, folder_ + "/port"});
    for (int i = 0; i < 400 && !PLMFiles::exists(folder_ + "/port"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    port_ = PLMFiles::readText(folder_ + "/port").value_or("");
  }
  void TearDown() override {
    server_.reset();
    CaptureScreenTest::TearDown();
  }
  std::string replay(const std::string& head, const std::optional<PLMData>& body) {
    auto request = PLMRequestReplay::requestFor("http://127.0.0.1:" + port_ + "/r", head, body);
    EXPECT_TRUE(request);
    if (!request) return "";
    std::optional<std::string> text;
    PLMRequestReplay::replay(std::move(*request), [&](std::string t) { text = std::move(t); });
    EXPECT_TRUE(PLMMainLoop::runUntil([&] { return text.has_value(); }, std::chrono::seconds(30)));
    return text.value_or("");
  }
  std::string received(int n) const {
    return PLMFiles::readText(folder_ + "/request-" + std::to_string(n)).value_or("");
  }
  std::string folder_, port_;
  std::unique_ptr<Peer> server_;
};

TEST_F(RequestReplayTest, TheRecordedRequestGoesAgainWithoutProxy) {
  PLM_REQUIRE_PROGRAM("python3");
  ASSERT_FALSE(port_.empty());
  // A proxy nobody listens on: a request through it would fail.
  ScopedEnvironment proxy;
  proxy.set("http_proxy", "http://127.0.0.1:9");
  proxy.set("HTTP_PROXY", "http://127.0.0.1:9");
  proxy.set("all_proxy", "http://127.0.0.1:9");
  const PLMData gz = captureGzipped(captureBytes("{\"name\": \"value\"}"));
  const std::string text = replay(
      "POST /r HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: a=1\r\nContent-Encoding: gzip\r\nCookie: b=2\r\n"
      "Content-Type: application/json",
      gz);
  EXPECT_EQ(text.substr(0, 18), "Status code: 200\n\n") << text;
  EXPECT_NE(text.find("X-Test: yes\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 13), "\r\nreplayed \xc3\xa9") << text;
  const std::string got = received(1);
  EXPECT_EQ(got.rfind("POST /r HTTP/1.1\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Cookie: b=2\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("a=1"), std::string::npos) << got;
  EXPECT_NE(got.find("Content-Encoding: gzip\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - gz.size()), std::string(gz.begin(), gz.end()));
}

TEST_F(RequestReplayTest, AFailureShowsItsDescriptionAlone) {
  PLMURLResponse response{.statusCode = 204};
  EXPECT_EQ(PLMRequestReplay::resultText(PLMData(), response, std::nullopt), "Status code: 204\n\n\r\n");
  PLMError error(kPLMURLErrorDomain, PLMURLErrorCannotConnectToHost, "refused");
  EXPECT_EQ(PLMRequestReplay::resultText(std::nullopt, std::nullopt, error), "refused");
  // A body in neither its charset nor ASCII is left out.
  response.headerFields = {{"Content-Type", "text/plain; charset=utf-8"}};
  EXPECT_EQ(PLMRequestReplay::resultText(captureBytes("\xff\xfe"), response, std::nullopt),
            "Status code: 204\n\nContent-Type: text/plain; charset=utf-8\r\n");
  // No head of header lines: nothing to replay.
  EXPECT_EQ(PLMRequestReplay::requestFor("http://x/", "GET / HTTP/1.1", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace plm::test
