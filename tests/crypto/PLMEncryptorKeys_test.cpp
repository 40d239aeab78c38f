// Method lengths, key derivations, digests, text helpers and random material.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CryptoVectors.h"
#include "crypto/PLMCryptoPrimitives.h"
#include "crypto/PLMEncryptor.h"

using namespace plm::test;
using B = PLMEncryptor::Bytes;

TEST(PLMEncryptorKeys, LengthsOfEveryCode) {
  auto v = loadVectors("methods.json");
  for (auto& e : v["lengths"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    SCOPED_TRACE(code);
    EXPECT_EQ(PLMEncryptor::keyLengthOfMethod(method), e["key"].get<size_t>());
    EXPECT_EQ(PLMEncryptor::initVectorLengthOfMethod(method), e["vector"].get<size_t>());
    EXPECT_EQ(PLMEncryptor::saltLengthOfMethod(method), e["salt"].get<size_t>());
    EXPECT_EQ(PLMEncryptor::tagLengthOfMethod(method), e["tag"].get<size_t>());
    EXPECT_EQ(PLMEncryptor::isKnownMethod(method), e["known"].get<bool>());
  }
}

TEST(PLMEncryptorKeys, PasswordKeysOfEveryCode) {
  auto v = loadVectors("methods.json");
  for (auto& e : v["keys"]) {
    const uint32_t code = e["code"];
    const auto method = PLMCipherMethod(code);
    SCOPED_TRACE(e["password"].get<std::string>() + " / " + std::to_string(code));
    auto key = PLMEncryptor::generateEncryptKeyFromPassword(e["password"].get<std::string>(), method);
    if (e["key"].is_null()) {
      EXPECT_FALSE(key);
    } else {
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, hexData(e["key"]));
    }
  }
}

TEST(PLMEncryptorKeys, BytesToKeyRelations) {
  auto md5 = PLMEncryptor::MD5withString("secret");
  auto aes256 = *PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod::kAES256CFB);
  ASSERT_EQ(aes256.size(), 32u);
  EXPECT_EQ(PLMData(aes256.begin(), aes256.begin() + 16), md5);
  EXPECT_EQ(*PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod::kDESCFB),
            PLMData(md5.begin(), md5.begin() + 8));
  EXPECT_EQ(*PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod::kRC4MD5),
            *PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod::kAES128GCM));
  EXPECT_FALSE(PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod::kTable));
  EXPECT_FALSE(PLMEncryptor::generateEncryptKeyFromPassword("secret", PLMCipherMethod(31)));
}

TEST(PLMEncryptorKeys, HKDFSubkeys) {
  auto v = loadVectors("kdf.json");
  for (auto& e : v["subkeys"]) {
    auto key = hexData(e["key"]), salt = hexData(e["salt"]);
    EXPECT_EQ(PLMEncryptor::extract(key, salt), hexData(e["prk"]));
    EXPECT_EQ(PLMEncryptor::subKeyOfKey(key, salt), hexData(e["subkey"]));
    // The info argument is fixed by the wire format and ignored.
    EXPECT_EQ(PLMEncryptor::subKeyOfKey(key, salt, text("other")), hexData(e["subkey"]));
  }
}

// HKDF-SHA1 against RFC 5869's vectors A.4-A.7 (long key, salt and info in A.5; no
// salt in A.6; a salt of zeros in A.7), and messages on either side of what one SHA-1
// block holds beside its padding (55 bytes): the input key, and an expansion block's
// previous output, info and counter; salts of 64 bytes and of 65 (hashed first).
TEST(PLMEncryptorKeys, HKDFSHA1Vectors) {
  auto range = [](int from, int to) {
    PLMData d;
    for (int i = from; i < to; i++) d.push_back(uint8_t(i));
    return d;
  };
  struct Case {
    const char* name;
    PLMData key, salt, info;
    const char* okm;
  };
  const Case cases[] = {
      {"A.4", PLMData(11, 0x0b), range(0, 13), range(0xf0, 0xfa),
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
      {"A.5", range(0, 0x50), range(0x60, 0xb0), range(0xb0, 0x100),
       "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c486ea37ce3d397e"
       "d"
       "034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4"},
      {"A.6",
       PLMData(22, 0x0b),
       {},
       {},
       "0ac1af7002b3d761d1e55298da9d0506b9ae52057220a306e07b6b87e8df21d0ea00033de03984d34918"},
      {"A.7",
       PLMData(22, 0x0c),
       PLMData(20, 0),
       {},
       "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
      {"key of 55", PLMData(55, 0x5a), PLMData(16, 1), {}, "4f93daa2270b0e1b59545a85263a60b39bcedded"},
      {"key of 56", PLMData(56, 0x5a), PLMData(16, 1), {}, "4e2e8cc0ad0d961e801182c1f8baf55b29de7e13"},
      {"block of 55, salt of 64", PLMData(16, 0x5a), PLMData(64, 1), PLMData(34, 0x33),
       "2c5d8a2f0b59766cf2ff3cfd0c36db410b4ef4aba197594017647bed31af7e6e08c06a64bbf8584dc5"},
      {"block of 56, salt of 65", PLMData(16, 0x5a), PLMData(65, 1), PLMData(35, 0x33),
       "dfed224847e745545a4ebdd181899dcb0074d911a5813e878db971e034fe793b43714b7be0df1b6495"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PLMData expected = hexData(c.okm);
    PLMData out(expected.size());
    ASSERT_TRUE(plm::crypto::hkdfSHA1(c.key, c.salt, c.info, out.data(), out.size()));
    EXPECT_EQ(out, expected);
  }
  PLMData tooLong(255 * 20 + 1);
  EXPECT_FALSE(plm::crypto::hkdfSHA1(PLMData(16, 1), PLMData(16, 2), {}, tooLong.data(), tooLong.size()));
}

// HMAC against the published vectors (RFC 2202 for MD5 and SHA-1, RFC 4231 for
// SHA-256), keys shorter than a block, longer than one (hashed first) and empty, the
// message whole or in parts.
TEST(PLMEncryptorKeys, HMACVectors) {
  using plm::crypto::DigestId;
  const std::string longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  const std::string jefeText = "what do ya want for nothing?";
  auto bytes = [](std::string_view t) { return PLMData(t.begin(), t.end()); };
  struct Case {
    DigestId id;
    PLMData key;
    std::vector<std::string> parts;
    const char* mac;
  };
  const std::vector<Case> cases = {
      {DigestId::SHA1, PLMData(20, 0x0b), {"Hi There"}, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {DigestId::SHA1, bytes("Jefe"), {"what do ya ", "want for nothing?"}, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {DigestId::SHA1, PLMData(80, 0xaa), {longKeyText}, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {DigestId::SHA1, {}, {""}, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
      {DigestId::MD5, PLMData(16, 0x0b), {"Hi There"}, "9294727a3638bb1c13f48ef8158bfc9d"},
      {DigestId::MD5, PLMData(80, 0xaa), {longKeyText}, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {DigestId::SHA256, bytes("Jefe"), {jefeText}, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {DigestId::SHA256,
       PLMData(131, 0xaa),
       {longKeyText},
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mac);
    std::vector<B> parts;
    for (const auto& part : c.parts) parts.push_back(text(part));
    PLMData out(plm::crypto::digestLength(c.id));
    bool ok = false;
    if (parts.size() == 1) {
      ok = plm::crypto::hmacParts(c.id, c.key, {parts[0]}, out.data());
    } else {
      ok = plm::crypto::hmacParts(c.id, c.key, {parts[0], parts[1]}, out.data());
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, hexData(c.mac));
  }
}

TEST(PLMEncryptorKeys, BLAKE3SessionKeysAndHashes) {
  auto v = loadVectors("kdf.json");
  for (auto& e : v["blake3"]) {
    auto key = hexData(e["key"]), salt = hexData(e["salt"]);
    EXPECT_EQ(PLMEncryptor::blake3SessionSubkeyFromSharedKey(key, salt), hexData(e["session"]));
    EXPECT_EQ(PLMEncryptor::blake3IdentitySubkeyFromSharedKey(key, salt), hexData(e["identity"]));
    EXPECT_EQ(PLMEncryptor::blake3SessionSubkeyFromSharedKey(key, salt, "pellumo vector context"),
              hexData(e["custom"]));
  }
  for (auto& e : v["blake3_hash"]) {
    auto data = hexData(e["data"]);
    EXPECT_EQ(PLMEncryptor::blake3HashData(data), hexData(e["hash"]));
    EXPECT_EQ(*PLMEncryptor::blake3HashData(data, 100), hexData(e["xof100"]));
    EXPECT_EQ(*PLMEncryptor::blake3HashData(data, 8), hexData(e["xof8"]));
    EXPECT_FALSE(PLMEncryptor::blake3HashData(data, 0));
  }
}

TEST(PLMEncryptorKeys, Digests) {
  auto v = loadVectors("kdf.json");
  for (auto& e : v["digests"]) {
    const std::string t = e["text"];
    EXPECT_EQ(PLMEncryptor::md5StringOfString(t), e["md5"].get<std::string>());
    EXPECT_EQ(PLMEncryptor::hexString(PLMEncryptor::SHA256WithData(text(t))), e["sha256"].get<std::string>());
    EXPECT_EQ(plm_string(PLMEncryptor::trojanEncryptKeyFromPassword(t)), e["sha224"].get<std::string>());
    if (t.empty()) {
      EXPECT_FALSE(PLMEncryptor::SHA1WithString(t));
      EXPECT_FALSE(PLMEncryptor::SHA256HexWithString(t));
    } else {
      EXPECT_EQ(PLMEncryptor::hexString(*PLMEncryptor::SHA1WithString(t)), e["sha1"].get<std::string>());
      EXPECT_EQ(*PLMEncryptor::SHA256HexWithString(t), e["sha256"].get<std::string>());
    }
  }
  EXPECT_EQ(PLMEncryptor::SHA256WithData(text("x"), 40).size(), 32u);
  const PLMData full = PLMEncryptor::SHA256WithData(text("x"));
  EXPECT_EQ(PLMEncryptor::SHA256WithData(text("x"), 16), PLMData(full.begin(), full.begin() + 16));
}

TEST(PLMEncryptorKeys, HexAndBase64URLText) {
  EXPECT_EQ(*PLMEncryptor::dataWithHexString("00ff7A"), (PLMData{0x00, 0xFF, 0x7A}));
  EXPECT_EQ(*PLMEncryptor::dataWithHexString(""), PLMData{});
  EXPECT_FALSE(PLMEncryptor::dataWithHexString("0g"));
  EXPECT_FALSE(PLMEncryptor::dataWithHexString("abc"));
  EXPECT_FALSE(PLMEncryptor::dataWithSHA256HexString(std::string(62, 'a')));
  EXPECT_EQ(PLMEncryptor::dataWithSHA256HexString(std::string(64, 'a'))->size(), 32u);

  // Two bytes: three characters, or four with the kept padding.
  EXPECT_EQ(PLMEncryptor::base64URLStringWithUTF8String("\xfb\xff"), "-_8");
  EXPECT_EQ(PLMEncryptor::base64URLStringKeepPaddingWithUTF8String("\xfb\xff"), "-_8=");
  EXPECT_EQ(*PLMEncryptor::dataWithbase64URLString("-_8"), (PLMData{0xFB, 0xFF}));
  EXPECT_EQ(*PLMEncryptor::dataWithbase64URLString("-_8="), (PLMData{0xFB, 0xFF}));
  EXPECT_EQ(*PLMEncryptor::UTF8StringWithbase64URLString(PLMEncryptor::base64URLStringWithUTF8String("h\xc3\xa9llo")),
            "h\xc3\xa9llo");
  EXPECT_FALSE(PLMEncryptor::dataWithbase64URLString("a"));  // one character cannot be base64
  // Either alphabet reads, as the server model reads share links.
  EXPECT_EQ(PLMEncryptor::dataWithbase64URLString("ab+/"), PLMEncryptor::dataWithbase64URLString("ab-_"));
  EXPECT_FALSE(PLMEncryptor::UTF8StringWithbase64URLString("_w"));  // 0xFF is not UTF-8
}

TEST(PLMEncryptorKeys, RandomMaterial) {
  EXPECT_EQ(PLMEncryptor::randomDataOfLength(33)->size(), 33u);
  EXPECT_EQ(PLMEncryptor::generateInitVectorOfMethod(PLMCipherMethod::kChaCha20IETF)->size(), 12u);
  EXPECT_EQ(PLMEncryptor::generateRandomStringOfLength(16)->size(), 24u);
  EXPECT_EQ(PLMEncryptor::randomMD5String()->size(), 32u);
  EXPECT_NE(*PLMEncryptor::randomDataOfLength(16), *PLMEncryptor::randomDataOfLength(16));
}

// Small draws come from a block of the kernel's bytes kept per thread: across many
// blocks, of sizes that leave a remainder at each block's end, on two threads at once,
// no bytes are handed out twice.
TEST(PLMEncryptorKeys, SmallRandomDrawsNeverRepeat) {
  auto draw = [](std::set<PLMData>& seen) {
    for (int i = 0; i < 4000; i++) {
      const size_t length = 8 + size_t(i % 5) * 7;  // 8, 15, 22, 29, 36 bytes
      auto bytes = PLMEncryptor::randomDataOfLength(length);
      ASSERT_TRUE(bytes);
      ASSERT_EQ(bytes->size(), length);
      EXPECT_TRUE(seen.insert(PLMData(bytes->begin(), bytes->begin() + 8)).second) << "a draw repeated";
    }
  };
  std::set<PLMData> here, there;
  std::thread other([&] { draw(there); });
  draw(here);
  other.join();
  for (const auto& bytes : there) EXPECT_FALSE(here.contains(bytes)) << "two threads drew the same bytes";
}

TEST(PLMEncryptorKeys, FailingRandomSourceFailsInsteadOfFallingBack) {
  FailingRandomScope failing;
  EXPECT_FALSE(PLMEncryptor::randomDataOfLength(16));
  EXPECT_FALSE(PLMEncryptor::generateInitVectorOfMethod(PLMCipherMethod::kAES256CFB));
  EXPECT_FALSE(PLMEncryptor::generateRandomStringOfLength(16));
  EXPECT_FALSE(PLMEncryptor::randomMD5String());
  EXPECT_FALSE(PLMEncryptor::generateVmessRandomP());
  EXPECT_FALSE(PLMEncryptor::encryptVmessAeadHeader(text("command"), PLMData(16, 1)));
  EXPECT_FALSE(PLMEncryptor::obfsRequestWithData(text("data"), std::string_view("host")));
}
