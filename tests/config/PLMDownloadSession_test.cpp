// The fetch layer against a real HTTP server on loopback: request headers, status and
// transport failures, the body cap, redirects, local files, the task queues' limits
// and the session's replacement after invalidation.
#include "platform/PLMDownloadSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "PLMDownloadTestSupport.h"
#include "PLMTestSupport.h"
#include "config/PLMConfigurationError.h"
#include "config/PLMResourceFetcher.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMHTTPCookieStorage.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

using namespace std::chrono_literals;
using plm::test::DownloadServer;
using plm::test::runMainUntil;

namespace {

constexpr int64_t kCode = 10;  // any kind's code; the filter resource's here

class DownloadTest : public plm::test::HomeTest {
 protected:
  PLMFetchResult fetch(PLMResourceFetcher& fetcher, PLMFetchRequest request) {
    std::atomic<bool> done{false};
    PLMFetchResult out;
    fetcher.fetch(std::move(request), [&](PLMFetchResult result) {
      out = std::move(result);
      done = true;
    });
    EXPECT_TRUE(runMainUntil([&] { return done.load(); })) << "the fetch never completed";
    return out;
  }
  PLMFetchResult fetch(PLMResourceFetcher& fetcher, const std::string& url, std::optional<std::string> agent = {},
                       bool requestedWith = false) {
    PLMFetchRequest request;
    request.URLString = url;
    request.errorCode = kCode;
    request.preferredUserAgent = std::move(agent);
    request.requestedWith = requestedWith;
    return fetch(fetcher, std::move(request));
  }
  static std::string text(const PLMFetchResult& r) { return std::string(r.body.begin(), r.body.end()); }

  // One server for the suite (starting python is slow on a busy machine); tests use
  // paths of their own, and those that count requests start their own server.
  static void SetUpTestSuite() { shared_ = new DownloadServer(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static DownloadServer* shared_;
  DownloadServer& server_ = *shared_;
};

DownloadServer* DownloadTest::shared_ = nullptr;

TEST_F(DownloadTest, RequestHeadersFromTheURLAndTheCaller) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  const std::string program = PLMSystemInfo::HTTPUserAgent();
  struct Case {
    std::string path, credentials;
    std::optional<std::string> agent;
    bool requestedWith;
    std::string authorization, userAgent, requestedWithHeader;
  } cases[] = {
      {"/a1", "u:p@", {}, false, "Basic dTpw", program, ""},
      {"/a2", "u@", {}, false, "Bearer u", program, ""},
      {"/a3", "u:@", {}, false, "Bearer u", program, ""},
      {"/a4", ":p@", {}, false, "", program, ""},
      // Percent-escapes of the URL are undone before the header is made.
      {"/a5", "a%40b:c%3Ad@", {}, false, "Basic YUBiOmM6ZA==", program, ""},
      {"/a6", "", std::string("Agent/1.0"), false, "", "Agent/1.0", ""},
      {"/a7", "", std::string(""), true, "", program, "Pellumo"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = fetch(fetcher, server_.url(c.path, c.credentials), c.agent, c.requestedWith);
    // The files do not exist: the server answers 404, which is enough to see the headers.
    std::string record = server_.requestFor(c.path);
    ASSERT_FALSE(record.empty());
    auto line = [&](const std::string& name) {
      size_t at = record.find("\n" + name + ": ");
      if (at == std::string::npos) return std::string();
      at += name.size() + 3;
      return record.substr(at, record.find('\n', at) - at);
    };
    EXPECT_EQ(line("Authorization"), c.authorization);
    EXPECT_EQ(line("User-Agent"), c.userAgent);
    EXPECT_EQ(line("X-Requested-With"), c.requestedWithHeader);
  }
}

TEST_F(DownloadTest, StatusOtherThan200FailsWithTheKindsCode) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  for (int status : {404, 500, 204, 304, 201}) {
    SCOPED_TRACE(status);
    auto result = fetch(fetcher, server_.url("/status/" + std::to_string(status)));
    EXPECT_EQ(result.failure, PLMFetchFailure::Status);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, PLMConfigurationErrorDomain);
    EXPECT_EQ(result.error->code, kCode);
    EXPECT_EQ(result.error->message, "Status code " + std::to_string(status));
  }
  server_.put("list.txt", "line\n");
  auto ok = fetch(fetcher, server_.url("/list.txt"));
  EXPECT_TRUE(ok.succeeded());
  EXPECT_EQ(text(ok), "line\n");
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->statusCode, 200);
}

TEST_F(DownloadTest, TransportErrorsAreMappedOnlyForBadURLsAndTLS) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  const std::string unreachable = PLMLanguageManager::text("MESSAGE_NETWORK_ERROR_UNREACHABLE");
  struct Case {
    std::string url;
    std::string domain;
    int64_t code;
  } cases[] = {
      // TLS to a plain HTTP server: the handshake fails.
      {"https://127.0.0.1:" + server_.port() + "/status/200", PLMConfigurationErrorDomain, 15},
      {"http://exa mple.com/", PLMConfigurationErrorDomain, 15},
      {"http:///nohost", PLMConfigurationErrorDomain, 15},
      {"ftp://127.0.0.1/file", kPLMURLErrorDomain, PLMURLErrorUnsupportedURL},
      // Port 1 on loopback: nothing listens.
      {"http://127.0.0.1:1/", kPLMURLErrorDomain, PLMURLErrorCannotConnectToHost},
      {server_.url("/close"), kPLMURLErrorDomain, PLMURLErrorNetworkConnectionLost},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = fetch(fetcher, c.url);
    EXPECT_EQ(result.failure, PLMFetchFailure::Transport);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, c.domain);
    EXPECT_EQ(result.error->code, c.code);
    if (c.code == 15) {
      EXPECT_EQ(result.error->message, unreachable);
    }
  }
}

TEST_F(DownloadTest, IdleTimeOutPassesUnchanged) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMDownloadSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 1s;
  PLMResourceFetcher fetcher(nullptr, configuration);
  auto result = fetch(fetcher, server_.url("/hang"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->domain, kPLMURLErrorDomain);
  EXPECT_EQ(result.error->code, PLMURLErrorTimedOut);
}

TEST_F(DownloadTest, BodiesAboveTheCapFail) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMDownloadSessionConfiguration configuration;
  configuration.maximumBodySize = 4000;
  PLMResourceFetcher fetcher(nullptr, configuration);
  // With a length announced, and chunked so it shows only while reading.
  for (std::string path : {"/bytes?n=5000", "/bytes?n=5000&chunked=1"}) {
    SCOPED_TRACE(path);
    auto result = fetch(fetcher, server_.url(path));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, kPLMURLErrorDomain);
    EXPECT_EQ(result.error->code, PLMURLErrorDataLengthExceedsMaximum);
  }
  auto fits = fetch(fetcher, server_.url("/bytes?n=4000&chunked=1"));
  EXPECT_TRUE(fits.succeeded());
  EXPECT_EQ(fits.body.size(), 4000u);
}

TEST_F(DownloadTest, EnvironmentProxyIsNeverUsed) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  server_.put("direct.txt", "direct");
  // A proxy that does not exist: any use of it would fail the download.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    setenv(name, "http://127.0.0.1:1", 1);
  PLMResourceFetcher fetcher;
  auto result = fetch(fetcher, server_.url("/direct.txt"));
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  EXPECT_TRUE(result.succeeded()) << (result.error ? result.error->message : "");
  EXPECT_EQ(text(result), "direct");
}

TEST_F(DownloadTest, RedirectsAreFollowedWithoutCarryingCredentialsToAnotherHost) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  server_.put("target.txt", "target");
  PLMResourceFetcher fetcher;
  auto same = fetch(fetcher, server_.url("/redirect?to=/target.txt"));
  EXPECT_TRUE(same.succeeded());
  EXPECT_EQ(text(same), "target");
  ASSERT_TRUE(same.response);
  EXPECT_EQ(same.response->URLString, server_.url("/target.txt"));

  // "localhost" is another host name for the same server.
  std::string elsewhere = "http://localhost:" + server_.port() + "/status/200?from=redirect";
  auto other = fetch(fetcher, server_.url("/redirect?to=" + elsewhere, "u:p@"));
  EXPECT_TRUE(other.succeeded());
  EXPECT_NE(server_.requestFor("/redirect?to=" + elsewhere).find("Authorization: Basic dTpw"), std::string::npos);
  std::string second = server_.requestFor("/status/200?from=redirect");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.find("Authorization"), std::string::npos);
}

// One transfer on a session of its own, waited for on the main queue.
struct Transfer {
  std::optional<PLMData> data;
  std::optional<PLMURLResponse> response;
  std::optional<PLMError> error;
};

Transfer transfer(const std::shared_ptr<PLMDownloadSession>& session, PLMURLRequest request) {
  std::atomic<bool> done{false};
  Transfer out;
  session
      ->dataTaskWithRequest(
          std::move(request),
          [&](std::optional<PLMData> data, std::optional<PLMURLResponse> response, std::optional<PLMError> error) {
            out = {std::move(data), std::move(response), std::move(error)};
            done = true;
          })
      ->resume();
  EXPECT_TRUE(runMainUntil([&] { return done.load(); })) << "the transfer never completed";
  return out;
}

TEST_F(DownloadTest, CookiesOfRedirectsAreStoredAndSentOnEachHop) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  server_.put("jar-target.txt", "target");
  PLMDownloadSessionConfiguration configuration;
  configuration.HTTPCookieStorage = std::make_shared<PLMHTTPCookieStorage>("");
  auto session = PLMDownloadSession::sessionWithConfiguration(configuration, PLMDispatchQueue::main());
  PLMURLRequest request;
  request.URLString = server_.url("/redirect?to=/jar-target.txt&cookie=" +
                                  plm_percentEncode("sid=42; Path=/", PLMPercentSet::Unreserved));
  auto first = transfer(session, request);
  ASSERT_FALSE(first.error) << first.error->message;
  EXPECT_EQ(first.response->statusCode, 200);
  // The redirect's own cookie goes with the very next hop, and with later requests.
  EXPECT_NE(server_.requestFor("/jar-target.txt").find("Cookie: sid=42"), std::string::npos);
  EXPECT_EQ(configuration.HTTPCookieStorage->cookieHeaderForURL(server_.url("/")), "sid=42");
  request.URLString = server_.url("/status/200?after=jar");
  EXPECT_FALSE(transfer(session, request).error);
  EXPECT_NE(server_.requestFor("/status/200?after=jar").find("Cookie: sid=42"), std::string::npos);
  // A Cookie header of the caller's is sent in place of the jar's.
  request.URLString = server_.url("/status/200?own=cookie");
  request.setValue("mine=1", "Cookie");
  EXPECT_FALSE(transfer(session, request).error);
  std::string own = server_.requestFor("/status/200?own=cookie");
  EXPECT_NE(own.find("Cookie: mine=1"), std::string::npos);
  EXPECT_EQ(own.find("sid=42"), std::string::npos);
  session->invalidateAndCancel();
}

TEST_F(DownloadTest, RedirectedPostsFollowTheMethodRulesOfBrowsers) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMDownloadSessionConfiguration configuration;
  auto session = PLMDownloadSession::sessionWithConfiguration(configuration, PLMDispatchQueue::main());
  struct Case {
    const char* status;
    const char* method;  // of the second hop
  } cases[] = {{"301", "GET"}, {"302", "GET"}, {"303", "GET"}, {"307", "POST"}, {"308", "POST"}};
  for (const auto& c : cases) {
    std::string target = "/status/200?after=" + std::string(c.status);
    PLMURLRequest request;
    request.URLString = server_.url("/redirect?status=" + std::string(c.status) +
                                    "&to=" + plm_percentEncode(target, PLMPercentSet::Unreserved));
    request.HTTPMethod = "POST";
    request.HTTPBody = plm_data("a=1");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    auto result = transfer(session, request);
    ASSERT_FALSE(result.error) << c.status << ": " << result.error->message;
    EXPECT_EQ(result.response->statusCode, 200) << c.status;
    std::string second = server_.requestFor(target, c.method);
    ASSERT_FALSE(second.empty()) << c.status << " did not go on as " << c.method << "\n" << server_.requests();
    // A body dropped takes its type along.
    EXPECT_EQ(second.find("Content-Type") != std::string::npos, std::string(c.method) == "POST") << c.status;
  }
  session->invalidateAndCancel();
}

TEST_F(DownloadTest, CompressedBodiesAreDecoded) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  auto result = fetch(fetcher, server_.url("/gzip?text=hello%20gzip"));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(text(result), "hello gzip");
}

TEST_F(DownloadTest, ResponseHeadersAreThoseOfTheFinalResponse) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  std::string target = "/header?name=Subscription-Userinfo&value=upload%3D1&body=x";
  auto result = fetch(fetcher, server_.url("/redirect?to=" + plm_percentEncode(target, PLMPercentSet::Unreserved)));
  ASSERT_TRUE(result.succeeded());
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->valueForHTTPHeaderField("subscription-userinfo"), "upload=1");
  EXPECT_FALSE(result.response->valueForHTTPHeaderField("Location"));
}

TEST_F(DownloadTest, LocalFilesAreReadWhole) {
  PLMResourceFetcher fetcher;
  std::string path = home_->path() + "/resource list.txt";
  PLMFiles::writeFile(path, "a\nb\n", 4);
  auto read = fetch(fetcher, "file://" + plm_percentEncode(path, PLMPercentSet::Query));
  EXPECT_TRUE(read.succeeded());
  EXPECT_TRUE(read.fromFile);
  EXPECT_EQ(text(read), "a\nb\n");

  auto missing = fetch(fetcher, "file://" + home_->path() + "/missing.txt");
  EXPECT_EQ(missing.failure, PLMFetchFailure::File);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->domain, kPLMPOSIXErrorDomain);
  EXPECT_EQ(missing.error->message, "No such file or directory");
}

// Twenty downloads through the normal queue: the server never sees more than the
// queue's limit at once, and every download completes.
TEST_F(DownloadTest, NormalQueueRunsAtMostItsLimit) {
  DownloadServer server_;
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  std::atomic<int> done{0}, succeeded{0};
  for (int i = 0; i < 20; i++) {
    PLMFetchRequest request;
    request.URLString = server_.url("/slow?ms=1500&id=" + std::to_string(i));
    request.errorCode = kCode;
    fetcher.fetch(request, [&](PLMFetchResult result) {
      if (result.succeeded()) succeeded++;
      done++;
    });
  }
  ASSERT_TRUE(runMainUntil([&] { return done.load() == 20; }, 30s));
  EXPECT_EQ(succeeded.load(), 20);
  auto stats = fetch(fetcher, server_.url("/stats"));
  EXPECT_EQ(text(stats), "max=" + std::to_string(PLMResourceFetcher::kNormalTaskLimit) + " count=21");
  EXPECT_EQ(fetcher.URLSessionTasks().numberOfActiveTasks(), 0);
  EXPECT_EQ(fetcher.URLSessionTasks().numberOfWaitingTasks(), 0u);
}

// With one slot, waiting tasks start one per release, oldest first.
TEST_F(DownloadTest, WaitingTasksStartInQueueOrder) {
  DownloadServer server_;
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  auto delegate = PLMDispatchQueue::serial("com.ambrelio.pellumo.test.delegate");
  auto session = PLMDownloadSession::sessionWithConfiguration({}, delegate);
  PLMDownloadTaskQueue queue(1);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; i++) {
    PLMURLRequest request;
    request.URLString = server_.url("/slow?ms=50&id=" + std::to_string(i));
    queue.queueTask(session->dataTaskWithRequest(request, [&](auto, auto, auto) {
      queue.unqueueTask();
      done++;
    }));
  }
  ASSERT_TRUE(runMainUntil([&] { return done.load() == 5; }));
  std::string log = server_.requests();
  size_t previous = 0;
  for (int i = 0; i < 5; i++) {
    size_t at = log.find("GET /slow?ms=50&id=" + std::to_string(i) + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, previous);
    previous = at;
  }
  PLMResourceFetcher fetcher;
  EXPECT_EQ(text(fetch(fetcher, server_.url("/stats"))), "max=1 count=6");
}

// The limited queue frees its slot only a second after a task completed.
TEST_F(DownloadTest, LimitedQueueReleasesOneSecondLater) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  PLMResourceFetcher fetcher;
  std::vector<std::chrono::steady_clock::time_point> completed;
  std::mutex m;
  for (int i = 0; i < 2; i++) {
    PLMFetchRequest request;
    request.URLString = server_.url("/status/200?id=" + std::to_string(i));
    request.errorCode = kCode;
    request.queue = PLMFetchRequest::Queue::Limited;
    fetcher.fetch(request, [&](PLMFetchResult) {
      std::lock_guard<std::mutex> lock(m);
      completed.push_back(std::chrono::steady_clock::now());
    });
  }
  ASSERT_TRUE(runMainUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return completed.size() == 2;
  }));
  EXPECT_GE(completed[1] - completed[0], 900ms);
}

TEST_F(DownloadTest, InvalidatedSessionIsReplacedAndLogged) {
  PLM_REQUIRE_DOWNLOAD_SERVER(server_);
  int level = plm::log::level();
  plm::log::setLevel(plm::log::kLevelVerbose);
  std::mutex m;
  std::vector<std::string> lines;
  plm::log::addSink([&](int, std::string_view message) {
    std::lock_guard<std::mutex> lock(m);
    lines.emplace_back(message);
  });
  PLMResourceFetcher fetcher;
  auto first = fetcher.downloadQueue()->syncValue([&] { return fetcher.defaultDownloadSession(); });
  EXPECT_EQ(first, fetcher.downloadQueue()->syncValue([&] { return fetcher.defaultDownloadSession(); }));

  // A transfer in flight ends as cancelled.
  std::atomic<bool> cancelled{false};
  PLMURLRequest request;
  request.URLString = server_.url("/slow?ms=3000");
  fetcher.downloadQueue()->sync([&] {
    first
        ->dataTaskWithRequest(request,
                              [&](auto, auto, std::optional<PLMError> error) {
                                cancelled =
                                    error && error->domain == kPLMURLErrorDomain && error->code == PLMURLErrorCancelled;
                              })
        ->resume();
  });
  first->invalidateAndCancel();
  EXPECT_FALSE(first->isValid());
  fetcher.downloadQueue()->sync([] {});  // the replacement runs on the download queue
  EXPECT_TRUE(runMainUntil([&] { return cancelled.load(); }));
  auto second = fetcher.downloadQueue()->syncValue([&] { return fetcher.defaultDownloadSession(); });
  EXPECT_NE(first, second);
  EXPECT_TRUE(second->isValid());
  server_.put("after.txt", "after");
  auto after = fetch(fetcher, server_.url("/after.txt"));
  EXPECT_TRUE(after.succeeded());

  plm::log::removeAllSinks();
  plm::log::setLevel(level);
  std::lock_guard<std::mutex> lock(m);
  int created = 0;
  for (auto& line : lines)
    if (line.starts_with("[PLMConfigurationManager] Created new download session <PLMDownloadSession: ")) created++;
  EXPECT_EQ(created, 2);
}

TEST(PLMResourceFetcher, LoggableURLsHideCredentialsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://u:secret@example.com/list?token=1", "https://***@example.com/list?token=1"},
      {"https://token@example.com", "https://***@example.com"},
      {"https://example.com/a@b", "https://example.com/a@b"},
      {"file:///tmp/list", "file:///tmp/list"},
  };
  for (auto& c : cases) EXPECT_EQ(PLMResourceFetcher::loggableURLString(c.in), c.out);
}

}  // namespace
