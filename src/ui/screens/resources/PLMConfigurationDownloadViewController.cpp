#include "ui/screens/resources/PLMConfigurationDownloadViewController.h"

#include "platform/PLMLog.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"

PLMConfigurationDownloadViewController::PLMConfigurationDownloadViewController(
    std::shared_ptr<PLMConfigurationDownload> download)
    : PLMListSheetViewController({.dismissal = PLMListDismissal::kEdge,
                                  .dismissHaptic = true,
                                  .modalInPresentation = true,
                                  .endEditingOnScroll = true}),
      download_(std::move(download)) {}

PLMConfigurationDownloadViewController::~PLMConfigurationDownloadViewController() {
  PLMLogDebug("[PLMConfigurationDownloadViewController] Dealloc.");
}

void PLMConfigurationDownloadViewController::sheetDidLoad() {
  history_ = download_->history();
  setBarButton(PLMListBarSlot::kRight, "save-button", [this] {
    doneButtonClicked();
  })->setAccessibilityLabel(PLMText("ACCESSIBILITY_DOWNLOAD_CONFIGURATION").resolved());
}

std::vector<PLMListSection> PLMConfigurationDownloadViewController::sections() {
  PLMListRow input = PLMListRow::typing("PELLUMO_0042", URLString, PLMText::verbatim("https://"));
  input.kind = &PLMListCells::textField;
  input.height = PLMWireframePanel::cellHeightLevel4();
  input.field->verbatim = true;
  input.field->keyboard = PLMUIKeyboardType::URL;
  PLMListSection entries{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                                    .title = "PELLUMO_0189",
                                    .button = history_.empty() ? PLMText() : PLMText("PELLUMO_0614"),
                                    .onButton = [this] { historyClearButtonClicked(); },
                                    .clear = true},
                         .rowHeight = PLMWireframePanel::cellHeightLevel1()};
  for (const auto& url : history_)
    entries.rows.push_back({.text = PLMText::verbatim(url), .onSelect = [this, url] {
                              URLString = url;
                              reload();
                            }});
  return {{.header = {.kind = &PLMListHeaders::headerInsetGroup,
                      .title = "PELLUMO_0042",
                      .detail = PLMText::verbatim(PLMText("PELLUMO_0312").resolved() + "\nhttps://example.com/info"),
                      .clear = true},
           .rows = {std::move(input)}},
          std::move(entries)};
}

void PLMConfigurationDownloadViewController::historyClearButtonClicked() {
  if (history_.empty()) return;
  download_->clearHistory();
  history_.clear();
  reload();
}

void PLMConfigurationDownloadViewController::doneButtonClicked() {
  if (downloading_) return;
  if (view()) view()->endEditing(true);
  auto url = PLMConfigurationDownload::downloadableURL(URLString);
  if (!url) {
    PLMAlert{.title = "TITLE_ERROR",
             .message = "PELLUMO_0037",
             .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
        .present(*this);
    return;
  }
  downloading_ = true;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  download_->download(*url, [overlay, done = guarded([this](const PLMConfigurationDownload::Result& result) {
                                        downloading_ = false;
                                        history_ = download_->history();
                                        reload();
                                        if (!result.text) {
                                          PLMAlert{
                                              .title = PLMText::key(result.title),
                                              .message = PLMText::verbatim(result.message),
                                              .actions = {{result.title == "TITLE_ERROR" ? "ACTION_DONE" : "ACTION_OK",
                                                           PLMUIAlertActionStyle::Default, true}}}
                                              .present(*this);
                                          return;
                                        }
                                        // The editor opens from the screen below, once this one has gone.
                                        std::weak_ptr<PLMUIViewController> below;
                                        if (PLMUIViewController* presenting = presentingViewController())
                                          below = presenting->weak_from_this();
                                        dismissNonInteractively([below, text = *result.text] {
                                          if (auto screen = below.lock())
                                            PLMOpen(*screen, PLMTo::ConfigurationEditor{.imported = text});
                                        });
                                      })](const PLMConfigurationDownload::Result& result) mutable {
    overlay->removeHud();
    done(result);
  });
}
