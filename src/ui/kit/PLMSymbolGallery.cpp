#include "ui/kit/PLMSymbolGallery.h"

#include <cmath>
#include <set>

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

std::string plm_systemSymbolListPath() {
  return PLMProcessInfo::resourceDirectory() + "/symbols-name-4.txt";
}

PLMIconGallery plm_systemSymbolGallery() {
  PLMIconGallery g;
  g.galleryName = PLMLanguageManager::text("PELLUMO_0675");
  std::set<std::string> seen;
  for (const std::string& raw : plm_split(PLMFiles::readText(plm_systemSymbolListPath()).value_or(""), "\n")) {
    std::string line = plm_trimBlanks(raw);
    if (line.empty() || !seen.insert(line).second) continue;
    g.iconObjects.push_back({line, line + ".system"});
  }
  return g;
}

PLMIconGallery plm_filteredIconGallery(const PLMIconGallery& gallery, const std::string& text) {
  PLMIconGallery g;
  g.galleryName = gallery.galleryName;
  g.galleryDescription = gallery.galleryDescription;
  std::string needle = plm_lowercase(text);
  for (const auto& icon : gallery.iconObjects)
    if (plm_lowercase(icon.name).find(needle) != std::string::npos) g.iconObjects.push_back(icon);
  return g;
}

PLMUIImagePtr plm_imageFromIconImage(const PLMIconImage& icon) {
  if (!icon.symbolName.empty()) return PLMUIImage::systemImage(icon.symbolName);
  std::vector<uint8_t> pixels = icon.rgbaPixels();
  const size_t w = icon.width, h = icon.height;
  if (!w || !h || pixels.size() < w * h * 4) return nullptr;
  // The border is transparent points around the picture, one pixel a point.
  const size_t b = icon.border > 0 ? static_cast<size_t>(std::floor(icon.border)) : 0;
  if (b == 0) return PLMUIImage::bitmap(static_cast<int>(w), static_cast<int>(h), 1, std::move(pixels));
  const size_t W = w + 2 * b, H = h + 2 * b;
  std::vector<uint8_t> framed(W * H * 4, 0);
  for (size_t y = 0; y < h; y++) std::copy_n(pixels.data() + y * w * 4, w * 4, framed.data() + ((y + b) * W + b) * 4);
  return PLMUIImage::bitmap(static_cast<int>(W), static_cast<int>(H), 1, std::move(framed));
}
