#include "entries/PLMServer.h"

#include <gtest/gtest.h>

#include "PLMTestSupport.h"
#include "entries/PLMServerPackage.h"

namespace {
using M = PLMCipherMethod;
constexpr PLMServerProtocol kSS = kPLMServerProtocolShadowsocks, kVMess = kPLMServerProtocolVMess,
                            kVLESS = kPLMServerProtocolVLESS, kHTTP = kPLMServerProtocolHTTP,
                            kSOCKS5 = kPLMServerProtocolSOCKS5, kTrojan = kPLMServerProtocolTrojan;

const char* kKey16 = "AAAAAAAAAAAAAAAAAAAAAA==";
const char* kKey32 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

std::shared_ptr<PLMServer> ss(PLMServerProtocol protocol, PLMCipherMethod method, PLMServerPlugin plugin,
                              const char* password, const char* obfsHost = nullptr, const char* obfsURI = nullptr,
                              PLMSSRProtocol ssr = kPLMSSRProtocolNone, const char* checkURL = nullptr,
                              const char* tag = "T") {
  auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  return PLMServer::initWithProtocol(protocol, method, plugin, false, false, std::string("192.0.2.10"), 443,
                                     opt(password), opt(tag), opt(obfsHost), opt(obfsURI), ssr, std::nullopt,
                                     opt(checkURL));
}
}  // namespace

TEST(PLMServerTables, NamesAndReaders) {
  EXPECT_FALSE(PLMServer::stringFromProtocol(kPLMServerProtocolUnknown));
  EXPECT_FALSE(PLMServer::stringFromProtocol(PLMServerProtocol(8)));
  EXPECT_EQ(*PLMServer::stringFromProtocol(kSOCKS5), "socks5");
  EXPECT_EQ(PLMServer::protocolFromString("VLESS"), kVLESS);
  EXPECT_EQ(PLMServer::protocolFromString(" vless"), kPLMServerProtocolUnknown);  // no trimming
  EXPECT_EQ(PLMServer::stringFromPlugin(kPLMServerPluginInvalid), "none");
  EXPECT_EQ(PLMServer::stringFromPlugin(kPLMServerPluginNone), "none");
  EXPECT_EQ(PLMServer::stringFromPlugin(PLMServerPlugin(14)), "none");
  EXPECT_EQ(*PLMServer::stringFromCipherMethod(M::kRC4), "rc4");
  EXPECT_FALSE(PLMServer::stringFromCipherMethod(M::kUnsupported));
  EXPECT_FALSE(PLMServer::stringFromCipherMethod(M(31)));
  EXPECT_EQ(PLMServer::methodFromString("rc4"), M::kUnsupported);
  EXPECT_EQ(PLMServer::methodFromString("CHACHA20-POLY1305"), M::kChaCha20IETFPoly1305);
  EXPECT_EQ(PLMServer::methodFromString(" aes-128-gcm"), M::kUnsupported);
  EXPECT_EQ(PLMServer::pluginFromString("simple_obfs_tls"), kPLMServerPluginTLS);
  EXPECT_EQ(PLMServer::pluginFromString("simple_obfs_http"), kPLMServerPluginHTTP);
  EXPECT_EQ(PLMServer::pluginFromString("http_simple_compatible"), kPLMServerPluginNone);
  EXPECT_EQ(PLMServer::pluginFromString("quic"), kPLMServerPluginInvalid);
  EXPECT_EQ(PLMServer::ssrProtocolFromString("auth_chain_a_compatible"), kPLMSSRProtocolOrigin);
  EXPECT_EQ(PLMServer::ssrProtocolFromString("auth_chain_b"), kPLMSSRProtocolAuthChainB);
  const auto& methods = PLMServer::supportedMethodStringArray();
  ASSERT_EQ(methods.size(), 23u);
  EXPECT_EQ(methods.front(), "none");
  EXPECT_EQ(methods.back(), "2022-blake3-aes-256-gcm");
  for (const auto& m : methods) EXPECT_NE(PLMServer::methodFromString(m), M::kUnsupported) << m;
}

// Each name a method code carries reads back as that code, or as nothing for the
// historical names; the cipher toolbox runs exactly the codes that read back.
TEST(PLMServerTables, MethodNamesFollowTheCipherTable) {
  for (uint32_t code = 1; code <= 30; code++) {
    const M method = M(code);
    auto name = PLMServer::stringFromCipherMethod(method);
    ASSERT_TRUE(name) << code;
    const M back = PLMServer::methodFromString(*name);
    EXPECT_TRUE(back == method || back == M::kUnsupported) << *name;
    EXPECT_EQ(back == method, PLMCipherMethodInfo::of(method)->family != PLMCipherFamily::kRefused) << *name;
  }
}

TEST(PLMServerModel, DerivedPluginQuestions) {
  PLMServer s;
  s.setSsrProtocolPlugin(kPLMSSRProtocolOrigin);
  s.setPlugin(kPLMServerPluginPlain);
  EXPECT_FALSE(s.needSSRPlugin());
  EXPECT_EQ(s.ssrProtocolPluginName(), "origin");
  EXPECT_EQ(s.ssrObfsPluginName(), "plain");
  s.setPlugin(kPLMServerPluginHTTPSimple);
  EXPECT_TRUE(s.needSSRPlugin());
  EXPECT_EQ(s.ssrObfsPluginName(), "http_simple");
  s.setPlugin(kPLMServerPluginWSS);
  EXPECT_TRUE(s.isOverTLS());
  s.setPlugin(kPLMServerPluginTLS);
  EXPECT_FALSE(s.isOverTLS());
}

TEST(PLMServerModel, ShadowsocksFamilyInitialiser) {
  EXPECT_TRUE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw"));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolNone, nullptr,
                  "Proxy"));  // built-in name
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolNone, nullptr, ""));
  EXPECT_FALSE(ss(kSS, M::kUnsupported, kPLMServerPluginNone, "pw"));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginInvalid, "pw"));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, ""));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginHTTP, "pw", "a#b"));
  // Check URLs: plain http only.
  EXPECT_TRUE(
      ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolNone, "HTTP://check.test/"));
  EXPECT_FALSE(
      ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolNone, "https://check.test/"));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolNone, "not a url"));
  // 2022 ciphers need base64 keys of the cipher's size.
  EXPECT_TRUE(ss(kSS, M::k2022BLAKE3AES256GCM, kPLMServerPluginNone, (std::string(kKey32) + ":" + kKey32).c_str()));
  EXPECT_FALSE(ss(kSS, M::k2022BLAKE3AES256GCM, kPLMServerPluginNone, (std::string(kKey32) + ":" + kKey16).c_str()));
  EXPECT_TRUE(ss(kSS, M::k2022BLAKE3AES128GCM, kPLMServerPluginNone, kKey16));
  EXPECT_FALSE(ss(kSS, M::k2022BLAKE3AES128GCM, kPLMServerPluginNone,
                  "AAAAAAAAAAAAAAAAAAAAAA"));  // not padded: not strict Base64
  // VMess / VLESS rules.
  EXPECT_FALSE(ss(kVMess, M::kAES256GCM, kPLMServerPluginNone, "pw"));
  EXPECT_TRUE(ss(kVMess, M::kAES128GCM, kPLMServerPluginWSS, "pw"));
  EXPECT_FALSE(ss(kVMess, M::kAES128GCM, kPLMServerPluginTLS, "pw"));
  EXPECT_FALSE(ss(kVLESS, M::kAES128GCM, kPLMServerPluginNone, "pw"));
  EXPECT_FALSE(ss(kVLESS, M::kNone, kPLMServerPluginPlain, "pw"));
  EXPECT_FALSE(ss(kVMess, M::kNone, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolAuthSHA1));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolVerifySimple));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", nullptr, nullptr, kPLMSSRProtocolAuthSimple));
  // Host and path.
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginNone, "pw", "h")->obfsHost());
  EXPECT_EQ(*ss(kSS, M::kAES256GCM, kPLMServerPluginHTTP, "pw", "h")->obfsHost(), "h");
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginTLS, "pw", "h", "/p"));
  EXPECT_EQ(*ss(kSS, M::kAES256GCM, kPLMServerPluginWS, "pw", "h", "/p")->obfsURI(), "/p");
  EXPECT_TRUE(ss(kSS, M::kAES256GCM, kPLMServerPluginHTTPSimple, "pw", std::string(96, 'h').c_str()));
  EXPECT_FALSE(ss(kSS, M::kAES256GCM, kPLMServerPluginHTTPSimple, "pw", std::string(97, 'h').c_str()));
  EXPECT_TRUE(ss(kSS, M::kAES256GCM, kPLMServerPluginHTTP, "pw", std::string(97, 'h').c_str()));
}

TEST(PLMServerModel, VMessPasswordsBecomeVersion5UUIDs) {
  // Expected values from Python: str(uuid.uuid5(uuid.UUID(int=0), name)).upper()
  const std::pair<const char*, const char*> table[] = {
      {"secret", "8406351B-8E4E-5C74-9519-F54DDC94108B"},
      {"a", "35B65F33-A679-5E76-AF3C-273EA349EDE4"},
      {"password123", "E8139557-96FF-54CC-8B5F-687BE63CE4B3"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "1F2E43F0-4964-517D-88F6-83D6C116AF11"},
      {"7d8f2e1a-0000-4000-8000-00000000000", "0F8CA46E-6F77-54E7-82FD-470DC68AE993"},
  };
  for (auto& [name, expected] : table) {
    EXPECT_EQ(PLMServer::UUIDString(*PLMServer::v5UUIDFromName(name)), expected) << name;
    EXPECT_EQ(*ss(kVMess, M::kAES128GCM, kPLMServerPluginNone, name)->password(), expected) << name;
  }
  EXPECT_EQ(PLMServer::UUIDString(*PLMServer::v5UUIDFromName(std::string(100, 'x'))),
            "056503F1-B2BF-51D1-8B58-89649B8F5C37");
  EXPECT_FALSE(PLMServer::v5UUIDFromName(""));
  // A password that already is a UUID is kept as written.
  EXPECT_EQ(*ss(kVLESS, M::kNone, kPLMServerPluginNone, "7d8f2e1a-0000-4000-8000-0000000000aB")->password(),
            "7d8f2e1a-0000-4000-8000-0000000000aB");
}

TEST(PLMServerModel, OtherProtocolsInitialiser) {
  auto make = [](PLMServerProtocol protocol, const char* user, const char* password, const char* tlsHost,
                 bool overTLS) {
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    return PLMServer::initWithProtocol(protocol, false, false, std::string("h"), 1, opt(user), opt(password),
                                       std::string("T"), std::nullopt, opt(tlsHost), overTLS, std::nullopt);
  };
  EXPECT_TRUE(make(kHTTP, nullptr, nullptr, nullptr, false));
  EXPECT_TRUE(make(kHTTP, "u", "p", nullptr, false));
  EXPECT_FALSE(make(kHTTP, "u", nullptr, nullptr, false));
  EXPECT_FALSE(make(kSOCKS5, nullptr, "p", nullptr, false));
  EXPECT_FALSE(make(kTrojan, nullptr, nullptr, nullptr, true));
  EXPECT_FALSE(make(kTrojan, nullptr, "p", "h", false));
  auto trojan = make(kTrojan, nullptr, "p", "h", true);
  ASSERT_TRUE(trojan);
  EXPECT_EQ(trojan->plugin(), kPLMServerPluginOverTLS);
  EXPECT_FALSE(trojan->isTLSVerificationEnabled());
}

TEST(PLMServerConversions, Alpn) {
  using plm::test::bytesFromHex;
  for (const char* good : {"026832", "02683208687474702F312E31"})
    EXPECT_TRUE(PLMServer::isValidAlpnData(bytesFromHex(good))) << good;
  for (const char* bad : {"", "00", "0268", "016100", "02683205", "02", "0568"})
    EXPECT_FALSE(PLMServer::isValidAlpnData(bytesFromHex(bad))) << bad;
}

TEST(PLMServerConversions, HexAndPins) {
  EXPECT_EQ(*PLMServer::dataWithHexString(""), PLMData{});
  EXPECT_FALSE(PLMServer::dataWithHexString("abc"));
  EXPECT_FALSE(PLMServer::dataWithHexString("zz"));
  std::string pin(64, 'a');
  EXPECT_EQ(PLMServer::dataWithSHA256HexString(pin)->size(), 32u);
  pin[10] = ':';
  EXPECT_FALSE(PLMServer::dataWithSHA256HexString(pin));
  EXPECT_FALSE(PLMServer::dataWithSHA256HexString(std::string(62, 'a')));
}

TEST(PLMServerConversions, Base64URL) {
  for (const char* text : {"", "a", "ab", "abc", "\xE4\xBD\xA0\xE5\xA5\xBD?>>", "~~~~"}) {
    std::string bare = PLMServer::base64URLStringWithUTF8String(text);
    std::string padded = PLMServer::base64URLStringKeepPaddingWithUTF8String(text);
    EXPECT_NE(bare.empty() ? ' ' : bare.back(), '=') << text;
    EXPECT_EQ(padded.size() % 4, 0u);
    EXPECT_EQ(bare.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(*PLMServer::UTF8StringWithbase64URLString(bare), text);
    EXPECT_EQ(*PLMServer::UTF8StringWithbase64URLString(padded), text);
  }
  EXPECT_FALSE(PLMServer::UTF8StringWithbase64URLString("_w"));  // 0xFF is no UTF-8
  EXPECT_FALSE(PLMServer::UTF8StringWithbase64URLString("YW Jj"));
}

TEST(PLMServerPackage, RequiresNameAndItemsAndArchives) {
  EXPECT_FALSE(PLMServerPackage::initWithPackageName(std::nullopt, std::string("id"), std::vector<std::string>{}));
  EXPECT_FALSE(PLMServerPackage::initWithPackageName(std::string("n"), std::string("id"), std::nullopt));
  auto package =
      PLMServerPackage::initWithPackageName(std::string("Local"), std::nullopt, std::vector<std::string>{"A", "B"});
  ASSERT_TRUE(package);
  auto data = PLMArchiver::archivedDataWithRootObject(PLMValue(package));
  auto back = PLMArchiver::unarchiveObjectWithData(data);
  ASSERT_TRUE(back && back->isObject());
  auto decoded = back->objectAs<PLMServerPackage>();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->packageName(), package->packageName());
  EXPECT_FALSE(decoded->packageIdentifier());
  EXPECT_EQ(decoded->items(), package->items());
  auto copy = package->copy();
  EXPECT_EQ(copy->items(), package->items());
}
