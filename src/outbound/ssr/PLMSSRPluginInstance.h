#pragma once
// The contract of one ShadowsocksR plugin on one connection: a protocol plugin
// frames the plaintext before the Shadowsocks cipher and deframes the reply after
// it; an obfs plugin wraps the ciphertext after the cipher and unwraps the reply
// before it.
//
// Caller: SSRPlugin, from the owner of the connection only (the connection-
// delegate queue for TCP, the UDP session queue for UDP), never re-entered. Order:
// setServerInfo() once, then the data operations in stream order.
//
// Data operations: `buffer` holds the input and receives the output. The answer is
// the output length; a negative answer is a failure (the connection ends). A
// protocol plugin fills the pre-encrypt/post-decrypt pair (and the UDP pair when
// its registry entry says so); an obfs plugin fills encode/decode. An operation a
// plugin lacks fails.
#include <cstdint>

#include "outbound/ssr/PLMSSRServerInfo.h"
#include "platform/PLMValue.h"

class PLMSSRPluginInstance {
 public:
  virtual ~PLMSSRPluginInstance() = default;

  // Copies the server facts in; some plugins derive state from them.
  virtual void setServerInfo(const PLMSSRServerInfo& info) { serverInfo_ = info; }
  const PLMSSRServerInfo& serverInfo() const { return serverInfo_; }

  virtual int clientPreEncrypt(PLMData& /*buffer*/) { return -1; }
  virtual int clientPostDecrypt(PLMData& /*buffer*/) { return -1; }
  // `sendBack` is cleared first and set when the layer must send on its own (the
  // owner then asks clientEncode() with no data for those bytes).
  virtual int clientEncode(PLMData& /*buffer*/) { return -1; }
  virtual int clientDecode(PLMData& /*buffer*/, bool& sendBack) {
    sendBack = false;
    return -1;
  }
  virtual int clientUDPPreEncrypt(PLMData& /*buffer*/) { return -1; }
  virtual int clientUDPPostDecrypt(PLMData& /*buffer*/) { return -1; }

 protected:
  PLMSSRServerInfo serverInfo_;
};
