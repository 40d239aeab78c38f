#include "ui/screens/menu/PLMLocalProxyAlerts.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"

namespace {

using Kind = PLMLocalProxyPorts::Kind;
using Entry = PLMLocalProxyPorts::Entry;

struct ProxyRow {
  const char* editorTitle;
  const char* addressText;   // the port serves other machines
  const char* loopbackText;  // it listens on loopback only
  const char* changeAction;
};
// In the order of Kind.
constexpr ProxyRow kProxyRows[] = {
    {"PELLUMO_0870", "PELLUMO_0524", "MESSAGE_PROXY_LOOPBACK_HTTP", "PELLUMO_0526"},
    {"PELLUMO_0533", "PELLUMO_0530", "MESSAGE_PROXY_LOOPBACK_SOCKS5", "PELLUMO_0532"},
    {"TITLE_SHARING_PORT", "MESSAGE_PROXY_SHARING_ADDRESS", "MESSAGE_PROXY_SHARING_ADDRESS", "PELLUMO_0526"},
};

// The HTTP and SOCKS5 ports always hold one; the sharing port has none until one is
// typed, so its empty field says what it takes.
PLMAlert::Field portField(Kind kind, uint16_t port) {
  return {.placeholder = kind == Kind::Shadowsocks ? PLMText("MESSAGE_SHARING_PORT_FIELD") : PLMText(),
          .text = port ? std::to_string(port) : std::string(),
          .keyboard = PLMUIKeyboardType::NumberPad,
          .verbatim = true};
}

PLMAlert::Field passwordField() {
  return {.placeholder = "TITLE_SHARING_PASSWORD", .secure = true, .verbatim = true};
}

}  // namespace

void PLMLocalProxyAlerts::showAddress(Kind kind) {
  const ProxyRow& row = kProxyRows[size_t(kind)];
  // The tip says where the engine listens: loopback unless the port serves others.
  const bool open = kind == Kind::Shadowsocks || PLMLocalProxyPorts::openToOtherMachines();
  const uint16_t port = ports_->port(kind);
  const std::string where = port ? PLMLocalProxyPorts::reachableAddress(kind) + ":" + std::to_string(port)
                                 : PLMLanguageManager::text("MESSAGE_SHARING_NOT_SET");
  const std::string message = PLMLanguageManager::text(open ? row.addressText : row.loopbackText) + "\n\n" + where;
  std::vector<PLMAlert::Action> actions = {
      {row.changeAction, PLMUIAlertActionStyle::Default, false, [this, kind] { editPort(kind); }}};
  if (kind == Kind::Shadowsocks)
    actions.push_back(
        {"ACTION_CHANGE_PASSWORD", PLMUIAlertActionStyle::Default, false, [this] { editSharingPassword(); }});
  actions.push_back({"ACTION_OK", PLMUIAlertActionStyle::Default, true});
  PLMAlert{.title = "TITLE_TIPS", .message = PLMText::verbatim(message), .actions = std::move(actions)}.present(from_);
}

void PLMLocalProxyAlerts::refuse(const std::string& message) {
  PLMAlert{.title = "TITLE_ERROR",
           .message = PLMText::verbatim(message),
           .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(from_);
}

std::string PLMLocalProxyAlerts::portRefusal(Entry entry, const std::string& typed) {
  if (entry == Entry::InUse)
    return plm_fillObjects(PLMLanguageManager::text("MESSAGE_PORT_IN_USE"), {plm_trimBlanks(typed)});
  if (entry == Entry::NotAPort) return PLMLanguageManager::text("MESSAGE_PORT_INVALID");
  return {};
}

void PLMLocalProxyAlerts::editPort(Kind kind) {
  const ProxyRow& row = kProxyRows[size_t(kind)];
  PLMAlert{.title = row.editorTitle,
           .message = "PELLUMO_0528",
           .fields = {portField(kind, ports_->port(kind))},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this, kind](const std::vector<std::string>& fields) {
                          const std::string typed = fields.empty() ? "" : fields[0];
                          const auto entry = ports_->store(kind, typed);
                          if (const auto why = portRefusal(entry, typed); !why.empty()) return refuse(why);
                          if (entry == Entry::Stored && kind == Kind::Shadowsocks && sharingChanged_) sharingChanged_();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(from_);
}

void PLMLocalProxyAlerts::editSharingPassword() {
  PLMAlert{.title = "TITLE_SHARING_PASSWORD",
           .message = "MESSAGE_SHARING_PASSWORD",
           .fields = {passwordField()},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this](const std::vector<std::string>& fields) {
                          if (!PLMLocalProxyPorts::storeSharingPassword(fields.empty() ? "" : fields[0]))
                            return refuse(PLMLanguageManager::text("MESSAGE_SHARING_PASSWORD_EMPTY"));
                          if (sharingChanged_) sharingChanged_();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(from_);
}

void PLMLocalProxyAlerts::setUpSharing(std::function<void()> ready, std::function<void()> cancelled) {
  if (ports_->port(Kind::Shadowsocks) != 0 && PLMLocalProxyPorts::hasSharingPassword()) return ready();
  PLMAlert{.title = "TITLE_PROXY_SHARING",
           .message = "MESSAGE_SHARING_SETUP",
           .fields = {portField(Kind::Shadowsocks, ports_->port(Kind::Shadowsocks)), passwordField()},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this, ready, cancelled](const std::vector<std::string>& fields) {
                          const std::string port = fields.size() > 0 ? fields[0] : "";
                          const std::string password = fields.size() > 1 ? fields[1] : "";
                          // Nothing is stored unless both entries are taken.
                          if (plm_trimBlanks(password).empty()) {
                            refuse(PLMLanguageManager::text("MESSAGE_SHARING_PASSWORD_EMPTY"));
                            return cancelled();
                          }
                          const auto entry = ports_->store(Kind::Shadowsocks, port);
                          if (const auto why = portRefusal(entry, port); !why.empty()) {
                            refuse(why);
                            return cancelled();
                          }
                          PLMLocalProxyPorts::storeSharingPassword(password);
                          ready();
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false, [cancelled] { cancelled(); }}}}
      .present(from_);
}

void PLMLocalProxyAlerts::warnOpenToOtherDevices() {
  PLMAlert{.title = "TITLE_WARNING_TEXT",
           .message = "MESSAGE_PROXY_OTHER_DEVICES_WARNING",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(from_);
}
