#pragma once
// What every connection to one server with one pair of plugin names shares: the
// protocol plugin's and the obfs plugin's shared records. Kept by the outbound
// codec's process-wide cache, so connection counters go on across connections.
#include <memory>

#include "outbound/ssr/PLMSSRSharedRecord.h"

class PLMSSRServerIdentifier {
 public:
  const std::shared_ptr<PLMSSRSharedRecord>& protocolIdentifier() const { return protocolIdentifier_; }
  void setProtocolIdentifier(std::shared_ptr<PLMSSRSharedRecord> v) { protocolIdentifier_ = std::move(v); }
  const std::shared_ptr<PLMSSRSharedRecord>& obfsIdentifier() const { return obfsIdentifier_; }
  void setObfsIdentifier(std::shared_ptr<PLMSSRSharedRecord> v) { obfsIdentifier_ = std::move(v); }

 private:
  std::shared_ptr<PLMSSRSharedRecord> protocolIdentifier_;
  std::shared_ptr<PLMSSRSharedRecord> obfsIdentifier_;
};
