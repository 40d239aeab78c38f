#include "hub/PLMRootCertificate.h"

#include <algorithm>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "interception/PLMCertificateManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

namespace {

struct Secrets {
  std::string passphrase, p12;
};

std::optional<Secrets> configuredSecrets(PLMConfigurationManager& configuration) {
  auto& mitm = configuration.mitm();
  auto passphrase = mitm.mitmPassphrase();
  auto p12 = mitm.mitmP12();
  if (!passphrase || !p12) return std::nullopt;
  return Secrets{*passphrase, *p12};
}

bool isRemoteSource(const std::string& source) {
  const std::string lower = plm_lowercase(source);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

PLMRootCertificate::Status PLMRootCertificate::status() const {
  Status status;
  auto secrets = configuredSecrets(configuration_.manager());
  std::string name;
  bool expired = false;
  const bool loaded = PLMCertificateManager::reloadRootCAWithCommonName(&name, &expired);
  status.commonName = name;
  if (!secrets) {
    status.state = State::Missing;
  } else if (!loaded ||
             !PLMCertificateManager::validRootCertificateWithBase64P12String(secrets->p12, secrets->passphrase)) {
    status.state = State::Unusable;
  } else {
    status.state = expired ? State::Expired : State::Usable;
  }
  return status;
}

PLMRootCertificate::Creation PLMRootCertificate::createRoot(const std::string& linkedSource, bool renewExpired,
                                                            std::string* commonName) const {
  const Status now = status();
  if (commonName) *commonName = now.commonName;
  if (now.state == State::Usable) return Creation::Exists;
  if (now.state == State::Expired && !renewExpired) return Creation::Expired;
  if (isRemoteSource(linkedSource)) return Creation::LinkedProfile;
  auto generated = PLMCertificateManager::generateP12StringOfRootCAWithRandomPassphrase();
  if (!generated) return Creation::Failed;
  if (!configuration_.manager().editor().updateDefaultConfigurationBySettingMitMPassphrase(generated->first,
                                                                                           generated->second))
    return Creation::Failed;
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved);
  std::string name;
  PLMCertificateManager::reloadRootCAWithCommonName(&name, nullptr);
  if (commonName) *commonName = name;
  PLMLogInfo("[PLMRootCertificate] A new root certificate was written into the configuration.");
  return Creation::Created;
}

PLMRootCertificate::Installation PLMRootCertificate::installation(std::string* commonName) const {
  const Status now = status();
  if (commonName) *commonName = now.commonName;
  switch (now.state) {
    case State::Missing:
      return Installation::Missing;
    case State::Unusable:
      return Installation::Unusable;
    case State::Expired:
      return Installation::Expired;
    case State::Usable:
      break;
  }
  bool trusted = false, installed = false;
  PLMCertificateManager::checkRootCertificateValidityTrusted(&trusted, &installed);
  if (!installed) return Installation::NotInstalled;
  return trusted ? Installation::Trusted : Installation::InstalledNotTrusted;
}

std::optional<PLMData> PLMRootCertificate::certificateData() const {
  auto secrets = configuredSecrets(configuration_.manager());
  if (!secrets) return std::nullopt;
  // Decoded as the engine reads it, so a root it loads is also served.
  auto p12 = PLMCertificateManager::p12DataFromBase64String(secrets->p12);
  if (!p12) return std::nullopt;
  auto der = PLMCertificateManager::rootCADataFromP12Data(*p12, secrets->passphrase);
  if (!der || der->empty()) return std::nullopt;
  return der;
}

PLMData PLMRootCertificate::replyForCertificate(const PLMData& der) {
  const std::string head = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nConnection: keep-alive\r\nContent-Length: " +
                           std::to_string(der.size()) +
                           "\r\nContent-Type: application/octet-stream\r\nServer: None\r\n\r\n";
  PLMData reply(head.begin(), head.end());
  reply.insert(reply.end(), der.begin(), der.end());
  return reply;
}

std::shared_ptr<PLMRootCertificate> PLMRootCertificate::create(PLMConfigurationAccess configuration) {
  auto certificate = std::shared_ptr<PLMRootCertificate>(new PLMRootCertificate(std::move(configuration)));
  certificate->queue_ = PLMDispatchQueue::serial("com.ambrelio.pellumo.socket", PLMQos::UserInitiated);
  return certificate;
}

PLMRootCertificate::~PLMRootCertificate() {
  stop();
}

void PLMRootCertificate::stop() {
  if (!listenSocket_) return;
  listenSocket_->synchronouslySetDelegate({});
  listenSocket_->disconnect();
  listenSocket_.reset();
  listening_ = false;
}

std::optional<PLMError> PLMRootCertificate::serve() {
  stop();
  auto der = certificateData();
  if (!der) return PLMError(kPLMPOSIXErrorDomain, 22, "The root certificate cannot be read from the configuration.");
  {
    std::lock_guard lock(replyMutex_);
    reply_ = std::make_shared<const PLMData>(replyForCertificate(*der));
  }
  listenSocket_ = PLMStreamSocket::create(weak_from_this(), queue_);
  PLMError error;
  if (!listenSocket_->acceptOnInterface("127.0.0.1", kServerPort, &error)) {
    PLMLogWarning("[PLMRootCertificate] Listening on 127.0.0.1:{} failed: {}", kServerPort, error.message);
    listenSocket_.reset();
    return error;
  }
  listening_ = true;
  return std::nullopt;
}

void PLMRootCertificate::socketDidAcceptNewSocket(const PLMStreamSocketPtr&, const PLMStreamSocketPtr& child) {
  // The request is never read: every connection gets the one reply. The pending close
  // keeps the connection alive until then.
  std::shared_ptr<const PLMData> reply;
  {
    std::lock_guard lock(replyMutex_);
    reply = reply_;
  }
  if (reply) child->writeData(*reply, -1, 0);
  PLMDispatchQueue::main()->after(kCloseDelay, [child] { child->disconnectAfterWriting(); });
}

std::optional<std::string> PLMRootCertificate::exportFile() const {
  auto der = certificateData();
  if (!der) return std::nullopt;
  const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), kFileName);
  PLMFiles::removeItem(path);
  if (!PLMFiles::writeFileAtomically(path, *der, 0600, nullptr)) return std::nullopt;
  return path;
}
