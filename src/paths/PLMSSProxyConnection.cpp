#include "paths/PLMSSProxyConnection.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <string_view>

#include "crypto/PLMEncryptor.h"
#include "platform/PLMLog.h"

namespace {

constexpr PLMCipherMethod kMethod = PLMCipherMethod::kAES128GCM;
constexpr size_t kSaltLength = 16;
constexpr size_t kMaxHTTPHeaderLength = 4096;
constexpr std::string_view kCRLFCRLF = "\r\n\r\n";
constexpr std::string_view kWebSocketKeyField = "Sec-WebSocket-Key:";
constexpr std::string_view kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string_view view(const PLMData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

PLMData dataOf(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace

PLMStreamSocketPtr PLMSSProxyConnection::makeAcceptedSocket(std::weak_ptr<PLMStreamSocketDelegate> delegate,
                                                            PLMDispatchQueuePtr delegateQueue,
                                                            PLMDispatchQueuePtr socketQueue) const {
  return std::make_shared<PLMSSProxyConnection>(std::move(delegate), std::move(delegateQueue), std::move(socketQueue));
}

// ---- fixed texts

PLMSSProxyConnection::AddressHeader PLMSSProxyConnection::fetchTargetAddressHeader(const PLMData& data) {
  AddressHeader header;
  if (data.empty()) return header;
  auto portAt = [&](size_t offset) { return static_cast<uint16_t>(data[offset] << 8 | data[offset + 1]); };
  switch (data[0]) {
    case 1: {
      if (data.size() < 7) return header;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, data.data() + 1, text, sizeof text);
      header.address = text;
      header.port = portAt(5);
      header.length = 7;
      break;
    }
    case 4: {
      if (data.size() < 19) return header;
      char text[INET6_ADDRSTRLEN];
      inet_ntop(AF_INET6, data.data() + 1, text, sizeof text);
      header.address = text;
      header.port = portAt(17);
      header.length = 19;
      break;
    }
    case 3: {
      if (data.size() < 2) return header;
      const size_t n = data[1];
      if (data.size() < n + 4) return header;
      const auto name = std::string_view(reinterpret_cast<const char*>(data.data()) + 2, n);
      // A name is ASCII text.
      if (n == 0 || std::any_of(name.begin(), name.end(), [](char c) { return c == 0 || (c & 0x80); })) {
        header.status = AddressHeader::kInvalid;
        return header;
      }
      header.address = std::string(name);
      header.port = portAt(n + 2);
      header.length = n + 4;
      break;
    }
    default:
      header.status = AddressHeader::kInvalid;
      return header;
  }
  header.status = AddressHeader::kComplete;
  return header;
}

std::optional<std::string> PLMSSProxyConnection::getSecWebSocketKeyFromHTTPHeader(const PLMData& header) {
  std::string_view rest = view(header);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(kWebSocketKeyField)) {
      std::string_view value = line.substr(kWebSocketKeyField.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return std::nullopt;
}

PLMData PLMSSProxyConnection::HTTPResponseData() {
  // The doubled colon is what clients of this port have always been sent.
  return dataOf("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length:: 0\r\n\r\n");
}

PLMData PLMSSProxyConnection::HTTPWebSocketResponseData(const std::string& key) {
  const auto digest = PLMEncryptor::SHA1WithString(key + std::string(kWebSocketGUID));
  const std::string accept = digest ? PLMEncryptor::base64StringWithData(*digest) : std::string();
  return dataOf(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      accept + "\r\n\r\n");
}

// ---- the client's direction

bool PLMSSProxyConnection::makeEncryptKey() {
  if (!encryptKey_.empty()) return true;
  auto key = PLMEncryptor::generateEncryptKeyFromPassword(password, kMethod);
  if (!key) return false;
  encryptKey_ = std::move(*key);
  return true;
}

std::optional<PLMData> PLMSSProxyConnection::readPayloadByRemovingOverheadFromData(const PLMData* data, bool& replyBack,
                                                                                   bool& finished) {
  replyBack = false;
  finished = true;
  PLMData input = std::move(readBuffer_);
  readBuffer_.clear();
  if (data) input.insert(input.end(), data->begin(), data->end());
  if (input.empty()) return PLMData{};
  switch (connectionState) {
    case kStatePreamble:
      return decodePreamble(std::move(input), replyBack, finished);
    case kStateHeader:
      return decodeHeader(std::move(input));
    case kStateTarget:
    case kStateAnswer:
      return decrypt(input);
    default:
      return std::nullopt;
  }
}

std::optional<PLMData> PLMSSProxyConnection::decodePreamble(PLMData input, bool& replyBack, bool& finished) {
  if (input.size() < 5) {
    readBuffer_ = std::move(input);
    return PLMData{};
  }
  const std::string_view text = view(input);
  if (!text.starts_with("GET ") && !text.starts_with("POST ")) {
    connectionState = kStateHeader;
    return decodeHeader(std::move(input));
  }
  const size_t end = text.find(kCRLFCRLF);
  if (end == std::string_view::npos) {
    if (input.size() >= kMaxHTTPHeaderLength) {
      PLMLogError("[PLMSSProxyServer] Read HTTP header failed with reason - header is too long.");
      return std::nullopt;
    }
    readBuffer_ = std::move(input);
    return PLMData{};
  }
  const size_t headerLength = end + kCRLFCRLF.size();
  readBuffer_.assign(input.begin() + long(headerLength), input.end());
  input.resize(headerLength);
  const auto key = getSecWebSocketKeyFromHTTPHeader(input);
  connectionState = kStateHeader;
  replyBack = true;
  finished = readBuffer_.empty();
  return key ? HTTPWebSocketResponseData(*key) : HTTPResponseData();
}

std::optional<PLMData> PLMSSProxyConnection::decodeHeader(PLMData input) {
  if (remoteSubKey_.empty()) {
    if (input.size() < kSaltLength) {
      readBuffer_ = std::move(input);
      return PLMData{};
    }
    if (!makeEncryptKey()) return std::nullopt;
    remoteSubKey_ = PLMEncryptor::subKeyOfKey(encryptKey_, std::span(input.data(), kSaltLength));
    input.erase(input.begin(), input.begin() + kSaltLength);
    if (input.empty()) return PLMData{};
  }
  auto plain = decrypt(input);
  if (!plain || plain->empty()) return plain;
  const auto header = fetchTargetAddressHeader(*plain);
  switch (header.status) {
    case AddressHeader::kInvalid:
      PLMLogError("[PLMSSProxyServer] Parse target address and target port failed for client {}", connectionInfo);
      return std::nullopt;
    case AddressHeader::kIncomplete:
      payloadBuffer_ = std::move(*plain);
      return PLMData{};
    case AddressHeader::kComplete:
      break;
  }
  targetAddress = header.address;
  targetPort = header.port;
  connectionState = kStateTarget;
  plain->erase(plain->begin(), plain->begin() + long(header.length));
  return plain;
}

// Opens every whole chunk; the decrypted bytes held for the header go in front.
std::optional<PLMData> PLMSSProxyConnection::decrypt(const PLMData& input) {
  auto plain = PLMEncryptor::decryptData(input, std::span<uint8_t>(remoteInitVector_), remoteSubKey_, nullptr,
                                         remoteCryptor_, kMethod, trailing_);
  if (!plain) {
    PLMLogError("[PLMSSProxyServer] Decrypt data failed for client {}", connectionInfo);
    return std::nullopt;
  }
  if (!payloadBuffer_.empty()) {
    plain->insert(plain->begin(), payloadBuffer_.begin(), payloadBuffer_.end());
    payloadBuffer_.clear();
  }
  return plain;
}

// ---- the answer's direction

std::optional<PLMData> PLMSSProxyConnection::writeDataByAddingOverheadForPayload(const PLMData& payload) {
  if (payload.empty()) return PLMData{};
  if (connectionState != kStateTarget && connectionState != kStateAnswer) {
    PLMLogError("[PLMSSProxyServer] Connection state error for client {}", connectionInfo);
    return std::nullopt;
  }
  PLMData out;
  if (connectionState == kStateTarget) {
    auto salt = PLMEncryptor::randomDataOfLength(kSaltLength);
    if (!salt || !makeEncryptKey()) {
      PLMLogError("[PLMSSProxyServer] Encrypt data failed for client {}", connectionInfo);
      return std::nullopt;
    }
    localSubKey_ = PLMEncryptor::subKeyOfKey(encryptKey_, *salt);
    out = std::move(*salt);
  }
  if (!PLMEncryptor::encryptData(payload, localInitVector_, localSubKey_, nullptr, localCryptor_, kMethod, true, out,
                                 out.size())) {
    PLMLogError("[PLMSSProxyServer] Encrypt data failed for client {}", connectionInfo);
    return std::nullopt;
  }
  connectionState = kStateAnswer;
  return out;
}
