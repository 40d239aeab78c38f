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

namespace {

uint16_t u16At(const PLMData& d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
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

}  // namespace plm::test
