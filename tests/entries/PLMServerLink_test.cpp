#include <gtest/gtest.h>

#include <regex>

#include "entries/PLMServer.h"

namespace {
std::shared_ptr<PLMServer> line(const std::string& text) {
  return PLMServer::serverWithConfigurationString(text, 0);
}
}  // namespace

// Every link written reads back to the fields it carries.
TEST(PLMServerLink, WrittenLinksReadBack) {
  const char* lines[] = {
      "shadowsocks=192.0.2.10:8388, method=aes-256-gcm, password=p:w@x/y?z#, tag=Name with blanks & %",
      "shadowsocks=192.0.2.10:8388, method=chacha20-ietf-poly1305, password=pw, obfs=http, obfs-host=h.test, "
      "obfs-uri=/a-b_c.d/e, tag=H",
      "shadowsocks=192.0.2.10:8388, method=aes-128-gcm, password=pw, obfs=shadowsocks-http, obfs-uri=/x, tag=H",
      "shadowsocks=192.0.2.10:8388, method=aes-128-gcm, password=pw, obfs=vmess-http, obfs-host=h, tag=H",
      "shadowsocks=192.0.2.10:8388, method=aes-128-gcm, password=pw, obfs=ws, obfs-host=h, obfs-uri=/%41?&=;, tag=W",
      "shadowsocks=192.0.2.10:8388, method=aes-128-gcm, password=pw, obfs=wss, tag=\xE4\xBD\xA0\xE5\xA5\xBD",
      "shadowsocks=[2001:db8::1]:8388, method=aes-128-gcm, password=pw, obfs=tls, obfs-host=h, tag=T",
      "shadowsocks=192.0.2.10:8388, method=aes-256-cfb, password=pw, ssr-protocol=auth_chain_b, "
      "ssr-protocol-param=a:b, obfs=tls1.2_ticket_fastauth, obfs-host=h, tag=R",
      "shadowsocks=2001:db8::2:8388, method=rc4-md5, password=pw, obfs=http_post, tag=R6",
      "shadowsocks=192.0.2.10:8388, method=2022-blake3-aes-128-gcm, password=AAAAAAAAAAAAAAAAAAAAAA==, tag=S22",
  };
  for (const char* text : lines) {
    auto server = line(text);
    ASSERT_TRUE(server) << text;
    std::string link = server->serverURIString();
    ASSERT_FALSE(link.empty()) << text;
    auto back = PLMServer::serverWithGeneralURL(link);
    ASSERT_TRUE(back) << link;
    EXPECT_EQ(back->method(), server->method()) << link;
    EXPECT_EQ(back->password(), server->password()) << link;
    EXPECT_EQ(back->address(), server->address()) << link;
    EXPECT_EQ(back->port(), server->port()) << link;
    EXPECT_EQ(back->tag(), server->tag()) << link;
    EXPECT_EQ(back->obfsHost(), server->obfsHost()) << link;
    EXPECT_FALSE(back->isFastOpenEnabled());
    EXPECT_FALSE(back->isUDPRelayEnabled());
    EXPECT_FALSE(back->serverCheckURLString());
    if (server->needSSRPlugin()) {
      EXPECT_EQ(back->ssrProtocolPluginName(), server->ssrProtocolPluginName()) << link;
      EXPECT_EQ(back->ssrProtocolParam().value_or(""), server->ssrProtocolParam().value_or("")) << link;
      EXPECT_EQ(back->plugin(), server->plugin()) << link;
    } else {
      EXPECT_EQ(back->plugin(), server->plugin()) << link;
      if (server->plugin() != kPLMServerPluginTLS) {
        EXPECT_EQ(back->obfsURI(), server->obfsURI()) << link;
      }
    }
  }
}

TEST(PLMServerLink, MissingNamesBecomeTheTime) {
  const std::regex timeTag("[0-9]+\\.[0-9]{6}");
  for (const char* link : {"ss://YWVzLTI1Ni1nY206cHc=@192.0.2.10:8388", "ss://YWVzLTI1Ni1nY206cHc=@192.0.2.10:8388#",
                           "ss://YWVzLTI1Ni1nY206cHc=@192.0.2.10:8388#%ZZ",
                           // ssr: 192.0.2.10:8388:origin:aes-256-cfb:plain:cHc/?
                           "ssr://MTkyLjAuMi4xMDo4Mzg4Om9yaWdpbjphZXMtMjU2LWNmYjpwbGFpbjpjSGMvPw"}) {
    auto server = PLMServer::serverWithGeneralURL(link);
    ASSERT_TRUE(server) << link;
    EXPECT_TRUE(std::regex_match(*server->tag(), timeTag)) << *server->tag();
  }
}

TEST(PLMServerLink, RefusedLinks) {
  auto b64 = [](const std::string& text) { return PLMServer::base64URLStringWithUTF8String(text); };
  const std::string refused[] = {
      "sS://YWVzLTI1Ni1nY206cHc=@h:1#A",
      "ss://",
      "ss://#A",
      "ss://YWVzLTI1Ni1nY206cHc=@h#A",
      "ss://YWVzLTI1Ni1nY206cHc=@:1#A",
      "ss://" + b64("unknown:pw") + "@h:1#A",
      "ss://" + b64("aes-256-gcm:") + "@h:1#A",
      "ss://" + b64("aes-256-gcm:pw") + "@h:1/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Da,b#A",
      "ss://" + b64("aes-256-gcm:pw") + "@h:1/?plugin=obfs-local%3Bobfs%3Dtls%3Bobfs-uri%3D/p#A",  // path with tls
      "ss://" + b64("aes-256-gcm:pw") + "@h:1#proxy",
      "ss://" + b64("aes-256-gcm:pw\r\nx") + "@h:1#A",
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain/?remarks=QQ"),                       // four colons
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw") + "/?remarks="),       // empty remarks
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw") + "/?protoparam=_w"),  // no UTF-8
      "ssr://" + b64("h:1:unknown:aes-256-cfb:plain:" + b64("pw") + "/?remarks=QQ"),
      "ssr://" + b64("h:1:verify_simple:aes-256-cfb:plain:" + b64("pw") + "/?remarks=QQ"),
      "ssr://" + b64("h:0:origin:aes-256-cfb:plain:" + b64("pw") + "/?remarks=QQ"),
      "ssr://" + b64("h:70000:origin:aes-256-cfb:plain:" + b64("pw") + "/?remarks=QQ"),
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw") + "/?obfsparam=" + b64("#x")),
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw") + "/?remarks=" + b64("A, tag=B")),
      "ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw\nx") + "/?remarks=QQ"),
      "ssr://" +
          b64("h:1:auth_chain_a:aes-256-cfb:plain:" + b64("pw") + "/?protoparam=" + b64("a, tag=B") + "&remarks=QQ"),
      "ssr://not base64",
  };
  for (const auto& link : refused) EXPECT_FALSE(PLMServer::serverWithGeneralURL(link)) << link;
}

// The cipher of a link that reads but names one no server speaks, in both forms; none
// for a known cipher or a link that does not read.
TEST(PLMServerLink, AnUnknownCipherIsNamed) {
  auto b64 = [](const std::string& text) { return PLMServer::base64URLStringWithUTF8String(text); };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ss://" + b64("rot13:pw") + "@h:1#A", "rot13"},
      {"ss://" + b64("Chacha:pw@h:1") + "#A", "Chacha"},
      {"ss://" + b64("aes-256-gcm:pw") + "@h:1#A", std::nullopt},
      {"ss://" + b64("pw") + "@h:1#A", std::nullopt},
      {"ssr://" + b64("h:1:origin:aes-256-cfb:plain:" + b64("pw") + "/?remarks=QQ"), std::nullopt},
      {"vmess://x", std::nullopt},
  };
  for (const auto& [link, cipher] : cases) EXPECT_EQ(PLMServer::unknownCipherOfLink(link), cipher) << link;
}

TEST(PLMServerLink, SSRDetails) {
  auto b64 = [](const std::string& text) { return PLMServer::base64URLStringWithUTF8String(text); };
  auto s = PLMServer::serverWithGeneralURL(
      "ssr://" +
      b64("2001:db8::1:8388:auth_chain_a:none:http_simple:" + b64("pw") + "/?obfsparam=" + b64("h.test,extra#x") +
          "&protoparam=&remarks=" + b64("First") + "&remarks=" + b64("Last") + "&group=Zw"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->address(), "2001:db8::1");
  EXPECT_EQ(s->port(), 8388);
  EXPECT_EQ(*s->obfsHost(), "h.test");
  EXPECT_EQ(*s->tag(), "Last");
  EXPECT_EQ(s->ssrProtocolPlugin(), kPLMSSRProtocolAuthChainA);
  EXPECT_EQ(s->plugin(), kPLMServerPluginHTTPSimple);
  EXPECT_EQ(s->method(), PLMCipherMethod::kNone);
}
