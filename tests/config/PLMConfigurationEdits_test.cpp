// Edits of the configuration text: the text before and after each edit family, the
// refusals that save nothing, and the small operations beside the edits.
#include <gtest/gtest.h>

#include <map>

#include "PLMConfigTestSupport.h"
#include "PLMFakeTaskEntry.h"
#include "config/PLMConfigurationEditor.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

using plm::test::configurationOf;

namespace {

std::string serverLine(const std::string& tag, int host = 10) {
  return PLMServer::serverWithConfigurationString("shadowsocks = 192.0.2." + std::to_string(host) +
                                                      ":8388, method = aes-256-gcm, password = pw, tag = " + tag,
                                                  0)
      ->serverConfigurationString();
}
std::shared_ptr<const PLMServer> reservedServer() {
  auto s = PLMServer::serverWithConfigurationString(serverLine("R"), 0);
  s->setTag(std::string("Proxy"));
  return s;
}
std::string filter(const std::string& line) {
  return PLMFilter::filterWithConfigurationString(line, 0)->filterConfigurationString();
}
std::shared_ptr<const PLMRemoteResource> resource(const std::string& line) {
  return PLMRemoteResource::remoteResourceWithConfigurationString(line, 0);
}
// A resource line with a tag as the resource class writes it.
std::string resourceLine(const std::string& url, const std::string& tag) {
  return url + ", tag=" + tag + ", update-interval=172800, opt-parser=false, enabled=true";
}

// The 1-based row of the first line equal to `line`.
int32_t rowOf(const std::string& text, const std::string& line) {
  int32_t found = 0;
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& l) {
    if (l.content != line) return true;
    found = int32_t(l.row);
    return false;
  });
  return found;
}

class PLMConfigurationEditsTest : public plm::test::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    PLMConfigurationManager::setTaskParser(plm::test::parseFakeTask);
  }
  // Writes `before`, reloads (edits use the current lists), runs the edit.
  bool edit(const std::string& before, const std::function<bool(PLMConfigurationEditor&)>& op) {
    writeConfiguration(before);
    PLMError error;
    EXPECT_TRUE(manager().reloadDefaultConfigurationWithError(&error)) << error.message;
    return op(manager().editor());
  }
  static std::string text() { return *manager().defaultConfiguration(); }

  std::shared_ptr<const PLMFilter> filterAt(const std::string& text, const std::string& line) {
    return PLMFilter::filterWithConfigurationString(line, rowOf(text, line));
  }
  std::shared_ptr<const PLMTaskEntry> taskAt(const std::string& text, const std::string& line) {
    return plm::test::parseFakeTask(line, rowOf(text, line));
  }
};

TEST_F(PLMConfigurationEditsTest, PrependingAfterTheHeader) {
  const std::string a = serverLine("A"), n = serverLine("N", 20);
  std::string before = configurationOf({{"server_local", a + "\n"}});
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingServer(PLMServer::serverWithConfigurationString(n, 0));
  }));
  EXPECT_EQ(text(), configurationOf({{"server_local", n + "\n\n" + a + "\n"}}));

  // A reserved tag in any letter case is refused.
  for (const char* tag : {"Direct", "PROXY"}) {
    auto reserved = PLMServer::serverWithConfigurationString(n, 0);
    reserved->setTag(std::string(tag));
    EXPECT_FALSE(edit(
        before, [&](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByPrependingServer(reserved); }));
    EXPECT_EQ(text(), before);
  }
  // A tag holding a line break of the text (here U+2028) would add a server of its own.
  auto split = PLMServer::serverWithConfigurationString(n, 0);
  split->setTag("N\xE2\x80\xA8" + serverLine("E", 30));
  EXPECT_FALSE(
      edit(before, [&](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByPrependingServer(split); }));
  EXPECT_EQ(text(), before);

  const std::string fa = filter("host, a.com, proxy"), fn = filter("host, n.com, direct");
  before = configurationOf({{"filter_local", fa + "\nfinal, direct\n"}});
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingFilter(PLMFilter::filterWithConfigurationString(fn, 0));
  }));
  EXPECT_EQ(text(), configurationOf({{"filter_local", fn + "\n" + fa + "\nfinal, direct\n"}}));
}

TEST_F(PLMConfigurationEditsTest, PoliciesAddedByNameAndType) {
  const std::string servers = serverLine("A") + "\n" + serverLine("B", 11) + "\n";
  std::string before = configurationOf({{"policy", "static=P, direct, proxy\n"}, {"server_local", servers}});
  EXPECT_FALSE(edit(before, [](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingPolicy(PLMPolicy::policyWithConfigurationString("static=P, reject"));
  })) << "a policy of that name exists";
  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingPolicy("Q", kPLMPolicyTypeRoundRobin, {"A", "B"});
  }));
  EXPECT_EQ(text(),
            configurationOf({{"policy", "round-robin=Q, A, B\nstatic=P, direct, proxy\n"}, {"server_local", servers}}));
  EXPECT_FALSE(edit(before, [](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingPolicy("Q", 9, {"direct"});
  }));
  EXPECT_FALSE(edit(
      before, [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByPrependingPolicy("Q", 4, {}); }));

  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    // A name that would not read back as its own static policy stays out.
    return e.updateDefaultConfigurationByPrependingSimpleStaticPoliciesWithNames({"X", "bad, name", "Y"});
  }));
  EXPECT_EQ(text(), configurationOf({{"policy",
                                      "static=X, direct, proxy, reject\nstatic=Y, direct, proxy, reject\n"
                                      "static=P, direct, proxy\n"},
                                     {"server_local", servers}}));
}

TEST_F(PLMConfigurationEditsTest, TasksAndBackendsAppendTheirSectionWhenMissing) {
  auto task = plm::test::parseFakeTask;
  const std::string before = configurationOf({});
  EXPECT_TRUE(edit(
      before, [&](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByPrependingTask(task("T1", 0)); }));
  EXPECT_EQ(text(), before + "\n\n[task_local]\nT1\n\n");

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingMultipleTasks({task("T1", 0), task("T2", 0)});
  }));
  EXPECT_EQ(text(), before + "\n\n[task_local]\nT1\nT2\n\n\n");

  const std::string withTasks = configurationOf({{"task_local", "T0\n"}});
  EXPECT_TRUE(edit(withTasks, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingTask(task("T1", 0));
  }));
  EXPECT_EQ(text(), configurationOf({{"task_local", "T1\nT0\n"}}));

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingHTTPBackend(
        PLMHTTPBackend::backendWithConfigurationString("b1.js, path=^/b1", 0));
  }));
  EXPECT_EQ(text(), before + "\n\n[http_backend]\nb1.js, path=^/b1, enabled=true\n\n");
}

TEST_F(PLMConfigurationEditsTest, RewriteResourceSectionIsMadeBeforeServerLocal) {
  auto added = resource("https://r.example/list, tag=R");
  std::string full = configurationOf({});
  // Without [rewrite_remote] the new section stands directly before [server_local].
  std::string without = full;
  without.erase(without.find("[rewrite_remote]\n"), std::string("[rewrite_remote]\n").size());
  writeConfiguration(without);
  EXPECT_TRUE(manager().editor().updateDefaultConfigurationByPrependingRewriteRemoteResource(added));
  std::string expected = without;
  expected.insert(expected.find("[server_local]"),
                  "[rewrite_remote]\n" + resourceLine("https://r.example/list", "R") + "\n\n");
  EXPECT_EQ(text(), expected);

  // Neither section: YES and nothing changes.
  std::string neither = without;
  neither.replace(neither.find("[server_local]\n"), std::string("[server_local]\n").size(), "");
  writeConfiguration(neither);
  EXPECT_TRUE(manager().editor().updateDefaultConfigurationByPrependingRewriteRemoteResource(added));
  EXPECT_EQ(text(), neither);

  // A URL already listed: YES and nothing changes.
  std::string listed = configurationOf({{"rewrite_remote", "https://r.example/list, tag=Old\n"}});
  EXPECT_TRUE(edit(listed, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByPrependingRewriteRemoteResource(added);
  }));
  EXPECT_EQ(text(), listed);
}

TEST_F(PLMConfigurationEditsTest, ReplacingDeletingAndCommentingRows) {
  const std::string fa = filter("host, a.com, proxy"), fb = filter("host, b.com, proxy"),
                    fc = filter("host, c.com, direct");
  const std::string before = configurationOf({{"filter_local", fa + "\n" + fb + "\nfinal, direct\n"}});
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByReplacingOriginalFilter(filterAt(before, fb),
                                                                 PLMFilter::filterWithConfigurationString(fc, 0));
  }));
  EXPECT_EQ(text(), configurationOf({{"filter_local", fa + "\n" + fc + "\nfinal, direct\n"}}));

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByDeletingFilter(filterAt(before, fa));
  }));
  EXPECT_EQ(text(), configurationOf({{"filter_local", fb + "\nfinal, direct\n"}}));

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByCommentFilter(filterAt(before, fa));
  }));
  EXPECT_EQ(text(), configurationOf({{"filter_local", ";" + fa + "\n" + fb + "\nfinal, direct\n"}}));

  // Row 0 (not from the text) and a row past the end are refused.
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByDeletingFilter(PLMFilter::filterWithConfigurationString(fa, 0));
  }));
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByDeletingFilter(PLMFilter::filterWithConfigurationString(fa, 500));
  }));
  // Deleting the final filter leaves a text the check refuses: nothing is saved.
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByDeletingFilter(filterAt(before, "final, direct"));
  }));
  EXPECT_EQ(text(), before);
}

TEST_F(PLMConfigurationEditsTest, ImagePathOfAPolicy) {
  const std::string before = configurationOf({{"policy", "static=P, direct, proxy, img-url=a.png\n"}});
  auto policy = [&] {
    auto p = PLMPolicy::policyWithConfigurationString("static=P, direct, proxy, img-url=a.png");
    p->setRowInConfiguration(rowOf(before, "static=P, direct, proxy, img-url=a.png"));
    return p;
  };
  auto same = policy();
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByUpdatingImagePath("a.png", same);
  }));
  EXPECT_FALSE(edit(
      before, [&](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByUpdatingImagePath("", same); }));
  auto changed = policy();
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByUpdatingImagePath("b.png", changed);
  }));
  EXPECT_EQ(changed->policyImagePath(), "b.png");
  auto written = PLMPolicy::policyWithConfigurationString("static=P, direct, proxy, img-url=a.png");
  written->setPolicyImagePath("b.png");
  EXPECT_EQ(text(), configurationOf({{"policy", *written->policyConfigurationString() + "\n"}}));
}

TEST_F(PLMConfigurationEditsTest, MovingByAPace) {
  // [task_local] is the 11th line; its tasks are rows 12 to 16 and a comment at 13.
  const std::string before = configurationOf({{"task_local", "T0\n; note\nT2\nT3\nT4\nT5\n"}});
  ASSERT_EQ(rowOf(before, "T2"), 14);
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByMovingTask(taskAt(before, "T4"), -2);
  }));
  EXPECT_EQ(text(), configurationOf({{"task_local", "T0\n; note\nT4\nT2\nT3\nT5\n"}}));
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByMovingTask(taskAt(before, "T2"), 2);
  }));
  EXPECT_EQ(text(), configurationOf({{"task_local", "T0\n; note\nT3\nT4\nT2\nT5\n"}}));
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByMovingTask(taskAt(before, "T5"), 10);
  }));

  // The last line of a text without a line end: the moved line still stands alone.
  const std::string base = configurationOf({});
  writeConfiguration(base + "[task_local]\nT5\nT6");
  EXPECT_TRUE(
      manager().editor().updateDefaultConfigurationByMovingTask(taskAt(base + "[task_local]\nT5\nT6", "T5"), 1));
  EXPECT_EQ(text(), base + "[task_local]\nT6\nT5\n");
}

TEST_F(PLMConfigurationEditsTest, SwitchingRows) {
  const std::string before = configurationOf({{"policy", "static=A, direct\nstatic=B, proxy\nstatic=C, reject\n"}});
  int64_t a = rowOf(before, "static=A, direct"), c = rowOf(before, "static=C, reject");
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationBySwitchingRows({a, c}, {c, a});
  }));
  EXPECT_EQ(text(), configurationOf({{"policy", "static=C, reject\nstatic=B, proxy\nstatic=A, direct\n"}}));
  EXPECT_FALSE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationBySwitchingRows({a}, {a, c});
  }));
  EXPECT_FALSE(
      edit(before, [&](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationBySwitchingRows({a}, {900}); }));
  EXPECT_EQ(text(), before);
}

TEST_F(PLMConfigurationEditsTest, ReplacingWholeSections) {
  const std::string before = configurationOf({{"rewrite_local", "^http://a url reject\n"}});
  EXPECT_TRUE(
      edit(before, [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByReplacingRewrites({}); }));
  EXPECT_EQ(text(), configurationOf({{"rewrite_local", "\n"}}));
  EXPECT_FALSE(
      edit(before, [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByReplacingFilters({}); }));

  const std::string fa = filter("host, a.com, proxy");
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByReplacingFilters(
        {PLMFilter::filterWithConfigurationString(fa, 0), PLMFilter::filterWithConfigurationString("final, proxy", 0)});
  }));
  EXPECT_EQ(text(), configurationOf({{"rewrite_local", "^http://a url reject\n"},
                                     {"filter_local", fa + "\n" + filter("final, proxy") + "\n\n"}}));

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByReplacingServers(
        {PLMServer::serverWithConfigurationString(serverLine("A"), 0), reservedServer(),
         PLMServer::serverWithConfigurationString(serverLine("B"), 0)});
  }));
  EXPECT_EQ(text(), configurationOf({{"rewrite_local", "^http://a url reject\n"},
                                     {"server_local", serverLine("A") + "\n\n" + serverLine("B") + "\n\n"}}));

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByReplacingRewrites(
        {PLMRewrite::rewriteWithConfigurationString("^http://b url reject-200", 0)}, "a.com, b.com");
  }));
  EXPECT_EQ(text(), configurationOf(
                        {{"rewrite_local", "^http://b url reject-200\n\n"}, {"mitm", "hostname = a.com, b.com\n"}}));

  const std::string withHosts = configurationOf(
      {{"rewrite_local", "^http://a url reject\n"}, {"mitm", "hostname = a.com\nskip_src_ip = 10.0.0.1\n"}});
  EXPECT_TRUE(edit(withHosts,
                   [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByResetRewritesAndHostName(); }));
  EXPECT_EQ(text(), configurationOf({{"rewrite_local", "\n"}, {"mitm", "hostname = \nskip_src_ip = 10.0.0.1\n"}}));
}

TEST_F(PLMConfigurationEditsTest, ResetFiltersFromTheSample) {
  // The sample's filters end in "final, Outbound".
  const std::string policy = "static=Outbound, direct, proxy\n";
  const std::string before =
      configurationOf({{"policy", policy}, {"filter_local", "host, x.com, proxy\nfinal, direct\n"}});
  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByResetFilters(); }));
  std::string expected;
  for (const char* line :
       {"ip-cidr, 10.0.0.0/8, direct", "ip-cidr, 127.0.0.0/8, direct", "ip-cidr, 172.16.0.0/12, direct",
        "ip-cidr, 192.168.0.0/16, direct", "ip-cidr, 224.0.0.0/24, direct", "final, Outbound"})
    expected += filter(line) + "\n";
  EXPECT_EQ(text(), configurationOf({{"policy", policy}, {"filter_local", expected + "\n"}}));
}

TEST_F(PLMConfigurationEditsTest, RemoteResourceSections) {
  const std::string before = configurationOf(
      {{"server_remote", "https://s.example/a, tag=A\n"}, {"filter_remote", "https://f.example/a, tag=F\n"}});
  writeCache(PLMFileManager::remoteServerCacheDirectoryURL(), "https://s.example/a", serverLine("X") + "\n");
  writeCache(PLMFileManager::remoteFilterCacheDirectoryURL(), "https://f.example/a", "host, a.com, proxy\n");
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByReplacingServerRemoteResources({resource("https://s.example/b, tag=B")}, {},
                                                                        {resource("https://r.example/c, tag=C")});
  }));
  EXPECT_EQ(text(), configurationOf({{"server_remote", resourceLine("https://s.example/b", "B") + "\n\n"},
                                     {"filter_remote", "https://f.example/a, tag=F\n"},
                                     {"rewrite_remote", resourceLine("https://r.example/c", "C") + "\n\n"}}));
  // The server caches went; the filter caches (empty array) stayed.
  EXPECT_TRUE(PLMFiles::listDirectory(PLMFileManager::remoteServerCacheDirectoryURL())->empty());
  EXPECT_EQ(PLMFiles::listDirectory(PLMFileManager::remoteFilterCacheDirectoryURL())->size(), 1u);

  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByInsertingServerRemoteResources(
        {resource("https://s.example/a, tag=Again"), resource("https://s.example/n, tag=N")}, {}, {});
  }));
  EXPECT_EQ(text(), configurationOf(
                        {{"server_remote", resourceLine("https://s.example/n", "N") + "\nhttps://s.example/a, tag=A\n"},
                         {"filter_remote", "https://f.example/a, tag=F\n"}}));
}

TEST_F(PLMConfigurationEditsTest, ResourcesAddedByURL) {
  const std::string before = configurationOf({{"server_remote", "https://s.example/a, tag=A\n"}});
  // A tag of blanks: a dated one for a server resource, none for the others.
  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    return e.addRemoteResourceServerURL(std::string("https://s.example/b"), std::string("  "), 3600, true, true);
  }));
  auto added = PLMRemoteResource::remoteResourceWithConfigurationString(
      text().substr(text().find("https://s.example/b"),
                    text().find('\n', text().find("https://s.example/b")) - text().find("https://s.example/b")),
      0);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->tag()->starts_with("Tag-") && added->tag()->size() > 8) << *added->tag();
  EXPECT_EQ(added->updateInterval(), 3600);
  EXPECT_TRUE(added->optionalParser());
  EXPECT_TRUE(added->isInsertedResource());
  EXPECT_EQ(text(), configurationOf({{"server_remote",
                                      added->remoteResourceConfigurationString() + "\nhttps://s.example/a, tag=A\n"}}));

  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    return e.addRemoteResourceFilterURL(std::string("https://f.example/b"), std::string(" "), 86400,
                                        std::string("direct"), false, false);
  }));
  auto filterResource = PLMRemoteResource::initWithURLString(std::string("https://f.example/b"), std::nullopt,
                                                             std::string("direct"), true, false, 86400);
  EXPECT_EQ(text(), configurationOf({{"server_remote", "https://s.example/a, tag=A\n"},
                                     {"filter_remote", filterResource->remoteResourceConfigurationString() + "\n"}}));

  // A URL already listed, and no URL at all: YES and nothing changes.
  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    return e.addRemoteResourceServerURL(std::string("https://s.example/a"), std::string("Other"), 60, false, false);
  }));
  EXPECT_TRUE(edit(before, [](PLMConfigurationEditor& e) {
    return e.addRemoteResourceServerURL(std::nullopt, std::nullopt, 60, false, false);
  }));
  EXPECT_EQ(text(), before);

  // A rewrite resource goes before [server_local] when its section is missing.
  std::string without = configurationOf({});
  without.erase(without.find("[rewrite_remote]\n"), std::string("[rewrite_remote]\n").size());
  writeConfiguration(without);
  EXPECT_TRUE(manager().editor().addRemoteResourceRewriteURL(std::string("https://r.example/x"), std::string("R"), 60,
                                                             false, false));
  auto rewriteResource = PLMRemoteResource::initWithURLString(std::string("https://r.example/x"), std::string("R"));
  rewriteResource->setUpdateInterval(60);
  std::string expected = without;
  expected.insert(expected.find("[server_local]"),
                  "[rewrite_remote]\n" + rewriteResource->remoteResourceConfigurationString() + "\n\n");
  EXPECT_EQ(text(), expected);
}

TEST_F(PLMConfigurationEditsTest, ImagePathOfAResource) {
  auto resource = PLMRemoteResource::initWithURLString(std::string("https://s.example/a"), std::string("A"));
  const std::string line = resource->remoteResourceConfigurationString();
  const std::string before = configurationOf({{"server_remote", line + "\n"}});
  resource->setRowInConfiguration(rowOf(before, line));
  EXPECT_TRUE(edit(before, [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByUpdatingImagePath("i.png", resource);
  }));
  EXPECT_EQ(resource->policyImagePath(), "i.png");
  EXPECT_EQ(text(), configurationOf({{"server_remote", resource->remoteResourceConfigurationString() + "\n"}}));
  EXPECT_FALSE(edit(text(), [&](PLMConfigurationEditor& e) {
    return e.updateDefaultConfigurationByUpdatingImagePath("i.png", resource);
  }));
}

TEST_F(PLMConfigurationEditsTest, InspectionHostNamesAndCertificate) {
  struct Case {
    std::string mitm;
    std::function<bool(PLMConfigurationEditor&)> op;
    bool answer;
    std::string after;
  } cases[] = {
      {"hostname = a\n", [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByAddingHostname("h"); },
       true, "hostname = h, a\n"},
      {"hostname =\n", [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByAddingHostname("h"); },
       true, "hostname = h,\n"},
      {"skip_src_ip = 1.1.1.1\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByAddingHostname("h"); }, true,
       "hostname = h\nskip_src_ip = 1.1.1.1\n"},
      {"hostname = a\n", [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByAddingHostname(""); },
       true, "hostname = a\n"},
      {"hostname = a\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByAddingHostname("h\n[general]"); }, false,
       "hostname = a\n"},
      {"hostname = a, b\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByReplacingHostnames(std::string()); }, true,
       "hostname = \n"},
      {"hostname = a, b\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationByReplacingHostnames(std::nullopt); }, true,
       "hostname = a, b\n"},
      // p12 before passphrase: each is replaced where it stands.
      {"p12 = OLD\nhostname = a\npassphrase = old\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationBySettingMitMPassphrase("new", "NEW"); },
       true, "p12 = NEW\nhostname = a\npassphrase = new\n"},
      {"hostname = a\npassphrase = old\n",
       [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationBySettingMitMPassphrase("new", "NEW"); },
       true, "p12 = NEW\nhostname = a\npassphrase = new\n"},
      {"", [](PLMConfigurationEditor& e) { return e.updateDefaultConfigurationBySettingMitMPassphrase("new", "NEW"); },
       true, "passphrase = new\np12 = NEW\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mitm);
    EXPECT_EQ(edit(configurationOf({{"mitm", c.mitm}}), c.op), c.answer);
    EXPECT_EQ(text(), configurationOf({{"mitm", c.after}}));
  }
  writeConfiguration(configurationOf({{"mitm", "; c\nhostname = a.com , , b.com\n"}}));
  EXPECT_EQ(manager().editor().localHostnames(), (std::vector<std::string>{"a.com", "b.com"}));
  writeConfiguration(configurationOf({{"mitm", "skip_src_ip = 1.1.1.1\n"}}));
  EXPECT_TRUE(manager().editor().localHostnames().empty());
}

TEST_F(PLMConfigurationEditsTest, AnEditThatChangesNothingDoesNotWrite) {
  const std::string before = configurationOf({{"mitm", "hostname = a\n"}});
  writeConfiguration(before);
  PLMFiles::setModificationDate(configurationPath(), PLMDate::fromUnix(1000000000));
  EXPECT_TRUE(manager().editor().updateDefaultConfigurationByReplacingHostnames(std::string("a")));
  EXPECT_EQ(text(), before);
  EXPECT_EQ(PLMFiles::modificationDate(configurationPath())->unixSeconds(), 1000000000);
}

TEST_F(PLMConfigurationEditsTest, SnippetsExportAndModes) {
  std::string snippet = PLMFileManager::sharedConfigurationProfilesDirectoryURL() + "/mine";
  PLMFiles::writeFile(snippet, "host, b.com, proxy\n", 19);
  auto f = PLMFilter::filterWithConfigurationString("host, a.com, direct", 0);
  EXPECT_TRUE(manager().editor().updateDefaultConfigurationByPrependingFilter(f, "mine"));
  EXPECT_EQ(PLMFiles::readText(snippet), f->filterConfigurationString() + "\nhost, b.com, proxy\n");
  EXPECT_FALSE(manager().editor().updateDefaultConfigurationByPrependingFilter(f, "absent"));
  EXPECT_FALSE(manager().editor().updateDefaultConfigurationByPrependingFilter(f, "../default.conf"));

  writeConfiguration(configurationOf({}));
  PLMError error;
  auto exported = manager().creatExportedDefaultConfigurationURLWithError(&error);
  ASSERT_TRUE(exported) << error.message;
  std::string name = PLMFiles::lastPathComponent(*exported);
  EXPECT_TRUE(name.starts_with("pellumo_") && name.ends_with(".conf") && name.size() == 27) << name;
  EXPECT_EQ(PLMFiles::readText(*exported), configurationOf({}));

  auto defaults = PLMUserDefaults::group();
  // A home that never chose a mode follows its filters, and keeps that choice.
  EXPECT_FALSE(defaults->hasValueForKey(kPLMOutboundMode));
  EXPECT_EQ(manager().outboundMode(), 2u);
  EXPECT_EQ(defaults->integerForKey(kPLMOutboundMode), 2);
  manager().setOutboundMode(1);
  EXPECT_EQ(manager().outboundMode(), 1u);

  writeConfiguration(configurationOf({{"server_local", serverLine("A") + "\n"}}));
  ASSERT_TRUE(manager().reloadDefaultConfigurationWithError(&error));
  EXPECT_EQ(manager().entries().servers()->size(), 1u);
  EXPECT_TRUE(manager().entries().purgeAllServers());
  EXPECT_TRUE(manager().entries().servers()->empty());
  EXPECT_EQ(text(), configurationOf({{"server_local", serverLine("A") + "\n"}}));
}

}  // namespace
