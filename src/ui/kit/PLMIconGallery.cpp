#include "ui/kit/PLMIconGallery.h"

#include <set>

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"

std::optional<PLMIconGallery> PLMIconGallery::fromDictionary(const PLMValue& value) {
  if (!value.isDictionary()) return std::nullopt;
  PLMIconGallery g;
  g.galleryName = value["name"].stringValue();
  g.galleryDescription = value["description"].stringValue();
  std::set<std::string> seen;
  if (const PLMArray* icons = value["icons"].array()) {
    for (const PLMValue& icon : *icons) {
      const std::string* name = icon["name"].string();
      const std::string* url = icon["url"].string();
      if (!name || !url || !seen.insert(*url).second) continue;
      g.iconObjects.push_back({*name, *url});
    }
  }
  return g;
}

std::string PLMIconGallery::systemSymbolListPath() {
  return PLMProcessInfo::resourceDirectory() + "/symbols-name-4.txt";
}

PLMIconGallery PLMIconGallery::withSystemSymbols() {
  PLMIconGallery g;
  g.galleryName = PLMLanguageManager::text("PELLUMO_0675");
  std::set<std::string> seen;
  for (const std::string& raw : plm_split(PLMFiles::readText(systemSymbolListPath()).value_or(""), "\n")) {
    std::string line = plm_trimBlanks(raw);
    if (line.empty() || !seen.insert(line).second) continue;
    g.iconObjects.push_back({line, line + ".system"});
  }
  return g;
}

PLMIconGallery PLMIconGallery::filtered(const std::string& text) const {
  PLMIconGallery g;
  g.galleryName = galleryName;
  g.galleryDescription = galleryDescription;
  std::string needle = plm_lowercase(text);
  for (const auto& icon : iconObjects)
    if (plm_lowercase(icon.name).find(needle) != std::string::npos) g.iconObjects.push_back(icon);
  return g;
}
