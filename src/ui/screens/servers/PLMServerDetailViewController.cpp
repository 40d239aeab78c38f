#include "ui/screens/servers/PLMServerDetailViewController.h"

#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMSheetOutcomes.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

// Spaces and tabs at either end of a typed value are not part of it.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

PLMServerDetailViewController::PLMServerDetailViewController(std::shared_ptr<PLMServerEntries> servers, bool fadeIn)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      servers_(std::move(servers)),
      tabs_(*this, PLMEditorTabs::Kind::Server, fadeIn) {}

void PLMServerDetailViewController::viewDidAppear(bool animated) {
  PLMListSheetViewController::viewDidAppear(animated);
  tabs_.didAppear();
}

void PLMServerDetailViewController::sheetDidLoad() {
  PLMSetCloseAndSave(*this, [this] { doneButtonClicked(); });
  // What was typed is not lost on a close.
  opened_ = typed();
  askBeforeClosing("MESSAGE_DISCARD_SERVER", [this] { return typed() != opened_; });
  // A server from a QR code: the scanner adds it and closes this editor after its success.
  auto scan = setBarButton(PLMListBarSlot::kExtra, "scan-button", [this] { PLMOpen(*this, PLMTo::QRScanner{}); });
  scan->setImage(PLMUIImage::systemImage("qrcode.viewfinder"), PLMUIControlState::Normal);
  scan->setImage(PLMUIImage::systemImage("qrcode.viewfinder"), PLMUIControlState::Highlighted);
  scan->setAccessibilityLabel(PLMText("ACCESSIBILITY_SCAN_QR_CODE").resolved());
  // Servers from pasted links or lines: the input adds them and closes this editor after its success.
  auto links = setBarButton(PLMListBarSlot::kAlternate, "uri-button",
                            [this] { PLMOpen(*this, PLMTo::ResourceForm{.kind = PLMResourceFormKind::ServerLinks}); });
  links->setImage(PLMUIImage::systemImage("link"), PLMUIControlState::Normal);
  links->setImage(PLMUIImage::systemImage("link"), PLMUIControlState::Highlighted);
  links->setAccessibilityLabel(PLMText("ACCESSIBILITY_SERVER_LINKS").resolved());
  tabs_.install(true);
}

std::vector<PLMListSection> PLMServerDetailViewController::sections() {
  auto field = [](const char* title, PLMText placeholder, std::string& value, PLMUIKeyboardType keyboard) {
    PLMListRow row = PLMListRow::typing(title, value, std::move(placeholder));
    row.kind = &PLMListCells::textField;
    row.height = PLMWireframePanel::serverDetailViewCellHeight();
    row.field->keyboard = keyboard;
    row.field->verbatim = true;
    row.field->onEnd = [&value](const std::string& text) { value = trimmed(text); };
    return row;
  };
  PLMListRow method{.text = "PELLUMO_0127",
                    .detail = fields.method.empty() ? PLMText("PELLUMO_0128") : PLMText::verbatim(fields.method),
                    .accessory = PLMListAccessory::kDisclosure,
                    .onSelect = [this] { chooseMethod(); }};
  return {{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                      .title = "PELLUMO_0134",
                      .detail = "PELLUMO_0135",
                      .clear = true},
           .rows = {field("PELLUMO_0124", "PELLUMO_0125", fields.address, PLMUIKeyboardType::ASCIICapable),
                    field("PELLUMO_0126", PLMText::verbatim("1~65535."), fields.port, PLMUIKeyboardType::ASCIICapable),
                    std::move(method),
                    field("PELLUMO_0129", "PELLUMO_0130", fields.password, PLMUIKeyboardType::ASCIICapable),
                    field("PELLUMO_0131", "PELLUMO_0132", fields.tag, PLMUIKeyboardType::Default)}}};
}

void PLMServerDetailViewController::chooseMethod() {
  std::optional<std::string> current;
  if (!fields.method.empty()) current = fields.method;
  PLMOpen(*this, PLMTo::OptionPicker{.title = "PELLUMO_0133",
                                     .options = PLMServerEntries::shadowsocksMethods(),
                                     .defaultOption = current,
                                     .picker = guarded([this](const std::string& method) {
                                       fields.method = method;
                                       reload();
                                     })});
}

void PLMServerDetailViewController::doneButtonClicked() {
  view()->endEditing(true);
  for (std::string* value : {&fields.address, &fields.port, &fields.password, &fields.tag}) *value = trimmed(*value);
  const auto added = servers_->addShadowsocksServer(fields);
  if (added.refusal) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = PLMText(added.refusal->c_str()),
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  // The success is told by the screen below, once this one has gone.
  PLMTellSuccessBelow(*this, added.line);
}
