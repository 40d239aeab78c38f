#include "hub/PLMCodeScan.h"

#include <zbar.h>

#include <memory>
#include <set>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationEntrySections.h"
#include "config/PLMConfigurationGeneralSection.h"
#include "config/PLMConfigurationManager.h"
#include "config/PLMResourceParseHelper.h"
#include "entries/PLMServer.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMIconImage.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMURL.h"

namespace {

using Decision = PLMCodeScan::Decision;
using Source = PLMCodeScan::Source;

Decision scanAlert(const char* title, std::string message, bool closeScanner) {
  return {.kind = Decision::Kind::Alert, .title = title, .message = std::move(message), .closeScanner = closeScanner};
}

}  // namespace

// The server checked and added; the alert that says how it went.
Decision PLMCodeScan::addServer(const std::shared_ptr<PLMServer>& server, Source source) {
  auto& manager = configuration_.manager();
  const bool camera = source == Source::Camera;
  const std::string line = server->serverConfigurationString();
  if (auto servers = manager.entries().servers())
    for (const auto& existing : *servers)
      if (existing->tag() == server->tag())
        return scanAlert("TITLE_ERROR",
                         PLMLanguageManager::text("MESSAGE_DUPLICATED_SERVER_TAG_ERROR_MESSAGE") + "\n" + line, camera);
  if (!manager.editor().updateDefaultConfigurationByPrependingServer(server))
    return scanAlert("TITLE_ERROR", PLMLanguageManager::text("MESSAGE_UNKNOWN_ERROR_MESSAGE"), camera);
  configuration_.reloadAndAnnounce(PLMConfigurationEdit::Saved, true);
  serverAdded.emit(line);
  Decision added = scanAlert("TITLE_SUCCESS", line, true);
  added.added = true;
  return added;
}

std::optional<std::string> PLMCodeScan::decodeImage(const PLMData& bytes, bool* isImage) {
  if (isImage) *isImage = false;
  auto image = PLMIconImage::decode(bytes);
  if (!image) return std::nullopt;
  const auto rgba = image->rgbaPixels();
  const size_t count = size_t(image->width) * image->height;
  if (rgba.size() < count * 4 || count == 0) return std::nullopt;
  if (isImage) *isImage = true;
  // Grey from the colours over white: a transparent pixel reads as the paper.
  std::vector<uint8_t> grey(count);
  for (size_t i = 0; i < count; i++) {
    const uint8_t* p = &rgba[i * 4];
    const unsigned luma = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
    grey[i] = uint8_t((luma * p[3] + 255u * (255u - p[3])) / 255u);
  }
  std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
      zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> frame(zbar::zbar_image_create(),
                                                                           zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(frame.get(), image->width, image->height);
  zbar::zbar_image_set_data(frame.get(), grey.data(), grey.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return std::nullopt;
  for (auto* symbol = zbar::zbar_image_first_symbol(frame.get()); symbol; symbol = zbar::zbar_symbol_next(symbol)) {
    if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
    const char* data = zbar::zbar_symbol_get_data(symbol);
    return std::string(data, zbar::zbar_symbol_get_data_length(symbol));
  }
  return std::nullopt;
}

void PLMCodeScan::decide(const std::optional<std::string>& scanned, Source source,
                         std::function<void(Decision)> completion) {
  const std::string text = scanned.value_or("");
  const bool camera = source == Source::Camera;
  if (text.starts_with("pellumo:///") && PLMURL::URLWithString(text)) {
    completion({.kind = Decision::Kind::OpenLink, .link = text, .closeScanner = true});
    return;
  }
  const std::string parser = configuration_.manager().general().resourceParserURLString();
  const bool parserAvailable = !parser.empty() && PLMResourceParseHelper::parserExisted(parser);
  auto server = text.empty() ? nullptr : PLMServer::serverWithGeneralURL(text);
  if (server) return completion(addServer(server, source));
  if (!parserAvailable || text.empty()) {
    completion(scanAlert("TITLE_ERROR", PLMLanguageManager::text("PELLUMO_0037") + "\n" + text, camera));
    return;
  }
  // The user's parser runs on its runner's queue under the engine's time limit.
  PLMResourceParseRequest request{.resource = text, .typeName = "uri", .parserLocation = parser};
  PLMResourceParseHelper::parseResource(
      std::move(request), [self = weak_from_this(), text, source, completion](PLMResourceParseResult r) {
        plm_async_main([self, text, source, completion, r = std::move(r)] {
          auto scan = self.lock();
          if (!scan) return;
          std::shared_ptr<PLMServer> parsed;
          if (r.success) {
            const std::string first = r.text.substr(0, r.text.find_first_of("\r\n"));
            parsed = PLMServer::serverWithConfigurationString(first, 0);
          }
          if (!parsed)
            return completion(scanAlert("TITLE_ERROR", PLMLanguageManager::text("PELLUMO_0505") + "\n" + text, true));
          completion(scan->addServer(parsed, source));
        });
      });
}
