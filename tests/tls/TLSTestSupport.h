#pragma once
// A test certificate authority made with the openssl tool, s_server peers, and a
// ClientHello parser for the TLS tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "SocketTestSupport.h"

namespace plm::test {

// Made once per process; SSL_CERT_FILE points at its CA before the TLS set-up runs.
struct TestPKI {
  std::string dir, caFile, certFile, keyFile;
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

PLMData alpnWire(const std::vector<std::string>& protocols);
PLMData sha256(const PLMData& bytes);
// SHA-256 of the test leaf's DER SubjectPublicKeyInfo and of its DER encoding.
PLMData leafPubKeyPin();
PLMData leafCertificatePin();

struct ClientHello {
  uint16_t legacyVersion = 0;
  PLMData sessionID;
  std::vector<uint16_t> cipherSuites;
  std::vector<uint16_t> extensionTypes;
  std::map<uint16_t, PLMData> extensions;
  std::vector<uint16_t> groups;
  std::vector<std::pair<uint16_t, size_t>> keyShares;  // group, key length
  std::vector<PLMData> keyShareKeys;                   // the keys, in the same order
  std::vector<uint16_t> signatureAlgorithms;
  std::vector<std::string> alpn;
  std::vector<uint16_t> supportedVersions;
  std::string serverName;
};
// The first record a raw listener receives from a socket starting TLS with `options`.
PLMData captureClientHello(const PLMTLSOptions& options);
// Parses one TLS record holding a ClientHello; false on malformed input.
bool parseClientHello(const PLMData& record, ClientHello* out);
bool isGrease(uint16_t value);

}  // namespace plm::test
