#include "outbound/ssr/PLMSSRHTTPSimpleObfs.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "outbound/ssr/PLMSSRUtilities.h"

using U = PLMSSRUtilities;

namespace {

// clang-format off
constexpr std::array<std::string_view, PLMSSRHTTPSimpleObfs::kUserAgentCount> kUserAgents = {
    "Mozilla/5.0 (Windows NT 6.3; WOW64; rv:40.0) Gecko/20100101 Firefox/40.0",
    "Mozilla/5.0 (Windows NT 6.3; WOW64; rv:40.0) Gecko/20100101 Firefox/44.0",
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2228.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/535.11 (KHTML, like Gecko) Ubuntu/11.10 Chromium/27.0.1453.93 Chrome/27.0.1453.93 Safari/537.36",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:35.0) Gecko/20100101 Firefox/35.0",
    "Mozilla/5.0 (compatible; WOW64; MSIE 10.0; Windows NT 6.2)",
    "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/533.20.25 (KHTML, like Gecko) Version/5.0.4 Safari/533.20.27",
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.3; Trident/7.0; .NET4.0E; .NET4.0C)",
    "Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko",
    "Mozilla/5.0 (Linux; Android 4.4; Nexus 5 Build/BuildID) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/30.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (iPad; CPU OS 5_0 like Mac OS X) AppleWebKit/534.46 (KHTML, like Gecko) Version/5.1 Mobile/9A334 Safari/7534.48.3",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 5_0 like Mac OS X) AppleWebKit/534.46 (KHTML, like Gecko) Version/5.1 Mobile/9A334 Safari/7534.48.3",
};
// clang-format on

constexpr std::string_view kAccept =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.8\r\nAccept-Encoding: gzip, deflate\r\n";

constexpr size_t kMaxHostText = 1024;

// "\n" (backslash, n) and a bare line feed become CR LF; "\\" becomes one
// backslash; any other escape stays as written; a lone backslash at the end goes.
std::string expandHeaderBlock(std::string_view block) {
  std::string out;
  for (size_t i = 0; i < block.size(); i++) {
    const char c = block[i];
    if (c == '\\') {
      if (i + 1 == block.size()) break;
      const char next = block[i + 1];
      if (next == 'n') {
        out += "\r\n";
        i++;
      } else if (next == '\\') {
        out += '\\';
        i++;
      } else {
        out += c;
      }
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool boundary(std::string& out) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[32];
  if (!U::randBytes(bytes)) return false;
  out.clear();
  for (uint8_t b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return true;
}

}  // namespace

PLMSSRHTTPSimpleObfs::PLMSSRHTTPSimpleObfs(bool post) : post_(post) {
  processUserAgentIndex();
}

size_t PLMSSRHTTPSimpleObfs::processUserAgentIndex() {
  // Drawn once per process; a function-local static is initialised exactly once
  // whatever queue gets there first.
  static const size_t index = size_t(U::xorshift128plus() % kUserAgentCount);
  return index;
}

std::string_view PLMSSRHTTPSimpleObfs::userAgent(size_t index) {
  return kUserAgents[index % kUserAgentCount];
}

void PLMSSRHTTPSimpleObfs::hostAndHeaders(std::string& host, std::string& headers) const {
  std::string text = serverInfo_.param && !serverInfo_.param->empty() ? *serverInfo_.param : serverInfo_.host;
  if (text.size() > kMaxHostText) text.resize(kMaxHostText);
  headers.clear();
  const size_t hash = text.find('#');
  if (hash != std::string::npos) {
    headers = expandHeaderBlock(std::string_view(text).substr(hash + 1));
    text.resize(hash);
  }
  host = std::move(text);
}

int PLMSSRHTTPSimpleObfs::clientEncode(PLMData& buffer) {
  if (requestSent_) return int(buffer.size());
  size_t headSize = size_t(std::max(serverInfo_.headLength, 0)) + size_t(U::xorshift128plus() & 0x3F);
  if (headSize >= buffer.size()) headSize = buffer.size();

  std::string path;
  path.reserve(headSize * 3);
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < headSize; i++) {
    path += '%';
    path += kHex[buffer[i] >> 4];
    path += kHex[buffer[i] & 0x0F];
  }
  std::string host, headers;
  hostAndHeaders(host, headers);
  // A draw the request layout spends without use; kept so that the sequence of
  // draws (and the known-answer vectors) match the established layout.
  U::xorshift128plus();
  if (serverInfo_.port != 80) host += ":" + std::to_string(serverInfo_.port);

  std::string request = std::string(post_ ? "POST /" : "GET /") + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!headers.empty()) {
    request += headers + "\r\n\r\n";
  } else {
    request += "User-Agent: " + std::string(userAgent(processUserAgentIndex())) + "\r\n";
    request += kAccept;
    if (post_) {
      std::string mark;
      if (!boundary(mark)) return -1;
      request += "Content-Type: multipart/form-data; boundary=" + mark + "\r\n";
    }
    request += "DNT: 1\r\nConnection: keep-alive\r\n\r\n";
  }
  PLMData out(request.begin(), request.end());
  out.insert(out.end(), buffer.begin() + long(headSize), buffer.end());
  buffer = std::move(out);
  requestSent_ = true;
  return int(buffer.size());
}

int PLMSSRHTTPSimpleObfs::clientDecode(PLMData& buffer, bool& sendBack) {
  sendBack = false;
  if (responseHeadRemoved_) return int(buffer.size());
  static constexpr std::string_view kEnd = "\r\n\r\n";
  auto end = std::search(buffer.begin(), buffer.end(), kEnd.begin(), kEnd.end());
  if (end == buffer.end()) {
    buffer.clear();
    return 0;
  }
  buffer.erase(buffer.begin(), end + long(kEnd.size()));
  responseHeadRemoved_ = true;
  return int(buffer.size());
}
