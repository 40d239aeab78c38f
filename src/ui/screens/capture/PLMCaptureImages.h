#pragma once
// The capture screens' pictures by their names: the bundle's artwork when it has one,
// else the page's symbol that stands for it.
#include <string>

#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIImage.h"

PLMUIImagePtr plm_captureImage(const std::string& name);
// A bar button drawn with the picture, plain and highlighted alike.
void plm_setCaptureImage(PLMUIButton& button, const std::string& name);
