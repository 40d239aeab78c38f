#pragma once
// A test certificate authority made with the openssl tool, s_server peers, and a
// ClientHello parser for the TLS tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PLMClientHelloBytes.h"
#include "SocketTestSupport.h"
#include "tls/PLMSSLObject.h"

namespace plm::test {

// Made once per process; SSL_CERT_FILE points at its CA before the TLS set-up runs.
// Two leaves of "localhost" signed by the CA (RSA and P-256), and a self-signed RSA
// certificate of "localhost" nobody trusts.
struct TestPKI {
  std::string dir, caFile, certFile, keyFile, ecCertFile, ecKeyFile, selfSignedCertFile, selfSignedKeyFile;
  static const TestPKI& shared();
};

// `openssl s_server` on 127.0.0.1:port with the test certificate and extra arguments.
std::unique_ptr<Peer> startSServer(uint16_t port, const std::string& arguments);

// A connected socket with TLS started; the delegate records the outcome.
struct TLSClient {
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  PLMStreamSocketPtr socket;
  TLSClient(uint16_t port, PLMTLSOptions settings, const std::function<void(PLMStreamSocket&)>& beforeTLS = {});
};

// PLMSSLObject I/O callbacks over a blocking descriptor; the connection is an int*.
int32_t readFD(void* connection, uint8_t* buffer, size_t* length);
int32_t writeFD(void* connection, const uint8_t* buffer, size_t* length);

// A blocking connection driven through a PLMSSLObject, as the socket drives it.
struct Driven {
  int fd = -1;
  std::unique_ptr<PLMSSLObject> object;
  int32_t status = -1;
  Driven() = default;
  Driven(const Driven&) = delete;
  ~Driven();
  plm::tls::Client* client() const;
};
// Connects to 127.0.0.1:port and runs the handshake to its end (status).
std::unique_ptr<Driven> drive(uint16_t port, const PLMTLSOptions& options, const std::string& targetAddress = {},
                              uint16_t targetPort = 0);
bool writeAll(Driven& d, const PLMData& bytes);
// Reads until `until` bytes came, the peer closed, or nothing came for a while.
PLMData readUpTo(Driven& d, size_t until);

PLMData alpnWire(const std::vector<std::string>& protocols);
PLMData sha256(const PLMData& bytes);
// SHA-256 of the test leaf's DER SubjectPublicKeyInfo and of its DER encoding.
PLMData leafPubKeyPin();
PLMData leafCertificatePin();

// The first record a raw listener receives from a socket starting TLS with `options`.
PLMData captureClientHello(const PLMTLSOptions& options);
// The version a server's first bytes (its ServerHello record) chose: supported_versions
// when present, else legacy_version; 0 when they are no ServerHello.
uint16_t serverHelloVersion(const PLMData& serverBytes);
// The cipher suite a ServerHello at the start of `serverBytes` chose (0 when none).
uint16_t serverHelloCipherSuite(const PLMData& serverBytes);

}  // namespace plm::test
