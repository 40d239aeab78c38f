#pragma once
// What all connections to one server share with one plugin: the auth protocols'
// client identifier and connection counter, or the TLS plugins' session
// identifier. Connections on any queue update the counter, so it is guarded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/PLMValue.h"

class PLMSSRSharedRecord {
 public:
  // A record of `identifierLength` random bytes; with `counted`, also a connection
  // identifier starting at a random value below 0x1000000. nullptr when the random
  // source fails.
  static std::shared_ptr<PLMSSRSharedRecord> make(size_t identifierLength, bool counted);

  // Counts one more connection and answers the client identifier and connection
  // identifier it carries. Past 0xFF000000 both are drawn afresh. False when the
  // random source fails.
  bool nextConnection(PLMData& clientIdentifier, uint32_t& connectionIdentifier);
  // The same on a plugin's record, which must exist and hold an identifier of at
  // least `identifierLength` bytes.
  static bool nextConnectionOf(PLMSSRSharedRecord* record, size_t identifierLength, PLMData& clientIdentifier,
                               uint32_t& connectionIdentifier);

  // The identifier bytes (the TLS plugins' session identifier, which never changes).
  PLMData identifier() const;

  void setStateForTesting(PLMData identifier, uint32_t connectionIdentifier);

 private:
  PLMSSRSharedRecord() = default;

  mutable std::mutex mutex_;
  PLMData identifier_;
  uint32_t connectionIdentifier_ = 0;
};
