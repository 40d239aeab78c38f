#include "ui/screens/capture/PLMCaptureImages.h"

PLMUIImagePtr plm_captureImage(const std::string& name) {
  return PLMUIImage::named(name);
}

void plm_setCaptureImage(PLMUIButton& button, const std::string& name) {
  auto image = plm_captureImage(name);
  button.setImage(image, PLMUIControlState::Normal);
  button.setImage(image, PLMUIControlState::Highlighted);
}
