#pragma once
// Every screen one screen can open from another, as a kind and its arguments: a
// destination. A screen names where it goes (`PLMTo::FilterEditor{.target = host}`) and
// asks the application's table of screens (PLMScreenTable) for the screen that stands
// there; the table is filled once, by the application, and the tests use that same
// filling, so a tap opens in a test what it opens for a user.
//
// Arguments are values the opener holds: records, rows, texts, and the callbacks of the
// pickers that hand a choice back. The stores a screen works on are not arguments: the
// table's filling hands them over.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "foundation/PLMHTTPRecord.h"
#include "hub/PLMFavoriteRecords.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMHTTPBackendStore.h"
#include "hub/PLMPolicyEntries.h"
#include "hub/PLMResourceInput.h"
#include "hub/PLMResourceParserSchema.h"
#include "hub/PLMRewriteStore.h"
#include "hub/PLMServerCheckResults.h"
#include "hub/PLMSnippetFiles.h"
#include "hub/PLMTaskStore.h"
#include "platform/PLMValue.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIImage.h"

class PLMRequestInfo;
class PLMPersistentDataArchive;
class PLMPolicyReplacement;

// What the resource form adds or edits: a remote list of a kind, or pasted server links.
enum class PLMResourceFormKind : int64_t { ServerList = 4, FilterList = 5, RewriteList = 6, ServerLinks = 7 };
// The form of a remote list of `kind`.
constexpr PLMResourceFormKind PLMResourceFormOf(PLMResourceInput::Kind kind) {
  return PLMResourceFormKind(int64_t(kind) + 4);
}

namespace PLMTo {

// ---- the dashboard's sheets

// The DNS cache, newest answer first.
struct DNSCache {
  static constexpr const char* kName = "DNS cache";
};
// The requests rejected by rules.
struct RejectedRequests {
  static constexpr const char* kName = "rejected requests";
};
// The engine's and the application's events.
struct Events {
  static constexpr const char* kName = "events";
};
// The traffic or the speed sheet, with the engine's figures and controls.
struct TrafficSheet {
  static constexpr const char* kName = "traffic sheet";
  bool speed = false;
};
// Traffic per domain.
struct DomainTraffic {
  static constexpr const char* kName = "domain traffic";
};
// The network interfaces, under a title.
struct Interfaces {
  static constexpr const char* kName = "interfaces";
  std::string title;
};
// The dashboard settings: the panels' order, the interface size, the tool-bar slots.
struct PanelSettings {
  static constexpr const char* kName = "panel settings";
};
// One recorded connection of the newest request log.
struct RequestDetail {
  static constexpr const char* kName = "request detail";
  std::shared_ptr<PLMRequestInfo> record;
  bool alive = false;
};
// The search over the newest records of the activity list's kind (TCP, else UDP).
struct RequestSearch {
  static constexpr const char* kName = "request search";
  bool tcp = true;
};
// The engine's log files.
struct LogFiles {
  static constexpr const char* kName = "log files";
};
// The scripts' persistent store, on the archive the persistent-data menu opened (none:
// the application's).
struct PersistentStore {
  static constexpr const char* kName = "persistent store";
  std::shared_ptr<PLMPersistentDataArchive> archive;
};

// ---- captured HTTP

// The HTTP analyzer's settings and captured sessions.
struct Analyzer {
  static constexpr const char* kName = "HTTP analyzer";
};
// The favourite records.
struct Favorites {
  static constexpr const char* kName = "favourites";
};
// The captured exchanges of one session folder.
struct CapturedSessions {
  static constexpr const char* kName = "captured sessions";
  std::string folder;
  bool imported = false;
};
// The search options of the captured sessions' list; `completion` gets the chosen ones.
struct SessionSearchOptions {
  static constexpr const char* kName = "session search options";
  std::map<int, std::string> options;
  std::function<void(const std::map<int, std::string>&)> completion;
  std::vector<std::string> domains;
};
// One captured exchange, given as its record (a captured session's), or as a logged
// request: the session folder it recorded (the screen opens without an exchange when
// there is none or it has gone), the rewrites applied to it and the script engines
// that worked on it.
struct HTTPExchange {
  static constexpr const char* kName = "HTTP exchange";
  std::optional<PLMHTTPRecord> record;
  std::optional<std::string> sessionDirectory;
  std::string absoluteURL;
  std::optional<std::string> modifiedURL;
  // The rewrite lines applied to the request, one a line.
  std::optional<std::string> rewrite;
  std::optional<std::string> forwardEngine, backwardEngine, fetchEngine;
};
// One favourite record.
struct FavoriteExchange {
  static constexpr const char* kName = "favourite exchange";
  PLMReplayHTTPRecord favorite;
};
// A body: raw bytes with their content encoding, or a text in a highlighting language.
struct HTTPBody {
  static constexpr const char* kName = "HTTP body";
  std::optional<PLMData> raw;
  std::string encoding;
  std::string text;
  std::optional<std::string> language;
};
// An image, full screen.
struct Image {
  static constexpr const char* kName = "image";
  PLMUIImagePtr image;
};

// ---- servers and policies

// The quick editor of a new Shadowsocks server. `fadeIn` off: it takes another editor's
// place, and its tabs stand still.
struct ServerEditor {
  static constexpr const char* kName = "server editor";
  bool fadeIn = true;
};
// A list of options, one picked.
struct OptionPicker {
  static constexpr const char* kName = "option picker";
  PLMText title;
  std::vector<std::string> options;
  std::optional<std::string> defaultOption;
  std::function<void(const std::string&)> picker;
};
// The policies' status: routes, choices, checks.
struct PolicyStatus {
  static constexpr const char* kName = "policy status";
};
// The server checks' history.
struct CheckHistory {
  static constexpr const char* kName = "check history";
  std::vector<PLMServerCheckResults::HistoryBatch> batches;
};
// The order of the policies.
struct PolicyOrder {
  static constexpr const char* kName = "policy order";
};
// The symbol picker: `picker` gets the chosen image's address. With `links` (and no
// picker), the icon gallery of those links.
struct SymbolPicker {
  static constexpr const char* kName = "symbol picker";
  std::function<void(const std::string&)> picker;
  std::vector<std::string> links;
  bool dismissAfterSelection = false;
};
// A policy's colour.
struct ColorPicker {
  static constexpr const char* kName = "colour picker";
  std::function<void(int64_t)> picker;
  std::optional<int64_t> original;
};
// A policy group's editor: an existing policy, or a new one with a name and image.
struct PolicyEditor {
  static constexpr const char* kName = "policy editor";
  std::optional<PLMPolicyEntries::Policy> policy;
  std::string name, imagePath;
};
// The regex policy editor, on the same arguments.
struct RegexPolicyEditor {
  static constexpr const char* kName = "regex policy editor";
  std::optional<PLMPolicyEntries::Policy> policy;
  std::string name, imagePath;
};
// The mapping of a resource list's policy names onto the configuration's.
struct PolicyMapping {
  static constexpr const char* kName = "policy mapping";
  std::shared_ptr<const PLMPolicyReplacement> replacement;
};

// ---- rewrites and backends

// The rewrite editor: a rule (read-only unless `editable`), or a new one (`fadeIn` as
// the server editor's).
struct RewriteEditor {
  static constexpr const char* kName = "rewrite editor";
  std::optional<PLMRewriteRecord> rule;
  bool editable = true;
  bool fadeIn = true;
};
// The rewrite browser, aimed at a row of the configuration's rewrites; or, with a
// resource's address, that resource's cached rules.
struct RewriteBrowser {
  static constexpr const char* kName = "rewrite browser";
  std::optional<int64_t> targetRow;
  std::optional<std::string> resourceURL;
};
// The inspection host names.
struct HostnameSearch {
  static constexpr const char* kName = "host-name search";
};
// The HTTP backends, aimed at a row.
struct BackendList {
  static constexpr const char* kName = "HTTP backends";
  int64_t targetRow = 0;
};
// An HTTP backend's editor: a backend, or a new one.
struct BackendEditor {
  static constexpr const char* kName = "HTTP backend editor";
  std::optional<PLMBackendRecord> backend;
};
// The editor of a local snippet of a kind: the resource's file, or a new snippet.
struct SnippetEditor {
  static constexpr const char* kName = "snippet editor";
  PLMSnippetFiles::Kind kind = PLMSnippetFiles::Kind::Filter;
  std::optional<std::string> URLString;
  std::optional<std::string> title;
};

// ---- filters

// The filter editor: a rule (read-only unless `editable`), a new rule, or a new HOST rule
// for `target` (`fadeIn` as the server editor's).
struct FilterEditor {
  static constexpr const char* kName = "filter editor";
  std::optional<PLMFilterRecord> rule;
  bool editable = true;
  std::string target;
  bool fadeIn = true;
};
// The filter browser: every rule in effect; or, with a resource's key, that resource's
// cached rules under its tag.
struct FilterBrowser {
  static constexpr const char* kName = "filter browser";
  std::optional<std::string> resourceKey;
  std::string tag;
};
// A list of files, one picked by name. `profiles`: the configuration profiles, under the
// folder's title, with their copy button (the title is not used).
struct FilePicker {
  static constexpr const char* kName = "file picker";
  std::string title;
  std::vector<std::string> paths;
  std::function<void(const std::string&)> picker;
  bool profiles = false;
};
// Publishing profiles of the sync folder.
struct ShareProfiles {
  static constexpr const char* kName = "share profiles";
};

// ---- resources and the configuration

// The remote resources of a kind, aimed at a row.
struct RemoteResources {
  static constexpr const char* kName = "remote resources";
  PLMResourceInput::Kind kind = PLMResourceInput::Kind::Server;
  int64_t targetRow = 0;
};
// The configuration editor: the configuration file (with the section jump when
// `quickJump`, the caret at `section` once shown), or a text to review and import.
struct ConfigurationEditor {
  static constexpr const char* kName = "configuration editor";
  bool quickJump = false;
  std::optional<std::string> imported;
  std::optional<std::string> section;
  // The title: the name of the file the imported text came from (none: the linked
  // profile's file, else the application's name).
  std::optional<std::string> title;
};
// Downloading a configuration from an address.
struct ConfigurationDownload {
  static constexpr const char* kName = "configuration download";
};
// The form of a remote resource or of server links: a resource to edit, or a new one.
struct ResourceForm {
  static constexpr const char* kName = "resource form";
  PLMResourceFormKind kind = PLMResourceFormKind::ServerList;
  std::optional<PLMResourceInput::Resource> resource;
  std::optional<std::string> snippetsPath;
};
// The QR-code scanner.
struct QRScanner {
  static constexpr const char* kName = "QR scanner";
};
// The resource parser's options of a resource.
struct ParserOptions {
  static constexpr const char* kName = "parser options";
  std::string helperScript;
  PLMResourceParserOptions::Resource resource;
  std::string currentHash;
  std::function<void(const std::string&)> saveHash;
};
// Adding one of the parser's options.
struct ParserOptionList {
  static constexpr const char* kName = "parser option list";
  PLMResourceParserSchemaResult schema;
  std::set<std::string> addedKeys;
  std::function<void(const PLMResourceParserSchemaItem&)> picker;
};
// One option's value among the choices.
struct ParserOptionValue {
  static constexpr const char* kName = "parser option value";
  std::string title;
  std::vector<PLMResourceParserSchemaOption> options;
  std::optional<std::string> defaultValue;
  std::function<void(const std::string&)> picker;
};
// One option's list of texts.
struct ParserOptionTags {
  static constexpr const char* kName = "parser option tags";
  std::string title, description, placeholder;
  std::optional<std::vector<std::string>> values;
  std::function<void(const std::vector<std::string>&)> update;
};

// ---- the menu and its settings

struct Menu {
  static constexpr const char* kName = "menu";
};
struct Settings {
  static constexpr const char* kName = "settings";
};
struct Licenses {
  static constexpr const char* kName = "licences";
};
struct Privacy {
  static constexpr const char* kName = "privacy";
};
struct AppIcons {
  static constexpr const char* kName = "app icons";
};
// The sample configuration's text.
struct SampleConfiguration {
  static constexpr const char* kName = "sample configuration";
  std::string text;
  std::optional<std::string> title;
};
// A text, read-only: highlighted in `language` (none: JavaScript) when `highlighted`,
// under a title, with a button to its end when `endButton`.
struct Document {
  static constexpr const char* kName = "document";
  std::string text;
  bool highlighted = false;
  std::optional<std::string> language;
  std::optional<PLMText> title;
  bool endButton = false;
  // Shown from its end once it stands.
  bool scrollToEnd = false;
};

// ---- tasks and scripts

// The tasks, aimed at a row.
struct TaskList {
  static constexpr const char* kName = "task list";
  int64_t targetRow = 0;
};
// A task's editor: a task, or a new one.
struct TaskEditor {
  static constexpr const char* kName = "task editor";
  std::optional<PLMTaskRecord> task;
};
// The task gallery, with links handed to the application.
struct TaskGallery {
  static constexpr const char* kName = "task gallery";
  std::vector<std::string> links;
};
// A script run's log: running `script` itself, or showing a log under `title`: a text,
// a styled text, or a file the engine appends to.
struct TaskLog {
  static constexpr const char* kName = "task log";
  std::optional<std::string> script;
  std::optional<std::string> title;
  std::optional<std::string> log;
  std::optional<PLMUIAttributedString> styledLog;
  std::optional<std::string> logFile;
  PLMUIImagePtr icon;
};
// The script editor on a file (`path`, with the cached copy's key of a remote one), on a
// text that is not a file yet (`script`), or on a new script for a schedule (`cron`).
struct ScriptEditor {
  static constexpr const char* kName = "script editor";
  std::optional<std::string> path;
  std::optional<std::string> cachedMD5;
  std::optional<std::string> script;
  std::optional<std::string> cron;
  std::optional<std::string> language;
  bool saveDisabled = false;
  std::function<void(const std::string& text, const std::string& path, const std::string& cron,
                     const std::string& name)>
      onSaved;
};

}  // namespace PLMTo

using PLMDestination = std::variant<
    PLMTo::DNSCache, PLMTo::RejectedRequests, PLMTo::Events, PLMTo::TrafficSheet, PLMTo::DomainTraffic,
    PLMTo::Interfaces, PLMTo::PanelSettings, PLMTo::RequestDetail, PLMTo::RequestSearch, PLMTo::LogFiles,
    PLMTo::PersistentStore, PLMTo::Analyzer, PLMTo::Favorites, PLMTo::CapturedSessions, PLMTo::SessionSearchOptions,
    PLMTo::HTTPExchange, PLMTo::FavoriteExchange, PLMTo::HTTPBody, PLMTo::Image, PLMTo::ServerEditor,
    PLMTo::OptionPicker, PLMTo::PolicyStatus, PLMTo::CheckHistory, PLMTo::PolicyOrder, PLMTo::SymbolPicker,
    PLMTo::ColorPicker, PLMTo::PolicyEditor, PLMTo::RegexPolicyEditor, PLMTo::PolicyMapping, PLMTo::RewriteEditor,
    PLMTo::RewriteBrowser, PLMTo::HostnameSearch, PLMTo::BackendList, PLMTo::BackendEditor, PLMTo::SnippetEditor,
    PLMTo::FilterEditor, PLMTo::FilterBrowser, PLMTo::FilePicker, PLMTo::ShareProfiles, PLMTo::RemoteResources,
    PLMTo::ConfigurationEditor, PLMTo::ConfigurationDownload, PLMTo::ResourceForm, PLMTo::QRScanner,
    PLMTo::ParserOptions, PLMTo::ParserOptionList, PLMTo::ParserOptionValue, PLMTo::ParserOptionTags, PLMTo::Menu,
    PLMTo::Settings, PLMTo::Licenses, PLMTo::Privacy, PLMTo::AppIcons, PLMTo::SampleConfiguration, PLMTo::Document,
    PLMTo::TaskList, PLMTo::TaskEditor, PLMTo::TaskGallery, PLMTo::TaskLog, PLMTo::ScriptEditor>;

// The kind's name, for logs and for the table's check.
const char* PLMDestinationName(const PLMDestination& destination);
