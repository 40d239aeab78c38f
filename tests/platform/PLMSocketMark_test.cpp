#include "platform/PLMSocketMark.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t markOf(int fd) {
  uint32_t mark = 0;
  socklen_t size = sizeof mark;
  EXPECT_EQ(::getsockopt(fd, SOL_SOCKET, SO_MARK, &mark, &size), 0);
  return mark;
}

class PLMSocketMarkTest : public ::testing::Test {
 protected:
  void TearDown() override { PLMSocketMark::setEngineMark(0); }
};

TEST_F(PLMSocketMarkTest, NoMarkLeavesSocketsAlone) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PLMSocketMark::apply(fd));
  EXPECT_EQ(markOf(fd), 0u);
  ::close(fd);
}

TEST_F(PLMSocketMarkTest, EngineMarkIsSetOnTheSocket) {
  ASSERT_EQ(::geteuid(), 0u) << "SO_MARK needs CAP_NET_ADMIN: run the tests as root";
  PLMSocketMark::setEngineMark(0x504c4d);
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  PLMError error;
  EXPECT_TRUE(PLMSocketMark::apply(fd, &error)) << error.message;
  EXPECT_EQ(markOf(fd), 0x504c4du);
  ::close(fd);
}

TEST_F(PLMSocketMarkTest, RefusalCarriesTheSystemReason) {
  PLMSocketMark::setEngineMark(7);
  PLMError error;
  EXPECT_FALSE(PLMSocketMark::apply(-1, &error));
  EXPECT_EQ(error.domain, kPLMPOSIXErrorDomain);
  EXPECT_NE(error.message.find("SO_MARK"), std::string::npos);
}

}  // namespace
