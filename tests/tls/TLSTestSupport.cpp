#include "TLSTestSupport.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "tls/PLMSSLObject.h"

namespace plm::test {

int32_t readFD(void* connection, uint8_t* buffer, size_t* length) {
  ssize_t n = recv(*static_cast<int*>(connection), buffer, *length, 0);
  if (n <= 0) {
    *length = 0;
    return PLMSSLClosedAbort;
  }
  *length = static_cast<size_t>(n);
  return PLMSSLSuccess;
}

int32_t writeFD(void* connection, const uint8_t* buffer, size_t* length) {
  ssize_t n = send(*static_cast<int*>(connection), buffer, *length, MSG_NOSIGNAL);
  if (n < 0) {
    *length = 0;
    return PLMSSLClosedAbort;
  }
  *length = static_cast<size_t>(n);
  return PLMSSLSuccess;
}

Driven::~Driven() {
  if (object) PLMSSLClose(object.get());
  if (fd >= 0) close(fd);
}

plm::tls::Client* Driven::client() const {
  return object ? object->internalClient() : nullptr;
}

std::unique_ptr<Driven> drive(uint16_t port, const PLMTLSOptions& options, const std::string& targetAddress,
                              uint16_t targetPort) {
  TestPKI::shared();
  auto d = std::make_unique<Driven>();
  d->fd = connectLoopback(port);
  timeval tv{5, 0};
  setsockopt(d->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  d->object = PLMSSLObject::initClientWithOptions(options, targetAddress, targetPort);
  if (!d->object) return d;
  PLMSSLSetIOFuncs(d->object.get(), readFD, writeFD);
  PLMSSLSetConnection(d->object.get(), &d->fd);
  while ((d->status = PLMSSLHandshake(d->object.get())) == PLMSSLWouldBlock) {
  }
  return d;
}

bool writeAll(Driven& d, const PLMData& bytes) {
  size_t done = 0;
  return PLMSSLWrite(d.object.get(), bytes.data(), bytes.size(), &done) == PLMSSLSuccess && done == bytes.size();
}

PLMData readUpTo(Driven& d, size_t until) {
  PLMData out;
  uint8_t buffer[16384];
  while (out.size() < until) {
    size_t n = 0;
    int32_t r = PLMSSLRead(d.object.get(), buffer, sizeof buffer, &n);
    out.insert(out.end(), buffer, buffer + n);
    if (r != PLMSSLSuccess && r != PLMSSLWouldBlock) break;
  }
  return out;
}

const TestPKI& TestPKI::shared() {
  static TestPKI* pki = [] {
    auto* p = new TestPKI();
    p->dir = "/tmp/plm-tls-test-" + std::to_string(getpid());
    p->caFile = p->dir + "/ca.pem";
    p->certFile = p->dir + "/server.pem";
    p->keyFile = p->dir + "/server.key";
    p->ecCertFile = p->dir + "/ec.pem";
    p->ecKeyFile = p->dir + "/ec.key";
    p->selfSignedCertFile = p->dir + "/self.pem";
    p->selfSignedKeyFile = p->dir + "/self.key";
    std::string d = p->dir;
    std::string script =
        "set -e; mkdir -p " + d + "; cd " + d +
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=pellumo-test-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
        "; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
        "; printf "
        "'subjectAltName=DNS:localhost,IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > "
        "ext.cnf"
        "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf 2>/dev/null"
        "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr"
        " -subj /CN=localhost 2>/dev/null"
        "; openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out ec.pem -days 2"
        " -extfile ext.cnf 2>/dev/null"
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost 2>/dev/null";
    if (runCommand(script) != 0) ADD_FAILURE() << "could not make the test certificates with the openssl tool";
    setenv("SSL_CERT_FILE", p->caFile.c_str(), 1);
    static std::string made = p->dir;
    atexit([] { runCommand("rm -rf " + made); });
    PLMSSLObjectInit();
    return p;
  }();
  return *pki;
}

std::unique_ptr<Peer> startSServer(uint16_t port, const std::string& arguments) {
  const auto& pki = TestPKI::shared();
  auto peer =
      std::make_unique<Peer>("exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                             pki.certFile + " -key " + pki.keyFile + " " + arguments + " > /dev/null 2>&1");
  waitForListener(port, std::chrono::seconds(20));
  return peer;
}

TLSClient::TLSClient(uint16_t port, PLMTLSOptions settings, const std::function<void(PLMStreamSocket&)>& beforeTLS) {
  TestPKI::shared();
  socket = PLMStreamSocket::create(delegate, delegate->queue());
  PLMError error;
  EXPECT_TRUE(socket->connectToHost("127.0.0.1", port, 5, &error)) << error.message;
  if (beforeTLS) beforeTLS(*socket);
  socket->startTLS(std::move(settings));
}

PLMData alpnWire(const std::vector<std::string>& protocols) {
  PLMData out;
  for (auto& p : protocols) {
    out.push_back(static_cast<uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

PLMData sha256(const PLMData& bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return PLMData(digest, digest + len);
}

namespace {
X509* loadLeaf() {
  FILE* f = fopen(TestPKI::shared().certFile.c_str(), "r");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return x;
}
}  // namespace

PLMData leafPubKeyPin() {
  X509* x = loadLeaf();
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  PLMData out = sha256(PLMData(der, der + n));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

PLMData leafCertificatePin() {
  X509* x = loadLeaf();
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  PLMData out = sha256(PLMData(der, der + n));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

PLMData captureClientHello(const PLMTLSOptions& options) {
  TestPKI::shared();
  uint16_t port = 0;
  int listener = listenLoopback(&port, 1);
  auto record = std::async(std::launch::async, [listener] {
    int fd = accept(listener, nullptr, nullptr);
    PLMData out(5);
    size_t need = 5;
    size_t have = 0;
    while (have < need) {
      ssize_t n = recv(fd, out.data() + have, need - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      if (have == 5 && need == 5) {
        need = 5 + (size_t(out[3]) << 8 | out[4]);
        out.resize(need);
      }
    }
    out.resize(have);
    close(fd);
    return out;
  });
  TLSClient client(port, options);
  PLMData hello = record.get();
  client.socket->disconnect();
  close(listener);
  return hello;
}

bool isGrease(uint16_t value) {
  return (value & 0x0f0f) == 0x0a0a && (value >> 8) == (value & 0xff);
}

namespace {
struct Reader {
  const PLMData& d;
  size_t at;
  size_t end;
  bool ok = true;
  uint32_t u8() {
    if (at + 1 > end) return ok = false, 0;
    return d[at++];
  }
  uint32_t u16() { return (u8() << 8) | u8(); }
  uint32_t u24() { return (u8() << 16) | u16(); }
  PLMData bytes(size_t n) {
    if (at + n > end) return ok = false, PLMData();
    PLMData out(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
    at += n;
    return out;
  }
};
}  // namespace

bool parseClientHello(const PLMData& record, ClientHello* out) {
  Reader r{record, 0, record.size()};
  if (r.u8() != 22) return false;
  r.u16();
  size_t recordLength = r.u16();
  if (!r.ok || record.size() < 5 + recordLength) return false;
  r.end = 5 + recordLength;
  if (r.u8() != 1) return false;
  size_t helloLength = r.u24();
  if (r.at + helloLength > r.end) return false;
  out->legacyVersion = static_cast<uint16_t>(r.u16());
  r.bytes(32);
  out->sessionID = r.bytes(r.u8());
  size_t suites = r.u16();
  for (size_t i = 0; i < suites / 2; i++) out->cipherSuites.push_back(static_cast<uint16_t>(r.u16()));
  r.bytes(r.u8());
  size_t extEnd = r.u16() + r.at;
  while (r.ok && r.at < extEnd) {
    uint16_t type = static_cast<uint16_t>(r.u16());
    PLMData body = r.bytes(r.u16());
    out->extensionTypes.push_back(type);
    out->extensions[type] = body;
    Reader e{body, 0, body.size()};
    switch (type) {
      case 0:
        e.u16();
        e.u8();
        {
          PLMData name = e.bytes(e.u16());
          out->serverName.assign(name.begin(), name.end());
        }
        break;
      case 10:
        for (size_t n = e.u16() / 2; n > 0; n--) out->groups.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 13:
        for (size_t n = e.u16() / 2; n > 0; n--) out->signatureAlgorithms.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 16: {
        size_t listEnd = e.u16() + e.at;
        while (e.ok && e.at < listEnd) {
          PLMData p = e.bytes(e.u8());
          out->alpn.emplace_back(p.begin(), p.end());
        }
        break;
      }
      case 43:
        for (size_t n = e.u8() / 2; n > 0; n--) out->supportedVersions.push_back(static_cast<uint16_t>(e.u16()));
        break;
      case 51: {
        size_t listEnd = e.u16() + e.at;
        while (e.ok && e.at < listEnd) {
          uint16_t group = static_cast<uint16_t>(e.u16());
          PLMData key = e.bytes(e.u16());
          out->keyShares.emplace_back(group, key.size());
          out->keyShareKeys.push_back(key);
        }
        break;
      }
      default:
        break;
    }
    if (!e.ok) return false;
  }
  return r.ok;
}

namespace {

constexpr uint16_t kGreaseCanonical = 0x0a0a;

uint16_t u16At(const PLMData& d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

void putU16(PLMData& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}

void canonicalGrease(PLMData& d, size_t at) {
  if (isGrease(u16At(d, at))) putU16(d, at, kGreaseCanonical);
}

}  // namespace

uint16_t serverHelloVersion(const PLMData& d) {
  // record header 5, handshake header 4, version 2, random 32, session id, suite 2,
  // compression 1, extensions.
  if (d.size() < 5 + 4 + 2 + 32 + 1 || d[0] != 22 || d[5] != 2) return 0;
  const uint16_t legacy = u16At(d, 9);
  size_t at = 5 + 4 + 2 + 32;
  at += 1 + d[at] + 2 + 1;
  if (at + 2 > d.size()) return legacy;
  const size_t end = std::min(d.size(), at + 2 + u16At(d, at));
  at += 2;
  while (at + 4 <= end) {
    const uint16_t type = u16At(d, at), length = u16At(d, at + 2);
    if (type == 43 && length == 2 && at + 6 <= end) return u16At(d, at + 4);
    at += 4 + length;
  }
  return legacy;
}

uint16_t serverHelloCipherSuite(const PLMData& d) {
  if (d.size() < 5 + 4 + 2 + 32 + 1 || d[0] != 22 || d[5] != 2) return 0;
  const size_t at = 5 + 4 + 2 + 32 + 1 + d[5 + 4 + 2 + 32];
  return at + 2 <= d.size() ? u16At(d, at) : 0;
}

PLMData canonicalClientHello(const PLMData& record) {
  ClientHello parsed;
  if (!parseClientHello(record, &parsed)) return {};
  PLMData d = record;
  size_t at = 5 + 4 + 2;
  std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + 32), 0);  // random
  at += 32;
  const size_t idLength = d[at++];
  std::fill(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + idLength), 0);
  at += idLength;
  const size_t suites = u16At(d, at);
  at += 2;
  for (size_t i = 0; i < suites; i += 2) canonicalGrease(d, at + i);
  at += suites;
  at += 1 + d[at];  // compression methods
  const size_t end = at + 2 + u16At(d, at);
  at += 2;
  while (at + 4 <= end) {
    const uint16_t type = u16At(d, at);
    const size_t length = u16At(d, at + 2);
    canonicalGrease(d, at);
    const size_t body = at + 4;
    if (type == 10) {
      for (size_t i = 2; i < length; i += 2) canonicalGrease(d, body + i);
    } else if (type == 43) {
      for (size_t i = 1; i < length; i += 2) canonicalGrease(d, body + i);
    } else if (type == 51) {
      for (size_t i = body + 2; i + 4 <= body + length;) {
        canonicalGrease(d, i);
        const size_t keyLength = u16At(d, i + 2);
        std::fill(d.begin() + static_cast<long>(i + 4), d.begin() + static_cast<long>(i + 4 + keyLength), 0);
        i += 4 + keyLength;
      }
    }
    at = body + length;
  }
  return d;
}

// Written from the browser layout's table: every extension in its place and with its
// body, GREASE (canonical 0x0a0a) where the browser puts it.
PLMData expectedProxyClientHello(const std::string& serverName, const PLMData& alpn, bool tickets) {
  PLMData ext;
  auto u8 = [](PLMData& d, uint32_t v) { d.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&u8](PLMData& d, uint32_t v) {
    u8(d, v >> 8);
    u8(d, v);
  };
  auto extension = [&](uint16_t type, const PLMData& body) {
    u16(ext, type);
    u16(ext, static_cast<uint32_t>(body.size()));
    ext.insert(ext.end(), body.begin(), body.end());
  };
  extension(kGreaseCanonical, {});
  unsigned char address[16];
  if (!serverName.empty() && inet_pton(AF_INET, serverName.c_str(), address) != 1 &&
      inet_pton(AF_INET6, serverName.c_str(), address) != 1) {
    PLMData body;
    u16(body, static_cast<uint32_t>(serverName.size() + 3));
    u8(body, 0);
    u16(body, static_cast<uint32_t>(serverName.size()));
    body.insert(body.end(), serverName.begin(), serverName.end());
    extension(0, body);
  }
  extension(23, {});
  extension(10, bytesFromHex("000a0a0a001d001700180019"));
  extension(11, bytesFromHex("03000102"));
  if (!alpn.empty()) {
    PLMData body;
    u16(body, static_cast<uint32_t>(alpn.size()));
    body.insert(body.end(), alpn.begin(), alpn.end());
    extension(16, body);
  }
  if (tickets) extension(35, {});
  extension(5, bytesFromHex("0100000000"));
  extension(13, bytesFromHex("00140403080404010503080508050501080606010201"));
  extension(18, {});
  PLMData shares = bytesFromHex("00290a0a000100001d0020");
  shares.insert(shares.end(), 32, 0);
  extension(51, shares);
  extension(45, bytesFromHex("0101"));
  extension(43, bytesFromHex("0a0a0a0304030303020301"));
  extension(27, bytesFromHex("020001"));
  extension(kGreaseCanonical, {0});

  PLMData body = bytesFromHex("0303");
  body.insert(body.end(), 32, 0);  // random
  u8(body, 32);
  body.insert(body.end(), 32, 0);  // session id
  PLMData suites = bytesFromHex("0a0a130113021303c02cc02bcca9c030c02fcca8c00ac009c014c013009d009c0035002f00ff");
  u16(body, static_cast<uint32_t>(suites.size()));
  body.insert(body.end(), suites.begin(), suites.end());
  body.insert(body.end(), {1, 0});
  // The library's padding rule: a hello (its handshake header counted) of 256 to 511
  // bytes is filled to 512 by a padding extension of at least one byte.
  const size_t length = 4 + body.size() + 2 + ext.size();
  if (length > 0xff && length < 0x200) {
    size_t padding = 0x200 - length;
    padding = padding > 4 ? padding - 4 : 1;
    extension(21, PLMData(padding, 0));
  }
  u16(body, static_cast<uint32_t>(ext.size()));
  body.insert(body.end(), ext.begin(), ext.end());
  PLMData record = {22, 3, 1};
  u16(record, static_cast<uint32_t>(body.size() + 4));
  u8(record, 1);
  u8(record, 0);
  u16(record, static_cast<uint32_t>(body.size()));
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

}  // namespace plm::test
