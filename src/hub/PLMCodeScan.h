#pragma once
// What a scanned QR code does: a link of the application's own scheme is opened; a
// Shadowsocks or ShadowsocksR link, or a text the user's resource parser turns into a
// server line, becomes a new local server first in [server_local]. Images are decoded
// here (PNG, JPEG, WebP) with the zbar library.
//
// Contract: main queue only; `decide` completes on the main queue (the parser runs on
// its runner's queue under its time limit, never on the main queue). The hub owns one
// (hub->codeScan()); it announces the servers it adds.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMConfigurationAccess.h"
#include "platform/PLMSignal.h"
#include "platform/PLMValue.h"

class PLMServer;

class PLMCodeScan : public std::enable_shared_from_this<PLMCodeScan> {
 public:
  enum class Source { Camera, Image };
  explicit PLMCodeScan(PLMConfigurationAccess configuration) : configuration_(std::move(configuration)) {}

  // The text of the first QR code in the image; none without one. `isImage` tells
  // whether the bytes decoded as an image at all.
  static std::optional<std::string> decodeImage(const PLMData& bytes, bool* isImage = nullptr);

  struct Decision {
    enum class Kind { OpenLink, Alert };
    Kind kind = Kind::Alert;
    std::string link;            // OpenLink
    std::string title, message;  // Alert: title key, message as shown
    bool closeScanner = false;   // the scanner closes before the alert (or the link)
    bool added = false;          // a server was added (its alert's button closes the editor)
  };
  void decide(const std::optional<std::string>& text, Source source, std::function<void(Decision)> completion);
  // A scanned server was written first in [server_local] (its line), after the
  // configuration was saved, reloaded and announced as changed.
  PLMSignal<std::string> serverAdded;

 private:
  Decision addServer(const std::shared_ptr<PLMServer>& server, Source source);

  PLMConfigurationAccess configuration_;
};
