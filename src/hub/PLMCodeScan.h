#pragma once
// What a scanned QR code does: a link of the application's own scheme is opened; a
// Shadowsocks or ShadowsocksR link, or a text the user's resource parser turns into a
// server line, becomes a new local server first in [server_local]. Images are decoded
// here (PNG, JPEG, WebP) with the zbar library.
//
// Contract: main queue only; `decide` completes on the main queue (the parser runs on
// its runner's queue under its time limit, never on the main queue).
#include <functional>
#include <optional>
#include <string>

#include "platform/PLMValue.h"

class PLMCodeScan {
 public:
  enum class Source { Camera, Image };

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
  static void decide(const std::optional<std::string>& text, Source source, std::function<void(Decision)> completion);
};
