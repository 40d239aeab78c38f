#pragma once
// The icon of a remote resource's section: the picture the user chose for the resource
// when `images` holds it, else the kind's own artwork (`fallback`), as a template so the
// section's tint colours it. A picture not held yet is loaded, and
// `arrived` runs once it came (the list draws its sections again, so the picture lands
// on the section that shows the resource then).
#include <functional>
#include <string>

#include "ui/platform/PLMUIImage.h"

class PLMImageCache;

PLMUIImagePtr plm_resourceIcon(PLMImageCache& images, const std::string& path, const char* fallback,
                               std::function<void()> arrived);
