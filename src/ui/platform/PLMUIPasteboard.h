#pragma once
// The general pasteboard: the last text or image the application copied. Each copy also
// goes to the browser's clipboard through the page (a text as text, an image as PNG), so
// the user can paste it anywhere; the application keeps its own copy to read back.
// A text replaces an image and the other way round, as one pasteboard item would.
// Main thread only.
#include <optional>
#include <string>

#include "ui/platform/PLMUIImage.h"

class PLMUIPasteboard {
 public:
  static PLMUIPasteboard& general();

  // The text on the pasteboard; nullopt when it holds an image or nothing.
  const std::optional<std::string>& string() const { return string_; }
  void setString(const std::string& text);
  const PLMUIImagePtr& image() const { return image_; }
  // Bitmap and gradient images; others have no PNG form and leave the pasteboard as it is
  // (answered false).
  bool setImage(const PLMUIImagePtr& image);
  // Empties the pasteboard (tests); the browser's clipboard keeps what it has.
  void clear();

 private:
  PLMUIPasteboard() = default;
  std::optional<std::string> string_;
  PLMUIImagePtr image_;
};
