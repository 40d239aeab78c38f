#pragma once
// How view content becomes the node dictionaries the faces read: colours as CSS
// texts (patterns as images), images as descriptions the page can draw, fonts, and
// attributed text runs. Colours resolve against PLMUITraitCollection::current(),
// which the commit sets to the encoded view's traits.
#include "platform/PLMValue.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUILayer.h"

PLMValue PLMUIEncodeColor(const PLMUIColorPtr& color);
PLMValue PLMUIEncodeRGBA(const std::optional<PLMRGBA>& color);
PLMValue PLMUIEncodeImage(const PLMUIImagePtr& image);
PLMValue PLMUIEncodeFont(const PLMUIFontPtr& font);
PLMValue PLMUIEncodeLayer(const PLMUILayer& layer, bool own);
