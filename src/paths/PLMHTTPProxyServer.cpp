#include "paths/PLMHTTPProxyServer.h"

#include <algorithm>

#include "entries/PLMEntryText.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

constexpr double kClientTimeout = 3;
constexpr size_t kHeaderMaxLength = 4096;
constexpr size_t kForwardMaxLength = 16384;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plm_equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::shared_ptr<PLMHTTPProxyServer> PLMHTTPProxyServer::initWithOutboundPath(std::shared_ptr<PLMTCPPath> path) {
  auto server = std::shared_ptr<PLMHTTPProxyServer>(new PLMHTTPProxyServer(std::move(path)));
  server->registerOnPath();
  return server;
}

PLMHTTPProxyServer::PLMHTTPProxyServer(std::shared_ptr<PLMTCPPath> path)
    : PLMLocalProxyServer(std::move(path), Kind{"PLMHTTPProxyServer", "com.ambrelio.pellumo.http-proxy-server-queue",
                                                "HTTP", kPLMLocalSourceHTTPProxy, "kPLMHTTPProxyPort",
                                                kNewClientNotification, kClientUserInfoKey, false, true}) {}

const PLMData& PLMHTTPProxyServer::CRLFData() {
  static const PLMData data = {'\r', '\n'};
  return data;
}

const PLMData& PLMHTTPProxyServer::CRLFCRLFData() {
  static const PLMData data = {'\r', '\n', '\r', '\n'};
  return data;
}

const PLMData& PLMHTTPProxyServer::HTTPProxyTunnelEstablishedResponseData() {
  static const std::string text = "HTTP/1.1 200 Connection Established\r\n\r\n";
  static const PLMData data(text.begin(), text.end());
  return data;
}

std::optional<PLMHTTPProxyServer::Request> PLMHTTPProxyServer::parseClientHTTPHeader(const PLMData& data) {
  const auto end = std::search(data.begin(), data.end(), CRLFData().begin(), CRLFData().end());
  if (end == data.end()) return std::nullopt;
  const std::string line(data.begin(), end);
  if (!plm_isValidUTF8(line)) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t blank = line.find(' ', at);
    parts.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  Request request;
  request.method = parts[0];
  const std::string& target = parts[1];
  if (request.method == "CONNECT") {
    const size_t colon = target.find(':');
    if (colon == std::string::npos) {
      request.address = target;
      request.port = 443;
    } else {
      if (target.find(':', colon + 1) != std::string::npos) return std::nullopt;
      request.address = target.substr(0, colon);
      uint64_t port = 0;
      for (char c : target.substr(colon + 1)) {
        if (c < '0' || c > '9') {
          port = 0;
          break;
        }
        port = port * 10 + uint64_t(c - '0');
        port &= 0xffffffffull;
      }
      request.port = static_cast<uint16_t>(port & 0xffff);
      if (request.port == 0) return std::nullopt;
    }
    return request;
  }
  const auto url = PLMURL::URLWithString(target);
  if (!url || !url->scheme() || !url->host()) return std::nullopt;
  request.address = *url->host();
  request.port = url->port().value_or(80);
  if (request.port == 0) return std::nullopt;
  return request;
}

std::optional<PLMData> PLMHTTPProxyServer::truncateProxyInfoFromHeader(const PLMData& data, const std::string& method) {
  std::string text(data.begin(), data.end());
  if (text.empty() || !plm_isValidUTF8(text)) return std::nullopt;
  // Only the header lines are looked at; whatever follows the header is passed on.
  size_t headerEnd = text.find("\r\n\r\n");
  headerEnd = headerEnd == std::string::npos ? text.size() : headerEnd + 2;
  // The proxy's own header lines stop here: the origin must not see the client's
  // proxy credentials.
  for (size_t lineStart = text.find("\r\n"); lineStart != std::string::npos && lineStart + 2 < headerEnd;) {
    const size_t start = lineStart + 2;
    const size_t lineEnd = text.find("\r\n", start);
    if (lineEnd == std::string::npos || lineEnd >= headerEnd) break;
    const std::string_view line(text.data() + start, lineEnd - start);
    if (startsWithIgnoringCase(line, "Proxy-Connection:") || startsWithIgnoringCase(line, "Proxy-Authorization:")) {
      text.erase(start, lineEnd + 2 - start);
      headerEnd -= lineEnd + 2 - start;
      continue;
    }
    lineStart = lineEnd;
  }
  if (method != "CONNECT") {
    // "METHOD http://authority/rest" -> "METHOD /rest", the method taken literally.
    const std::string prefix = method + " ";
    if (text.compare(0, prefix.size(), prefix) == 0 &&
        startsWithIgnoringCase(std::string_view(text).substr(prefix.size()), "http://")) {
      const size_t authority = prefix.size() + 7;
      size_t at = authority;
      while (at < text.size() && text[at] != '/' && !isspace(static_cast<unsigned char>(text[at]))) at++;
      if (at < text.size() && text[at] == '/') text.replace(0, at + 1, prefix + "/");
    }
  }
  return PLMData(text.begin(), text.end());
}

// ---- client

void PLMHTTPProxyServer::clientAccepted(const ConnectionPtr& client) {
  client->readDataToData(CRLFCRLFData(), kClientTimeout, kHeaderMaxLength, kTagHeader);
}

void PLMHTTPProxyServer::clientDidRead(const ConnectionPtr& client, PLMData& data, int64_t) {
  if (client->connectionState == kStateForwarding) {
    writeToPath(client, std::move(data));
    return;
  }
  handleHeader(client, data);
}

void PLMHTTPProxyServer::handleHeader(const ConnectionPtr& client, PLMData& data) {
  client->connectionState = kStateForwarding;
  auto request = parseClientHTTPHeader(data);
  if (!request || request->method.empty() || request->address.empty() || request->port == 0) {
    removeClient(client->connectionInfo);
    return;
  }
  const bool sameTarget = !client->targetAddress.empty() && client->targetAddress == request->address &&
                          client->targetPort == request->port && client->flowAdded;
  if (!sameTarget) {
    const std::string old = client->connectionInfo;
    const bool hadFlow = client->flowAdded;
    client->targetAddress = request->address;
    client->targetPort = request->port;
    client->flowAdded = false;
    moveClient(client,
               connectionInfo(client->connectedHost(), client->connectedPort(), request->address, request->port));
    if (hadFlow) closeFlow(old);
  }
  if (request->method == "CONNECT") {
    client->HTTPTunnel = true;
    client->writeData(HTTPProxyTunnelEstablishedResponseData(), kClientTimeout, kTagConnectAnswer);
    return;
  }
  if (!client->flowAdded) addFlow(client);
  auto header = truncateProxyInfoFromHeader(data, request->method);
  if (!header) {
    removeClient(client->connectionInfo);
    return;
  }
  writeToPath(client, std::move(*header));
}

void PLMHTTPProxyServer::clientDidWrite(const ConnectionPtr& client, int64_t tag) {
  if (tag == kTagData) {
    readFromPath(client);
  } else if (tag == kTagConnectAnswer) {
    addFlow(client);
    client->readDataWithTimeout(kClientTimeout, std::make_shared<PLMData>(), 0, kForwardMaxLength, kTagForward);
  }
}

double PLMHTTPProxyServer::clientReadExtension(const ConnectionPtr& client, int64_t) {
  // A tunnel, or a request whose answer has not begun: the read waits as long as the
  // flow lives.
  if (client->connectionState != kStateHeader) return kClientTimeout;
  // Between requests: an answer may still be streaming; only a client idle both ways
  // for the kept-alive limit is closed.
  if (client->flowAdded && now() - client->lastActivity < kKeptAliveIdleTimeout) return kClientTimeout;
  return 0;
}

void PLMHTTPProxyServer::pathDidWrite(const ConnectionPtr& client) {
  if (client->connectionState == kStateForwarding) {
    client->readDataWithTimeout(kClientTimeout, std::make_shared<PLMData>(), 0, kForwardMaxLength, kTagForward);
  } else {
    client->readDataToData(CRLFCRLFData(), kClientTimeout, kHeaderMaxLength, kTagHeader);
  }
}

void PLMHTTPProxyServer::pathDidRead(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kClientTimeout, kTagData);
  if (!client->HTTPTunnel) client->connectionState = kStateHeader;
}

void PLMHTTPProxyServer::pathDidReplyLocally(const ConnectionPtr& client, PLMData data) {
  client->writeData(std::move(data), kClientTimeout, kTagData);
  client->disconnectAfterWriting();
}
