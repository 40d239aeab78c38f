#include "ui/screens/menu/PLMProfileActions.h"

#include "hub/PLMProfiles.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/menu/PLMMenuTell.h"

PLMProfileActions::PLMProfileActions(PLMListSheetViewController& menu, std::shared_ptr<PLMProfiles> profiles)
    : menu_(menu), profiles_(std::move(profiles)) {}

void PLMProfileActions::createSnippet() {
  using Kind = PLMSnippetFiles::Kind;
  auto open = [this](Kind kind) { return [this, kind] { PLMOpen(menu_, PLMTo::SnippetEditor{.kind = kind}); }; };
  PLMAlert{.message = "PELLUMO_0461",
           .style = PLMUIAlertControllerStyle::ActionSheet,
           .actions = {{"PELLUMO_0111", PLMUIAlertActionStyle::Default, false, open(Kind::Server)},
                       {"PELLUMO_0112", PLMUIAlertActionStyle::Default, false, open(Kind::Filter)},
                       {"PELLUMO_0160", PLMUIAlertActionStyle::Default, false, open(Kind::Rewrite)},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(menu_);
}

void PLMProfileActions::importProfile() {
  if (auto refusal = profiles_->refusal(PLMProfiles::Action::Import))
    return PLMMenuTell(menu_, "TITLE_TIPS", *refusal, "ACTION_OK");
  auto picker = std::make_shared<PLMUIDocumentPickerViewController>(
      std::vector<std::string>{"com.ambrelio.pellumo.conf", "public.content", "public.item", "public.data"},
      PLMUIDocumentPickerMode::Import);
  picker->setDelegate(weak_from_this());
  menu_.presentViewController(picker, true);
}

void PLMProfileActions::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                             const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto bytes = PLMFiles::readFile(urls.front());
  for (const auto& url : urls) PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(url));
  documentPicked(bytes.value_or(PLMData()));
}

void PLMProfileActions::documentPicked(const PLMData& bytes) {
  std::string error;
  auto text = profiles_->importedText(bytes, &error);
  if (!text && error.empty())
    return PLMMenuTell(menu_, "TITLE_ERROR", "ERROR_IMPORTED_CONFIGURATION_EMPTY_CONFIGURATION");
  if (!text) return PLMMenuTell(menu_, "PELLUMO_0478", PLMText::verbatim(error), "ACTION_OK");
  // The text is reviewed in the editor; its save replaces the configuration.
  PLMOpen(menu_, PLMTo::ConfigurationEditor{.imported = *text});
}

void PLMProfileActions::exportProfile() {
  std::string error;
  auto path = profiles_->exportCopy(&error);
  if (!path) return PLMMenuTell(menu_, "TITLE_ERROR", PLMText::verbatim(error));
  auto sheet = menu_.presentShareSheet({PLMUIActivityFile::atPath(*path)}, nullptr);
  sheet->setCompletionWithItemsHandler([path = *path](const std::string&, bool) {
    PLMDispatchQueue::global(PLMQos::Utility)->async([path] { PLMFiles::removeItem(path); });
  });
}

void PLMProfileActions::downloadProfile() {
  if (auto refusal = profiles_->refusal(PLMProfiles::Action::Download))
    return PLMMenuTell(menu_, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMOpen(menu_, PLMTo::ConfigurationDownload{});
}

void PLMProfileActions::viewSampleProfile() {
  PLMOpen(menu_, PLMTo::SampleConfiguration{profiles_->sampleConfiguration()});
}

void PLMProfileActions::restoreProfile() {
  if (auto refusal = profiles_->refusal(PLMProfiles::Action::Restore))
    return PLMMenuTell(menu_, "TITLE_TIPS", *refusal, "ACTION_OK");
  PLMAlert{.title = "TITLE_WARNING",
           .message = "PELLUMO_0224",
           .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Default, true},
                       {"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this] {
                          if (!profiles_->restoreSample())
                            return PLMMenuTell(menu_, "TITLE_ERROR", "MESSAGE_UNKNOWN_ERROR_MESSAGE");
                          PLMMenuTell(menu_, "TITLE_SUCCESS", {});
                        }}}}
      .present(menu_);
}
