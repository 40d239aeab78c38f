// Our own TLS client, TLS 1.2: the key schedule against published vectors and against
// OpenSSL's TLS PRF, the record protection against an independent opening written from
// RFC 5288 and RFC 7905, and handshakes with openssl s_server limited to TLS 1.2 for
// every suite, group and signature our hello offers and the client runs; resumption
// by session id and by ticket; renegotiation refused; and the failures a user sees.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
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

const PLMData kGet = bytes("GET / HTTP/1.0\r\n\r\n");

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
  if (!writeAll(d, kGet)) return {};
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
  struct Row {
    uint16_t suite;
    size_t key, iv;
  };
  for (Row row : {Row{0xc02f, 16, 4}, Row{0xc030, 32, 4}, Row{0xcca8, 32, 12}, Row{0x009c, 16, 4}}) {
    const auto* suite = plm::tls12::suiteInfo(row.suite);
    ASSERT_TRUE(suite);
    auto keys = plm::tls12::keyBlock(*suite, master, clientRandom, serverRandom);
    PLMData block = opensslPRF(suite->prf(), master, "key expansion", reversed, 2 * (row.key + row.iv));
    PLMData joined = keys.clientKey;
    for (const PLMData* part : {&keys.serverKey, &keys.clientIV, &keys.serverIV})
      joined.insert(joined.end(), part->begin(), part->end());
    EXPECT_EQ(joined, block) << std::hex << row.suite;
    EXPECT_EQ(keys.clientIV.size(), row.iv);
  }
  EXPECT_EQ(plm::tls12::finishedVerifyData(EVP_sha256(), master, true, sessionHash),
            opensslPRF(EVP_sha256(), master, "client finished", sessionHash, 12));
  // The CBC suites of the hello are not run: a server that picks one gets a clear refusal.
  EXPECT_FALSE(plm::tls12::suiteInfo(0xc013));
  EXPECT_FALSE(plm::tls12::suiteInfo(0x002f));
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
  // The status page names what the server saw.
  EXPECT_NE(text.find("New, TLSv1.2, Cipher is " + c.cipher), std::string::npos) << text.substr(0, 3000);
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
  ASSERT_TRUE(writeAll(*d, bytes("hello\n")));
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

INSTANTIATE_TEST_SUITE_P(
    Table, PLMTLS12Failures,
    ::testing::Values(Failure12Case{"server_picks_a_cbc_suite", "-cipher ECDHE-RSA-AES128-SHA", false, "CBC suite"},
                      Failure12Case{"server_speaks_tls11", "-cipher DEFAULT@SECLEVEL=0", false, "TLS 1.1", "-tls1_1"},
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
