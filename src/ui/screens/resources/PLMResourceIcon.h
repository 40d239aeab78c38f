#pragma once
// The icon of a remote resource's section: the picture the user chose for the resource
// when the hub holds it, else the kind's own artwork (`fallback`), as a template so the
// section's tint colours it. A picture the hub does not hold yet is loaded, and
// `arrived` runs once it came (the list draws its sections again, so the picture lands
// on the section that shows the resource then).
#include <functional>
#include <string>

#include "ui/platform/PLMUIImage.h"

PLMUIImagePtr plm_resourceIcon(const std::string& path, const char* fallback, std::function<void()> arrived);
