// Where a response ends as its pieces pass, whatever line ends its head has and however
// the bytes are cut: a head an origin ends with bare LFs ends there as clients read it,
// so the next request of a kept-alive client is not held behind it for ever.
#include "foundation/PLMHTTPResponseFraming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = PLMHTTPResponseFraming::State;

const char* name(State state) {
  switch (state) {
    case State::Header:
      return "Header";
    case State::Body:
      return "Body";
    case State::Complete:
      return "Complete";
    case State::Switched:
      return "Switched";
    case State::Unknown:
      return "Unknown";
  }
  return "?";
}

// The state after `response` passed in pieces of `step` bytes, and after all but its
// last byte.
std::pair<State, State> track(const std::string& method, const std::string& response, size_t step) {
  PLMHTTPResponseFraming framing;
  framing.reset(method);
  auto feed = [&](size_t end) {
    for (size_t at = 0; at < end; at += step) {
      const size_t n = std::min(step, end - at);
      framing.track({reinterpret_cast<const uint8_t*>(response.data()) + at, n});
    }
  };
  feed(response.size() - 1);
  const State before = framing.state();
  framing.reset(method);
  feed(response.size());
  return {before, framing.state()};
}

TEST(PLMHTTPResponseFraming, AResponseEndsWhereItsHeadSaysWithCRLFOrBareLFLineEnds) {
  struct Case {
    const char* name;
    const char* method;
    std::string response;
    State beforeLastByte;
  };
  const Case cases[] = {
      {"sized, CR LF", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", State::Body},
      {"sized, bare LF", "GET", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", State::Body},
      {"sized, LF lines ending in CR LF", "GET", "HTTP/1.1 200 OK\nContent-Length: 3\r\n\r\nabc", State::Body},
      {"sized, CR LF lines ending in LF", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\nabc", State::Body},
      {"empty body, bare LF", "GET", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", State::Header},
      {"204, bare LF", "GET", "HTTP/1.1 204 No Content\n\n", State::Header},
      {"HEAD, bare LF", "HEAD", "HTTP/1.1 200 OK\nContent-Length: 99\n\n", State::Header},
      {"chunked, bare LF head", "GET", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\r\nabc\r\n0\r\n", State::Body},
      {"chunked, bare LF lines", "GET", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n2\nde\n0\n",
       State::Body},
      {"chunked, CR LF size lines, bare LF after the data", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n", State::Body},
      {"chunked, a size line with extensions", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value;" + std::string(900, 'x') +
           "\r\nhello\r\n0\r\n",
       State::Body},
      {"chunked, a size with leading zeros", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n00000000000000000005\r\nhello\r\n0\r\n", State::Body},
      {"interim, then a sized answer, bare LF", "GET",
       "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 2\n\nok", State::Body},
  };
  for (const auto& c : cases) {
    for (size_t step : {c.response.size(), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const auto [before, after] = track(c.method, c.response, step);
      EXPECT_STREQ(name(before), name(c.beforeLastByte));
      EXPECT_STREQ(name(after), name(State::Complete));
    }
  }
}

TEST(PLMHTTPResponseFraming, AHeadNotYetEndedStaysAHead) {
  for (const std::string& partial :
       {std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"), std::string("HTTP/1.1 200 OK\nContent-Length: 3\n"),
        std::string("HTTP/1.1 200 OK\r\n\r")}) {
    SCOPED_TRACE(partial);
    PLMHTTPResponseFraming framing;
    framing.reset("GET");
    framing.track({reinterpret_cast<const uint8_t*>(partial.data()), partial.size()});
    EXPECT_STREQ(name(framing.state()), name(State::Header));
  }
}

// A chunk no count can hold, a size line past its limit, or data not followed by a line
// end, leaves the answer untracked rather than counted wrong.
TEST(PLMHTTPResponseFraming, AChunkSizeThatCannotBeCountedIsNotTracked) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    std::string body;
    State state;
  } cases[] = {
      {"fffffffffffffff\r\nabc", State::Body},
      {"1000000000000000\r\nabc", State::Unknown},
      {"3\r\nabcX\r\n2\r\nde\r\n0\r\n", State::Unknown},  // no line end after the data
      {"5;" + std::string(PLMHTTPResponseFraming::kChunkLineLimit, 'x') + "\r\nhello", State::Unknown},
  };
  for (const auto& c : cases) {
    PLMHTTPResponseFraming framing;
    framing.reset("GET");
    const std::string response = head + c.body;
    framing.track({reinterpret_cast<const uint8_t*>(response.data()), response.size()});
    EXPECT_STREQ(name(framing.state()), name(c.state)) << c.body.substr(0, 20);
  }
}

TEST(PLMHTTPResponseFraming, HeadLengthCountsTheEmptyLine) {
  const struct {
    std::string text;
    size_t length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nbody", 19}, {"HTTP/1.1 200 OK\n\nbody", 17}, {"HTTP/1.1 200 OK\nA: b\r\n\r\n", 24},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", 0},  {"HTTP/1.1 200 OK\r\n\r", 0},    {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PLMHTTPResponseFraming::headerLength(c.text), c.length) << c.text;
}

}  // namespace
