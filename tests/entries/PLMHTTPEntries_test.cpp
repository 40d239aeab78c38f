// Fields, comparisons, caches and links of rewrite, HTTP backend and remote-resource
// entries (their written forms and refusals are in the lines/*.tsv tables).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PLMTestSupport.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMFileManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMURL.h"

namespace {

std::shared_ptr<PLMRewrite> rewrite(const std::string& line, int32_t row = 0) {
  return PLMRewrite::rewriteWithConfigurationString(line, row);
}

void writeCache(const std::string& directory, const std::string& location, const std::string& content) {
  std::ofstream(PLMFiles::joinPath(directory, *PLMFileManager::MD5FromString(location))) << content;
}

}  // namespace

TEST(PLMRewrite, FieldsOfParsedLines) {
  auto reject = rewrite("^http://a\\.test/ -url REJECT", 7);
  ASSERT_TRUE(reject);
  EXPECT_EQ(reject->action(), kPLMRewriteActionReject);
  EXPECT_FALSE(reject->enabled());
  EXPECT_EQ(reject->rowInConfiguration(), 7);
  EXPECT_FALSE(reject->referenceHeaderRegx());
  EXPECT_FALSE(reject->replacement());

  auto header = rewrite("^http://a\\.test/  Host: a -url-and-header reject-200");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->referenceURLRegx(), "^http://a\\.test/");
  EXPECT_EQ(*header->referenceHeaderRegx(), " Host: a");  // untrimmed, written back the same way
  EXPECT_EQ(*header->rewriteConfigurationString(), "^http://a\\.test/  Host: a -url-and-header reject-200");

  auto pair = rewrite("^http://a\\.test/ url request-header  ^Cookie:.+  request-header Cookie: a b ");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair->compareRegx(), "^Cookie:.+");
  EXPECT_EQ(*pair->replacement(), "Cookie: a b");

  auto echo = rewrite("^http://a\\.test/ url echo-response echo-response body.json");
  ASSERT_TRUE(echo);
  EXPECT_EQ(*echo->contentType(), "");
  EXPECT_EQ(*echo->bodyLocation(), "body.json");
  EXPECT_FALSE(echo->scriptLocation());
}

TEST(PLMRewrite, ActionTableAndDirections) {
  const auto& names = PLMRewrite::supportedTypeStringArray();
  ASSERT_EQ(names.size(), 20u);
  for (PLMRewriteAction code = 1; code <= 20; code++) {
    EXPECT_EQ(*PLMRewrite::stringFromRewriteAction(code), names[code - 1]);
    EXPECT_EQ(PLMRewrite::rewriteActionFromString(names[code - 1]), code);
    bool backward = code == 11 || code == 12 || code == 13 || code == 17 || code == 18;
    EXPECT_EQ(PLMRewrite::isForwardAction(code), !backward) << code;
  }
  EXPECT_EQ(PLMRewrite::rewriteActionFromString("Script-Response-Body"), 18u);
  EXPECT_EQ(PLMRewrite::rewriteActionFromString("script"), 0u);
  EXPECT_FALSE(PLMRewrite::stringFromRewriteAction(0));
  EXPECT_FALSE(PLMRewrite::shortTypeStringFromRewriteAction(21));
  EXPECT_EQ(*PLMRewrite::shortTypeStringFromRewriteAction(13), "json");
  EXPECT_EQ(*PLMRewrite::shortTypeStringFromRewriteAction(19), "script");
  EXPECT_TRUE(PLMRewrite::isForwardAction(21));
}

TEST(PLMRewrite, InitialisersCheckTheirArguments) {
  using T = PLMRewrite::Text;
  EXPECT_TRUE(PLMRewrite::initWithAction(1, "^a", T(), T(), T(), true));
  EXPECT_FALSE(PLMRewrite::initWithAction(1, "^a", T(), T(""), T(), true));  // a reject takes no argument
  EXPECT_FALSE(PLMRewrite::initWithAction(0, "^a", T(), T(), T(), true));
  EXPECT_FALSE(PLMRewrite::initWithAction(15, "^a", T(), T(), T(), true));  // a script action needs its script
  EXPECT_FALSE(PLMRewrite::initWithAction(6, "^a", T(), T("   "), T(), true));
  auto redirect = PLMRewrite::initWithAction(6, "^a", T(""), T(" http://b.test/ "), T("(x)"), true);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(*redirect->replacement(), "http://b.test/");
  EXPECT_FALSE(redirect->compareRegx());          // redirects keep no compare pattern
  EXPECT_FALSE(redirect->referenceHeaderRegx());  // an empty header pattern is not stored
  EXPECT_FALSE(PLMRewrite::initWithAction(8, "^a", T(), T("x"), T(), true));
  EXPECT_FALSE(PLMRewrite::initWithAction(14, "^a", T(), T("t"), T("b"), true));
  EXPECT_FALSE(PLMRewrite::initWithContentType(14, "^a", T(), T(), T("b"), true));  // content type required
  EXPECT_FALSE(PLMRewrite::initWithContentType(13, "^a", T(), T("t"), T("b"), true));
  EXPECT_FALSE(PLMRewrite::initWithAction(14, "^a", T(), T("s.js"), true));
  EXPECT_FALSE(PLMRewrite::initWithAction(15, "^a", T(), T(), true));
  EXPECT_TRUE(PLMRewrite::initWithAction(20, "^a", T(), T("s.js"), false));
}

TEST(PLMRewrite, EqualityIgnoresStateAndOneSidedFields) {
  auto a = rewrite("^a url 302 http://b.test/");
  auto disabled = rewrite("^a -url 302 http://b.test/");
  auto other = rewrite("^a url 302 http://c.test/");
  ASSERT_TRUE(a && disabled && other);
  EXPECT_TRUE(a->isEqualToRewrite(disabled.get()));
  EXPECT_FALSE(a->isEqualToRewrite(other.get()));
  EXPECT_FALSE(a->isEqualToRewrite(nullptr));
  PLMRewrite bare(*a);
  bare.setReplacement(std::nullopt);
  EXPECT_TRUE(bare.isEqualToRewrite(other.get()));  // only one side has a replacement
  bare.setReferenceHeaderRegx(std::string());
  EXPECT_TRUE(bare.isEqualToRewrite(a.get()));  // an empty header pattern equals none
  bare.setReferenceHeaderRegx(std::string("Host"));
  EXPECT_FALSE(bare.isEqualToRewrite(a.get()));
  PLMRewrite none;
  EXPECT_FALSE(a->isEqualToRewrite(&none));
}

TEST(PLMRewrite, WriterEdgeCases) {
  PLMRewrite blank;
  EXPECT_EQ(*blank.rewriteConfigurationString(), "");
  blank.setAction(21);
  EXPECT_FALSE(blank.rewriteConfigurationString());
  auto redirect = rewrite("^a url 302 http://b.test/");
  ASSERT_TRUE(redirect);
  PLMRewrite copy(*redirect);
  copy.setReplacement(std::string("http://b.test/\n^x url reject"));
  EXPECT_FALSE(copy.rewriteConfigurationString());  // never a second line
  // The flag the rewrite pool clears on a published entry.
  std::shared_ptr<const PLMRewrite> published = redirect;
  published->setEnabled(false);
  EXPECT_EQ(*redirect->rewriteConfigurationString(), "^a -url 302 http://b.test/");
}

class PLMEntryCacheTest : public plm::test::HomeTest {};

TEST_F(PLMEntryCacheTest, RewriteScriptsAndBodiesComeFromTheCaches) {
  auto script = rewrite("^a url script-request-header https://b.test/s.js#arg=1");
  ASSERT_TRUE(script);
  // The whole location, "#" part included, names the cache file.
  EXPECT_EQ(*script->MD5URLString(), "51051b396007f190f1a99d6371572d7a");
  EXPECT_EQ(*script->javascriptCacheURL(),
            PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), "51051b396007f190f1a99d6371572d7a"));
  EXPECT_FALSE(script->javascript());
  writeCache(PLMFileManager::scriptCacheDirectoryURL(), "https://b.test/s.js#arg=1", "$done({})");
  EXPECT_EQ(*script->javascript(), "$done({})");

  auto echo = rewrite("^a url echo-response text/plain echo-response https://b.test/body");
  ASSERT_TRUE(echo);
  EXPECT_FALSE(echo->javascriptCacheURL());
  EXPECT_EQ(*echo->MD5URLString(), *PLMFileManager::MD5FromString("https://b.test/body"));
  EXPECT_FALSE(echo->echoResponseData());
  writeCache(PLMFileManager::dataCacheDirectoryURL(), "https://b.test/body", std::string("a\0b", 3));
  EXPECT_EQ(*echo->echoResponseData(), (PLMData{'a', 0, 'b'}));

  EXPECT_FALSE(PLMRewrite::MD5FromString(std::string()));
  EXPECT_FALSE(PLMRewrite::javascriptFromScriptLocation(std::nullopt));
  auto reject = rewrite("^a url reject");
  EXPECT_FALSE(reject->MD5URLString());
}

TEST_F(PLMEntryCacheTest, CacheNamesThatAreNoFileNamesFindNothing) {
  std::string secret = PLMFiles::joinPath(PLMProcessInfo::groupContainerDirectory(), "secret");
  std::ofstream(secret) << "key";
  std::string fromScriptCache = "../../secret";
  EXPECT_FALSE(PLMRewrite::javascriptFromCachedDirectoryWithMD5String(fromScriptCache));
  EXPECT_FALSE(PLMRewrite::dataFromCachedDirectoryWithMD5String(fromScriptCache));
  EXPECT_FALSE(PLMHTTPBackend::javascriptFromCachedDirectoryWithMD5String(secret));
  writeCache(PLMFileManager::scriptCacheDirectoryURL(), "x", "ok");
  EXPECT_EQ(*PLMHTTPBackend::javascriptFromCachedDirectoryWithMD5String(*PLMFileManager::MD5FromString("x")), "ok");
}

TEST_F(PLMEntryCacheTest, BackendFieldsComparisonsAndScript) {
  auto backend = PLMHTTPBackend::backendWithConfigurationString(
      "api.js, host=api.test, tag=My API, path=^/items, img-url=bolt, require-devices=ab12cd, ef34gh, enabled=false",
      4);
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->rowInConfiguration(), 4);
  EXPECT_EQ(*backend->scriptLocation(), "api.js");
  EXPECT_EQ(*backend->host(), "api.test");
  EXPECT_EQ(*backend->tag(), "My API");
  EXPECT_EQ(*backend->pathRegexString(), "^/items");
  EXPECT_EQ(*backend->imageLocation(), "bolt");
  EXPECT_EQ(*backend->requireDevices(), (std::vector<std::string>{"ab12cd", "ef34gh"}));
  EXPECT_FALSE(backend->enabled());

  auto plain = PLMHTTPBackend::backendWithConfigurationString("api.js, path=^/api", 0);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->enabled());
  EXPECT_FALSE(plain->requireDevices());
  EXPECT_FALSE(plain->tag());

  auto a = PLMHTTPBackend::initWithTag(std::string("A"), std::string("^/x"), std::string("s.js"), std::nullopt, true);
  auto b = PLMHTTPBackend::initWithTag(std::string("B"), std::string("^/x"), std::string("s.js"), std::nullopt, false);
  auto c = PLMHTTPBackend::initWithTag(std::string("A"), std::string(""), std::string("^/x"), std::string("s.js"),
                                       std::string(""), false);
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(a->isEqualToBackend(b.get()));
  EXPECT_TRUE(a->isContentEqualToBackend(b.get()));
  EXPECT_TRUE(a->isEqualToBackend(c.get()));  // empty host and image equal absent ones; enabled not compared
  EXPECT_FALSE(c->host());
  EXPECT_FALSE(a->isEqualToBackend(nullptr));
  EXPECT_FALSE(PLMHTTPBackend::initWithTag(std::nullopt, std::nullopt, std::string("s.js"), std::nullopt, true));

  EXPECT_EQ(*plain->MD5URLString(), "2d5bbda346ebb54b9745d10f2fb5b1b6");
  EXPECT_FALSE(plain->javascript());
  writeCache(PLMFileManager::scriptCacheDirectoryURL(), "api.js", "body()");
  EXPECT_EQ(*plain->javascript(), "body()");
  EXPECT_EQ(*plain->javascriptCacheURL(),
            PLMFiles::joinPath(PLMFileManager::scriptCacheDirectoryURL(), "2d5bbda346ebb54b9745d10f2fb5b1b6"));
}

TEST(PLMRemoteResource, FieldsAndInitialisers) {
  auto full = PLMRemoteResource::remoteResourceWithConfigurationString(
      "https://r.test/l, tag=T, force-policy=Proxy, img-url=i, update-interval=60, opt-parser=true, "
      "inserted-resource=true, require-devices=d1, d2, enabled=false",
      9);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full->URLString(), "https://r.test/l");
  EXPECT_EQ(*full->tag(), "T");
  EXPECT_EQ(*full->policyName(), "proxy");
  EXPECT_EQ(full->policyType(), 0u);
  EXPECT_EQ(*full->policyImagePath(), "i");
  EXPECT_EQ(full->updateInterval(), 60);
  EXPECT_TRUE(full->optionalParser());
  EXPECT_TRUE(full->isInsertedResource());
  EXPECT_EQ(full->requireDevices(), (std::vector<std::string>{"d1", "d2"}));
  EXPECT_FALSE(full->enabled());
  EXPECT_EQ(full->rowInConfiguration(), 9);
  EXPECT_EQ(full->remoteResourceConfigurationString(),
            "https://r.test/l, tag=T, force-policy=proxy, img-url=i, update-interval=60, opt-parser=true, "
            "inserted-resource=true, require-devices=d1, d2, enabled=false");

  auto plain = PLMRemoteResource::initWithURLString(std::string("https://r.test/x"), std::string("X"));
  EXPECT_TRUE(plain->enabled());
  EXPECT_FALSE(plain->optionalParser());
  EXPECT_EQ(plain->updateInterval(), 172800);
  plain->setUpdateInterval(0);
  EXPECT_EQ(plain->remoteResourceConfigurationString(), "https://r.test/x, tag=X, opt-parser=false, enabled=true");

  EXPECT_FALSE(PLMRemoteResource::initWithURLString(std::string("u"), std::string("t"), kPLMPolicyTypeSSID,
                                                    std::nullopt, true, false, 1));
  auto typed = PLMRemoteResource::initWithURLString(std::string("u"), std::string("t"), kPLMPolicyTypeRoundRobin,
                                                    std::string(""), true, false, 1);
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->policyImagePath());
  auto forced =
      PLMRemoteResource::initWithURLString(std::string("u"), std::string("t"), std::string("REJECT"), true, false, 1);
  EXPECT_EQ(*forced->policyName(), "reject");
}

TEST(PLMRemoteResource, CacheNames) {
  auto a = PLMRemoteResource::remoteResourceWithConfigurationString("https://r.test/l, tag=A", 0);
  auto b = PLMRemoteResource::remoteResourceWithConfigurationString("https://r.test/l, tag=B, enabled=false", 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->resourceHash(), *PLMFileManager::MD5FromString("https://r.test/l"));
  EXPECT_EQ(a->resourceHash(), b->getResourceCacheFileName());
  EXPECT_FALSE(PLMRemoteResource::MD5FromString(std::string()));
  EXPECT_FALSE(PLMRemoteResource::MD5FromString(std::nullopt));
}

TEST(PLMRemoteResource, LinkDecodesToItsJSONObject) {
  const std::string line = "https://r.test/r?a=1&b=%20, tag=Ünï \"q\" 'x', enabled=true";
  const char* sections[] = {"server_remote", "filter_remote", "rewrite_remote"};
  for (uint64_t type = 0; type <= 2; type++) {
    auto link = PLMRemoteResource::remoteResourceURIStringFromConfiguration(line, type);
    ASSERT_TRUE(link);
    const std::string prefix = "pellumo:///add-resource?remote-resource=";
    ASSERT_EQ(link->rfind(prefix, 0), 0u);
    std::string encoded = link->substr(prefix.size());
    EXPECT_EQ(encoded.find_first_of("/:,\" \n&=?"), std::string::npos) << encoded;
    auto decoded = plm_percentDecode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded->find('\n'), std::string::npos);   // pretty-printed
    EXPECT_EQ(decoded->find("\\/"), std::string::npos);  // slashes left as they are
    auto json = nlohmann::json::parse(*decoded);
    EXPECT_EQ(json, (nlohmann::json{{sections[type], {line}}}));
  }
  EXPECT_FALSE(PLMRemoteResource::remoteResourceURIStringFromConfiguration(line, 3));
}

class PLMAppLinkFileTest : public plm::test::HomeTest {};

TEST_F(PLMAppLinkFileTest, WritesIntoTheProgramsOwnTemporaryFolder) {
  auto path = PLMRemoteResource::exportAsaAppLinkFileFromURIString("pellumo:///add-resource?remote-resource=a");
  ASSERT_TRUE(path);
  EXPECT_EQ(PLMFiles::deletingLastPathComponent(*path), PLMProcessInfo::temporaryDirectory());
  std::string name = PLMFiles::lastPathComponent(*path);
  EXPECT_EQ(name.size(), std::string("20240102_030405.applink").size()) << name;
  EXPECT_EQ(name.substr(8, 1), "_");
  EXPECT_EQ(*PLMFiles::readText(*path), "pellumo:///add-resource?remote-resource=a");
  // A second link of the same second replaces the first: at most one name per second.
  auto again = PLMRemoteResource::exportAsaAppLinkFileFromURIString("pellumo:///add-resource?remote-resource=b");
  ASSERT_TRUE(again);
  EXPECT_EQ(*PLMFiles::readText(*again), "pellumo:///add-resource?remote-resource=b");
  if (*again == *path) {
    EXPECT_EQ(PLMFiles::listDirectory(PLMProcessInfo::temporaryDirectory())->size(), 1u);
  }
}

TEST_F(PLMAppLinkFileTest, AFailedWriteIsReported) {
  // The temporary folder is a file: nothing can be written below it.
  std::string tmp = PLMFiles::joinPath(PLMProcessInfo::containerDirectory(), "tmp");
  std::filesystem::remove_all(tmp);
  std::ofstream(tmp) << "in the way";
  PLMError error;
  auto path = PLMRemoteResource::exportAsaAppLinkFileFromURIString("pellumo:///add-resource?remote-resource=a", &error);
  EXPECT_FALSE(path);
  EXPECT_FALSE(error.message.empty());
}

TEST(PLMRemoteResourceContent, HoldsItsOwnCopy) {
  auto resource = PLMRemoteResource::remoteResourceWithConfigurationString("https://r.test/l, tag=A", 3);
  auto content = PLMRemoteResourceContent::initWithRemoteResource(resource.get());
  resource->setTag(std::string("changed"));
  ASSERT_TRUE(content->remoteResource());
  EXPECT_EQ(*content->remoteResource()->tag(), "A");
  EXPECT_EQ(content->remoteResource()->rowInConfiguration(), 3);
  EXPECT_FALSE(content->isRemoteResourceContentLoaded());
  auto local = PLMRemoteResourceContent::initWithRemoteResource(nullptr);
  EXPECT_FALSE(local->remoteResource());
  local->setResourceType(kPLMRemoteResourceTypeRewrite);
  local->setRewriteContents({rewrite("^a url reject")});
  local->setFilterContents({PLMFilter::filterWithConfigurationString("host, a.test, direct", 0)});
  EXPECT_EQ(local->rewriteContents().size(), 1u);
  EXPECT_EQ(local->filterContents().size(), 1u);
}
