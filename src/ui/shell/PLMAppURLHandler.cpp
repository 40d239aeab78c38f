#include "ui/shell/PLMAppURLHandler.h"

#include <nlohmann/json.hpp>

#include "foundation/PLMLanguageManager.h"
#include "hub/PLMDashboardManager.h"
#include "hub/PLMResourceLinkImport.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/platform/PLMUIApplication.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/platform/PLMUIWindow.h"
#include "ui/screens/PLMScreenTable.h"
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

namespace {

// What a URL of the scheme asks for.
enum class Route { UpdateConfiguration, AddResource, UI, ContainerSettings, GroupSettings };
struct Request {
  Route route;
  std::string query;
};

// The route's words and how they compare; "pellumo://add-resource" names the route by
// its host, "pellumo:///add-resource" by its path.
struct RouteRow {
  const char* path;
  bool anyCase;
  Route route;
};
constexpr RouteRow kRoutes[] = {
    {"/update-configuration", false, Route::UpdateConfiguration},
    {"/add-resource", false, Route::AddResource},
    {"/ui", true, Route::UI},
    {"/container-settings", true, Route::ContainerSettings},
    {"/group-settings", true, Route::GroupSettings},
};

// What "/ui?module=" opens: a panel of the main screen, or a screen over it (made from
// the query, none when the query asks for nothing this module has).
using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;
struct ModuleRow {
  const char* name;
  void (PLMMainViewController::*select)();
  std::optional<PLMDestination> (*screen)(const Items& items);
};
std::optional<PLMDestination> galleryOf(const Items& items);
constexpr ModuleRow kModules[] = {
    {"task", nullptr, [](const Items&) -> std::optional<PLMDestination> { return PLMTo::TaskList{}; }},
    {"request", &PLMMainViewController::selectNetworkActivity, nullptr},
    {"dns", &PLMMainViewController::selectDNS, nullptr},
    {"log", &PLMMainViewController::selectLog, nullptr},
    {"gallery", nullptr, galleryOf},
};

std::optional<Request> requestOf(const std::string& text, std::string* refusal) {
  auto fail = [refusal](std::string reason) -> std::optional<Request> {
    if (refusal) *refusal = std::move(reason);
    return std::nullopt;
  };
  auto url = PLMURL::URLWithString(text);
  if (!url) return fail("not a URL");
  if (url->scheme() != std::string("pellumo")) return fail("not a URL of the pellumo: scheme");
  const std::string path = url->host().value_or("").empty() ? url->path() : "/" + *url->host() + url->path();
  for (const auto& row : kRoutes)
    if (row.anyCase ? lower(path) == row.path : path == row.path) return Request{row.route, url->query().value_or("")};
  return fail(
      "pellumo opens pellumo://update-configuration, add-resource, ui, container-settings and group-settings "
      "links, not \"" +
      path + "\"");
}

const std::optional<std::string>* firstItem(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items, const std::string& name) {
  for (const auto& [item, value] : items)
    if (item == name) return &value;
  return nullptr;
}

// The gallery's links: the string elements of the first "content" item's JSON array.
std::vector<std::string> galleryLinks(const Items& items) {
  std::vector<std::string> links;
  const auto* content = firstItem(items, "content");
  if (!content || !*content) return links;
  const auto array = nlohmann::json::parse(**content, nullptr, false);
  if (!array.is_array()) return links;
  for (const auto& element : array)
    if (element.is_string()) links.push_back(element.get<std::string>());
  return links;
}

// The task gallery (no type, or "task") or the icon gallery ("icon"), on the links.
std::optional<PLMDestination> galleryOf(const Items& items) {
  const auto* type = firstItem(items, "type");
  const std::string kind = type && *type ? lower(**type) : "";
  if (kind.empty()) return PLMTo::TaskGallery{};
  if (kind == "task") return PLMTo::TaskGallery{.links = galleryLinks(items)};
  if (kind == "icon") return PLMTo::SymbolPicker{.links = galleryLinks(items)};
  return std::nullopt;
}

const ModuleRow* moduleOf(const std::string& query) {
  const auto items = queryItems(query);
  const auto* module = firstItem(items, "module");
  if (!module || !*module) return nullptr;
  for (const auto& row : kModules)
    if (lower(**module) == row.name) return &row;
  return nullptr;
}

bool isBridgeSetting(const std::string& query) {
  const auto items = queryItems(query);
  return !items.empty() && items.front().first == kJSBridgeKey && items.front().second;
}

}  // namespace

std::optional<std::string> PLMAppURLHandler::refusalOfURL(const std::string& url) {
  std::string refusal;
  auto request = requestOf(url, &refusal);
  if (!request) return refusal;
  switch (request->route) {
    case Route::UpdateConfiguration:
    case Route::AddResource:
      if (!PLMResourceLinkImport::fromQuery(request->query))
        return std::string(
            "the link holds no remote resource: its query is remote-resource= and a JSON object of "
            "server_remote, filter_remote and rewrite_remote lines");
      return std::nullopt;
    case Route::UI:
      if (const ModuleRow* module = moduleOf(request->query);
          module && (module->select || module->screen(queryItems(request->query))))
        return std::nullopt;
      return std::string("pellumo://ui opens the modules task, request, dns, log and gallery (of type task or icon)");
    case Route::GroupSettings:
      if (!isBridgeSetting(request->query))
        return std::string("pellumo://group-settings sets only ") + kJSBridgeKey + "=value";
      return std::nullopt;
    case Route::ContainerSettings:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> PLMAppURLHandler::URLOfArgument(const std::string& argument, std::string* refusal) {
  auto fail = [refusal](std::string reason) -> std::optional<std::string> {
    if (refusal) *refusal = std::move(reason);
    return std::nullopt;
  };
  std::string url = argument;
  if (argument.rfind("pellumo:", 0) != 0) {
    if (!PLMFiles::exists(argument))
      return fail(argument.find("://") != std::string::npos ? "not a URL of the pellumo: scheme" : "no such file");
    if (PLMFiles::isDirectory(argument)) return fail("a folder cannot be opened");
    PLMError error;
    auto text = PLMFiles::readText(argument, &error);
    if (!text) return fail("the file cannot be read: " + error.message);
    // A link file: its first line that is not empty, as written.
    std::string line;
    for (size_t start = 0; start < text->size() && line.empty();) {
      size_t end = std::min(text->find('\n', start), text->size());
      line = text->substr(start, end - start);
      start = end + 1;
    }
    if (line.rfind("pellumo:", 0) != 0)
      return fail("pellumo opens link files whose first line is a pellumo: URL; this file is of another kind");
    url = line;
  }
  if (auto why = refusalOfURL(url)) return fail(*why);
  return url;
}

bool PLMAppURLHandler::openURL(const std::string& text, PLMUIWindow& window) {
  if (auto why = refusalOfURL(text)) {
    PLMLogWarning("[PLMAppDelegate] The URL is not opened: {}", *why);
    return true;
  }
  const Request request = *requestOf(text, nullptr);
  switch (request.route) {
    case Route::UpdateConfiguration:
    case Route::AddResource:
      remoteResources(request.query, request.route == Route::AddResource, window);
      break;
    case Route::UI: {
      auto root = window.rootViewController();
      if (root && root->presentedViewController()) root->dismissViewControllerAnimated(false);
      auto main = std::dynamic_pointer_cast<PLMMainViewController>(root);
      if (!main) break;
      const ModuleRow& module = *moduleOf(request.query);
      if (module.select) (main.get()->*module.select)();
      if (module.screen)
        if (auto to = module.screen(queryItems(request.query))) PLMOpen(*main, std::move(*to));
      break;
    }
    case Route::GroupSettings: {
      // Any web page can send this link: the shared switch changes only once the user
      // has said so.
      const std::string value = *queryItems(request.query).front().second;
      auto store = [value] { PLMUserDefaults::group()->setObject(kJSBridgeKey, value); };
      presentOnTop(window,
                   {.title = "TITLE_TIPS",
                    .message = PLMText::verbatim(std::string(kJSBridgeKey) + " " +
                                                 PLMLanguageManager::text("PELLUMO_0753") + " " + value),
                    .actions = {{"ACTION_CANCEL"}, {"ACTION_OK", PLMUIAlertActionStyle::Default, true, store}}});
      break;
    }
    case Route::ContainerSettings:
      break;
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

std::optional<std::string> textMember(const PLMDictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->second.isString()) return std::nullopt;
  return it->second.stringValue();
}

}  // namespace

void PLMAppURLHandler::didReceiveNotificationResponse(const PLMNotificationRecord& record, PLMUIWindow& window) {
  if (record.identifier == "kPLMNotificationIdentifierInfo" || record.userInfo.empty()) return;
  if (auto text = textMember(record.userInfo, "update-pasteboard")) PLMUIPasteboard::general().setString(*text);
  if (auto text = textMember(record.userInfo, "open-url"))
    if (PLMURL::URLWithString(*text)) {
      PLMUIApplication::shared().openURL(*text);
      return;
    }
  auto body = textMember(record.userInfo, "body");
  if (!body || body->empty()) return;
  auto log = PLMScreenTable::application().make(PLMTo::TaskLog{.title = record.title, .log = *body});
  if (!log) return;
  std::shared_ptr<PLMUIViewController> from = window.rootViewController();
  while (from) {
    auto presented = from->presentedViewController();
    if (!presented) break;
    // A task log already shown gives way to the new one.
    if (presented->className() == "PLMTaskDebugViewController") {
      from->dismissViewControllerAnimated(false);
      break;
    }
    from = presented;
  }
  if (!from) return;
  from->presentViewController(log, true);
}
