#pragma once
// A policy's picture and the round backdrop it sits on, wherever a policy is drawn with
// its icon (the server list's policy headers, the policy order): the picture its image
// path names (a symbol or a downloaded picture), else the colourful default; the colour
// the user picked for the policy, else the first preset under a downloaded picture and
// the theme's policy colour under a symbol or the default.
#include <functional>
#include <string>

#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIImage.h"

class PLMDashboardLook;
class PLMImageCache;

struct PLMPolicyIcon {
  PLMUIImagePtr image;
  PLMUIColorPtr backdrop;
  // The image view's tint: a symbol is drawn white on its backdrop.
  PLMUIColorPtr tint;
  // `loaded` runs once a picture the cache did not hold yet has come (draw again).
  static PLMPolicyIcon of(PLMDashboardLook& look, PLMImageCache& images, const std::string& name,
                          const std::string& imagePath, std::function<void()> loaded);
};
