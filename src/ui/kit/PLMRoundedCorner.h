#pragma once
// Outlines for any view: rounded (continuous curve), hexagonal or rounded on the left
// only. The masks take the view's bounds at the moment of the call and keep them.
#include "ui/platform/PLMUIView.h"

class PLMRoundedCorner {
 public:
  static void addRoundedCornerWithRadius(PLMUIView& view, double radius);
  static void addHexagonalCornerWithRadius(PLMUIView& view, double radius);
  static void addLeftRoundedCornerWithRadius(PLMUIView& view, double radius);
};
