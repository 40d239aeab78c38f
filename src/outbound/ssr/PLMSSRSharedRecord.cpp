#include "outbound/ssr/PLMSSRSharedRecord.h"

#include "outbound/ssr/PLMSSRUtilities.h"
#include "platform/PLMByteOrder.h"

namespace {

bool drawConnectionIdentifier(uint32_t& value) {
  uint8_t bytes[4];
  if (!PLMSSRUtilities::randBytes(bytes)) return false;
  value = plm::readLE32(bytes) & 0xFFFFFF;
  return true;
}

}  // namespace

std::shared_ptr<PLMSSRSharedRecord> PLMSSRSharedRecord::make(size_t identifierLength, bool counted) {
  std::shared_ptr<PLMSSRSharedRecord> record(new PLMSSRSharedRecord());
  record->identifier_.resize(identifierLength);
  if (!PLMSSRUtilities::randBytes(record->identifier_)) return nullptr;
  if (counted && !drawConnectionIdentifier(record->connectionIdentifier_)) return nullptr;
  return record;
}

bool PLMSSRSharedRecord::nextConnection(PLMData& clientIdentifier, uint32_t& connectionIdentifier) {
  std::lock_guard lock(mutex_);
  uint32_t next = connectionIdentifier_ + 1;
  if (next > 0xFF000000u) {
    PLMData fresh(identifier_.size());
    if (!PLMSSRUtilities::randBytes(fresh) || !drawConnectionIdentifier(next)) return false;
    identifier_ = std::move(fresh);
  }
  connectionIdentifier_ = next;
  clientIdentifier = identifier_;
  connectionIdentifier = next;
  return true;
}

bool PLMSSRSharedRecord::nextConnectionOf(PLMSSRSharedRecord* record, size_t identifierLength,
                                          PLMData& clientIdentifier, uint32_t& connectionIdentifier) {
  return record && record->nextConnection(clientIdentifier, connectionIdentifier) &&
         clientIdentifier.size() >= identifierLength;
}

PLMData PLMSSRSharedRecord::identifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}

void PLMSSRSharedRecord::setStateForTesting(PLMData identifier, uint32_t connectionIdentifier) {
  std::lock_guard lock(mutex_);
  identifier_ = std::move(identifier);
  connectionIdentifier_ = connectionIdentifier;
}
