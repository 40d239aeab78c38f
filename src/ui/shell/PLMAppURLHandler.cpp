#include "ui/shell/PLMAppURLHandler.h"

#include <nlohmann/json.hpp>

#include "config/PLMConfigurationEditor.h"
#include "config/PLMConfigurationManager.h"
#include "entries/PLMRemoteResource.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
constexpr const char* kResourcePrefix = "remote-resource=";
constexpr const char* kJSBridgeKey = "kPLMJSBridgeEnabledForMac";

std::string lower(std::string text) {
  for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The query's items in order, names and values percent-decoded.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(const std::string& query) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  for (const auto& part : plm_split(query, "&")) {
    if (part.empty()) continue;
    const auto eq = part.find('=');
    auto name = plm_percentDecode(part.substr(0, eq)).value_or(std::string(part.substr(0, eq)));
    std::optional<std::string> value;
    if (eq != std::string::npos) value = plm_percentDecode(part.substr(eq + 1));
    items.emplace_back(std::move(name), std::move(value));
  }
  return items;
}

// Dismisses what the root shows, then presents from the root.
void presentOnTop(PLMUIWindow& window, const std::shared_ptr<PLMUIViewController>& controller) {
  auto root = window.rootViewController();
  if (!root) return;
  if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
  root->presentViewController(controller, true);
}

std::shared_ptr<PLMUIAlertController> alertWith(const std::string& title, const std::string& message) {
  return PLMUIAlertController::make(PLMLanguageManager::text(title), message, PLMUIAlertControllerStyle::Alert);
}
}  // namespace

PLMAppURLHandler::PLMAppURLHandler(std::shared_ptr<PLMDashboardManager> hub)
    : hub_(hub ? std::move(hub) : PLMDashboardManager::sharedManager()) {}

bool PLMAppURLHandler::openURL(const std::string& text, PLMUIWindow& window) {
  auto url = PLMURL::URLWithString(text);
  if (!url || url->scheme() != std::string("pellumo")) return true;
  const std::string& path = url->path();
  const std::string query = url->query().value_or("");
  if (path == "/update-configuration" || path == "/add-resource") {
    remoteResources(query, path == "/add-resource", window);
    return true;
  }
  const auto items = queryItems(query);
  if (lower(path) == "/ui") {
    const std::string* module = nullptr;
    for (const auto& [name, value] : items)
      if (name == "module") {
        if (value) module = &*value;
        break;
      }
    if (!module) return true;
    auto root = window.rootViewController();
    if (root && root->presentedViewController()) root->dismissViewControllerAnimated(false);
    auto main = std::dynamic_pointer_cast<PLMMainViewController>(root);
    if (!main) return true;
    const std::string m = lower(*module);
    if (m == "request") main->selectNetworkActivity();
    if (m == "dns") main->selectDNS();
    if (m == "log") main->selectLog();
    return true;
  }
  if (lower(path) == "/group-settings") {
    if (items.empty() || items.front().first != kJSBridgeKey || !items.front().second) return true;
    PLMUserDefaults::group()->setObject(kJSBridgeKey, *items.front().second);
    auto alert = alertWith("TITLE_TIPS", std::string(kJSBridgeKey) + " " + PLMLanguageManager::text("PELLUMO_0753") +
                                             " " + *items.front().second);
    alert->addAction(PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_OK"), PLMUIAlertActionStyle::Default));
    presentOnTop(window, alert);
  }
  return true;
}

void PLMAppURLHandler::remoteResources(const std::string& query, bool add, PLMUIWindow& window) {
  // A linked profile owns the resources it brings.
  const PLMValue linked = hub_->histories()->profileLinkedURLString();
  const std::string link = linked.string() ? *linked.string() : "";
  const std::string l = lower(link);
  if ((!add && !link.empty()) || (add && (l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0))) {
    auto alert = alertWith("TITLE_TIPS", PLMLanguageManager::text("PELLUMO_0603"));
    alert->addAction(PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_OK"), PLMUIAlertActionStyle::Default));
    presentOnTop(window, alert);
    return;
  }
  if (query.rfind(kResourcePrefix, 0) != 0) return;
  auto decoded = plm_percentDecode(std::string_view(query).substr(std::string(kResourcePrefix).size()));
  if (!decoded) return;
  auto payload = nlohmann::json::parse(*decoded, nullptr, false);
  if (!payload.is_object()) return;
  PLMConfigurationEditor::ResourceArray lists[3];
  const char* const members[] = {"server_remote", "filter_remote", "rewrite_remote"};
  for (size_t i = 0; i < 3; i++) {
    auto it = payload.find(members[i]);
    if (it == payload.end() || !it->is_array()) continue;
    for (const auto& line : *it)
      if (line.is_string())
        if (auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(line.get<std::string>(), 0))
          lists[i].push_back(resource);
  }
  if (lists[0].empty() && lists[1].empty() && lists[2].empty()) return;
  std::string message = add ? "\n" : "";
  const char* const headings[] = {"PELLUMO_0028", "PELLUMO_0026", "PELLUMO_0219"};
  for (size_t i = 0; i < 3; i++) {
    if (lists[i].empty()) continue;
    message += PLMLanguageManager::text(headings[i]) + "\n";
    for (const auto& r : lists[i]) message += r->remoteResourceConfigurationString() + "\n";
  }
  auto alert = alertWith(add ? "PELLUMO_0718" : "PELLUMO_0255", message);
  alert->addAction(PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_CANCEL"), PLMUIAlertActionStyle::Default));
  std::weak_ptr<PLMDashboardManager> weakHub = hub_;
  auto ok = PLMUIAlertAction::make(
      PLMLanguageManager::text("ACTION_OK"), PLMUIAlertActionStyle::Default,
      [weakHub, add, s = lists[0], f = lists[1], r = lists[2]](PLMUIAlertAction&) {
        auto hub = weakHub.lock();
        auto& manager = PLMConfigurationManager::sharedManager();
        const bool changed = add ? manager.editor().updateDefaultConfigurationByInsertingServerRemoteResources(s, f, r)
                                 : manager.editor().updateDefaultConfigurationByReplacingServerRemoteResources(s, f, r);
        if (!changed || !hub) return;
        hub->resources().updateAllRemoteResources();
      });
  alert->addAction(ok);
  alert->setPreferredAction(ok);
  presentOnTop(window, alert);
}

namespace {

// The log a notification's text is shown in; a later one replaces it.
std::weak_ptr<PLMUIViewController>& shownNotificationLog() {
  static auto& slot = *new std::weak_ptr<PLMUIViewController>();
  return slot;
}

std::optional<std::string> textMember(const PLMDictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->second.isString()) return std::nullopt;
  return it->second.stringValue();
}

}  // namespace

void PLMAppURLHandler::didReceiveNotificationResponse(const PLMNotificationRecord& record, PLMUIWindow& window) {
  if (record.identifier == "kPLMNotificationIdentifierInfo" || record.userInfo.empty()) return;
  if (auto text = textMember(record.userInfo, "update-pasteboard")) PLMUIApplication::shared().pasteboardString = *text;
  if (auto text = textMember(record.userInfo, "open-url"))
    if (PLMURL::URLWithString(*text)) {
      PLMUIApplication::shared().openURL(*text);
      return;
    }
  auto body = textMember(record.userInfo, "body");
  if (!body || body->empty()) return;
  auto log = PLMUIAlertController::make(record.title, *body, PLMUIAlertControllerStyle::Alert);
  auto done = PLMUIAlertAction::make(PLMLanguageManager::text("ACTION_DONE"), PLMUIAlertActionStyle::Default, nullptr);
  log->addAction(done);
  log->setPreferredAction(done);
  std::shared_ptr<PLMUIViewController> from = window.rootViewController();
  while (from) {
    auto presented = from->presentedViewController();
    if (!presented) break;
    if (presented == shownNotificationLog().lock()) {
      from->dismissViewControllerAnimated(false);
      break;
    }
    from = presented;
  }
  if (!from) return;
  shownNotificationLog() = log;
  from->presentViewController(log, true);
}
