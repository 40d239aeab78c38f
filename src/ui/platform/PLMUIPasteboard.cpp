#include "ui/platform/PLMUIPasteboard.h"

#include "ui/platform/PLMUIPageServices.h"

PLMUIPasteboard& PLMUIPasteboard::general() {
  static PLMUIPasteboard* pasteboard = new PLMUIPasteboard();
  return *pasteboard;
}

void PLMUIPasteboard::setString(const std::string& text) {
  string_ = text;
  image_.reset();
  PLMUIPageServices::shared().copyText(text);
}

bool PLMUIPasteboard::setImage(const PLMUIImagePtr& image) {
  if (!PLMUIPageServices::shared().copyImage(image)) return false;
  image_ = image;
  string_.reset();
  return true;
}

void PLMUIPasteboard::clear() {
  string_.reset();
  image_.reset();
}
