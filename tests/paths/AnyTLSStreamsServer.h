#pragma once
// The independent AnyTLS server of this folder (peers/anytls_streams_server.py), which
// carries stream after stream on one session and counts its sessions in a file.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DialPeers.h"
#include "PathTestSupport.h"

namespace plm::test {

struct AnyTLSStreamsServer {
  TemporaryFolder folder;
  TestCertificate certificate{folder};
  uint16_t port = freePort();
  std::unique_ptr<Peer> peer;
  // With `ending` ("alert:N" or "cut:N"), a stream that has carried N bytes is followed
  // by an alert, or its session's connection ends (peers/anytls_streams_server.py).
  explicit AnyTLSStreamsServer(const std::string& password, const std::string& ending = "") {
    std::vector<std::string> argv = {kSystemPython3,         peerScript("anytls_streams_server.py"),
                                     std::to_string(port),   password,
                                     certificate.cert,       certificate.key,
                                     folder.file("sessions")};
    if (!ending.empty()) argv.push_back(ending);
    peer = startPeer(argv, port, "anytls_streams_server.py");
  }
  int sessions() const {
    std::ifstream in(folder.file("sessions"));
    int n = 0;
    in >> n;
    return n;
  }
  std::string line(const std::string& password) const {
    return "anytls = " + at(port) + ", password = " + password +
           ", over-tls = true, tls-host = localhost, tls-cert-sha256 = " + certificate.sha256 + ", tag = A";
  }
};

}  // namespace plm::test
