#pragma once
// Internal to the tls library: the PLMSSLObject functions that drive our own TLS
// client instead of an OpenSSL session. Same statuses and callback rules as the
// OpenSSL path in PLMSSLObject.cpp.
#include <memory>
#include <string>

#include "tls/PLMSSLObject.h"
#include "tls/PLMTLSSession.h"

struct PLMSSLObject::OwnClient {
  // A proxy client, or a Reality client (options with a Reality key); null when the
  // hello cannot be made.
  static std::unique_ptr<PLMSSLObject> initClient(const PLMTLSOptions& options, const std::string& targetAddress,
                                                  uint16_t targetPort);
  static std::unique_ptr<PLMSSLObject> initReality(const PLMTLSOptions& options);
  static int32_t handshake(PLMSSLObject* o);
  static int32_t read(PLMSSLObject* o, uint8_t* buffer, size_t capacity, size_t* processed, bool passthrough);
  static int32_t readRecords(PLMSSLObject* o, plm::tls::Client& c, uint8_t* buffer, size_t capacity, size_t* processed,
                             bool passthrough);
  static int32_t write(PLMSSLObject* o, const uint8_t* bytes, size_t length, size_t* processed, bool passthrough);
  static int32_t closeNotify(PLMSSLObject* o);
  static int32_t evaluateReality(PLMSSLObject* o);
  // Keeps a session for the next connection to the same target with the same trust.
  static void keep(PLMSSLObject* o, plm::tls::CachedSession session);
  // Forgets every session kept under a connection info.
  static void removeSessions(const std::string& connectionInfo);
};
