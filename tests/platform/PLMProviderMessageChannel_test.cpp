// The control socket's frames: requests up to the limit are served, a longer one closes
// the connection as soon as its length arrives, and frames may share a connection.
#include "platform/PLMProviderMessageChannel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "PLMTestSupport.h"

namespace {

using namespace std::chrono_literals;

class ProviderMessageChannelTest : public plm::test::HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMProviderMessageServer::Options options;
    options.path = home_->path() + "/channel.socket";
    // Answers each request with its length in decimal.
    server_ = PLMProviderMessageServer::listen(options, [](PLMData request, PLMProviderMessageServer::Reply reply) {
      reply(plm_data(std::to_string(request.size())));
    });
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    if (server_) server_->close();
    HomeTest::TearDown();
  }
  int connectRaw() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server_->path().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }
  // Everything the server sends until it closes or stays quiet for `quiet`.
  static PLMData readAll(int fd, std::chrono::milliseconds quiet = 5s) {
    PLMData out;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, int(quiet.count())) > 0) {
      uint8_t buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
  std::shared_ptr<PLMProviderMessageServer> server_;
};

TEST_F(ProviderMessageChannelTest, RequestsUpToTheLimitAreServedLongerOnesClose) {
  // The largest request a client may send is answered.
  PLMError error;
  auto answer = PLMProviderMessageClient::sendMessage(server_->path(), PLMData(kPLMProviderMessageMaximumRequest, 'x'),
                                                      20s, &error);
  ASSERT_TRUE(answer) << error.message;
  EXPECT_EQ(std::string(answer->begin(), answer->end()), std::to_string(kPLMProviderMessageMaximumRequest));
  // One byte more closes the connection once the length is read, before the rest.
  for (uint32_t length : {uint32_t(kPLMProviderMessageMaximumRequest + 5), uint32_t(16 * 1024 * 1024 + 4), 3u}) {
    SCOPED_TRACE(length);
    const int fd = connectRaw();
    const uint8_t head[8] = {
        uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0, 0, 0, 9};
    ASSERT_EQ(send(fd, head, sizeof head, MSG_NOSIGNAL), ssize_t(sizeof head));
    EXPECT_TRUE(readAll(fd).empty());
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the connection stayed open";
    close(fd);
  }
}

TEST_F(ProviderMessageChannelTest, FramesSharingAConnectionAreEachAnswered) {
  const int fd = connectRaw();
  PLMData frames;
  for (uint32_t id = 1; id <= 50; id++) {
    const PLMData f = PLMProviderMessageClient::frame(id, PLMData(id, 'a'));
    frames.insert(frames.end(), f.begin(), f.end());
  }
  ASSERT_EQ(send(fd, frames.data(), frames.size(), MSG_NOSIGNAL), ssize_t(frames.size()));
  PLMData replies;
  size_t at = 0;
  std::map<uint32_t, std::string> answers;
  pollfd p{fd, POLLIN, 0};
  while (answers.size() < 50 && poll(&p, 1, 10000) > 0) {
    uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    replies.insert(replies.end(), buffer, buffer + n);
    PLMProviderMessageFrames::Frame frame;
    while (PLMProviderMessageFrames::take(replies, at, kPLMProviderMessageMaximumFrame, frame) ==
           PLMProviderMessageFrames::Result::kFrame)
      answers[frame.id] = std::string(frame.payload.begin(), frame.payload.end());
  }
  close(fd);
  ASSERT_EQ(answers.size(), 50u);
  for (uint32_t id = 1; id <= 50; id++) EXPECT_EQ(answers[id], std::to_string(id));
}

}  // namespace
