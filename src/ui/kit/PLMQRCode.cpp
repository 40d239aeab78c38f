#include "ui/kit/PLMQRCode.h"

#include <qrencode.h>

#include <memory>
#include <vector>

PLMUIImagePtr PLMQRCode::imageOf(const std::string& text, int scale) {
  if (scale <= 0 || text.empty()) return nullptr;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return nullptr;
  const int modules = code->width + 2 * kQuietZone;
  const int pixels = modules * scale;
  std::vector<uint8_t> rgba(static_cast<size_t>(pixels) * pixels * 4, 0xFF);
  for (int y = 0; y < code->width; y++) {
    for (int x = 0; x < code->width; x++) {
      // The low bit of a module's byte is its colour: 1 dark.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int py = (y + kQuietZone) * scale; py < (y + kQuietZone + 1) * scale; py++) {
        uint8_t* row = rgba.data() + (static_cast<size_t>(py) * pixels + (x + kQuietZone) * scale) * 4;
        for (int px = 0; px < scale; px++, row += 4) row[0] = row[1] = row[2] = 0;
      }
    }
  }
  return PLMUIImage::bitmap(pixels, pixels, 1, std::move(rgba));
}
