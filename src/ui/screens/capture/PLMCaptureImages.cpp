#include "ui/screens/capture/PLMCaptureImages.h"

PLMUIImagePtr plm_captureImage(const std::string& name) {
  return PLMUIImage::named(name);
}
