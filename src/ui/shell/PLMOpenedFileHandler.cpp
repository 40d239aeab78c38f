#include "ui/shell/PLMOpenedFileHandler.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "foundation/PLMDateFormatter.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMMMDB.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMIconImage.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIImage.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"

namespace {
using Kind = PLMOpenedFileHandler::Kind;
using Root = std::shared_ptr<PLMUIViewController>;

// The names a kind is recognised by, in the order they are tried: endings compared as
// written, then extensions compared in any case.
struct NameRule {
  std::array<const char*, 3> names;
  bool extension;
  Kind kind;
  const char* language;  // none: the editor's and viewer's default
};
constexpr std::array kNameRules{
    NameRule{{".applink"}, false, Kind::Link, nullptr},
    NameRule{{".conf"}, false, Kind::Configuration, nullptr},
    NameRule{{".mmdb"}, false, Kind::GeoIP, nullptr},
    NameRule{{".js"}, false, Kind::Text, nullptr},
    NameRule{{".py"}, false, Kind::Text, "python"},
    NameRule{{".html", ".htm", ".xml"}, false, Kind::Text, "xml"},
    NameRule{{".json"}, false, Kind::Text, "json"},
    NameRule{{".m"}, false, Kind::Text, "objectivec"},
    NameRule{{".yaml", ".yml"}, false, Kind::Text, "yaml"},
    NameRule{{".swift"}, false, Kind::Text, "swift"},
    NameRule{{"txt", "snippet"}, true, Kind::Text, "plaintext"},
    NameRule{{"md"}, true, Kind::Text, "markdown"},
    NameRule{{"c", "cpp"}, true, Kind::Text, "cpp"},
    NameRule{{"go"}, true, Kind::Text, "go"},
    NameRule{{"css"}, true, Kind::Text, "css"},
    NameRule{{"pl"}, true, Kind::Text, "perl"},
    NameRule{{"rs"}, true, Kind::Text, "rust"},
    NameRule{{"rb"}, true, Kind::Text, "ruby"},
    NameRule{{"sh"}, true, Kind::Text, "bash"},
};

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root presents the screen, after whatever it presented goes.
void presentOnRoot(PLMUIWindow& window, const Root& screen) {
  auto root = window.rootViewController();
  if (!root || !screen) return;
  if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
  root->presentViewController(screen, true);
}

void alert(PLMUIWindow& window, PLMText title, PLMText message, PLMText button) {
  if (auto root = window.rootViewController())
    PLMAlert{.title = std::move(title), .message = std::move(message), .actions = {{std::move(button)}}}.present(*root);
}

// The first line of non-zero length, as written.
std::string firstLine(const std::string& text) {
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) return text.substr(start, end - start);
    start = end + 1;
  }
  return {};
}

void presentOnRoot(PLMUIWindow& window, const PLMDestination& to) {
  presentOnRoot(window, PLMScreenTable::application().make(to));
}
}  // namespace

PLMOpenedFileHandler::PLMOpenedFileHandler(std::shared_ptr<PLMDashboardManager> hub) : hub_(std::move(hub)) {}

std::shared_ptr<PLMDashboardManager> PLMOpenedFileHandler::hub() const {
  return hub_ ? hub_ : PLMDashboardManager::sharedManager();
}

PLMOpenedFileHandler::Recognised PLMOpenedFileHandler::recognise(const std::string& name) {
  const std::string file = lastComponent(name);
  const size_t dot = file.find_last_of('.');
  const std::string extension = dot == std::string::npos ? std::string() : lowered(file.substr(dot + 1));
  for (const NameRule& rule : kNameRules)
    for (const char* n : rule.names) {
      if (!n) continue;
      const std::string_view v(n);
      const bool matches = rule.extension ? extension == v : file.size() >= v.size() && file.ends_with(v);
      if (matches) return {rule.kind, rule.language ? std::optional<std::string>(rule.language) : std::nullopt};
    }
  return {Kind::TextOrImage, "plaintext"};
}

std::optional<std::string> PLMOpenedFileHandler::refusalOfPath(const std::string& path) {
  if (!PLMFiles::exists(path)) return "no such file";
  if (PLMFiles::isDirectory(path))
    return PLMRequestLogManager::sharedManager().validateDumpedHTTPRecordOfURL(path)
               ? std::nullopt
               : std::optional<std::string>("the folder holds no exported HTTP session");
  if (::access(path.c_str(), R_OK) != 0) return "the file cannot be read";
  return std::nullopt;
}

void PLMOpenedFileHandler::openFile(const std::string& path, PLMUIWindow& window, bool writable) {
  if (PLMFiles::isDirectory(path)) return importFolder(path, window);
  const Recognised kind = recognise(path);
  switch (kind.kind) {
    case Kind::Link: {
      const auto text = PLMFiles::readText(path);
      if (!text || text->empty() || !plm_isValidUTF8(*text)) return;
      const std::string line = firstLine(*text);
      // Opened from a later turn, after this file has been answered.
      if (line.rfind("pellumo:", 0) == 0) plm_async_main([line] { PLMUIApplication::shared().openURL(line); });
      return;
    }
    case Kind::Configuration:
      return openConfiguration(path, window);
    case Kind::GeoIP:
      return installGeoIP(path, window);
    case Kind::Text:
    case Kind::TextOrImage:
      return openText(path, kind, writable, window);
  }
}

void PLMOpenedFileHandler::openConfiguration(const std::string& path, PLMUIWindow& window) {
  const PLMValue linked = hub()->histories()->profileLinkedURLString();
  if (linked.string() && !linked.string()->empty()) return alert(window, "TITLE_TIPS", "PELLUMO_0437", "ACTION_OK");
  const auto text = PLMFiles::readText(path);
  if (!text || !plm_isValidUTF8(*text)) return;
  if (auto error = hub()->configurationTextError(*text))
    return alert(window, "PELLUMO_0478", PLMText::verbatim(error->localizedDescription()), "ACTION_OK");
  presentOnRoot(
      window, PLMTo::ConfigurationEditor{.imported = *text, .title = std::filesystem::path(path).filename().string()});
}

void PLMOpenedFileHandler::installGeoIP(const std::string& path, PLMUIWindow& window) {
  PLMMMDB::sharedDB();
  const PLMDate installedCountry = PLMMMDB::currentDatabaseDate();
  const PLMDate installedASN = PLMMMDB::currentASNDatabaseDate();
  const auto bytes = PLMFiles::readFile(path);
  if (!bytes || bytes->empty()) return;
  if (auto root = window.rootViewController(); root && root->presentedViewController())
    root->dismissViewControllerAnimated(false);
  const std::string temporary = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), "MMDB_tmp.mmdb");
  PLMError error;
  if (!PLMFiles::writeFileAtomically(temporary, *bytes, 0600, &error))
    return alert(window, "TITLE_ERROR", PLMText::verbatim(error.localizedDescription()), "ACTION_DONE");
  const auto built = PLMMMDB::dateFromDatabase(temporary);
  const int64_t type = built ? PLMMMDB::typeFromDatabase(temporary) : 0;
  PLMFiles::removeItem(temporary);
  if (!built) return alert(window, "TITLE_ERROR", "PELLUMO_0070", "ACTION_DONE");
  struct Kind {
    PLMDate installed;
    bool (*update)(const PLMData&);
    std::optional<std::string> (*installedType)();
  };
  std::optional<Kind> kind;
  if (type == 1) kind = Kind{installedCountry, PLMMMDB::updateWithDatabase, PLMMMDB::currentDatabaseTypeString};
  if (type == 2) kind = Kind{installedASN, PLMMMDB::updateWithASNDatabase, PLMMMDB::currentASNDatabaseTypeString};
  if (!kind) return alert(window, "TITLE_ERROR", "PELLUMO_0772", "ACTION_DONE");
  if (!(built->secondsSinceReferenceDate > kind->installed.secondsSinceReferenceDate))
    return alert(window, PLMText::verbatim(kind->installedType().value_or("")), "PELLUMO_0068", "ACTION_DONE");
  if (!kind->update(*bytes)) return alert(window, "TITLE_ERROR", "MESSAGE_GEOIP_INSTALL_FAILED", "ACTION_DONE");
  static const PLMDateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss'Z'", "en_GB", "UTC");
  alert(window, "TITLE_SUCCESS",
        PLMText::verbatim(PLMLanguageManager::text("PELLUMO_0069") + " " + formatter.stringFromDate(*built)),
        "ACTION_DONE");
}

void PLMOpenedFileHandler::openText(const std::string& path, const Recognised& kind, bool writable,
                                    PLMUIWindow& window) {
  const auto bytes = PLMFiles::readFile(path);
  if (!bytes || bytes->empty()) return;
  const std::string text(bytes->begin(), bytes->end());
  if (!plm_isValidUTF8(text)) {
    if (kind.kind != Kind::TextOrImage) return;
    if (auto decoded = PLMIconImage::decode(*bytes)) {
      auto image = PLMUIImage::bitmap(int(decoded->width), int(decoded->height), 1, decoded->rgbaPixels());
      presentOnRoot(window, PLMTo::Image{image});
    }
    return;
  }
  const auto units = plm_utf16FromUTF8(text);
  // The editor saves back into the file it was given.
  if (writable && units && units->size() < kEditingLimit)
    return presentOnRoot(window, PLMTo::ScriptEditor{.path = path, .language = kind.language});
  presentOnRoot(
      window,
      PLMTo::Document{.text = text, .highlighted = true, .language = kind.language, .title = PLMText("PELLUMO_0372")});
}

void PLMOpenedFileHandler::importFolder(const std::string& path, PLMUIWindow& window) {
  auto root = window.rootViewController();
  if (!root) return;
  if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
  auto hud = PLMLoadingIndicatorView::initWithTop();
  hud->showHud();
  std::weak_ptr<PLMUIViewController> weak = root;
  // The indicator shows before the folder is read.
  PLMUIClock::shared().after(
      PLMTimingPanel::shortAnimationInterval(), [weak, hud, path, favorites = hub()->favorites()] {
        hud->removeHud();
        auto root = weak.lock();
        if (!root) return;
        if (!PLMRequestLogManager::sharedManager().validateDumpedHTTPRecordOfURL(path)) {
          PLMAlert{.title = "TITLE_ERROR", .message = "PELLUMO_0482", .actions = {{"ACTION_OK"}}}.present(*root);
          return;
        }
        // Imported as captured sessions or as favourites; either way the result is told.
        auto import = [weak, path](std::function<bool(const std::string&, PLMError*)> importer, const char* success) {
          auto hud = PLMLoadingIndicatorView::initWithTop();
          hud->showHud();
          PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak, hud, path, importer, success] {
            hud->removeHud();
            PLMError error;
            const bool imported = importer(path, &error);
            auto root = weak.lock();
            if (!root) return;
            // A refusal says why (a file too large, the folder unreadable).
            const PLMText failure = error.message.empty()
                                        ? PLMText("PELLUMO_0484")
                                        : PLMText::verbatim(PLMText("PELLUMO_0484").resolved() + " " + error.message);
            PLMAlert{.title = imported ? "TITLE_SUCCESS" : "TITLE_ERROR",
                     .message = imported ? PLMText(success) : failure,
                     .actions = {{"ACTION_OK"}}}
                .present(*root);
            if (imported) PLMUIApplication::shared().recordHaptic("notification.success");
          });
        };
        auto asSessions = [](const std::string& folder, PLMError* error) {
          return PLMRequestLogManager::sharedManager().importHTTPRecordFromURL(folder, error);
        };
        auto asFavorites = [favorites](const std::string& folder, PLMError* error) {
          return favorites->importFromFolder(folder, error);
        };
        PLMAlert{.title = "PELLUMO_0734",
                 .actions = {{"PELLUMO_0121", PLMUIAlertActionStyle::Default, false,
                              [import, asSessions] { import(asSessions, "PELLUMO_0483"); }},
                             {"PELLUMO_0733", PLMUIAlertActionStyle::Default, false,
                              [import, asFavorites] { import(asFavorites, nullptr); }},
                             {"ACTION_CANCEL"}}}
            .present(*root);
      });
}
