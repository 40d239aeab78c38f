#include "ui/screens/capture/PLMCaptureImages.h"

#include <map>

namespace {
const std::map<std::string, std::string>& captureSymbols() {
  static const std::map<std::string, std::string> table{
      {"folder", "folder"},
      {"favorite-folder-button", "star"},
      {"http-capture-on", "waveform.path.ecg"},
      {"http-capture-off", "circle.slash"},
      {"delete", "trash"},
      {"swipe-delete", "trash"},
      {"swipe-share", "square.and.arrow.up"},
      {"swipe-har", "doc.text"},
      {"swipe-script", "chevron.left.forwardslash.chevron.right"},
      {"swipe-detail", "info.circle"},
      {"placeholder", "photo"},
      {"request-body", "arrow.up"},
      {"response-body", "arrow.down"},
      {"play", "play.fill"},
      {"favorite-button", "star"},
      {"script-button", "chevron.left.forwardslash.chevron.right"},
  };
  return table;
}
}  // namespace

PLMUIImagePtr plm_captureImage(const std::string& name) {
  if (auto bundled = PLMUIImage::named(name)) return bundled;
  auto it = captureSymbols().find(name);
  return it == captureSymbols().end() ? nullptr : PLMUIImage::systemImage(it->second);
}
