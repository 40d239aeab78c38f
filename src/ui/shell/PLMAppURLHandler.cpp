#include "ui/shell/PLMAppURLHandler.h"

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceLinkImport.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/shell/PLMMainViewController.h"

namespace {
constexpr const char* kJSBridgeKey = "kPLMJSBridgeEnabledForMac";
// The headings of the resource kinds a link brings, in the kinds' order.
constexpr const char* kResourceHeadings[PLMResourceLinkImport::kKindCount] = {"PELLUMO_0028", "PELLUMO_0026",
                                                                              "PELLUMO_0219"};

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
void presentOnTop(PLMUIWindow& window, const PLMAlert& alert) {
  auto root = window.rootViewController();
  if (!root) return;
  if (root->presentedViewController()) root->dismissViewControllerAnimated(false);
  root->presentViewController(alert.make(), true);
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
    presentOnTop(window,
                 {.title = "TITLE_TIPS",
                  .message = PLMText::verbatim(std::string(kJSBridgeKey) + " " +
                                               PLMLanguageManager::text("PELLUMO_0753") + " " + *items.front().second),
                  .actions = {{"ACTION_OK"}}});
  }
  return true;
}

void PLMAppURLHandler::remoteResources(const std::string& query, bool add, PLMUIWindow& window) {
  // A linked profile owns the resources it brings.
  const PLMValue linked = hub_->histories()->profileLinkedURLString();
  const std::string link = linked.string() ? *linked.string() : "";
  const std::string l = lower(link);
  if ((!add && !link.empty()) || (add && (l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0))) {
    presentOnTop(window, {.title = "TITLE_TIPS", .message = "PELLUMO_0603", .actions = {{"ACTION_OK"}}});
    return;
  }
  auto import = PLMResourceLinkImport::fromQuery(query);
  if (!import) return;
  std::string message = add ? "\n" : "";
  for (size_t kind = 0; kind < PLMResourceLinkImport::kKindCount; kind++) {
    const auto lines = import->lines(PLMResourceLinkImport::Kind(kind));
    if (lines.empty()) continue;
    message += PLMLanguageManager::text(kResourceHeadings[kind]) + "\n";
    for (const auto& line : lines) message += line + "\n";
  }
  std::weak_ptr<PLMResourceUpdater> resources = hub_->sharedResources();
  auto apply = [resources, add, import = std::move(*import)] {
    if (auto updater = resources.lock()) import.apply(add, *updater);
  };
  presentOnTop(window, {.title = add ? "PELLUMO_0718" : "PELLUMO_0255",
                        .message = PLMText::verbatim(message),
                        .actions = {{"ACTION_CANCEL"}, {"ACTION_OK", PLMUIAlertActionStyle::Default, true, apply}}});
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
  auto log = PLMAlert{.title = PLMText::verbatim(record.title),
                      .message = PLMText::verbatim(*body),
                      .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
                 .make();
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
