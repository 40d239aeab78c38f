#pragma once
// dnsmasq as a test peer: it answers from its own command-line records only (no
// resolv.conf, no hosts file) and is ended with the object.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plm::test {

class Peer;

class Dnsmasq {
 public:
  // Listens on the address and port with the extra options (--address, --host-record,
  // --server ...) and waits until it answers.
  Dnsmasq(const std::string& address, const std::vector<std::string>& options, uint16_t port = 53);
  ~Dnsmasq();
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  std::unique_ptr<Peer> peer_;
  uint16_t port_;
  bool ready_ = false;
};

// Whether a DNS server answers a query on the address and port within the time.
bool waitForDNSServer(const std::string& address, uint16_t port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace plm::test
