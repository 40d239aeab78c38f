#pragma once
// http_simple and http_post: the first write goes out as an HTTP request whose
// path carries the first bytes percent-encoded; the reply's HTTP head is dropped.
// Everything after that passes unchanged. Byte tables: src/outbound/ssr/README.md.
#include <string>

#include "outbound/ssr/PLMSSRPluginInstance.h"

class PLMSSRHTTPSimpleObfs : public PLMSSRPluginInstance {
 public:
  // false: http_simple (GET); true: http_post (POST with a multipart body type).
  explicit PLMSSRHTTPSimpleObfs(bool post);

  int clientEncode(PLMData& buffer) override;
  int clientDecode(PLMData& buffer, bool& sendBack) override;

  // The user agents of the request; one is chosen per process.
  static std::string_view userAgent(size_t index);
  static constexpr size_t kUserAgentCount = 12;
  // The index this process uses, drawn at the first instance.
  static size_t processUserAgentIndex();

 private:
  // The Host value and the custom header block ("host#Header: v\nOther: w").
  void hostAndHeaders(std::string& host, std::string& headers) const;

  bool post_;
  bool requestSent_ = false;
  bool responseHeadRemoved_ = false;
};
