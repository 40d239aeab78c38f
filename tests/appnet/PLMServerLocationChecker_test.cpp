// The application's location fetch: body decoding (chunks, gzip, deflate, Brotli, zstd),
// the request it sends, answers that arrive in pieces, a check through ss-server, and a
// new check ending the running one.
#include "appnet/PLMServerLocationChecker.h"

#include <zlib.h>

#include <fstream>
#include <future>

#include "AppCheckTestSupport.h"
#include "foundation/PLMEncoding.h"
#include "foundation/PLMSystemInfo.h"

namespace {

using namespace plm::test;
using Text = std::optional<std::string>;

// zlib's own encoder: windowBits 31 writes gzip, 15 zlib, -15 raw deflate.
PLMData compressed(std::string_view text, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  PLMData out(deflateBound(&stream, text.size()) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = uInt(text.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string chunked(const PLMData& body, size_t piece) {
  std::string out;
  for (size_t i = 0; i < body.size(); i += piece) {
    const size_t n = std::min(piece, body.size() - i);
    char size[16];
    snprintf(size, sizeof size, "%zx", n);
    out += std::string(size) + ";ext=1\r\n" + std::string(body.begin() + long(i), body.begin() + long(i + n)) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

const std::string kJSON = R"({"ip":"198.51.100.7","country":"Wonderland","org":"Example Transit"})";

TEST(ServerLocationContent, BodiesAreDeChunkedAndDecoded) {
  struct Case {
    std::string name, headers;
    PLMData body;
    Text decoded;
  };
  const PLMData gzip = compressed(kJSON, 31);
  const PLMData zlib = compressed(kJSON, 15);
  PLMData twoMembers = gzip;
  twoMembers.insert(twoMembers.end(), gzip.begin(), gzip.end());
  const std::vector<Case> cases = {
      {"identity", "HTTP/1.1 200 OK\r\nContent-Length: 5", plm_data("plain"), "plain"},
      {"one chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", plm_data("4\r\nabcd\r\n0\r\n\r\n"), "abcd"},
      {"chunk size in capitals and an extension", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked",
       plm_data("A;x=y\r\n0123456789\r\n0\r\n\r\n"), "0123456789"},
      {"without the last line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", plm_data("4\r\nabcd\r\n0\r\n"),
       std::nullopt},
      {"a chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", plm_data("8\r\nabcd"), std::nullopt},
      {"a size past 64 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked",
       plm_data("1ffffffffffffffff\r\nabcd\r\n0\r\n\r\n"), std::nullopt},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip", gzip, kJSON},
      {"gzip in chunks", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked",
       plm_data(chunked(gzip, 7)), kJSON},
      {"gzip that does not inflate", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip",
       PLMData{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff}, std::nullopt},
      {"gzip header, plain bytes", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip", plm_data("not gzip"), "not gzip"},
      {"deflate (zlib)", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate", zlib, kJSON},
      {"deflate (raw)", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate", compressed(kJSON, -15), kJSON},
      {"deflate cut short", "HTTP/1.1 200 OK\r\nContent-Encoding: deflate", PLMData(zlib.begin(), zlib.begin() + 20),
       std::nullopt},
      {"two gzip members", "HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip", twoMembers, kJSON + kJSON},
      {"brotli", "HTTP/1.1 200 OK\r\nContent-Encoding: br",
       *PLMEncoding::brotliCompressedWithQuality(plm_bytes(kJSON), 5), kJSON},
      {"zstd", "HTTP/1.1 200 OK\r\nContent-Encoding: zstd", *PLMEncoding::zstdCompressed(plm_bytes(kJSON)), kJSON},
      {"an unknown coding", "HTTP/1.1 200 OK\r\nContent-Encoding: compress", plm_data("x"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = PLMServerLocationChecker::parseHTTPContent(c.body, c.headers);
    EXPECT_EQ(out ? Text(std::string(out->begin(), out->end())) : Text(), c.decoded) << c.name;
  }
}

TEST(ServerLocationContent, AResponseIsWholeWhenItsFramingSaysSo) {
  struct Case {
    std::string response;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\nTrailer: x\r\n\r\n", true},
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PLMServerLocationChecker::isCompleteAnswer(plm_data(c.response)), c.whole) << c.response;
}

class ServerLocationCheckerTest : public AppCheckTest {
 protected:
  std::shared_ptr<PLMServerLocationChecker> checker() {
    auto options = PLMServerLocationChecker::checkerOptions();
    options.boundInterface = nullptr;  // loopback origins
    return PLMServerLocationChecker::create(options, std::make_shared<FakeResolver>());
  }
  // A whole response in a file of the home, for the origin's raw and split modes.
  std::string responseFile(const std::string& name, const PLMData& response) {
    const std::string path = home_->path() + "/" + name;
    EXPECT_TRUE(PLMFiles::writeFile(path, response.data(), response.size()));
    return path;
  }
  struct Result {
    bool started = false;
    Text answer, relay;
  };
  static Result check(PLMServerLocationChecker& checker, const std::string& url,
                      std::shared_ptr<const PLMServer> server = nullptr) {
    std::promise<Result> done;
    checker.checkServerLocation(std::move(server), url, [&](bool started, Text answer, Text relay) {
      done.set_value({started, answer, relay});
    });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
};

TEST_F(ServerLocationCheckerTest, AGetOfThePathAndQueryIsAnsweredWithTheDecodedBody) {
  const std::string log = home_->path() + "/requests.log";
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
      "Transfer-Encoding: chunked";
  const std::string response = head + "\r\n\r\n" + chunked(compressed(kJSON, 31), 16);
  Origin origin("split:" + responseFile("gzip-chunked", plm_data(response)) + ":60", log);
  auto checker = this->checker();
  // Arriving in two pieces 200 ms apart, the body is read whole.
  auto result = check(*checker, "https://" + origin.address + "/json/?lang=en#top");
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.answer, head + "\r\n\r\n" + kJSON);
  EXPECT_EQ(result.relay, origin.address);
  // Plain HTTP to port 80 whatever the scheme; the query goes along, the fragment not.
  std::ifstream in(log);
  std::string requestLine;
  std::getline(in, requestLine);
  EXPECT_EQ(requestLine, "GET /json/?lang=en HTTP/1.1\r");
  std::string hostLine, agentLine;
  std::getline(in, hostLine);
  std::getline(in, agentLine);
  EXPECT_EQ(hostLine, "Host: " + origin.address + "\r");
  EXPECT_EQ(agentLine, "User-Agent: " + PLMSystemInfo::safariUserAgent() + "\r");
}

TEST_F(ServerLocationCheckerTest, ABodyToTheConnectionsEndIsTakenWholeThroughSSServer) {
  PLM_REQUIRE_PROGRAM("ss-server");
  ShadowsocksLibev ss("aes-128-gcm", "ss-pw");
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nConnection: close\r\n\r\n";
  PLMData raw = plm_data(response);
  const PLMData body = compressed(kJSON, 15);
  raw.insert(raw.end(), body.begin(), body.end());
  Origin origin("split:" + responseFile("deflate", raw) + ":" + std::to_string(response.size() + 3));
  auto server = serverLine("shadowsocks=" + ss.at() + ", method=aes-128-gcm, password=ss-pw, tag=SS");
  auto result = check(*checker(), origin.url("/"), server);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.answer, response + kJSON);
  EXPECT_EQ(result.relay, "127.0.0.1");
}

TEST_F(ServerLocationCheckerTest, ANewCheckEndsTheRunningOne) {
  const std::string log = home_->path() + "/silent.log";
  Origin silent("silent", log);
  Origin answering("raw:" + responseFile("plain", plm_data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")));
  auto checker = this->checker();
  std::promise<Result> first;
  std::atomic<bool> firstDone{false};
  checker->checkServerLocation(nullptr, silent.url("/"), [&](bool started, Text answer, Text relay) {
    firstDone = true;
    first.set_value({started, answer, relay});
  });
  // The first one has asked and waits when the second one starts.
  for (int i = 0; i < 500 && !PLMFiles::exists(log); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(PLMFiles::exists(log));
  EXPECT_FALSE(firstDone);
  auto second = check(*checker, answering.url("/"));
  ASSERT_TRUE(firstDone);
  auto ended = first.get_future().get();
  EXPECT_TRUE(ended.started);
  EXPECT_FALSE(ended.answer);
  EXPECT_EQ(second.answer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

}  // namespace
