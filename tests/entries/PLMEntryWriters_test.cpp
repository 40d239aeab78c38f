// No entry writer puts a line break into a configuration line. The configuration
// text ends a line at CR, LF, U+0085, U+2028 and U+2029 alike, so a value holding any
// of them (set by an editor, not read from a line) would add a line of its own.
#include <gtest/gtest.h>

#include <functional>

#include "entries/PLMDNSServer.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

namespace {

// Each writer with one of its text fields set to `value`; "" when nothing is written.
const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>>& writers() {
  static const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> table = {
      {"server tag",
       [](const std::string& v) {
         auto s = PLMServer::serverWithConfigurationString("http=192.0.2.10:80, tag=A", 0);
         s->setTag(v);
         return s->serverConfigurationString();
       }},
      {"server password",
       [](const std::string& v) {
         auto s = PLMServer::serverWithConfigurationString(
             "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=pw, tag=S", 0);
         s->setPassword(v);
         return s->serverConfigurationString();
       }},
      {"filter parameter",
       [](const std::string& v) {
         auto f = PLMFilter::filterWithConfigurationString("host, a.test, proxy", 0);
         f->setParam(v);
         return f->filterConfigurationString();
       }},
      {"policy candidate",
       [](const std::string& v) {
         auto p = PLMPolicy::policyWithConfigurationString("static=P, A");
         p->setCandidates({v});
         return p->policyConfigurationString().value_or("");
       }},
      {"rewrite replacement",
       [](const std::string& v) {
         auto r = PLMRewrite::rewriteWithConfigurationString("^a url 302 http://b.test/", 0);
         r->setReplacement(v);
         return r->rewriteConfigurationString().value_or("");
       }},
      {"HTTP backend tag",
       [](const std::string& v) {
         auto b = PLMHTTPBackend::backendWithConfigurationString("api.js, path=^/api", 0);
         b->setTag(v);
         return b->backendConfigurationString();
       }},
      {"remote resource tag",
       [](const std::string& v) {
         auto r = PLMRemoteResource::remoteResourceWithConfigurationString("https://r.test/l", 0);
         r->setTag(v);
         return r->remoteResourceConfigurationString();
       }},
      {"DNS SSID",
       [](const std::string& v) {
         auto d = PLMDNSServer::DNSServerWithConfigurationString("server=192.0.2.53");
         d->setExcludedSSIDs(std::vector<std::string>{v});
         return d->DNSServerConfigurationString().value_or("");
       }},
  };
  return table;
}

}  // namespace

TEST(PLMEntryWriters, NoLineBreakOfTheConfigurationTextIsWritten) {
  for (auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    std::string plain = write("B");
    ASSERT_NE(plain, "") << "the writer must write the value without a break";
    for (const char* lineBreak : {"\r", "\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      EXPECT_EQ(write(std::string("B") + lineBreak + "http=192.0.2.99:80, tag=E"), "")
          << "break " << ::testing::PrintToString(std::string(lineBreak));
  }
}
