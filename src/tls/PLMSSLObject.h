#pragma once
// PLMSSLObject: one TLS connection of OpenSSL over two memory buffers.
//
// The owner never touches the buffers: it gives the object a read and a write callback
// and an opaque connection pointer, then drives it with the PLMSSL* functions below
// from one serial queue (the object has no lock). Every function answers a
// PLMSSLStatus (socket/PLMStreamSocket.h): 0, -9803 (would block: call again when
// bytes arrived or the write side drained), or an error.
//
// Calling order: an initialiser; PLMSSLSetIOFuncs; PLMSSLSetConnection; PLMSSLHandshake
// each time bytes arrive until it answers 0; then PLMSSLRead/PLMSSLWrite (and the Ex
// forms), PLMSSLGetBufferedReadSize and PLMSSLGetSessionState as needed; finally
// PLMSSLClose (destroying the object without it also frees the session).
//
// Two engines sit behind the same functions. Every client (proxy lines, Reality, the
// tunnel's own HTTPS requests, the server side of an inspected connection) runs our
// own TLS client (PLMTLSClient.h), which sends the browser's hello byte for byte and
// completes TLS 1.3 or 1.2, whichever the server picks. Servers run OpenSSL
// sessions. Clients check the server after the handshake: a public-key
// pin, else a certificate pin, else verification against the system CA bundle
// (SSL_CERT_FILE/SSL_CERT_DIR honoured) with the host name checked; a Reality client
// instead checks the HMAC its server signs its certificate with (PLMReality.h). A
// resumed session is offered only to a client with the trust settings it was checked
// under (PLMTLSSession.h).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PLMTLSOptions.h"
#include "platform/PLMValue.h"
#include "socket/PLMStreamSocket.h"

struct ssl_st;
struct bio_st;
namespace plm::tls {
class Client;
}
struct x509_st;
struct evp_pkey_st;

// status = callback(connection, buffer, length in/out); see PLMStreamSocketTLSTransport.
using PLMSSLReadFunc = int32_t (*)(void* connection, uint8_t* buffer, size_t* length);
using PLMSSLWriteFunc = int32_t (*)(void* connection, const uint8_t* buffer, size_t* length);

enum PLMSSLSessionState : int32_t {
  PLMSSLStateHandshaking = 1,
  PLMSSLStateConnected = 2,
  PLMSSLStateClosed = 3,
  PLMSSLStateAborted = 4,
};

class PLMSSLObject {
 public:
  // A proxy client with the server's TLS options (SNI, ALPN, pins, verification switch,
  // session reuse with or without tickets). The target keys the session cache: reuse
  // needs a non-empty address and a port. A Reality key makes a Reality client.
  static std::unique_ptr<PLMSSLObject> initClientWithOptions(const PLMTLSOptions& options,
                                                             const std::string& targetAddress = {},
                                                             uint16_t targetPort = 0);
  // The client towards the real server of an inspected connection.
  static std::unique_ptr<PLMSSLObject> initMitMClientWithHost(const std::string& host, bool skipValidation);
  // The client of the tunnel's own HTTPS requests (ALPN "http/1.1").
  static std::unique_ptr<PLMSSLObject> initHTTPSClientWithHost(const std::string& host, bool skipValidation);
  // A server with its certificate and key (references taken), optionally offering h2.
  static std::unique_ptr<PLMSSLObject> initServerWithCertificate(x509_st* certificate, evp_pkey_st* privateKey,
                                                                 bool enableHTTP2 = false);

  ~PLMSSLObject();
  PLMSSLObject(const PLMSSLObject&) = delete;
  PLMSSLObject& operator=(const PLMSSLObject&) = delete;

  static std::string convertTLSVersionToString(int32_t version);

  bool isServerSide() const { return serverSide_; }
  bool sessionReused() const { return sessionReused_; }
  bool negotiatedHTTP2() const { return negotiatedHTTP2_; }
  bool skipValidation() const { return skipValidation_; }
  bool sessionReuseEnabled() const { return sessionReuseEnabled_; }
  bool sessionTicketEnabled() const { return sessionTicketEnabled_; }
  int32_t negotiatedTLSVersion() const { return negotiatedTLSVersion_; }
  uint64_t protocolMode() const { return protocolMode_; }
  const std::string& host() const { return host_; }
  const PLMData& certificateSHA256Fingerprint() const { return certificatePin_; }
  const PLMData& pubKeySHA256Fingerprint() const { return pubKeyPin_; }
  const std::string& negotiatedCipher() const { return negotiatedCipher_; }
  // The protocol ALPN selected, empty without one.
  const std::string& negotiatedALPN() const { return negotiatedALPN_; }
  const std::string& connectionInfo() const { return connectionInfo_; }
  const PLMData& serverALPNData() const { return serverALPNData_; }
  const PLMData& realityServerPubKey() const { return realityServerPubKey_; }
  const PLMData& realityShortID() const { return realityShortID_; }
  const PLMData& realityAuthKeyData() const { return realityAuthKey_; }
  // The OpenSSL session of a server, or null when our own TLS client runs the connection.
  ssl_st* internalSSL() const { return ssl_; }
  plm::tls::Client* internalClient() const { return client_.get(); }

  // Every read callback is asked for at most this much, on both paths; after the
  // handshake reading never fills the read buffer past it.
  static constexpr size_t kReadChunk = 34816;

  struct Friend;
  // The functions that run our own TLS client (PLMSSLObjectOwnClient.cpp).
  struct OwnClient;

 private:
  PLMSSLObject() = default;
  friend struct Friend;
  friend struct OwnClient;
  friend int32_t PLMSSLSetIOFuncs(PLMSSLObject*, PLMSSLReadFunc, PLMSSLWriteFunc);
  friend int32_t PLMSSLSetConnection(PLMSSLObject*, void*);
  friend int32_t PLMSSLHandshake(PLMSSLObject*);
  friend int32_t PLMSSLGetSessionState(PLMSSLObject*, int32_t*);
  friend int32_t PLMSSLGetBufferedReadSize(PLMSSLObject*, size_t*);
  friend int32_t PLMSSLReadEx(PLMSSLObject*, uint8_t*, size_t, size_t*, bool);
  friend int32_t PLMSSLWriteEx(PLMSSLObject*, const uint8_t*, size_t, size_t*, bool);
  friend x509_st* PLMSSLGetCertificate(PLMSSLObject*);
  friend int32_t PLMSSLClose(PLMSSLObject*);
  friend int32_t PLMSSLCloseNotify(PLMSSLObject*);
  friend int32_t PLMSSLUpdateNegotiatedInfo(PLMSSLObject*);
  friend int32_t PLMSSLEvaluateCert(PLMSSLObject*);

  bool serverSide_ = false;
  bool sessionReused_ = false;
  bool negotiatedHTTP2_ = false;
  bool skipValidation_ = false;
  bool sessionReuseEnabled_ = false;
  bool sessionTicketEnabled_ = false;
  int32_t negotiatedTLSVersion_ = 0;
  uint64_t protocolMode_ = 0;
  std::string host_;
  PLMData certificatePin_;
  PLMData pubKeyPin_;
  std::string negotiatedCipher_;
  std::string negotiatedALPN_;
  std::string connectionInfo_;
  PLMData serverALPNData_;
  PLMData realityServerPubKey_;
  PLMData realityShortID_;
  PLMData realityAuthKey_;
  PLMData trustALPN_;  // the ALPN list our client offered: part of a kept session's trust
  std::unique_ptr<plm::tls::Client> client_;
  PLMSSLReadFunc readFunc_ = nullptr;
  PLMSSLWriteFunc writeFunc_ = nullptr;
  ssl_st* ssl_ = nullptr;
  bio_st* rbio_ = nullptr;  // owned by the session
  bio_st* wbio_ = nullptr;  // owned by the session
  void* connection_ = nullptr;
  bool closeNotifySent_ = false;
};

int32_t PLMSSLSetIOFuncs(PLMSSLObject* object, PLMSSLReadFunc readFunc, PLMSSLWriteFunc writeFunc);
int32_t PLMSSLSetConnection(PLMSSLObject* object, void* connection);
int32_t PLMSSLHandshake(PLMSSLObject* object);
int32_t PLMSSLGetSessionState(PLMSSLObject* object, int32_t* state);
int32_t PLMSSLGetBufferedReadSize(PLMSSLObject* object, size_t* size);
int32_t PLMSSLReadEx(PLMSSLObject* object, uint8_t* buffer, size_t capacity, size_t* processed, bool passthrough);
int32_t PLMSSLRead(PLMSSLObject* object, uint8_t* buffer, size_t capacity, size_t* processed);
int32_t PLMSSLWriteEx(PLMSSLObject* object, const uint8_t* bytes, size_t length, size_t* processed, bool passthrough);
int32_t PLMSSLWrite(PLMSSLObject* object, const uint8_t* bytes, size_t length, size_t* processed);
// Server: its own certificate; client: the peer's leaf. Not a new reference.
x509_st* PLMSSLGetCertificate(PLMSSLObject* object);
int32_t PLMSSLClose(PLMSSLObject* object);
// Writes our close_notify through the write callback, once, on a connected (or closed
// by the peer) session; nothing is written after it.
int32_t PLMSSLCloseNotify(PLMSSLObject* object);
int32_t PLMSSLUpdateNegotiatedInfo(PLMSSLObject* object);
int32_t PLMSSLRemoveReusedSession(const std::string& connectionInfo);
int32_t PLMSSLEvaluateCert(PLMSSLObject* object);

// Runs the memory pool's and the TLS library's set-up, then builds the shared contexts
// and the session cache once, and installs the stream socket's TLS client maker. Safe
// from any thread; programs call it early in main (after PLMMEMHelperInit).
void PLMSSLObjectInit();
