#pragma once
// The inspection root of the configuration's [mitm] section as the menu manages it:
// what state it is in, making a new one (never replacing a usable one), and handing it
// to the user: a small web server on 127.0.0.1:7788 that answers every connection with
// the DER certificate, or a "rootCA.crt" file to share.
//
// The hub owns one (hub->rootCertificate()), on the configuration it is given.
//
// Contract: main queue, except the server's accept callbacks, which run on its own
// serial queue and only read the reply built before listening started. The server
// listens from serve() until the next serve(), stop() or the object's end. The
// passphrase and the PKCS#12 are read and passed on, never logged or shown.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMError.h"
#include "platform/PLMValue.h"
#include "socket/PLMStreamSocket.h"

class PLMRootCertificate : public PLMStreamSocketDelegate, public std::enable_shared_from_this<PLMRootCertificate> {
 public:
  static constexpr uint16_t kServerPort = 7788;
  static constexpr const char* kServerURL = "http://127.0.0.1:7788/rootCA.crt";
  static constexpr const char* kFileName = "rootCA.crt";

  enum class State {
    Missing,   // no passphrase or no PKCS#12
    Unusable,  // it does not open with the passphrase
    Expired,
    Usable,
  };
  struct Status {
    State state = State::Missing;
    std::string commonName;  // empty when the certificate has none (or there is none)
  };
  // Loads the configured root again and says what it is.
  Status status() const;

  enum class Creation {
    Created,
    Exists,         // a usable root is never replaced
    Expired,        // offered for renewal
    LinkedProfile,  // the configuration follows a remote profile: a new root would be overwritten
    Failed,         // generation or saving failed
  };
  // Makes a new root and writes it into [mitm] (adding the section when missing), then
  // reloads and announces the configuration. An expired root is replaced only when
  // `renewExpired`. `linkedSource` is the hub's linked profile source.
  Creation createRoot(const std::string& linkedSource, bool renewExpired, std::string* commonName = nullptr) const;

  enum class Installation { Missing, Unusable, Expired, NotInstalled, InstalledNotTrusted, Trusted };
  // Whether a leaf signed by the configured root verifies against the system's bundle.
  Installation installation(std::string* commonName = nullptr) const;

  // The configured root's certificate as DER; nullopt when it cannot be extracted.
  std::optional<PLMData> certificateData() const;
  // The HTTP reply the server sends: the fixed header lines and the DER body.
  static PLMData replyForCertificate(const PLMData& der);

  static std::shared_ptr<PLMRootCertificate> create(PLMConfigurationAccess configuration);
  ~PLMRootCertificate() override;

  // (Re)starts the server with the configured root. An error when the certificate cannot
  // be extracted (nothing is served then) or the port cannot be listened on.
  std::optional<PLMError> serve();
  void stop();
  bool serving() const { return listening_; }
  // Writes "rootCA.crt" into the temporary folder (replacing one there); its path, or
  // nullopt when the certificate cannot be extracted or written.
  std::optional<std::string> exportFile() const;

  // The delay before an answered connection is closed.
  static constexpr auto kCloseDelay = std::chrono::seconds(2);

 private:
  explicit PLMRootCertificate(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}
  void socketDidAcceptNewSocket(const PLMStreamSocketPtr& listener, const PLMStreamSocketPtr& child) override;

  PLMConfigurationAccess configuration_;
  PLMDispatchQueuePtr queue_;
  PLMStreamSocketPtr listenSocket_;
  std::mutex replyMutex_;
  std::shared_ptr<const PLMData> reply_;
  bool listening_ = false;
};
