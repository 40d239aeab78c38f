#include "TLSTestSupport.h"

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

const TestPKI& TestPKI::shared() {
  static TestPKI* pki = [] {
    auto* p = new TestPKI();
    p->dir = "/tmp/plm-tls-test-" + std::to_string(getpid());
    p->caFile = p->dir + "/ca.pem";
    p->certFile = p->dir + "/server.pem";
    p->keyFile = p->dir + "/server.key";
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
        " -extfile ext.cnf 2>/dev/null";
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
  waitForListener(port);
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

}  // namespace plm::test
