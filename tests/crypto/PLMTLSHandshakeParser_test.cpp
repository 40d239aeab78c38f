// Hello recognition against hellos made by OpenSSL itself (client and server in memory).
#include "crypto/PLMTLSHandshakeParser.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "crypto/PLMOpenSSL.h"
#include "platform/PLMValue.h"

namespace {

PLMData drain(BIO* bio) {
  PLMData out;
  uint8_t buf[4096];
  int n;
  while ((n = BIO_read(bio, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// A self-signed server certificate made on the spot.
struct ServerIdentity {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  ServerIdentity() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
  }
  ~ServerIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// The client's first flight and the server's answer to it, for one maximum version.
std::pair<PLMData, PLMData> hellos(int maxVersion) {
  PLMOpenSSLInit();
  static ServerIdentity identity;
  SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_max_proto_version(cctx, maxVersion);
  SSL_CTX_use_certificate(sctx, identity.cert);
  SSL_CTX_use_PrivateKey(sctx, identity.key);
  SSL* client = SSL_new(cctx);
  SSL* server = SSL_new(sctx);
  BIO *cIn = BIO_new(BIO_s_mem()), *cOut = BIO_new(BIO_s_mem());
  BIO *sIn = BIO_new(BIO_s_mem()), *sOut = BIO_new(BIO_s_mem());
  SSL_set_bio(client, cIn, cOut);
  SSL_set_bio(server, sIn, sOut);
  SSL_set_tlsext_host_name(client, "example.org");
  SSL_connect(client);
  PLMData clientHello = drain(cOut);
  BIO_write(sIn, clientHello.data(), int(clientHello.size()));
  SSL_accept(server);
  PLMData serverFlight = drain(sOut);
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(cctx);
  SSL_CTX_free(sctx);
  return {clientHello, serverFlight};
}

}  // namespace

TEST(PLMTLSHandshakeParser, RecognisesOpenSSLClientHello) {
  auto [hello, flight] = hellos(TLS1_3_VERSION);
  ASSERT_GT(hello.size(), 100u);
  EXPECT_TRUE(PLMTLSHandshakeParser::isTLSClientHello(hello));
  PLMData longer = hello;
  longer.push_back(0);
  EXPECT_FALSE(PLMTLSHandshakeParser::isTLSClientHello(longer));
  EXPECT_FALSE(PLMTLSHandshakeParser::isTLSClientHello(std::span(hello).first(hello.size() - 1)));
  EXPECT_FALSE(PLMTLSHandshakeParser::isTLSClientHello(flight));

  // The reader takes TLS 1.2-versioned records only (a server's answer); a client's
  // record says 0x0301, so its hello is read once the record version says 0x0303.
  EXPECT_EQ(hello[2], 0x01);
  EXPECT_FALSE(PLMTLSHandshakeParser::parseTLSHandshake(hello));
  hello[2] = 0x03;
  auto info = PLMTLSHandshakeParser::parseTLSHandshake(hello);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->isServerHello);
  EXPECT_TRUE(info->isTLS13);
  EXPECT_EQ(info->tlsVersion, 0x0304);
  EXPECT_EQ(info->cipherSuite, 0x1302);  // OpenSSL offers TLS_AES_256_GCM_SHA384 first
  EXPECT_TRUE(info->enableXTLS);
}

TEST(PLMTLSHandshakeParser, ReadsServerHellos) {
  auto [hello13, flight13] = hellos(TLS1_3_VERSION);
  auto server13 = PLMTLSHandshakeParser::parseTLSHandshake(flight13);
  ASSERT_TRUE(server13);
  EXPECT_TRUE(server13->isServerHello);
  EXPECT_TRUE(server13->isTLS13);
  EXPECT_EQ(server13->tlsVersion, 0x0304);
  EXPECT_TRUE(PLMTLSHandshakeParser::shouldEnableXTLS(server13->cipherSuite));
  EXPECT_TRUE(server13->enableXTLS);

  auto [hello12, flight12] = hellos(TLS1_2_VERSION);
  hello12[2] = 0x03;
  auto client12 = PLMTLSHandshakeParser::parseTLSHandshake(hello12);
  ASSERT_TRUE(client12);
  EXPECT_FALSE(client12->isTLS13);
  EXPECT_EQ(client12->tlsVersion, 0x0303);
  auto server12 = PLMTLSHandshakeParser::parseTLSHandshake(flight12);
  ASSERT_TRUE(server12);
  EXPECT_TRUE(server12->isServerHello);
  EXPECT_FALSE(server12->isTLS13);
  EXPECT_EQ(server12->tlsVersion, 0x0303);
  EXPECT_FALSE(server12->enableXTLS);
}

TEST(PLMTLSHandshakeParser, RefusesWhatIsNotAHello) {
  auto [hello, flight] = hellos(TLS1_3_VERSION);
  for (size_t cut = 0; cut < 80; cut++) {
    // Any prefix is either refused or read within its bytes (the sanitizer build checks the latter).
    (void)PLMTLSHandshakeParser::parseTLSHandshake(std::span(flight).first(cut));
    EXPECT_FALSE(PLMTLSHandshakeParser::isTLSClientHello(std::span(hello).first(cut)));
  }
  PLMData appData = {0x17, 0x03, 0x03, 0x00, 0x30};
  appData.resize(53);
  EXPECT_FALSE(PLMTLSHandshakeParser::parseTLSHandshake(appData));
  EXPECT_TRUE(PLMTLSHandshakeParser::shouldEnableXTLS(0x1301));
  EXPECT_TRUE(PLMTLSHandshakeParser::shouldEnableXTLS(0x1304));
  EXPECT_FALSE(PLMTLSHandshakeParser::shouldEnableXTLS(0x1305));
  EXPECT_FALSE(PLMTLSHandshakeParser::shouldEnableXTLS(0xC02F));
}
