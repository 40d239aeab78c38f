// Our own TLS client, TLS 1.2: the key schedule against published vectors and against
// OpenSSL's TLS PRF, the record protection against an independent opening written from
// RFC 5288, RFC 7905 and RFC 5246 (CBC), and handshakes with openssl s_server limited to TLS 1.2 for
// every suite, group and signature our hello offers and the client runs; resumption
// by session id and by ticket; renegotiation refused; and the failures a user sees.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "OutboundTestSupport.h"
#include "TLSTestSupport.h"
#include "tls/PLMTLS12KeySchedule.h"
#include "tls/PLMTLSClient.h"
#include "tls/PLMTLSRecordCipher.h"

using namespace plm::test;
using namespace std::chrono_literals;

namespace {

// OpenSSL's own TLS 1.x PRF, the independent side of the key-schedule checks.
PLMData opensslPRF(const EVP_MD* md, const PLMData& secret, const std::string& label, const PLMData& seed,
                   size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  PLMData labelSeed(label.begin(), label.end());
  labelSeed.insert(labelSeed.end(), seed.begin(), seed.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelSeed.data(), labelSeed.size()),
      OSSL_PARAM_construct_end()};
  PLMData out(length);
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) out.clear();
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

PLMTLSOptions options(const std::string& host) {
  PLMTLSOptions o;
  o.serverName = host;
  return o;
}

const PLMData kHTTPGet = plm_data("GET / HTTP/1.0\r\n\r\n");

// s_server with the test PKI's RSA leaf, or its P-256 leaf when `ec`.
std::unique_ptr<Peer> sserver12(uint16_t port, const std::string& arguments, bool ec = false,
                                const std::string& version = "-tls1_2") {
  const auto& pki = TestPKI::shared();
  auto peer = std::make_unique<Peer>("exec openssl s_server -quiet -www " + version +
                                     " -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                                     (ec ? pki.ecCertFile : pki.certFile) + " -key " +
                                     (ec ? pki.ecKeyFile : pki.keyFile) + " " + arguments + " > /dev/null 2>&1");
  EXPECT_TRUE(waitForListener(port, std::chrono::seconds(20))) << "s_server did not start";
  return peer;
}

std::string readFileText(const std::string& path) {
  std::string out;
  runCommand("cat '" + path + "' 2>/dev/null", &out);
  return out;
}

std::string page(Driven& d) {
  if (!writeAll(d, kHTTPGet)) return {};
  return plm_string(readUpTo(d, 1 << 20));
}

}  // namespace

// ---- key schedule

TEST(PLMTLS12KeySchedule, PRFMatchesThePublishedVectorAndOpenSSL) {
  // The TLS 1.2 PRF-SHA256 vector circulated with RFC 5246's review.
  const PLMData secret = bytesFromHex("9bbe436ba940f017b17652849a71db35");
  const PLMData seed = bytesFromHex("a0ba9f936cda311827a6f796ffd5198c");
  const PLMData expected = bytesFromHex(
      "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9a46b4e14baf9af0fa022f7077def17"
      "abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa48082d122ee42c5a72e5a5110fff70187347b66");
  EXPECT_EQ(plm::tls12::prf(EVP_sha256(), secret, "test label", seed, expected.size()), expected);
  EXPECT_EQ(opensslPRF(EVP_sha256(), secret, "test label", seed, expected.size()), expected);
  // Every length and both hashes agree with OpenSSL's PRF.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha384()}) {
    for (size_t length : {1u, 12u, 32u, 48u, 72u, 100u, 129u}) {
      const PLMData key = randomBytes(48), s = randomBytes(64);
      EXPECT_EQ(plm::tls12::prf(md, key, "key expansion", s, length), opensslPRF(md, key, "key expansion", s, length))
          << EVP_MD_get0_name(md) << " " << length;
    }
  }
}

TEST(PLMTLS12KeySchedule, MasterSecretsKeyBlockAndFinishedFollowTheirLabels) {
  const PLMData premaster = randomBytes(48), clientRandom = randomBytes(32), serverRandom = randomBytes(32);
  const PLMData sessionHash = randomBytes(48);
  PLMData randoms = clientRandom;
  randoms.insert(randoms.end(), serverRandom.begin(), serverRandom.end());
  EXPECT_EQ(plm::tls12::masterSecret(EVP_sha384(), premaster, clientRandom, serverRandom),
            opensslPRF(EVP_sha384(), premaster, "master secret", randoms, 48));
  // RFC 7627: the session hash replaces the randoms.
  EXPECT_EQ(plm::tls12::extendedMasterSecret(EVP_sha384(), premaster, sessionHash),
            opensslPRF(EVP_sha384(), premaster, "extended master secret", sessionHash, 48));
  // The key block runs over server random then client random; AEAD suites have no MAC keys.
  const PLMData master = randomBytes(48);
  PLMData reversed = serverRandom;
  reversed.insert(reversed.end(), clientRandom.begin(), clientRandom.end());
  // CBC suites start the block with their HMAC-SHA1 keys and use no fixed IV.
  struct Row {
    uint16_t suite;
    size_t mac, key, iv;
  };
  for (Row row : {Row{0xc02f, 0, 16, 4}, Row{0xc030, 0, 32, 4}, Row{0xcca8, 0, 32, 12}, Row{0x009c, 0, 16, 4},
                  Row{0xc013, 20, 16, 0}, Row{0xc00a, 20, 32, 0}, Row{0x0035, 20, 32, 0}}) {
    const auto* suite = plm::tls12::suiteInfo(row.suite);
    ASSERT_TRUE(suite);
    auto keys = plm::tls12::keyBlock(*suite, master, clientRandom, serverRandom);
    PLMData block = opensslPRF(suite->prf(), master, "key expansion", reversed, 2 * (row.mac + row.key + row.iv));
    PLMData joined = keys.clientMACKey;
    for (const PLMData* part : {&keys.serverMACKey, &keys.clientKey, &keys.serverKey, &keys.clientIV, &keys.serverIV})
      joined.insert(joined.end(), part->begin(), part->end());
    EXPECT_EQ(joined, block) << std::hex << row.suite;
    EXPECT_EQ(keys.clientMACKey.size(), row.mac);
    EXPECT_EQ(keys.clientIV.size(), row.iv);
  }
  EXPECT_EQ(plm::tls12::finishedVerifyData(EVP_sha256(), master, true, sessionHash),
            opensslPRF(EVP_sha256(), master, "client finished", sessionHash, 12));
  // Every TLS 1.2 suite the hello offers is run.
  for (uint16_t code : {0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a, 0xc009, 0xc014, 0xc013, 0x009d, 0x009c,
                        0x0035, 0x002f}) {
    EXPECT_TRUE(plm::tls12::suiteInfo(code)) << std::hex << code;
  }
}

// ---- record protection, opened independently

namespace {

// Opens one sealed TLS 1.2 record the way RFC 5288 (GCM, explicit nonce) and RFC 7905
// (ChaCha20-Poly1305, nonce = iv XOR sequence) describe it.
std::optional<PLMData> openByTheRFC(bool gcm, const EVP_CIPHER* cipher, const PLMData& key, const PLMData& iv,
                                    uint64_t sequence, const PLMData& record) {
  if (record.size() < 5 + 16) return std::nullopt;
  PLMData nonce = iv;
  size_t at = 5;
  if (gcm) {
    nonce.insert(nonce.end(), record.begin() + 5, record.begin() + 13);
    at = 13;
  } else {
    for (int i = 0; i < 8; i++) nonce[4 + i] ^= static_cast<uint8_t>(sequence >> (56 - 8 * i));
  }
  const size_t length = record.size() - at - 16;
  PLMData aad;
  for (int i = 0; i < 8; i++) aad.push_back(static_cast<uint8_t>(sequence >> (56 - 8 * i)));
  aad.insert(aad.end(),
             {record[0], record[1], record[2], static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  PLMData out(length);
  PLMData tag(record.end() - 16, record.end());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &n, record.data() + at, static_cast<int>(length)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + n, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

TEST(PLMTLS12RecordCipher, SealedRecordsOpenAsTheRFCsDescribeAndDamageIsRefused) {
  using plm::tls::RecordCipher;
  struct Row {
    const char* name;
    bool gcm;
    const EVP_CIPHER* cipher;
    size_t key, iv;
  };
  for (Row row :
       {Row{"aes-128-gcm", true, EVP_aes_128_gcm(), 16, 4}, Row{"aes-256-gcm", true, EVP_aes_256_gcm(), 32, 4},
        Row{"chacha20-poly1305", false, EVP_chacha20_poly1305(), 32, 12}}) {
    SCOPED_TRACE(row.name);
    const PLMData key = randomBytes(row.key), iv = randomBytes(row.iv);
    const auto layout = row.gcm ? RecordCipher::Layout::TLS12ExplicitNonce : RecordCipher::Layout::TLS12XorNonce;
    auto sealer = RecordCipher::make(layout, row.cipher, key, iv);
    auto opener = RecordCipher::make(layout, row.cipher, key, iv);
    ASSERT_TRUE(sealer && opener);
    for (uint64_t sequence = 0; sequence < 3; sequence++) {
      const PLMData plaintext = randomBytes(sequence == 1 ? 16384 : 100);
      PLMData record;
      ASSERT_TRUE(sealer->seal(plm::tls::kApplicationData, plaintext, record));
      EXPECT_EQ(record[0], plm::tls::kApplicationData);
      EXPECT_EQ(record.size(), 5 + plaintext.size() + (row.gcm ? 8 : 0) + 16);
      EXPECT_EQ(openByTheRFC(row.gcm, row.cipher, key, iv, sequence, record), plaintext) << "record " << sequence;
      // Our own opening, then a flipped bit and a replay fail.
      uint8_t type = 0;
      PLMData opened;
      PLMData damaged = record;
      damaged.back() ^= 1;
      EXPECT_FALSE(opener->open(std::span(damaged).first(5), std::span(damaged).subspan(5), &type, opened));
      ASSERT_TRUE(opener->open(std::span(record).first(5), std::span(record).subspan(5), &type, opened));
      EXPECT_EQ(opened, plaintext);
      EXPECT_FALSE(opener->open(std::span(record).first(5), std::span(record).subspan(5), &type, opened))
          << "the same record twice";
    }
  }
}

namespace {

PLMData cbcMACInput(uint64_t sequence, uint8_t type, const PLMData& content) {
  PLMData input;
  for (int i = 0; i < 8; i++) input.push_back(static_cast<uint8_t>(sequence >> (56 - 8 * i)));
  input.insert(input.end(),
               {type, 3, 3, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())});
  input.insert(input.end(), content.begin(), content.end());
  return input;
}

PLMData hmacSHA1(const PLMData& key, const PLMData& data) {
  PLMData out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  out.resize(length);
  return out;
}

PLMData aesCBC(bool encrypt, const EVP_CIPHER* cipher, const PLMData& key, const PLMData& iv, const PLMData& in) {
  PLMData out(in.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) out.clear();
  return out;
}

// Opens a MAC-then-encrypt CBC record as RFC 5246 section 6.2.3.2 describes it.
std::optional<PLMData> openCBCByTheRFC(const EVP_CIPHER* cipher, const PLMData& key, const PLMData& macKey,
                                       uint64_t sequence, const PLMData& record) {
  if (record.size() < 5 + 32 || (record.size() - 5) % 16 != 0) return std::nullopt;
  const PLMData iv(record.begin() + 5, record.begin() + 21);
  PLMData data = aesCBC(false, cipher, key, iv, PLMData(record.begin() + 21, record.end()));
  const size_t padding = data.back();
  if (padding + 1 + 20 > data.size()) return std::nullopt;
  for (size_t i = 0; i <= padding; i++) {
    if (data[data.size() - 1 - i] != padding) return std::nullopt;
  }
  data.resize(data.size() - padding - 1);
  const PLMData mac(data.end() - 20, data.end());
  data.resize(data.size() - 20);
  if (hmacSHA1(macKey, cbcMACInput(sequence, record[0], data)) != mac) return std::nullopt;
  return data;
}

// Seals one CBC record by the RFC with `padding` + 1 padding bytes of value `padding`;
// `damage` changes one plaintext byte at that index from the end after the MAC.
PLMData sealCBCByTheRFC(const EVP_CIPHER* cipher, const PLMData& key, const PLMData& macKey, uint64_t sequence,
                        const PLMData& content, size_t padding, std::optional<size_t> damage = std::nullopt) {
  PLMData data = content;
  const PLMData mac = hmacSHA1(macKey, cbcMACInput(sequence, plm::tls::kApplicationData, content));
  data.insert(data.end(), mac.begin(), mac.end());
  data.insert(data.end(), padding + 1, static_cast<uint8_t>(padding));
  if (damage) data[data.size() - 1 - *damage] ^= 0x01;
  const PLMData iv = randomBytes(16);
  PLMData body = iv;
  const PLMData sealed = aesCBC(true, cipher, key, iv, data);
  body.insert(body.end(), sealed.begin(), sealed.end());
  PLMData record = {plm::tls::kApplicationData, 3, 3, static_cast<uint8_t>(body.size() >> 8),
                    static_cast<uint8_t>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

}  // namespace

TEST(PLMTLS12RecordCipher, CBCRecordsAreMACThenEncryptAsRFC5246Describes) {
  using plm::tls::RecordCipher;
  for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
    SCOPED_TRACE(EVP_CIPHER_get0_name(cipher));
    const PLMData key = randomBytes(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher))), macKey = randomBytes(20);
    auto make = [&] { return RecordCipher::make(RecordCipher::Layout::TLS12CBC, cipher, key, {}, EVP_sha1(), macKey); };
    auto sealer = make();
    auto opener = make();
    ASSERT_TRUE(sealer && opener);
    uint64_t sequence = 0;
    // Every length around the block edges, and the largest record.
    std::vector<size_t> lengths = {16384};
    for (size_t n = 0; n <= 40; n++) lengths.push_back(n);
    for (size_t length : lengths) {
      const PLMData plaintext = randomBytes(length);
      PLMData record;
      ASSERT_TRUE(sealer->seal(plm::tls::kApplicationData, plaintext, record));
      EXPECT_EQ((record.size() - 5) % 16, 0u);
      EXPECT_EQ(openCBCByTheRFC(cipher, key, macKey, sequence, record), plaintext) << length;
      uint8_t type = 0;
      PLMData opened;
      ASSERT_TRUE(opener->open(std::span(record).first(5), std::span(record).subspan(5), &type, opened)) << length;
      EXPECT_EQ(opened, plaintext);
      sequence++;
    }
    // Records another implementation may send: any padding length up to 255 opens;
    // a padding byte, the MAC or the padding length changed does not, and neither
    // does a record that cannot hold a MAC.
    const PLMData content = randomBytes(100);  // 100 + 20 + 1 + padding: padding is 7 mod 16
    struct Case {
      const char* name;
      size_t padding;
      std::optional<size_t> damage;
      bool opens;
    };
    for (const Case& c :
         {Case{"padding 7", 7, std::nullopt, true}, Case{"padding 247", 247, std::nullopt, true},
          Case{"first padding byte changed", 247, 247, false}, Case{"middle padding byte changed", 247, 100, false},
          Case{"last MAC byte changed", 7, 8, false}, Case{"padding length byte changed", 7, 0, false}}) {
      SCOPED_TRACE(c.name);
      auto fresh = make();
      PLMData record = sealCBCByTheRFC(cipher, key, macKey, 0, content, c.padding, c.damage);
      uint8_t type = 0;
      PLMData opened;
      EXPECT_EQ(fresh->open(std::span(record).first(5), std::span(record).subspan(5), &type, opened), c.opens);
      if (c.opens) EXPECT_EQ(opened, content);
    }
    auto fresh = make();
    uint8_t type = 0;
    PLMData opened;
    // An empty record is the IV and two blocks (MAC and 12 padding bytes); one block cannot hold a MAC.
    const PLMData empty = sealCBCByTheRFC(cipher, key, macKey, 0, {}, 11);
    ASSERT_EQ(empty.size(), 5u + 48u);
    PLMData cut(empty.begin(), empty.end() - 16);
    cut[4] = static_cast<uint8_t>(cut.size() - 5);
    EXPECT_FALSE(fresh->open(std::span(cut).first(5), std::span(cut).subspan(5), &type, opened));
  }
}

// ---- handshakes with s_server, TLS 1.2 only

struct SServer12Case {
  const char* name;
  std::string arguments;
  bool ecCertificate;
  std::string cipher;
};

void PrintTo(const SServer12Case& c, std::ostream* os) {
  *os << c.name;
}

class PLMTLS12SServer : public ::testing::TestWithParam<SServer12Case> {};

TEST_P(PLMTLS12SServer, HandshakeAndExchange) {
  PLM_REQUIRE_PROGRAM("openssl");
  const SServer12Case& c = GetParam();
  uint16_t port = freePort();
  auto server = sserver12(port, c.arguments, c.ecCertificate);
  PLMTLSOptions o = options("localhost");
  o.alpn = alpnWire({"h2", "http/1.1"});
  auto d = drive(port, o);
  ASSERT_EQ(d->status, PLMSSLSuccess) << (d->client() ? d->client()->failure() : "no client");
  EXPECT_EQ(d->object->negotiatedTLSVersion(), 0x0303);
  EXPECT_EQ(d->object->negotiatedCipher(), c.cipher);
  EXPECT_FALSE(d->object->sessionReused());
  const std::string text = page(*d);
  EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << text.substr(0, 80);
  // The status page names what the server saw (its "New, TLSv1.x" is the version the
  // suite first appeared in).
  EXPECT_NE(text.find("Cipher is " + c.cipher + "\n"), std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.find("Protocol  : TLSv1.2\n"), std::string::npos) << text.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PLMTLS12SServer,
    ::testing::Values(
        SServer12Case{"ecdhe_rsa_aes128_x25519", "-cipher ECDHE-RSA-AES128-GCM-SHA256", false,
                      "ECDHE-RSA-AES128-GCM-SHA256"},
        SServer12Case{"ecdhe_rsa_aes256_sha384_prf", "-cipher ECDHE-RSA-AES256-GCM-SHA384", false,
                      "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"ecdhe_rsa_chacha20", "-cipher ECDHE-RSA-CHACHA20-POLY1305", false,
                      "ECDHE-RSA-CHACHA20-POLY1305"},
        SServer12Case{"ecdhe_ecdsa_aes128", "-cipher ECDHE-ECDSA-AES128-GCM-SHA256", true,
                      "ECDHE-ECDSA-AES128-GCM-SHA256"},
        SServer12Case{"ecdhe_ecdsa_aes256", "-cipher ECDHE-ECDSA-AES256-GCM-SHA384", true,
                      "ECDHE-ECDSA-AES256-GCM-SHA384"},
        SServer12Case{"ecdhe_ecdsa_chacha20", "-cipher ECDHE-ECDSA-CHACHA20-POLY1305", true,
                      "ECDHE-ECDSA-CHACHA20-POLY1305"},
        SServer12Case{"rsa_key_transport_aes128", "-cipher AES128-GCM-SHA256", false, "AES128-GCM-SHA256"},
        SServer12Case{"rsa_key_transport_aes256", "-cipher AES256-GCM-SHA384", false, "AES256-GCM-SHA384"},
        SServer12Case{"ecdhe_rsa_aes128_cbc", "-cipher ECDHE-RSA-AES128-SHA", false, "ECDHE-RSA-AES128-SHA"},
        SServer12Case{"ecdhe_rsa_aes256_cbc", "-cipher ECDHE-RSA-AES256-SHA", false, "ECDHE-RSA-AES256-SHA"},
        SServer12Case{"ecdhe_ecdsa_aes128_cbc", "-cipher ECDHE-ECDSA-AES128-SHA", true, "ECDHE-ECDSA-AES128-SHA"},
        SServer12Case{"ecdhe_ecdsa_aes256_cbc", "-cipher ECDHE-ECDSA-AES256-SHA", true, "ECDHE-ECDSA-AES256-SHA"},
        SServer12Case{"rsa_key_transport_aes128_cbc", "-cipher AES128-SHA", false, "AES128-SHA"},
        SServer12Case{"rsa_key_transport_aes256_cbc", "-cipher AES256-SHA", false, "AES256-SHA"},
        SServer12Case{"group_p256", "-groups P-256", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"group_p384", "-groups P-384", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"group_p521", "-groups P-521", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        // SHA-1 signatures need the lowest security level on the server.
        SServer12Case{"signed_rsa_pkcs1_sha1", "-sigalgs RSA+SHA1 -cipher DEFAULT@SECLEVEL=0", false,
                      "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"signed_rsa_pkcs1_sha512", "-sigalgs RSA+SHA512", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"signed_rsa_pss_sha384", "-sigalgs rsa_pss_rsae_sha384", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"signed_ecdsa_sha384", "-sigalgs ECDSA+SHA384", true, "ECDHE-ECDSA-AES256-GCM-SHA384"},
        SServer12Case{"client_certificate_asked", "-verify 1", false, "ECDHE-RSA-AES256-GCM-SHA384"},
        SServer12Case{"server_prefers_chacha",
                      "-serverpref -cipher ECDHE-RSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256", false,
                      "ECDHE-RSA-CHACHA20-POLY1305"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- resumption

TEST(PLMTLS12Client, ASecondConnectionResumesByTicketOrBySessionID) {
  PLM_REQUIRE_PROGRAM("openssl");
  for (const char* how : {"", "-no_ticket"}) {
    uint16_t port = freePort();
    auto server = sserver12(port, how);
    for (int round = 0; round < 3; round++) {
      auto d = drive(port, options("localhost"), "127.0.0.1", port);
      ASSERT_EQ(d->status, PLMSSLSuccess) << how << " round " << round << ": " << d->client()->failure();
      EXPECT_EQ(d->object->sessionReused(), round > 0) << how << " round " << round;
      EXPECT_EQ(d->client()->resumed(), round > 0);
      const std::string text = page(*d);
      EXPECT_EQ(text.rfind("HTTP/1.0 200 ok", 0), 0u) << how;
      EXPECT_NE(text.find(round > 0 ? "Reused, TLSv1.2" : "New, TLSv1.2"), std::string::npos) << how << " " << round;
    }
  }
}

// ---- renegotiation and failures

TEST(PLMTLS12Client, ARenegotiationRequestIsRefusedWithAWarning) {
  PLM_REQUIRE_PROGRAM("openssl");
  const auto& pki = TestPKI::shared();
  uint16_t port = freePort();
  TemporaryFolder folder;
  const std::string commands = folder.file("commands");
  runCommand("mkfifo " + commands);
  // An interactive s_server: a line "R" on its input asks the client to renegotiate.
  Peer server("exec openssl s_server -tls1_2 -accept 127.0.0.1:" + std::to_string(port) + " -cert " + pki.certFile +
              " -key " + pki.keyFile + " < " + commands + " > " + folder.file("out") + " 2>&1");
  int control = open(commands.c_str(), O_WRONLY);
  ASSERT_GE(control, 0);
  ASSERT_TRUE(waitForListener(port, std::chrono::seconds(20)));
  auto d = drive(port, options("localhost"));
  ASSERT_EQ(d->status, PLMSSLSuccess) << d->client()->failure();
  ASSERT_TRUE(writeAll(*d, plm_data("hello\n")));
  ASSERT_TRUE(waitUntil(
      std::function<bool()>([&] { return readFileText(folder.file("out")).find("hello") != std::string::npos; }), 5s));
  ASSERT_EQ(write(control, "R\n", 2), 2);
  // Reading takes the HelloRequest, answers it and never starts a new handshake: the
  // server, which asked, gives up on the connection.
  PLMData rest = readUpTo(*d, 1);
  EXPECT_TRUE(rest.empty());
  close(control);
  const std::string out = readFileText(folder.file("out"));
  EXPECT_NE(out.find("no renegotiation"), std::string::npos) << out;
}

struct Failure12Case {
  const char* name;
  std::string arguments;
  bool tls13Only;
  std::string reason;  // in the client's failure text
  std::string version = "-tls1_2";
};

void PrintTo(const Failure12Case& c, std::ostream* os) {
  *os << c.name;
}

class PLMTLS12Failures : public ::testing::TestWithParam<Failure12Case> {};

TEST_P(PLMTLS12Failures, FailWithAClearReason) {
  PLM_REQUIRE_PROGRAM("openssl");
  const Failure12Case& c = GetParam();
  uint16_t port = freePort();
  auto server = sserver12(port, c.arguments, false, c.version);
  PLMTLSOptions o = options("localhost");
  o.tls13Only = c.tls13Only;
  auto d = drive(port, o);
  EXPECT_EQ(d->status, PLMSSLProtocolError);
  ASSERT_TRUE(d->client());
  EXPECT_NE(d->client()->failure().find(c.reason), std::string::npos) << d->client()->failure();
}

INSTANTIATE_TEST_SUITE_P(Table, PLMTLS12Failures,
                         ::testing::Values(Failure12Case{"server_speaks_tls11", "-cipher DEFAULT@SECLEVEL=0", false,
                                                         "TLS 1.1", "-tls1_1"},
                                           Failure12Case{"line_marked_tls13", "", true, "below TLS 1.3"},
                                           Failure12Case{"client_certificate_required", "-Verify 1", false, "alert"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PLMTLS12Client, ADowngradeMarkerInTheServerRandomEndsTheHandshake) {
  // A server that speaks TLS 1.3 but answers with TLS 1.2 and the marker of RFC 8446
  // section 4.1.3: something on the way took 1.3 out of our hello.
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  ASSERT_GE(listener, 0);
  auto server = std::async(std::launch::async, [listener] {
    int fd = accept(listener, nullptr, nullptr);
    uint8_t hello[4096];
    if (recv(fd, hello, sizeof hello, 0) <= 0) return close(fd);
    PLMData body = bytesFromHex("0303");
    PLMData random = randomBytes(24);
    random.insert(random.end(), {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0x01});
    body.insert(body.end(), random.begin(), random.end());
    body.insert(body.end(), {0, 0xc0, 0x2f, 0, 0, 0});
    PLMData record = {22, 3, 3, 0, static_cast<uint8_t>(body.size() + 4), 2, 0, 0, static_cast<uint8_t>(body.size())};
    record.insert(record.end(), body.begin(), body.end());
    send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    uint8_t rest[16];
    recv(fd, rest, sizeof rest, 0);
    return close(fd);
  });
  auto d = drive(port, options("localhost"));
  EXPECT_EQ(d->status, PLMSSLProtocolError);
  EXPECT_NE(d->client()->failure().find("downgrade"), std::string::npos) << d->client()->failure();
  d.reset();
  server.get();
  close(listener);
}
