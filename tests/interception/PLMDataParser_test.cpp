// The data parser on its own: a fake owner in place of the TCP stack, plain flows fed
// piece by piece, and TLS flows between a real TLS client and a real TLS server in
// memory (both OpenSSL sessions of our TLS object), so both handshake orders, the
// pacing and the framing are seen byte for byte.
#include "interception/PLMDataParser.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "PLMTestSupport.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMEntryCache.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMHTTPRequestReader.h"
#include "foundation/PLMRequestLogManager.h"
#include "interception/PLMCertificateManager.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHeldHeadBudget.h"
#include "interception/PLMInterceptionScripts.h"
#include "interception/PLMTLSMemorySession.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMStrings.h"
#include "rewrite/PLMRewriteManager.h"
#include "tunnel/PLMTCPStack.h"

namespace plm::test {
namespace {

// The owner: what the parser sends either way, and what it reports.
class FakeOwner : public PLMTCPFlowParserDelegate {
 public:
  void dataParserDidParsedRequest(PLMTCPFlowParser&, std::optional<PLMData> data) override {
    if (data)
      toServer.insert(toServer.end(), data->begin(), data->end());
    else
      requestAcknowledged++;
  }
  void dataParserDidParsedResponse(PLMTCPFlowParser& parser, std::optional<PLMData> data) override {
    parser.setStillParsingResponse(false);
    if (data) {
      toClient.insert(toClient.end(), data->begin(), data->end());
      clientPieces.push_back(std::move(*data));
    } else {
      moreResponseWanted++;
    }
  }
  void dataParserDidParseWithError(PLMTCPFlowParser&, uint64_t kind, int32_t code) override {
    errors.emplace_back(kind, code);
  }
  void dataParserDidTerminateWithError(PLMTCPFlowParser&, uint64_t kind) override { terminations.push_back(kind); }
  void dataParserDidSendResponseForRequest(PLMTCPFlowParser&, const std::string& URL) override {
    localAnswers.push_back(URL);
  }
  void dataParserDidFinishedMitMSSLHandshake(PLMTCPFlowParser&, bool leftSide) override {
    handshakes.push_back(leftSide ? "left" : "right");
  }
  void dataParserDidFinishedSingleHTTPSession(PLMTCPFlowParser&) override { exchangesDone++; }
  void dataParserDidParsedAbsoluteHTTPRequestURLString(PLMTCPFlowParser&, const std::string& URL, const std::string&,
                                                       const std::string&, const std::string& method,
                                                       const std::optional<std::string>& directory,
                                                       const std::shared_ptr<const PLMRewrite>& rule,
                                                       const std::shared_ptr<const PLMRewrite>&,
                                                       const std::optional<std::string>&) override {
    requests.push_back(method + " " + URL);
    rules.push_back(rule);
    captures.push_back(directory);
  }
  void dataParserDidFindBackwardRewrite(PLMTCPFlowParser&, const std::shared_ptr<const PLMRewrite>& rule,
                                        const std::string& URL, bool changed) override {
    backward.push_back(rule);
    URLChanged.push_back(changed);
  }

  PLMData toServer, toClient;
  std::vector<PLMData> clientPieces;
  int requestAcknowledged = 0, moreResponseWanted = 0, exchangesDone = 0;
  std::vector<std::pair<uint64_t, int32_t>> errors;
  std::vector<uint64_t> terminations;
  std::vector<std::string> localAnswers, handshakes, requests;
  std::vector<std::shared_ptr<const PLMRewrite>> rules, backward;
  std::vector<std::optional<std::string>> captures;
  std::vector<bool> URLChanged;
};

class DataParserTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    PLMCertificateManager::resetForTesting();
    owner_ = std::make_shared<FakeOwner>();
    queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.parser");
  }
  void TearDown() override {
    parser_.reset();
    PLMRewriteManager::sharedManager().setForwardRewrites({});
    PLMRewriteManager::sharedManager().setBackwardRewrites({});
    PLMCertificateManager::resetForTesting();
    HomeTest::TearDown();
  }
  void writeConfiguration(const std::string& rest) {
    auto& configuration = PLMConfigurationManager::sharedManager();
    const std::string path = *configuration.URLOfDefaultConfiguration();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "[general]\n[policy]\n[server_local]\n[filter_local]\n[rewrite_local]\n" << rest;
    configuration.discardHeldValues();
  }
  void makeParser(std::optional<std::string> serverName, uint16_t port = 80, bool record = false,
                  std::string target = "192.0.2.10", std::string targetHost = {}) {
    PLMTCPFlowParserOptions options;
    options.targetAddress = target;
    options.targetHost = std::move(targetHost);
    options.targetPort = port;
    options.serverNameIndication = std::move(serverName);
    options.identification = "flow";
    options.allowRecordHTTPContent = record;
    options.preferMitMLeftSideCertificate = true;
    // The origins of these tests are signed by the test's own root.
    options.skipValidatingCertificate = true;
    parser_ = PLMDataParser::make(owner_, queue_, options);
  }
  // Rewrite rules straight into the pool.
  static void useRules(const std::vector<std::string>& lines) {
    PLMRewriteManager::Rewrites forward, backward;
    int row = 1;
    for (const auto& line : lines) {
      auto rule = PLMRewrite::rewriteWithConfigurationString(line, row++);
      ASSERT_TRUE(rule) << line;
      (rule->isForwardRewrite() ? forward : backward).push_back(rule);
    }
    auto& pool = PLMRewriteManager::sharedManager();
    pool.setForwardRewrites(forward);
    pool.setBackwardRewrites(backward);
    pool.setRewriteEnabled(true);
  }
  // Feeds the response one byte at a time, as the owner would with tiny reads.
  void feedResponseBytewise(std::string_view response) {
    for (char c : response) parser_->parseResponse(PLMData{uint8_t(c)});
    while (parser_->hasCallbackHTTPResponsePendingData()) parser_->continueHandleForCallbackHTTPResponsePendingData();
  }
  void drain() {
    while (parser_->hasCallbackHTTPResponsePendingData()) parser_->continueHandleForCallbackHTTPResponsePendingData();
  }

  std::shared_ptr<FakeOwner> owner_;
  PLMDispatchQueuePtr queue_;
  std::shared_ptr<PLMDataParser> parser_;
};

TEST_F(DataParserTest, PlainKeepAliveExchangesPassUnchangedAndEachEndIsReported) {
  makeParser(std::nullopt, 8080);
  const std::string request = "GET /a HTTP/1.1\r\nHost: shop\r\nUser-Agent: t\r\n\r\n";
  parser_->parseRequest(plm_data(request));
  EXPECT_EQ(plm_string(owner_->toServer), request);
  ASSERT_EQ(owner_->requests, std::vector<std::string>{"GET http://shop:8080/a"});
  // Split at every byte, even in its header, a sized response is followed to its end.
  feedResponseBytewise("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(plm_string(owner_->toClient), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_GE(owner_->exchangesDone, 1);
  // The second request on the connection starts a new exchange.
  parser_->parseRequest(plm_data("GET /b HTTP/1.1\r\nHost: shop:8080\r\n\r\n"));
  EXPECT_EQ(owner_->requests.back(), "GET http://shop:8080/b");
}

TEST_F(DataParserTest, FramingFollowsChunksInterimAnswersAndLargeLengths) {
  struct Case {
    const char* name;
    std::string response;
    uint64_t state;  // the framing state after the pieces
  };
  const Case cases[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 3},
      {"chunked, cut before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 2},
      // An extension after the size is read past (RFC 9112 7.1.1); a line past the
      // framing's limit is not followed.
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=valuevalue\r\nhello", 2},
      {"chunk extension, then the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=valuevalue\r\nhello\r\n0\r\n\r\n", 3},
      {"chunk size line too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;" +
           std::string(PLMHTTPResponseFraming::kChunkLineLimit, 'v') + "\r\nhello",
       5},
      // An interim answer is no answer: the tracker waits for the real header.
      {"100 Continue alone", "HTTP/1.1 100 Continue\r\n\r\n", 0},
      {"100 Continue, then the answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       3},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", 4},
      {"no length, 200", "HTTP/1.1 200 OK\r\n\r\nstream", 5},
      {"no length, 204", "HTTP/1.1 204 No Content\r\n\r\n", 3},
      // 3 GiB announced: still awaited after 2 GiB would have wrapped a 32-bit count.
      {"3 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\nabc", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    // One piece, as a server would send it.
    parser_->parseResponse(plm_data(c.response));
    drain();
    EXPECT_EQ(parser_->outHTTPResponseAnalyzeState(), c.state);
    EXPECT_EQ(plm_string(owner_->toClient), c.response);
  }
}

TEST_F(DataParserTest, NotHTTPAndConnectPassThroughForGood) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const char* first : {"\x16\x03\x01\x00\x05hello", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}) {
    SCOPED_TRACE(first);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(first));
    parser_->parseRequest(plm_data(get));
    EXPECT_EQ(parser_->analyzeState(), PLMDataParser::kNotAnalysable);
    EXPECT_TRUE(owner_->requests.empty());
    EXPECT_EQ(plm_string(owner_->toServer), std::string(first) + get);
  }
  // A CONNECT becomes a tunnel once the server further on agrees; until its answer the
  // bytes behind it wait, and after a refusal they are the next request.
  const std::string connect = "CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n\r\n";
  struct Answer {
    const char* head;
    bool tunnel;
  };
  for (const Answer answer :
       {Answer{"HTTP/1.1 200 Connection established\r\n\r\n", true}, Answer{"HTTP/1.1 204 Tunnel\r\n\r\n", true},
        Answer{"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false},
        Answer{"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", false}}) {
    SCOPED_TRACE(answer.head);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(connect + get));
    EXPECT_EQ(plm_string(owner_->toServer), connect);
    EXPECT_TRUE(owner_->requests.empty());
    parser_->parseResponse(plm_data(answer.head));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), answer.head);
    EXPECT_EQ(plm_string(owner_->toServer), connect + get);
    if (answer.tunnel) {
      EXPECT_EQ(parser_->analyzeState(), PLMDataParser::kNotAnalysable);
      EXPECT_TRUE(owner_->requests.empty());
    } else {
      EXPECT_EQ(owner_->requests, std::vector<std::string>{"GET http://a/"});
    }
  }
}

TEST_F(DataParserTest, AHeadInPiecesIsDecidedOnWhole) {
  useRules({"^http://ads\\.test/ url reject"});
  // Host after a User-Agent longer than a segment, as ordinary clients send it.
  const std::string head =
      "GET /banner HTTP/1.1\r\nUser-Agent: " + std::string(1500, 'u') + "\r\nHost: ads.test\r\n\r\n";
  // Cut anywhere, even inside the request line, the rule rejects it and nothing of it
  // reaches the server.
  for (size_t cut = 1; cut < head.size(); cut++) {
    SCOPED_TRACE(cut);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(head.substr(0, cut)));
    parser_->parseRequest(plm_data(head.substr(cut)));
    ASSERT_EQ(owner_->requests, std::vector<std::string>{"GET http://ads.test/banner"});
    ASSERT_TRUE(owner_->rules.front());
    ASSERT_TRUE(owner_->toServer.empty());
  }
  // In three pieces, and a request no rule takes: it leaves whole once its head is.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  for (const char* piece : {"GET /pa", "ge HTTP/1.1\r\nAccept: */*\r\n", "Host: shop.test\r\n\r\n"})
    parser_->parseRequest(plm_data(piece));
  EXPECT_EQ(owner_->requests, std::vector<std::string>{"GET http://shop.test/page"});
  EXPECT_EQ(plm_string(owner_->toServer), "GET /page HTTP/1.1\r\nAccept: */*\r\nHost: shop.test\r\n\r\n");
  // Bytes that cannot begin a request head pass at once and for good.
  for (const char* first : {"\x16\x03\x01", "SSH-2.0-OpenSSH_9.2\r\n", "EHLO mail.test\r\n", "SET key value\r\n"}) {
    SCOPED_TRACE(first);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(first));
    EXPECT_EQ(parser_->analyzeState(), PLMDataParser::kNotAnalysable);
    EXPECT_EQ(plm_string(owner_->toServer), first);
  }
  // A first line Python's server answers as a request that origins read apart is
  // answered 400 and ends the flow before anything of it leaves: passed as another
  // protocol's, it would carry every later request past the rules.
  for (const char* first :
       {"GET /\x01 HTTP/1.1\r\n", "GET / HTTP/1.1 x\r\n", "GET / FTP/1.0\r\n", "GET /a HTTP/1.1\rHost: ads.test\r\n",
        "GET /a\xa0HTTP/1.1\r\n", "GET /a HTTP/02.0\r\n", "SMUG\x1c/a\x1cHTTP/1.1\r\n"}) {
    SCOPED_TRACE(first);
    const std::string stream = first + std::string("Host: ads.test\r\n\r\nGET /banner HTTP/1.1\r\nHost: x\r\n\r\n");
    for (size_t step : {stream.size(), size_t(1)}) {
      owner_ = std::make_shared<FakeOwner>();
      makeParser(std::nullopt);
      for (size_t at = 0; at < stream.size() && owner_->localAnswers.empty(); at += step)
        parser_->parseRequest(plm_data(stream.substr(at, step)));
      EXPECT_EQ(plm_string(owner_->toClient).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
      EXPECT_EQ(owner_->localAnswers.size(), 1u);
      EXPECT_TRUE(owner_->terminations.empty());
      EXPECT_TRUE(owner_->toServer.empty());
      EXPECT_TRUE(owner_->requests.empty());
    }
  }
  // Host is a field of the head: a body's line does not name the request, the
  // connection's target does.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  const std::string hostless = "POST /p HTTP/1.1\r\nContent-Length: 23\r\n\r\nx\r\nHost: ads.test\r\n\r\nyy";
  parser_->parseRequest(plm_data(hostless));
  ASSERT_EQ(owner_->requests, std::vector<std::string>{"POST http://192.0.2.10/p"});
  EXPECT_FALSE(owner_->rules.front());
  EXPECT_EQ(plm_string(owner_->toServer), hostless);
  // A head that never ends is answered 431 at the head limit, as an origin refuses it.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  const std::string endless = "GET /" + std::string(PLMDataParser::kRequestHeadLimit, 'p');
  parser_->parseRequest(plm_data(endless.substr(0, 1000)));
  EXPECT_TRUE(owner_->toServer.empty());
  parser_->parseRequest(plm_data(endless.substr(1000)));
  EXPECT_EQ(plm_string(owner_->toClient).rfind("HTTP/1.1 431 ", 0), 0u);
  EXPECT_EQ(owner_->localAnswers.size(), 1u);
  EXPECT_TRUE(owner_->terminations.empty());
  EXPECT_TRUE(owner_->toServer.empty());
  // First bytes that reach the limit with no line end and no method are no request line
  // at all (a long token, an encoded upload): another protocol's, passed on whole.
  for (const std::string& blob : {std::string(PLMDataParser::kRequestHeadLimit + 4096, 'u'),
                                  "QUFB" + std::string(PLMDataParser::kRequestHeadLimit, 'A')}) {
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    for (size_t at = 0; at < blob.size(); at += 65536) parser_->parseRequest(plm_data(blob.substr(at, 65536)));
    EXPECT_TRUE(owner_->terminations.empty());
    EXPECT_EQ(parser_->analyzeState(), PLMDataParser::kNotAnalysable);
    EXPECT_EQ(owner_->toServer.size(), blob.size());
    EXPECT_TRUE(plm_string(owner_->toServer) == blob);
  }
}

// Every form of request head an origin reads gets the rules of its URL (a Node 20
// origin answered each of these as a request; the inspection namespace test proves them
// against one), whole or cut into pieces of 1 and 1,400 bytes: a reject keeps it from
// the server, a header rule rewrites it.
TEST_F(DataParserTest, EveryRequestFormAnOriginReadsGetsItsRule) {
  const std::string greet = "GET /greet HTTP/1.1\r\nHost: ads.test\r\n\r\n";
  const std::string first = "GET /first HTTP/1.1\r\nHost: shop.test\r\n\r\n";
  struct Form {
    const char* name;
    std::string stream;           // what the device sends
    std::string before = {};      // requests ahead of the ruled one, no rule's
    std::string targetHost = {};  // the name behind the connection's fake address
  };
  const Form forms[] = {
      {"a field name in capitals", "GET /greet HTTP/1.1\r\nHOST: ads.test\r\n\r\n"},
      {"no blank after the colon", "GET /greet HTTP/1.1\r\nHost:ads.test\r\n\r\n"},
      {"a tab after the colon", "GET /greet HTTP/1.1\r\nHost:\tads.test\r\n\r\n"},
      {"a blank after the value", "GET /greet HTTP/1.1\r\nHost: ads.test \r\n\r\n"},
      {"a host in capitals", "GET /greet HTTP/1.1\r\nHost: ADS.test\r\n\r\n"},
      {"the absolute form", "GET http://ads.test/greet HTTP/1.1\r\nHost: other.test\r\n\r\n"},
      {"the absolute form with a user, in capitals", "GET HTTP://u@ADS.TEST/greet HTTP/1.1\r\n\r\n"},
      {"an empty line before it", "\r\n" + greet},
      {"empty lines of LF before it", "\n\n" + greet},
      {"pipelined behind another request", first + greet, first},
      {"HTTP/1.0 without Host", "GET /greet HTTP/1.0\r\n\r\n", {}, "ads.test"},
      {"HTTP/1.1 without Host", "GET /greet HTTP/1.1\r\nAccept: */*\r\n\r\n", {}, "ads.test"},
      {"a request line without a version", "GET /greet\r\n\r\n", {}, "ads.test"},
      {"a request line without a version, Host after it", "GET /greet\r\nHost: ads.test\r\n\r\n"},
      {"two blanks after the method", "GET  /greet HTTP/1.1\r\nHost: ads.test\r\n\r\n"},
      {"lines ended by LF alone", "GET /greet HTTP/1.1\nHost: ads.test\n\n"},
  };
  struct Rule {
    const char* line;
    bool rewrites;
  };
  const Rule rules[] = {{"^http://ads\\.test/greet url reject", false},
                        {"^http://ads\\.test/greet url request-header greet request-header hello", true}};
  for (const auto& form : forms) {
    // The ruled request as it reaches the server without a rule: empty lines before a
    // request are left out.
    std::string ruled = form.stream.substr(form.before.size());
    ruled.erase(0, ruled.find_first_not_of("\r\n"));
    for (const auto& rule : rules) {
      useRules({rule.line});
      for (size_t step : {form.stream.size(), size_t(1), size_t(1400)}) {
        SCOPED_TRACE(std::string(form.name) + ", " + rule.line + ", pieces of " + std::to_string(step));
        owner_ = std::make_shared<FakeOwner>();
        makeParser(std::nullopt, 80, false, "198.18.0.7", form.targetHost);
        for (size_t at = 0; at < form.stream.size(); at += step)
          parser_->parseRequest(plm_data(form.stream.substr(at, step)));
        // A request waits for the answer to the one before it.
        if (!form.before.empty()) {
          parser_->parseResponse(plm_data("HTTP/1.1 204 No Content\r\n\r\n"));
          drain();
        }
        if (owner_->requests.empty()) {
          ADD_FAILURE() << "no request seen";
          continue;
        }
        EXPECT_EQ(owner_->requests.back(), "GET http://ads.test/greet");
        EXPECT_TRUE(owner_->rules.back());
        const std::string sent = plm_string(owner_->toServer);
        EXPECT_TRUE(owner_->terminations.empty());
        if (!rule.rewrites) {
          EXPECT_EQ(sent, form.before);
          continue;
        }
        // Rewritten: the origin reads the ruled request with the new path, its fields as
        // they were, however the rule's text spelled them.
        ASSERT_EQ(sent.rfind(form.before, 0), 0u) << sent;
        const std::string rewritten = sent.substr(form.before.size());
        EXPECT_EQ(rewritten.find("greet"), std::string::npos) << rewritten;
        PLMHTTPRequestHead expected, got;
        const std::string hello = std::regex_replace(ruled, std::regex("greet"), "hello");
        ASSERT_EQ(PLMHTTPRequestReader::read(plm_data(hello), hello.size(), expected),
                  PLMHTTPRequestReader::Outcome::kHead);
        ASSERT_EQ(PLMHTTPRequestReader::read(plm_data(rewritten), rewritten.size(), got),
                  PLMHTTPRequestReader::Outcome::kHead)
            << rewritten;
        EXPECT_EQ(got.length, rewritten.size());
        EXPECT_EQ(got.method + " " + got.target + " " + got.version,
                  expected.method + " " + expected.target + " " + expected.version);
        ASSERT_EQ(got.fields.size(), expected.fields.size());
        for (size_t i = 0; i < got.fields.size(); i++) {
          EXPECT_TRUE(plm_equalsIgnoringASCIICase(got.fields[i].first, expected.fields[i].first));
          EXPECT_EQ(got.fields[i].second, expected.fields[i].second);
        }
      }
    }
  }
  // A head too large for a rule to rewrite is named all the same, wherever Host stands
  // and however it is cut: a reject applies, and a header rule it is too large for
  // answers it 431 (padding must not carry it past the rule). So is a head past what is
  // read at all.
  const std::string pad = "X-Pad: " + std::string(PLMDataParser::kRequestHeaderLimit, 'p') + "\r\n";
  const std::string huge = "X-Pad: " + std::string(PLMDataParser::kRequestHeadLimit, 'p') + "\r\n";
  struct Large {
    const char* name;
    std::string stream;
    bool read;
  };
  const Large larges[] = {
      {"Host first", "GET /greet HTTP/1.1\r\nHost: ads.test\r\n" + pad + "\r\n", true},
      {"Host last", "GET /greet HTTP/1.1\r\n" + pad + "Host: ads.test\r\n\r\n", true},
      {"past what is read", "GET /greet HTTP/1.1\r\nHost: ads.test\r\n" + huge + "\r\n", false},
  };
  for (const auto& large : larges) {
    for (const auto& rule : rules) {
      if (!large.read && rule.rewrites) continue;  // the flow ends whatever the rule
      useRules({rule.line});
      for (size_t step : {large.stream.size(), size_t(1), size_t(1400)}) {
        SCOPED_TRACE(std::string(large.name) + ", " + rule.line + ", pieces of " + std::to_string(step));
        owner_ = std::make_shared<FakeOwner>();
        makeParser(std::nullopt);
        for (size_t at = 0; at < large.stream.size() && owner_->localAnswers.empty(); at += step)
          parser_->parseRequest(plm_data(large.stream.substr(at, step)));
        EXPECT_TRUE(owner_->terminations.empty());
        EXPECT_EQ(plm_string(owner_->toServer), "");
        const bool answered = !large.read || rule.rewrites;
        EXPECT_EQ(plm_string(owner_->toClient).rfind("HTTP/1.1 431 ", 0), answered ? 0u : std::string::npos);
        if (!large.read) {
          EXPECT_TRUE(owner_->requests.empty());
          continue;
        }
        EXPECT_EQ(owner_->requests, std::vector<std::string>{"GET http://ads.test/greet"});
      }
    }
  }
}

// What every flow holds of heads not yet whole is summed: past the budget the flow that
// began holding first is answered 503 and closed, and nothing of its head leaves; a head
// made whole, or a flow let go, gives its bytes back.
TEST_F(DataParserTest, HeldHeadsShareOneBudgetAndTheLongestHoldGivesWay) {
  auto& budget = PLMHeldHeadBudget::shared();
  ASSERT_EQ(budget.held(), 0u);
  budget.setBudget(350000);
  struct Restore {
    ~Restore() { PLMHeldHeadBudget::shared().setBudget(PLMHeldHeadBudget::kBudget); }
  } restore;
  const std::string part = "GET /" + std::string(100000, 'p');  // surely a request, its head not whole
  struct Flow {
    std::shared_ptr<FakeOwner> owner;
    std::shared_ptr<PLMDataParser> parser;
  };
  std::vector<Flow> flows;
  for (int i = 0; i < 4; i++) {
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(part));
    flows.push_back({owner_, parser_});
    queue_->sync([] {});
    EXPECT_EQ(budget.held(), part.size() * std::min(i + 1, 3)) << i;
  }
  parser_.reset();
  const std::string shed = plm_string(flows[0].owner->toClient);
  EXPECT_EQ(shed.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << shed;
  EXPECT_NE(shed.find("\r\nConnection: close\r\n"), std::string::npos) << shed;
  for (int i = 1; i < 4; i++) {
    EXPECT_TRUE(flows[i].owner->terminations.empty()) << i;
    EXPECT_TRUE(flows[i].owner->toClient.empty()) << i;
  }
  for (const auto& flow : flows) EXPECT_TRUE(flow.owner->toServer.empty());
  EXPECT_EQ(budget.holders(), 3u);
  // A head made whole leaves, its hold given back.
  flows[1].parser->parseRequest(plm_data(" HTTP/1.1\r\nHost: a.test\r\n\r\n"));
  EXPECT_EQ(plm_string(flows[1].owner->toServer), part + " HTTP/1.1\r\nHost: a.test\r\n\r\n");
  EXPECT_EQ(budget.held(), 2 * part.size());
  // So does a flow let go.
  flows[2].parser.reset();
  EXPECT_EQ(budget.held(), part.size());
  flows.clear();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.holders(), 0u);
}

// Bytes that may be no request (a short token another protocol sends before it waits
// for an answer) are held no longer than the stack's first-payload wait, then pass for
// good. Bytes that surely begin a request are held until the head is whole however long
// the device pauses, as an origin waits for it: a pause must not carry a request past
// the rules. When the device ends its direction, what is held is read to its end.
TEST_F(DataParserTest, AHeldHeadIsDecidedAfterTheWaitOrAtTheDevicesEnd) {
  useRules({"^http://ads\\.test/ url reject"});
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool surelyRequest;  // held past the wait, decided at the device's end
    std::string toServer;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"a token alone", {"hello"}, false, "hello", {}},
      // No Host: the connection's target names the request.
      {"a request line without Host",
       {"GET /page HTTP/1.1\r\nAccept: */*\r\n"},
       true,
       "GET /page HTTP/1.1\r\nAccept: */*\r\n",
       {"GET http://192.0.2.10/page"}},
      // Host is there: the rule sees it and refuses.
      {"Host but no end", {"GET /banner HTTP/1.1\r\n", "Host: ads.test\r\n"}, true, "", {"GET http://ads.test/banner"}},
      {"a method and a blank", {"GET /ban"}, true, "GET /ban", {"GET http://192.0.2.10/ban"}},
      // Completed within the wait: decided whole, once, and the wait ends with it.
      {"whole in time",
       {"GET /pa", "ge HTTP/1.1\r\nHost: shop.test\r\n\r\n"},
       false,
       "GET /page HTTP/1.1\r\nHost: shop.test\r\n\r\n",
       {"GET http://shop.test/page"}},
  };
  struct Flow {
    const Case* c;
    bool endsEarly;  // the device ends its direction at once
    std::shared_ptr<FakeOwner> owner;
    std::shared_ptr<PLMDataParser> parser;
  };
  // The parsers run on their queue, where the wait fires; every case waits at once.
  std::vector<Flow> flows;
  for (const auto& c : cases)
    for (bool endsEarly : {false, true}) {
      owner_ = std::make_shared<FakeOwner>();
      makeParser(std::nullopt);
      flows.push_back({&c, endsEarly, owner_, parser_});
    }
  queue_->sync([&] {
    for (auto& f : flows) {
      for (const auto& piece : f.c->pieces) f.parser->parseRequest(plm_data(piece));
      SCOPED_TRACE(f.c->name);
      if (f.c->requests.empty() || f.c->surelyRequest) EXPECT_TRUE(f.owner->toServer.empty()) << "not held";
      if (!f.endsEarly) continue;
      f.parser->endRequest();
      // At once, not at the wait's end.
      EXPECT_EQ(plm_string(f.owner->toServer), f.c->toServer);
      EXPECT_EQ(f.owner->requests, f.c->requests);
    }
  });
  // Well past the wait, however loaded the machine.
  const auto wait = std::chrono::duration<double>(PLMTCPStack::kFirstPayloadWait);
  const auto deadline = std::chrono::steady_clock::now() + wait + std::chrono::seconds(10);
  auto allOut = [&] {
    return queue_->syncValue([&] {
      for (const auto& f : flows) {
        if (f.c->surelyRequest && !f.endsEarly) continue;
        if (plm_string(f.owner->toServer) != f.c->toServer || f.owner->requests != f.c->requests) return false;
      }
      return true;
    });
  };
  while (!allOut() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A second wait more, to see that nothing leaves twice, nor a sure request at all.
  std::this_thread::sleep_for(wait);
  queue_->sync([&] {
    for (const auto& f : flows) {
      SCOPED_TRACE(std::string(f.c->name) + (f.endsEarly ? ", the device ends" : ", after the wait"));
      if (f.c->surelyRequest && !f.endsEarly) {
        EXPECT_TRUE(f.owner->toServer.empty());
        EXPECT_TRUE(f.owner->requests.empty());
        f.parser->endRequest();
      }
      EXPECT_EQ(plm_string(f.owner->toServer), f.c->toServer);
      EXPECT_EQ(f.owner->requests, f.c->requests);
      if (!f.c->requests.empty()) continue;
      EXPECT_EQ(f.parser->analyzeState(), PLMDataParser::kNotAnalysable);
      // Decided for good: what comes next passes on.
      f.parser->parseRequest(plm_data("more"));
      EXPECT_EQ(plm_string(f.owner->toServer), f.c->toServer + "more");
    }
  });
}

TEST_F(DataParserTest, RequestRulesRewriteHeaderAndBodyAndKeepRepeatedFields) {
  useRules({"^http://api\\.test/hdr url request-header User-Agent:\\s[^\\r]+ request-header User-Agent: pellumo",
            "^http://api\\.test/body url request-body world request-body pellumo"});
  makeParser(std::nullopt);
  // The header arrives in three pieces; nothing leaves until it is complete.
  for (const char* piece :
       {"GET /hdr HTTP/1.1\r\nHost: api.test\r\n", "User-Agent: curl/7\r\nAccept: a\r\n", "Accept: b\r\n\r\n"})
    parser_->parseRequest(plm_data(piece));
  EXPECT_EQ(plm_string(owner_->toServer),
            "GET /hdr HTTP/1.1\r\nHost: api.test\r\nUser-Agent: pellumo\r\nAccept: a\r\nAccept: b\r\n\r\n");
  EXPECT_EQ(owner_->requestAcknowledged, 2);

  // A chunked body rule: one chunk and the last chunk; both Accept lines kept.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  parser_->parseRequest(
      plm_data("POST /body HTTP/1.1\r\nHost: api.test\r\nAccept: a\r\nTransfer-Encoding: chunked\r\n"
               "Accept: b\r\n\r\n6\r\nhello \r\n"));
  parser_->parseRequest(plm_data("5\r\nworld\r\n0\r\n\r\n"));
  EXPECT_EQ(plm_string(owner_->toServer),
            "POST /body HTTP/1.1\r\nHost: api.test\r\nAccept: a\r\nTransfer-Encoding: chunked\r\nAccept: b\r\n\r\n"
            "d\r\nhello pellumo\r\n0\r\n\r\n");
}

// Header rules see a field however the device spells it, as every origin reads it: a
// header condition and a header rewrite written for "X-Secret: value" meet
// "x-secret:value", capitals, tabs and LF line ends, and a rule written in lower case
// meets the usual capitals. The head leaves as sent unless a rule changed it.
TEST_F(DataParserTest, HeaderRulesSeeEveryFieldSpellingOriginsRead) {
  useRules({"^http://api\\.test/cond X-Secret: top url-and-header reject",
            "^http://api\\.test/hdr url request-header X-Secret:[^\\r]* request-header X-Secret: none",
            "^http://api\\.test/low url request-header x-secret:\\s*[^\\r]* request-header x-secret: none"});
  struct Case {
    const char* name;
    std::string field;  // the secret's field line, line end included
    std::string end;
  };
  const Case cases[] = {
      {"as the rule writes it", "X-Secret: top\r\n", "\r\n"},
      {"in lower case without a blank", "x-secret:top\r\n", "\r\n"},
      {"in capitals with tabs", "X-SECRET:\ttop \t\r\n", "\r\n"},
      {"with LF line ends", "X-Secret:top\n", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto send = [&](const std::string& path) {
      owner_ = std::make_shared<FakeOwner>();
      makeParser(std::nullopt);
      parser_->parseRequest(plm_data("GET " + path + " HTTP/1.1" + c.end + "Host: api.test" + c.end + c.field +
                                     "Accept: */*" + c.end + c.end));
      return plm_string(owner_->toServer);
    };
    // The condition holds: rejected, nothing leaves.
    EXPECT_EQ(send("/cond"), "");
    ASSERT_EQ(owner_->rules.size(), 1u);
    EXPECT_TRUE(owner_->rules.front());
    // The rewrite takes the secret out, whichever way the rule spells the name.
    for (const char* path : {"/hdr", "/low"}) {
      const std::string sent = send(path);
      EXPECT_EQ(sent.find("top"), std::string::npos) << path << ": " << sent;
      EXPECT_NE(plm_asciiLowercased(sent).find("x-secret: none\r\n"), std::string::npos) << path << ": " << sent;
      EXPECT_NE(plm_asciiLowercased(sent).find("\r\naccept: */*\r\n\r\n"), std::string::npos) << path << ": " << sent;
    }
  }
  // A head the rules leave alone leaves byte for byte as it came.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  const std::string other = "GET /hdr HTTP/1.1\nHost:api.test\nX-Other:\tkept \n\n";
  parser_->parseRequest(plm_data(other));
  EXPECT_EQ(plm_string(owner_->toServer), other);
}

TEST_F(DataParserTest, BytesAfterARuledChunkedBodyAreNeverDropped) {
  useRules({"^http://api\\.test/body url request-body world request-body pellumo",
            "^http://api\\.test/body url response-body hello response-body pellumo"});
  makeParser(std::nullopt);
  // A pipelined request behind the body, in the same piece: the body is rewritten, and
  // the next request, read on its own, leaves once the first exchange has ended.
  const std::string next = "GET /next HTTP/1.1\r\nHost: api.test\r\n\r\n";
  const std::string rewritten =
      "POST /body HTTP/1.1\r\nHost: api.test\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npellumo\r\n0\r\n\r\n";
  parser_->parseRequest(plm_data(
      "POST /body HTTP/1.1\r\nHost: api.test\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nworld\r\n0\r\n\r\n" + next));
  EXPECT_EQ(plm_string(owner_->toServer), rewritten);
  // An answer with bytes behind its last chunk goes on unchanged.
  const std::string answer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n";
  parser_->parseResponse(plm_data(answer));
  drain();
  EXPECT_EQ(plm_string(owner_->toClient), answer);
  EXPECT_EQ(plm_string(owner_->toServer), rewritten + next);
  EXPECT_EQ(owner_->requests, (std::vector<std::string>{"POST http://api.test/body", "GET http://api.test/next"}));
  // A body that ends where its bytes end is still rewritten.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  parser_->parseRequest(
      plm_data("POST /body HTTP/1.1\r\nHost: api.test\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nworld\r\n0\r\n\r\n"));
  EXPECT_EQ(plm_string(owner_->toServer),
            "POST /body HTTP/1.1\r\nHost: api.test\r\nTransfer-Encoding: chunked\r\n\r\n7\r\npellumo\r\n0\r\n\r\n");
}

TEST_F(DataParserTest, ResponseRulesRewriteBodiesAndLeaveWhatTheyCannotRead) {
  useRules({"^http://api\\.test/greet url response-body world response-body pellumo",
            "^http://api\\.test/json url jsonjq-response-body '.a = 2'",
            "^http://api\\.test/same url jsonjq-response-body '.'",
            "^http://api\\.test/head url response-header Server:\\s\\w+ response-header Server: pellumo"});
  const std::string gzip = plm_string(*PLMHTTPCoding::gzippedData(plm_data("hello world")));
  struct Case {
    const char* name;
    std::string path;
    std::string response;
    std::string expected;
  };
  const Case cases[] = {
      {"gzip with a length", "/greet",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size()) + "\r\n\r\n" +
           gzip,
       "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 13\r\n\r\nhello pellumo"},
      {"gzip chunked", "/greet",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" +
           [&] {
             char line[16];
             std::snprintf(line, sizeof line, "%zx\r\n", gzip.size());
             return std::string(line) + gzip + "\r\n0\r\n\r\n";
           }(),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: identity\r\n\r\n"
       "d\r\nhello pellumo\r\n0\r\n\r\n"},
      {"jq", "/json", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"a\":1,\"b\":[1]}",
       "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"a\":2,\"b\":[1]}"},
      {"jq leaving the text as it was", "/same",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":\r\n2\r\n1}\r\n0\r\n\r\n"},
      {"a chunk size no body can hold", "/greet",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nhello world\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nhello world\r\n0\r\n\r\n"},
      {"header rule", "/head", "HTTP/1.1 204 No Content\r\nServer: origin\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nServer: pellumo\r\n\r\n"},
      // Lines that end in a bare LF, as clients read them: the head ends at its empty line.
      {"header rule, bare LF", "/head", "HTTP/1.1 204 No Content\nServer: origin\n\n",
       "HTTP/1.1 204 No Content\nServer: pellumo\n\n"},
      {"body rule, bare LF", "/greet", "HTTP/1.1 200 OK\nContent-Length: 11\n\nhello world",
       "HTTP/1.1 200 OK\nContent-Length: 13\n\nhello pellumo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data("GET " + c.path + " HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    // Cut anywhere: the rule waits for the whole body.
    const size_t half = c.response.size() / 2;
    parser_->parseResponse(plm_data(c.response.substr(0, half)));
    parser_->parseResponse(plm_data(c.response.substr(half)));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), c.expected);
  }
}

// Answers that end at their header (HEAD, 204, 304) reach the client at once under a body
// rule, whatever length they announce, and the connection's next exchange is rewritten.
TEST_F(DataParserTest, AnswersWithoutABodyPassABodyRuleAtOnce) {
  useRules({"^http://api\\.test/greet url response-body world response-body pellumo",
            "^http://api\\.test/json url jsonjq-response-body '.a = 2'"});
  struct Case {
    const char* name;
    std::string request;
    std::string response;
  };
  const Case cases[] = {
      {"HEAD with a length", "HEAD /greet", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n"},
      {"HEAD chunked", "HEAD /greet", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"HEAD under jq", "HEAD /json", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n"},
      {"304 with a length", "GET /greet", "HTTP/1.1 304 Not Modified\r\nContent-Length: 11\r\n\r\n"},
      {"204 with a length", "GET /json", "HTTP/1.1 204 No Content\r\nContent-Length: 15\r\n\r\n"},
  };
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(c.request + " HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    parser_->parseResponse(plm_data(c.response));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), c.response);
    parser_->parseRequest(plm_data("GET /greet HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    parser_->parseResponse(plm_data(next));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), c.response + "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nhello pellumo");
  }
}

// A partial answer (206) passes a body rule unchanged, however its body arrives: the
// rule is for the whole body, and a rewritten piece would not fit its Content-Range. The
// connection's next whole answer is still rewritten.
TEST_F(DataParserTest, APartialAnswerPassesABodyRuleUnchanged) {
  useRules({"^http://api\\.test/greet url response-body world response-body pellumo",
            "^http://api\\.test/json url jsonjq-response-body '.a = 2'"});
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> pieces;
  };
  const std::string ranged =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-10/20\r\nContent-Length: 11\r\n\r\n";
  const std::string chunked =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 6-10/20\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string multipart =
      "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=B\r\nContent-Length: 94\r\n\r\n";
  const Case cases[] = {
      {"one piece", "/greet", {ranged + "hello world"}},
      {"header, then the body in two", "/greet", {ranged, "hello ", "world"}},
      {"chunked", "/greet", {chunked + "5\r\nworld\r\n0\r\n\r\n"}},
      {"under jq",
       "/json",
       {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-6/15\r\nContent-Length: 7\r\n\r\n{\"a\": 1"}},
      {"byte ranges",
       "/greet",
       {multipart + "--B\r\nContent-Range: bytes 0-4/20\r\n\r\nhello\r\n--B\r\nContent-Range: bytes "
                    "6-10/20\r\n\r\nworld\r\n--B--\r\n"}},
  };
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data("GET " + c.path + " HTTP/1.1\r\nHost: api.test\r\nRange: bytes=0-10\r\n\r\n"));
    std::string sent;
    for (const auto& piece : c.pieces) {
      parser_->parseResponse(plm_data(piece));
      drain();
      sent += piece;
      // Each piece reaches the client as it comes: nothing is held for a rule.
      EXPECT_EQ(plm_string(owner_->toClient), sent);
    }
    parser_->parseRequest(plm_data("GET /greet HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    parser_->parseResponse(plm_data(next));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), sent + "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nhello pellumo");
  }
}

// An interim answer (100 Continue, 103 Early Hints) goes on at once, and the body rule
// applies to the final answer behind it, in the same piece or a later one.
TEST_F(DataParserTest, ABodyRuleSkipsInterimAnswersForTheFinalOne) {
  useRules({"^http://api\\.test/greet url response-body world response-body pellumo"});
  const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world";
  const std::string rewritten = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\nhello pellumo";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  const Case cases[] = {
      {"100 then the answer, one piece", {cont + final}},
      {"100, then the answer later", {cont, final}},
      {"100 cut in two", {cont.substr(0, 10), cont.substr(10), final}},
      {"103 and 100 in a row", {hints + cont, final}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    const std::string head =
        "POST /greet HTTP/1.1\r\nHost: api.test\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n";
    parser_->parseRequest(plm_data(head));
    // The device sends its body once the first piece has reached it.
    for (size_t i = 0; i < c.pieces.size(); i++) {
      parser_->parseResponse(plm_data(c.pieces[i]));
      drain();
      if (i == 0) parser_->parseRequest(plm_data("body"));
    }
    std::string expected;
    for (const auto& piece : c.pieces) expected += piece;
    expected.replace(expected.find(final), final.size(), rewritten);
    EXPECT_EQ(plm_string(owner_->toClient), expected);
    EXPECT_EQ(plm_string(owner_->toServer), head + "body");
  }
}

// A request body rule waits for the body, and a device that asked "Expect: 100-continue"
// waits for the go-ahead before it sends one: the parser gives it, or both wait.
TEST_F(DataParserTest, ARequestBodyRuleTellsAnExpectingDeviceToGoOn) {
  useRules({"^http://api\\.test/post url request-body abc request-body XYZ"});
  struct Case {
    const char* name;
    std::string version, expect;
    bool told;
  };
  const Case cases[] = {
      {"expects", "HTTP/1.1", "Expect: 100-continue\r\n", true},
      {"expects, other spelling", "HTTP/1.1", "expect: 100-Continue\r\n", true},
      {"does not expect", "HTTP/1.1", "", false},
      {"HTTP/1.0 never waits", "HTTP/1.0", "Expect: 100-continue\r\n", false},
  };
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    const std::string head =
        "POST /post " + c.version + "\r\nHost: api.test\r\nContent-Length: 6\r\n" + c.expect + "\r\n";
    parser_->parseRequest(plm_data(head));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), c.told ? cont : "");
    EXPECT_EQ(plm_string(owner_->toServer), "");
    parser_->parseRequest(plm_data("abcabc"));
    EXPECT_EQ(plm_string(owner_->toServer), head + "XYZXYZ");
    // The origin's own interim answer and its final one follow the one given here.
    const std::string answer = cont + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    parser_->parseResponse(plm_data(answer));
    drain();
    EXPECT_EQ(plm_string(owner_->toClient), (c.told ? cont : "") + answer);
  }
}

// A body past what a rule may hold goes on unchanged, in order, without waiting.
TEST_F(DataParserTest, ABodyTooLargeToHoldPassesUnchanged) {
  useRules({"^http://api\\.test/big url response-body x response-body y"});
  makeParser(std::nullopt);
  parser_->parseRequest(plm_data("GET /big HTTP/1.1\r\nHost: api.test\r\n\r\n"));
  const size_t size = PLMDataParser::kHeldBodyLimit + 100000;
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  parser_->parseResponse(plm_data(response));
  std::string body;
  for (size_t sent = 0; sent < size; sent += 65536) {
    std::string piece(std::min<size_t>(65536, size - sent), char('a' + (sent / 65536) % 26));
    body += piece;
    parser_->parseResponse(plm_data(piece));
    drain();
  }
  EXPECT_EQ(plm_string(owner_->toClient), response + body);
  EXPECT_EQ(owner_->exchangesDone > 0, true);
}

// The tunnel's HTTP client numbers a script's captured request from the request log;
// an inspected exchange's number comes from the same counter, so neither record can
// take the other's folder.
TEST_F(DataParserTest, ExchangesAreNumberedFromTheRequestLogsCounter) {
  const uint64_t before = PLMRequestLogManager::fetchHTTPRecordIndex();
  makeParser(std::nullopt);
  parser_->parseRequest(plm_data("GET /x HTTP/1.1\r\nHost: a.test\r\n\r\n"));
  const int64_t exchange = parser_->index();
  const uint64_t after = PLMRequestLogManager::fetchHTTPRecordIndex();
  EXPECT_GT(exchange, int64_t(before));
  EXPECT_LT(exchange, int64_t(after));
}

// A TLS client and a TLS server in memory on either side of the parser.
class TLSFlowTest : public DataParserTest {
 protected:
  void SetUp() override {
    DataParserTest::SetUp();
    auto root = PLMCertificateManager::generateP12StringOfRootCAWithRandomPassphrase();
    ASSERT_TRUE(root);
    writeConfiguration("[mitm]\npassphrase = " + root->first + "\np12 = " + root->second + "\n");
    PLMCertificateManager::resetForTesting();
    PLMCertificateManager::initialize();
    // The origin: a leaf of the same authority under a name of its own.
    origin_ = PLMCertificateManager::generateX509CertificateForCommonName("origin.example");
    ASSERT_TRUE(origin_);
  }
  void connect(const std::string& serverName) {
    int32_t status = 0;
    client_ = PLMTLSMemorySession::make(PLMSSLObject::initHTTPSClientWithHost(serverName, true), &status);
    server_ = PLMTLSMemorySession::make(PLMSSLObject::initServerWithCertificate(
                                            origin_.get(), PLMCertificateManager::leafCertificatePrivateKey().get()),
                                        &status);
    ASSERT_TRUE(client_ && server_);
    makeParser(serverName, 443);
  }
  // Moves bytes until nothing moves any more: client <-> parser <-> server.
  void pump() {
    for (int round = 0; round < 200; round++) {
      bool moved = false;
      PLMData records;
      if (client_->state() == PLMSSLStateHandshaking) client_->handshake(records);
      if (!toParserFromClient_.empty()) {
        records.insert(records.begin(), toParserFromClient_.begin(), toParserFromClient_.end());
        toParserFromClient_.clear();
      }
      if (!records.empty()) {
        parser_->parseRequest(std::move(records));
        moved = true;
      }
      if (!owner_->toServer.empty()) {
        server_->appendIncoming(owner_->toServer);
        owner_->toServer.clear();
        moved = true;
      }
      PLMData fromServer;
      if (server_->state() == PLMSSLStateHandshaking) server_->handshake(fromServer);
      if (server_->state() == PLMSSLStateConnected) {
        PLMData plain = server_->readDry(fromServer);
        serverReceived_.insert(serverReceived_.end(), plain.begin(), plain.end());
      }
      if (!fromServer.empty()) {
        parser_->parseResponse(std::move(fromServer));
        moved = true;
      }
      while (parser_->hasCallbackHTTPResponsePendingData()) {
        parser_->continueHandleForCallbackHTTPResponsePendingData();
        moved = true;
      }
      if (!owner_->toClient.empty()) {
        client_->appendIncoming(owner_->toClient);
        owner_->toClient.clear();
        moved = true;
        PLMData more;
        if (client_->state() == PLMSSLStateHandshaking) client_->handshake(more);
        if (client_->state() == PLMSSLStateConnected) {
          PLMData plain = client_->readDry(more);
          clientReceived_.insert(clientReceived_.end(), plain.begin(), plain.end());
        }
        toParserFromClient_.insert(toParserFromClient_.end(), more.begin(), more.end());
      }
      if (!moved) return;
    }
  }
  void clientSends(const std::string& text) {
    PLMData records;
    size_t processed = 0;
    ASSERT_EQ(client_->write(plm_data(text), processed, records), 0);
    toParserFromClient_.insert(toParserFromClient_.end(), records.begin(), records.end());
  }
  void serverSends(const PLMData& data) {
    PLMData records;
    for (size_t at = 0; at < data.size(); at += 16384) {
      size_t processed = 0;
      const size_t n = std::min<size_t>(16384, data.size() - at);
      ASSERT_EQ(server_->write(std::span<const uint8_t>(data).subspan(at, n), processed, records), 0);
    }
    parser_->parseResponse(std::move(records));
  }
  std::string presented() {
    x509_st* certificate = client_->certificate();
    if (!certificate) return "<none>";
    char issuer[256] = {}, subject[256] = {};
    X509_NAME_get_text_by_NID(X509_get_issuer_name(certificate), NID_commonName, issuer, sizeof issuer);
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, subject, sizeof subject);
    return std::string(subject) + " by " + issuer;
  }

  PLMX509Ptr origin_;
  std::unique_ptr<PLMTLSMemorySession> client_, server_;
  PLMData toParserFromClient_, serverReceived_, clientReceived_;
};

TEST_F(TLSFlowTest, DeviceFirstWithALeafForTheServerName) {
  connect("www.shop.test");
  pump();
  ASSERT_EQ(client_->state(), PLMSSLStateConnected) << ::testing::PrintToString(owner_->errors);
  EXPECT_TRUE(std::regex_search(presented(), std::regex("^\\*\\.shop\\.test by Pellumo CA "))) << presented();
  // The server is contacted with the first request; it then arrives decrypted.
  EXPECT_EQ(server_->state(), PLMSSLStateHandshaking);
  const std::string request = "GET /x HTTP/1.1\r\nHost: www.shop.test\r\n\r\n";
  clientSends(request);
  pump();
  ASSERT_EQ(server_->state(), PLMSSLStateConnected);
  EXPECT_EQ(plm_string(serverReceived_), request);
  EXPECT_EQ(owner_->requests, std::vector<std::string>{"GET https://www.shop.test/x"});
  // A response of 300 KiB comes back whole, in pieces the owner pulls.
  PLMData body(300 << 10);
  for (size_t i = 0; i < body.size(); i++) body[i] = uint8_t(i * 7);
  PLMData response = plm_data("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  response.insert(response.end(), body.begin(), body.end());
  serverSends(response);
  pump();
  EXPECT_EQ(clientReceived_, response);
  EXPECT_EQ(owner_->exchangesDone, 1);
  EXPECT_TRUE(owner_->errors.empty());
}

TEST_F(TLSFlowTest, ServerFirstWithoutAServerNameMirrorsTheOriginAndKeepsItForTheAddress) {
  connect("");
  pump();
  ASSERT_EQ(client_->state(), PLMSSLStateConnected) << ::testing::PrintToString(owner_->errors);
  EXPECT_EQ(presented().rfind("origin.example by Pellumo CA ", 0), 0u) << presented();
  EXPECT_EQ(owner_->handshakes, (std::vector<std::string>{"right", "left"}));
  EXPECT_TRUE(PLMCertificateManager::getCachedX509CertificateForTarget("192.0.2.10"));
  // The next flow to the address answers its device first, before any server byte.
  owner_ = std::make_shared<FakeOwner>();
  client_ = PLMTLSMemorySession::make(PLMSSLObject::initHTTPSClientWithHost("", true), nullptr);
  makeParser(std::string(), 443);
  PLMData hello;
  client_->handshake(hello);
  parser_->parseRequest(std::move(hello));
  EXPECT_TRUE(owner_->toServer.empty());
  EXPECT_FALSE(owner_->toClient.empty());
}

TEST_F(TLSFlowTest, ABadServerIsReportedOnTheServerSide) {
  connect("www.shop.test");
  pump();
  clientSends("GET / HTTP/1.1\r\nHost: www.shop.test\r\n\r\n");
  pump();
  ASSERT_EQ(server_->state(), PLMSSLStateConnected);
  // Garbage where the server's records should be.
  parser_->parseResponse(PLMData{0x17, 0x03, 0x03, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'});
  pump();
  EXPECT_FALSE(owner_->errors.empty());
  EXPECT_EQ(owner_->errors.empty() ? 0u : owner_->errors.front().first, uint64_t(kPLMParserErrorRightSide));
}

// A request head refused, too long for its rule or to be read at all (431) or one that
// cannot be read (400), is answered with the connection's end, on a plain flow and an
// inspected one alike, once the answer before it is whole; behind an answer whose end
// is unknown, behind a request whose answer the server owes, or for bytes that are no
// request, the flow ends unanswered. Nothing of the refused head reaches the server.
TEST_F(TLSFlowTest, ARefusedHeadIsAnsweredWhenNoAnswerIsOwed) {
  useRules({"^https?://www\\.shop\\.test/greet url request-header greet request-header hello",
            "^https?://www\\.shop\\.test/body url request-body hello request-body world"});
  const std::string pad = "X-Pad: " + std::string(70000, 'p') + "\r\n";
  const std::string huge = "X-Pad: " + std::string(PLMDataParser::kRequestHeadLimit, 'p') + "\r\n";
  const std::string first = "GET /first HTTP/1.1\r\nHost: www.shop.test\r\n\r\n";
  const std::string get = "GET /a HTTP/1.1\r\nHost: www.shop.test\r\n";
  auto answer = [](const std::string& status, const std::string& why, bool withBody) {
    const std::string body = withBody ? why + "\n" : "";
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  auto answer431 = [&](size_t limit, bool withBody) {
    return answer("431 Request Header Fields Too Large",
                  "The request head is longer than " + std::to_string(limit) + " bytes", withBody);
  };
  auto answer400 = [&](const std::string& why, bool withBody = true) {
    return answer("400 Bad Request", "The request cannot be read: " + why, withBody);
  };
  const size_t ruleLimit = PLMDataParser::kRequestHeaderLimit, readLimit = PLMDataParser::kRequestHeadLimit;
  const std::string chunkedHead = "POST /a HTTP/1.1\r\nHost: www.shop.test\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string heldHead = "POST /body HTTP/1.1\r\nHost: www.shop.test\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string before, beforeAnswer;  // an exchange ahead of the refused head
    std::string stream;
    std::string answer;       // what follows beforeAnswer at the device; empty: the flow ends
    std::string passed = {};  // what of the stream reaches the server
    bool pipelined = false;   // the stream sent with the request before, ahead of its answer
  };
  const Case cases[] = {
      {"too long for its rule", "", "", "GET /greet HTTP/1.1\r\nHost: www.shop.test\r\n" + pad + "\r\n",
       answer431(ruleLimit, true)},
      {"HEAD, too long for its rule", "", "", "HEAD /greet HTTP/1.1\r\nHost: www.shop.test\r\n" + pad + "\r\n",
       answer431(ruleLimit, false)},
      {"too long for its rule, behind a whole answer", first, "HTTP/1.1 204 No Content\r\n\r\n",
       "GET /greet HTTP/1.1\r\nHost: www.shop.test\r\n" + pad + "\r\n", answer431(ruleLimit, true)},
      {"too long to be read", "", "", "GET /other HTTP/1.1\r\nHost: www.shop.test\r\n" + huge + "\r\n",
       answer431(readLimit, true)},
      {"too long to be read, behind an answer to HEAD", "HEAD /first HTTP/1.1\r\nHost: www.shop.test\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "GET /other HTTP/1.1\r\nHost: www.shop.test\r\n" + huge + "\r\n",
       answer431(readLimit, true)},
      {"too long for its rule, behind an answer of unknown end", first, "HTTP/1.1 200 OK\r\n\r\nstream",
       "GET /greet HTTP/1.1\r\nHost: www.shop.test\r\n" + pad + "\r\n", ""},
      {"no request, behind a whole answer", first, "HTTP/1.1 204 No Content\r\n\r\n",
       std::string("\x16\x03\x01\x00\x05hello") + pad, ""},
      {"a folded field line", "", "", get + "X-A: 1\r\n folded\r\n\r\n", answer400("a folded header line")},
      {"HEAD, a folded field line", "", "", "HEAD /a HTTP/1.1\r\nHost: www.shop.test\r\nX-A: 1\r\n\tfolded\r\n\r\n",
       answer400("a folded header line", false)},
      {"a blank before the colon", "", "", get + "X-A : 1\r\n\r\n", answer400("a header line without a field name")},
      {"a field line without a name", "", "", get + ": 1\r\n\r\n", answer400("a header line without a field name")},
      {"a value holding NUL", "", "", get + std::string("X-A: a\0b\r\n\r\n", 12),
       answer400("a header value holding NUL")},
      {"a value holding a bare CR", "", "", get + "X-A: a\rb\r\n\r\n", answer400("a header line holding a bare CR")},
      {"two Content-Length values", "", "", get + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       answer400("a Content-Length that is not one number")},
      {"a Content-Length that is no number", "", "", get + "Content-Length: 1x\r\n\r\nab",
       answer400("a Content-Length that is not one number")},
      {"a coding after chunked", "", "", get + "Transfer-Encoding: chunked, gzip\r\n\r\n",
       answer400("a coding after chunked")},
      {"a coding other than chunked last", "", "", get + "Transfer-Encoding: gzip\r\n\r\n",
       answer400("a transfer coding other than chunked last")},
      {"both body lengths", "", "", get + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       answer400("both Content-Length and Transfer-Encoding")},
      {"a request line origins read apart", "", "", "GET /a HTTP/1.1 x\r\nHost: www.shop.test\r\n\r\n",
       answer400("a request line origins read apart")},
      {"a request line that is not UTF-8", "", "", "GET /\xff HTTP/1.1\r\nHost: www.shop.test\r\n\r\n",
       answer400("a request line that is not UTF-8")},
      {"a host that is not UTF-8", "", "", "GET /a HTTP/1.1\r\nHost: \xff.test\r\n\r\n",
       answer400("a host that is not UTF-8")},
      {"a folded field line, behind a whole answer", first, "HTTP/1.1 204 No Content\r\n\r\n",
       get + "X-A: 1\r\n folded\r\n\r\n", answer400("a folded header line")},
      {"a host that is not UTF-8, behind a whole answer", first, "HTTP/1.1 204 No Content\r\n\r\n",
       "GET /a HTTP/1.1\r\nHost: \xff.test\r\n\r\n", answer400("a host that is not UTF-8")},
      {"a folded field line, pipelined behind a request", first, "HTTP/1.1 204 No Content\r\n\r\n",
       get + "X-A: 1\r\n folded\r\n\r\n", answer400("a folded header line"), "", true},
      {"too long for its rule, pipelined behind a request", first, "HTTP/1.1 204 No Content\r\n\r\n",
       "GET /greet HTTP/1.1\r\nHost: www.shop.test\r\n" + pad + "\r\n", answer431(ruleLimit, true), "", true},
      {"a folded field line, behind an answer of unknown end", first, "HTTP/1.1 200 OK\r\n\r\nstream",
       get + "X-A: 1\r\n folded\r\n\r\n", ""},
      {"a host that is not UTF-8, behind an answer of unknown end", first, "HTTP/1.1 200 OK\r\n\r\nstream",
       "GET /a HTTP/1.1\r\nHost: \xff.test\r\n\r\n", ""},
      {"a broken chunk behind its head, the server owing the answer", "", "", chunkedHead + "5\r\nhello\r\nzz\r\n", "",
       chunkedHead + "5\r\nhello\r\n"},
      {"a broken chunk, its head held by a body rule", "", "", heldHead + "5\r\nhello\r\nzz\r\n",
       answer400("a chunk size that is not a hexadecimal number")},
      {"a broken chunk, its head held by a body rule, behind a whole answer", first, "HTTP/1.1 204 No Content\r\n\r\n",
       heldHead + "5\r\nhello\r\nzz\r\n", answer400("a chunk size that is not a hexadecimal number")},
      {"a broken chunk, its head held by a body rule, behind an answer of unknown end", first,
       "HTTP/1.1 200 OK\r\n\r\nstream", heldHead + "5\r\nhello\r\nzz\r\n", ""},
  };
  for (const bool tls : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? ", inspected" : ", plain"));
      owner_ = std::make_shared<FakeOwner>();
      serverReceived_.clear();
      clientReceived_.clear();
      if (tls) {
        connect("www.shop.test");
        pump();
        ASSERT_EQ(client_->state(), PLMSSLStateConnected);
      } else {
        makeParser(std::nullopt, 80, false, "192.0.2.10", "www.shop.test");
      }
      auto send = [&](const std::string& text) {
        if (!tls) return parser_->parseRequest(plm_data(text));
        clientSends(text);
        pump();
      };
      if (!c.before.empty()) {
        send(c.pipelined ? c.before + c.stream : c.before);
        if (tls) {
          serverSends(plm_data(c.beforeAnswer));
        } else {
          parser_->parseResponse(plm_data(c.beforeAnswer));
        }
        drain();
        if (tls) pump();
      }
      if (!c.pipelined) send(c.stream);
      drain();
      const std::string toServer = tls ? plm_string(serverReceived_) : plm_string(owner_->toServer);
      const std::string toDevice = tls ? plm_string(clientReceived_) : plm_string(owner_->toClient);
      EXPECT_EQ(toServer, c.before + c.passed);
      EXPECT_EQ(toDevice, c.beforeAnswer + c.answer);
      EXPECT_EQ(owner_->localAnswers.size(), c.answer.empty() ? 0u : 1u);
      EXPECT_EQ(owner_->terminations, c.answer.empty() ? std::vector<uint64_t>{PLMDataParser::kTerminateRequestHead}
                                                       : std::vector<uint64_t>{});
    }
  }
}

// Script rules with a runner of the test's own: it keeps each run and its two
// handlers, and the test answers as a script would (a result, an exception, or both).
class ScriptRunner : public PLMInterceptionScripts {
 public:
  struct Started {
    Run run;
    Done done;
    Failed failed;
  };
  std::optional<std::string> start(Run run, Done done, Failed failed) override {
    std::lock_guard lock(mutex_);
    runs.push_back({std::move(run), std::move(done), std::move(failed)});
    return "engine-" + std::to_string(runs.size());
  }
  void clearEngine(const std::string& identifier) override { cleared.push_back(identifier); }
  void timeoutEngine(const std::string& identifier) override {
    Failed failed;
    {
      std::lock_guard lock(mutex_);
      failed = runs.back().failed;
    }
    failed("JS timeout " + identifier);
  }
  Started last() {
    std::lock_guard lock(mutex_);
    return runs.back();
  }
  std::mutex mutex_;
  std::vector<Started> runs;
  std::vector<std::string> cleared;
};

PLMValue result(PLMDictionary fields, std::optional<std::string> body = std::nullopt) {
  if (body) {
    fields[kPLMJSEngineDoneDataKey] = PLMValue(PLMArray{PLMValue(plm_data(*body))});
    fields["hasBodyProperty"] = PLMValue("1");
  }
  return PLMValue(std::move(fields));
}

class ScriptRuleTest : public DataParserTest {
 protected:
  void SetUp() override {
    DataParserTest::SetUp();
    runner_ = std::make_shared<ScriptRunner>();
    PLMInterceptionScripts::install(runner_);
    const std::string directory = PLMFileManager::scriptCacheDirectoryURL();
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + *plm_entryMD5Name("s.js")) << "$done({});";
  }
  void TearDown() override {
    PLMInterceptionScripts::install(nullptr);
    DataParserTest::TearDown();
  }
  // Lets the parser's queue run what the handlers sent it (twice: a body result is
  // applied one task later).
  void settle() {
    for (int i = 0; i < 3; i++) queue_->sync([] {});
    drain();
  }
  void finish(std::optional<PLMValue> value) {
    runner_->last().done(std::move(value));
    settle();
  }
  void fail() {
    runner_->last().failed("boom");
    settle();
  }
  std::shared_ptr<ScriptRunner> runner_;
};

TEST_F(ScriptRuleTest, ResponseBodyScriptResults) {
  useRules({"^http://api\\.test/ url script-response-body s.js"});
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Old: o\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  const std::string sized = "HTTP/1.1 200 OK\r\nX-Old: o\r\nContent-Length: 3\r\n\r\nabc";
  const std::string noLength = "HTTP/1.1 200 OK\r\nX-Old: o\r\n\r\n";
  struct Case {
    const char* name;
    std::string response;
    std::optional<PLMValue> result;  // nullopt: the script throws
    std::string expected;
  };
  const Case cases[] = {
      {"new status, headers and body on a chunked answer", chunked,
       result({{"status", PLMValue("HTTP/1.1 201 Created")}, {"headers", PLMValue(PLMDictionary{{"X-A", 1}})}},
              "hello"),
       "HTTP/1.1 201 Created\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      // The script's own framing lines go: the engine writes the length or the chunks.
      {"a script's length on a chunked answer", chunked,
       result({{"headers", PLMValue(PLMDictionary{{"Content-Length", PLMValue("99")}, {"X-A", PLMValue("1")}})}},
              "hello"),
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"a script's framing on a sized answer", sized,
       result({{"headers", PLMValue(PLMDictionary{{"X", PLMValue("y")},
                                                  {"content-length", PLMValue("99")},
                                                  {"transfer-encoding", PLMValue("chunked")}})}},
              "hey"),
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX: y\r\n\r\nhey"},
      {"headers only on a body: unchanged", chunked, result({{"headers", PLMValue(PLMDictionary{{"X-A", 1}})}}),
       chunked},
      {"a throw: unchanged", chunked, std::nullopt, chunked},
      {"not a dictionary: unchanged", sized, PLMValue("text"), sized},
      {"a body given as text", sized, PLMValue(PLMDictionary{{"body", PLMValue("hey")}}),
       "HTTP/1.1 200 OK\r\nX-Old: o\r\nContent-Length: 3\r\n\r\nhey"},
      {"a new body keeps the received lines, its length set", sized, result({}, "hello"),
       "HTTP/1.1 200 OK\r\nX-Old: o\r\nContent-Length: 5\r\n\r\nhello"},
      // A response without a length counts as empty: the script may give it a body,
      // and its length is the first line.
      {"a body for an empty answer", noLength, result({}, "hi"),
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Old: o\r\n\r\nhi"},
      {"several Set-Cookie lines stay apart", sized,
       result({{"headers", PLMValue(PLMDictionary{{"Set-Cookie", PLMValue(PLMArray{PLMValue("a=1; Expires=Wed, 1 Jan"),
                                                                                   PLMValue("b=2")})}})}},
              ""),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nSet-Cookie: a=1; Expires=Wed, 1 Jan\r\nSet-Cookie: b=2\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data("GET /x HTTP/1.1\r\nHost: api.test\r\n\r\n"));
    parser_->parseResponse(plm_data(c.response));
    drain();
    ASSERT_TRUE(owner_->toClient.empty()) << "nothing leaves while the script runs";
    const auto run = runner_->last().run;
    EXPECT_EQ(run.internalType, 6);
    EXPECT_EQ(run.response->at("statusCode").integerValue(), 200);
    if (c.response != noLength) ASSERT_EQ(run.responseBody.size(), 1u);
    if (c.result)
      finish(c.result);
    else
      fail();
    EXPECT_EQ(plm_string(owner_->toClient), c.expected);
  }
}

TEST_F(ScriptRuleTest, ResponseHeaderScriptHoldsTheBodyAndAThrowEndsTheFlow) {
  useRules({"^http://api\\.test/ url script-response-header s.js"});
  makeParser(std::nullopt);
  parser_->parseRequest(plm_data("GET /x HTTP/1.1\r\nHost: api.test\r\n\r\n"));
  parser_->parseResponse(plm_data("HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\nContent-Length: 4\r\n\r\nab"));
  parser_->parseResponse(plm_data("cd"));
  drain();
  EXPECT_TRUE(owner_->toClient.empty());
  EXPECT_EQ(runner_->last().run.internalType, 5);
  // Only a status: the received lines are written again, both A lines kept.
  finish(result({{"status", PLMValue("HTTP/1.1 203 Changed")}}));
  EXPECT_EQ(plm_string(owner_->toClient), "HTTP/1.1 203 Changed\r\nA: 1\r\nA: 2\r\nContent-Length: 4\r\n\r\nabcd");

  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  parser_->parseRequest(plm_data("GET /x HTTP/1.1\r\nHost: api.test\r\n\r\n"));
  parser_->parseResponse(plm_data("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  fail();
  // A later result of the same run changes nothing.
  finish(result({{"status", PLMValue("HTTP/1.1 203 Changed")}}));
  EXPECT_TRUE(owner_->toClient.empty());
  EXPECT_EQ(owner_->terminations, std::vector<uint64_t>{PLMDataParser::kTerminateScript});
}

TEST_F(ScriptRuleTest, RequestHeaderScriptRebuildsTheHeadAndReleasesWhatWaited) {
  useRules({"^http://api\\.test/ url script-request-header s.js"});
  makeParser(std::nullopt);
  parser_->parseRequest(
      plm_data("POST /a?b=1 HTTP/1.1\r\nHost: api.test\r\nX: 1\r\nX: 2\r\nContent-Length: 6\r\n\r\nab"));
  parser_->parseRequest(plm_data("cd"));
  parser_->parseRequest(plm_data("ef"));
  EXPECT_TRUE(owner_->toServer.empty());
  const auto run = runner_->last().run;
  EXPECT_EQ(run.internalType, 3);
  EXPECT_EQ(run.request.at("method").stringValue(), "POST");
  EXPECT_EQ(run.request.at("path").stringValue(), "/a?b=1");
  EXPECT_EQ(run.request.at("headers")["X"].stringValue(), "2");
  EXPECT_TRUE(run.requestBody.empty());
  // A URL with a port and a query gives the target; the host comes from the URL; a
  // method of the wrong type is ignored.
  finish(result({{"url", PLMValue("https://other.test:8443/x?y=1")},
                 {"method", PLMValue(5)},
                 {"headers", PLMValue(PLMDictionary{{"Content-Length", PLMValue(6)}, {"Y", PLMValue("z")}})}}));
  EXPECT_EQ(plm_string(owner_->toServer),
            "POST /x?y=1 HTTP/1.1\r\nContent-Length: 6\r\nY: z\r\nHost: other.test\r\n\r\nabcdef");
}

// While a request script decides, the device's further bytes wait unanswered (its
// window stays closed by them) and leave once the script has decided; more than the
// cap ends the flow.
TEST_F(ScriptRuleTest, DeviceBytesWaitUnansweredWhileARequestScriptDecides) {
  useRules(
      {"^http://api\\.test/h url script-request-header s.js", "^http://api\\.test/b url script-request-body s.js"});
  struct Case {
    const char* name;
    std::string first;  // the head (and for a body script the whole request)
    std::string later;  // what the device sends while the script runs
    std::string toServer;
    std::string afterAnswer;  // what leaves once the exchange has ended too
  };
  const std::string next = "GET /n HTTP/1.1\r\nHost: other.test\r\n\r\n";
  const std::string post = "POST /b HTTP/1.1\r\nHost: api.test\r\nContent-Length: 2\r\n\r\nab";
  const Case cases[] = {
      {"header script: the rest of the body waits", "POST /h HTTP/1.1\r\nHost: api.test\r\nContent-Length: 6\r\n\r\nab",
       "cdef", "POST /h HTTP/1.1\r\nHost: api.test\r\nContent-Length: 6\r\n\r\nabcdef", ""},
      {"body script: the next request waits", post, next, post, next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(c.first));
    const int answered = owner_->requestAcknowledged;
    for (char byte : c.later) parser_->parseRequest(PLMData{uint8_t(byte)});
    EXPECT_EQ(owner_->requestAcknowledged, answered) << "an answer reopens the device's window";
    EXPECT_TRUE(owner_->toServer.empty());
    finish(PLMValue("not a dictionary: unchanged"));
    EXPECT_EQ(plm_string(owner_->toServer), c.toServer);
    parser_->parseResponse(plm_data("HTTP/1.1 204 No Content\r\n\r\n"));
    drain();
    EXPECT_EQ(plm_string(owner_->toServer), c.toServer + c.afterAnswer);
    EXPECT_TRUE(owner_->terminations.empty());
  }

  // A sender that goes on regardless (a window reopened meanwhile) is cut off at the cap.
  owner_ = std::make_shared<FakeOwner>();
  makeParser(std::nullopt);
  parser_->parseRequest(plm_data("POST /h HTTP/1.1\r\nHost: api.test\r\nContent-Length: 99999999\r\n\r\n"));
  const PLMData piece(65536, 'x');
  for (size_t sent = 0; sent <= PLMDataParser::kDeferredRequestLimit && owner_->terminations.empty();
       sent += piece.size())
    parser_->parseRequest(piece);
  EXPECT_EQ(owner_->terminations, std::vector<uint64_t>{PLMDataParser::kTerminateHeldBody});
  EXPECT_TRUE(owner_->toServer.empty());
}

TEST_F(ScriptRuleTest, RequestScriptOutcomes) {
  useRules({"^http://api\\.test/h url script-request-header s.js", "^http://api\\.test/b url script-request-body s.js",
            "^http://api\\.test/e url script-analyze-echo-response s.js"});
  const std::string post = " HTTP/1.1\r\nHost: api.test\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
  struct Case {
    const char* name;
    std::string request;
    std::optional<PLMValue> result;  // nullopt: the script throws
    std::string toServer, toClient;
    std::vector<uint64_t> terminations;
  };
  const Case cases[] = {
      {"a body script changes method, path, headers and body",
       "POST /b" + post,
       result({{"method", PLMValue("PUT")},
               {"path", PLMValue("/new")},
               {"headers", PLMValue(PLMDictionary{{"Transfer-Encoding", PLMValue("chunked")}, {"X", PLMValue("y")}})}},
              "bye"),
       "PUT /new HTTP/1.1\r\nX: y\r\nHost: api.test\r\nContent-Length: 3\r\n\r\nbye",
       "",
       {}},
      {"a body script without a body leaves the request",
       "POST /b" + post,
       result({{"method", PLMValue("PUT")}}),
       "POST /b" + post,
       "",
       {}},
      {"a header script that throws ends the flow",
       "POST /h" + post,
       std::nullopt,
       "",
       "",
       {PLMDataParser::kTerminateScript}},
      {"a status answers locally and nothing reaches the server",
       "POST /h" + post,
       result({{"status", PLMValue("HTTP/1.1 403 Forbidden")},
               {"headers", PLMValue(PLMDictionary{{"content-length", PLMValue("99")}, {"X", PLMValue("y")}})}},
              "no"),
       "",
       "HTTP/1.1 403 Forbidden\r\nX: y\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno",
       {}},
      {"analyze-echo answers with its result",
       "POST /e" + post,
       result({}, "seen"),
       "",
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nseen",
       {}},
      {"analyze-echo without a result ends the flow",
       "POST /e" + post,
       PLMValue("x"),
       "",
       "",
       {PLMDataParser::kTerminateScript}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_ = std::make_shared<FakeOwner>();
    makeParser(std::nullopt);
    parser_->parseRequest(plm_data(c.request));
    EXPECT_TRUE(owner_->toServer.empty());
    if (c.request.find("/h ") == std::string::npos) {
      ASSERT_EQ(runner_->last().run.requestBody.size(), 1u);
      EXPECT_EQ(plm_string(runner_->last().run.requestBody[0]), "hello");
      EXPECT_EQ(runner_->last().run.request.at("charset").stringValue(), "utf-8");
    }
    if (c.result)
      finish(c.result);
    else
      fail();
    EXPECT_EQ(plm_string(owner_->toServer), c.toServer);
    EXPECT_EQ(plm_string(owner_->toClient), c.toClient);
    EXPECT_EQ(owner_->terminations, c.terminations);
    EXPECT_EQ(owner_->localAnswers.size(), c.toClient.empty() ? 0u : 1u);
  }
}

TEST_F(ScriptRuleTest, ScriptEchoAnswersGzipCodedAndNothingWithoutDone) {
  auto rule = PLMRewrite::rewriteWithConfigurationString("^http://api\\.test/ url script-echo-response s.js", 1);
  ASSERT_TRUE(rule);
  struct Answer {
    PLMSemaphore ready;
    std::optional<PLMData> bytes;
  };
  auto ask = [&](std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<Answer>();
    std::string engine;
    PLMDataParser::echoResponseWithRewrite(
        rule, "http://api.test/e", "/e", "http", "GET", "Host: api.test\r\nAccept: */*\r\n",
        [&](std::string identifier) { engine = identifier; },
        [answer](std::optional<PLMData> bytes) {
          answer->bytes = std::move(bytes);
          answer->ready.signal();
        },
        timeout);
    EXPECT_FALSE(engine.empty());
    return answer;
  };
  auto answer = ask(std::chrono::seconds(60));
  const auto run = runner_->last().run;
  EXPECT_EQ(run.internalType, 7);
  EXPECT_EQ(run.request.at("headers")["Accept"].stringValue(), "*/*");
  runner_->last().done(result({{"headers", PLMValue(PLMDictionary{{"content-length", PLMValue("99")},
                                                                  {"Connection", PLMValue("x")},
                                                                  {"Content-Type", PLMValue("text/plain")}})}},
                              "hi"));
  ASSERT_TRUE(answer->ready.wait(std::chrono::seconds(10)));
  ASSERT_TRUE(answer->bytes);
  const std::string text = plm_string(*answer->bytes);
  const size_t end = text.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string body = text.substr(end + 4);
  EXPECT_EQ(text.substr(0, end + 4),
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: text/plain\r\n"
            "Connection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
  bool valid = false;
  auto plain = PLMHTTPCoding::payloadFromZippedData(plm_data(body), &valid);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), "hi");

  // No $done: the run is ended at the time-out and the answer is none, once.
  answer = ask(std::chrono::milliseconds(100));
  ASSERT_TRUE(answer->ready.wait(std::chrono::seconds(10)));
  EXPECT_FALSE(answer->bytes);
}

}  // namespace
}  // namespace plm::test
