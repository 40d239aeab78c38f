// The connect calls of the stream socket; the connector runs them
// (PLMStreamSocketConnector).
#include <sys/socket.h>

#include "socket/PLMSocketDescriptor.h"
#include "socket/PLMStreamSocketInternal.h"

using namespace plm::socket;

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, PLMError* error) {
  return connectToHost(host, port, std::string(), -1, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, double timeout, PLMError* error) {
  return connectToHost(host, port, std::string(), timeout, error);
}

bool PLMStreamSocket::connectToHost(const std::string& host, uint16_t port, const std::string& interface,
                                    double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    return impl->connector->connectToHost(host, port, interface, timeout, failure);
  });
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, PLMError* error) {
  return connectToAddress(address, std::string(), -1, error);
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, double timeout, PLMError* error) {
  return connectToAddress(address, std::string(), timeout, error);
}

bool PLMStreamSocket::connectToAddress(const PLMData& address, const std::string& interface, double timeout,
                                       PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    return impl->connector->connectToAddress(address, interface, timeout, failure);
  });
}

bool PLMStreamSocket::connectToUrl(const std::string& path, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) { return impl->connector->connectToUrl(path, timeout, failure); });
}

std::optional<std::vector<PLMData>> PLMStreamSocket::lookupHost(const std::string& host, uint16_t port,
                                                                PLMError* error) {
  return lookupHostRecords(host, port, SOCK_STREAM, IPPROTO_TCP, error);
}

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     double timeout, PLMError* error) {
  return concurrentConnectToIPAddresses(addresses, port, std::string(), timeout, error);
}

bool PLMStreamSocket::concurrentConnectToIPAddresses(const std::vector<std::string>& addresses, uint16_t port,
                                                     const std::string& interface, double timeout, PLMError* error) {
  auto* impl = impl_.get();
  return impl->runCall(error, [&](PLMError* failure) {
    return impl->connector->concurrentConnect(addresses, port, interface, timeout, failure);
  });
}
