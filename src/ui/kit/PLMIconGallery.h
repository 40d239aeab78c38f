#pragma once
// Icon galleries: named lists of icons (a name and an image location). A gallery comes
// from a subscribed JSON list ({"name", "description", "icons": [{"name", "url"}]}) or
// from the symbol list resource ("symbols-name-4.txt", one symbol name a line), whose
// icons' locations are "<name>.system". Value types.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"

struct PLMIconObject {
  std::string name;
  std::string imageURLString;
};

class PLMIconGallery {
 public:
  std::string galleryName;
  std::string galleryDescription;
  std::vector<PLMIconObject> iconObjects;

  // A gallery list's object; nullopt when it is not a dictionary. Icons need both
  // strings; a repeated location is dropped.
  static std::optional<PLMIconGallery> fromDictionary(const PLMValue& value);
  // The symbols of the resource list: distinct non-empty lines in file order.
  static PLMIconGallery withSystemSymbols();
  // The resource file the symbol list comes from (the key of the symbol gallery).
  static std::string systemSymbolListPath();
  // A copy holding only the icons whose names contain `text`, ignoring case.
  PLMIconGallery filtered(const std::string& text) const;
};
