#pragma once
// The symbol picker's own gallery and search over the state hub's icon galleries: the
// symbols of the resource list ("symbols-name-4.txt", one symbol name a line), whose
// icons' locations are "<name>.system", and a gallery narrowed to the icons whose
// names contain a text. Icon images of the hub (bytes or a symbol) become view images.
#include <string>

#include "hub/PLMGalleries.h"
#include "hub/PLMIconImage.h"
#include "ui/platform/PLMUIImage.h"

// The symbols of the resource list: distinct non-empty lines in file order.
PLMIconGallery plm_systemSymbolGallery();
// The resource file the symbol list comes from (the key of the symbol gallery).
std::string plm_systemSymbolListPath();
// A copy holding only the icons whose names contain `text`, ignoring case.
PLMIconGallery plm_filteredIconGallery(const PLMIconGallery& gallery, const std::string& text);
// The view image of a hub icon: its symbol, or its pixels inside the transparent border
// it asks for; nullptr when the bytes do not decode.
PLMUIImagePtr plm_imageFromIconImage(const PLMIconImage& icon);
