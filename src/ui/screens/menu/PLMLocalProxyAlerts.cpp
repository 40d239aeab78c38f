#include "ui/screens/menu/PLMLocalProxyAlerts.h"

#include "foundation/PLMLanguageManager.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"

namespace {

using Kind = PLMLocalProxyPorts::Kind;

struct ProxyRow {
  const char* editorTitle;
  const char* addressText;   // the port is open to other machines
  const char* loopbackText;  // it listens on loopback only
  const char* changeAction;
};
constexpr ProxyRow kProxyRows[] = {
    {"PELLUMO_0870", "PELLUMO_0524", "MESSAGE_PROXY_LOOPBACK_HTTP", "PELLUMO_0526"},
    {"PELLUMO_0533", "PELLUMO_0530", "MESSAGE_PROXY_LOOPBACK_SOCKS5", "PELLUMO_0532"},
};

}  // namespace

void PLMLocalProxyAlerts::showAddress(Kind kind) {
  const ProxyRow& row = kProxyRows[size_t(kind)];
  // The tip says where the engine listens: loopback unless the ports are open to others.
  const bool open = PLMLocalProxyPorts::openToOtherMachines();
  const std::string address = PLMLocalProxyPorts::reachableAddress();
  const std::string message = PLMLanguageManager::text(open ? row.addressText : row.loopbackText) + "\n\n" + address +
                              ":" + std::to_string(ports_->port(kind));
  PLMAlert{.title = "TITLE_TIPS",
           .message = PLMText::verbatim(message),
           .actions = {{row.changeAction, PLMUIAlertActionStyle::Default, false, [this, kind] { editPort(kind); }},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(from_);
}

void PLMLocalProxyAlerts::editPort(Kind kind) {
  const ProxyRow& row = kProxyRows[size_t(kind)];
  PLMAlert{
      .title = row.editorTitle,
      .message = "PELLUMO_0528",
      .fields = {{.text = std::to_string(ports_->port(kind)),
                  .keyboard = PLMUIKeyboardType::NumberPad,
                  .verbatim = true}},
      .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                   [this, kind](const std::vector<std::string>& fields) {
                     const auto entry = ports_->store(kind, fields.empty() ? "" : fields[0]);
                     if (entry == PLMLocalProxyPorts::Entry::NotAPort || entry == PLMLocalProxyPorts::Entry::InUse) {
                       const std::string message =
                           entry == PLMLocalProxyPorts::Entry::InUse
                               ? plm_fillObjects(PLMLanguageManager::text("MESSAGE_PORT_IN_USE"),
                                                 {plm_trimBlanks(fields[0])})
                               : PLMLanguageManager::text("MESSAGE_PORT_INVALID");
                       PLMAlert{.title = "TITLE_ERROR",
                                .message = PLMText::verbatim(message),
                                .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
                           .present(from_);
                     }
                   }},
                  {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(from_);
}
