#include "ui/screens/resources/PLMConfigurationEditViewController.h"

#include <regex>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "hub/PLMHistories.h"
#include "hub/PLMImageCache.h"
#include "hub/PLMProfiles.h"
#include "platform/PLMASCIICase.h"
#include "platform/PLMLog.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTextView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"

namespace {

// The header without its brackets: "[server_local]" is "server_local".
std::string bareName(const std::string& header) {
  const size_t first = header.find_first_not_of("[]");
  if (first == std::string::npos) return "";
  return header.substr(first, header.find_last_not_of("[]") - first + 1);
}

void editAlert(PLMUIViewController& from, PLMText title, PLMText message) {
  PLMAlert{.title = std::move(title),
           .message = std::move(message),
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(from);
}

}  // namespace

const std::vector<std::string>& PLMConfigurationEditViewController::sectionHeaders() {
  static const std::vector<std::string> headers{
      "[general]",       "[dns]",           "[policy]",         "[server_local]", "[server_remote]", "[filter_local]",
      "[filter_remote]", "[rewrite_local]", "[rewrite_remote]", "[task_local]",   "[http_backend]",  "[mitm]"};
  return headers;
}

std::optional<std::pair<size_t, size_t>> PLMConfigurationEditViewController::rangeOfSectionString(
    const std::string& header, const std::string& text) {
  const std::string name = bareName(header);
  // Only names of letters and underscores are looked for: the name stands in a pattern.
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) return std::nullopt;
  const std::regex pattern("(^|\\n)( *)\\[(" + name + ")\\](?=\\s+)");
  std::smatch match;
  if (!std::regex_search(text, match, pattern)) return std::nullopt;
  return std::make_pair(size_t(match.position(0)), size_t(match.length(0)));
}

PLMConfigurationEditViewController::PLMConfigurationEditViewController(Stores stores) : stores_(std::move(stores)) {
  setModalInPresentation(true);
}

PLMConfigurationEditViewController::~PLMConfigurationEditViewController() {
  PLMLogDebug("[PLMConfigurationEditViewController] Dealloc.");
}

std::string PLMConfigurationEditViewController::text() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMConfigurationEditViewController::setText(const std::string& text) {
  view_->textView()->setText(text);
}

void PLMConfigurationEditViewController::loadView() {
  view_ = std::make_shared<PLMTextView>(false);
  setView(view_);
}

void PLMConfigurationEditViewController::viewDidLoad() {
  hasBeenAppeared_ = hasBeenDidAppeared_ = false;
  originalConfiguration_ = stores_.profiles->configurationText();
  const PLMValue linked = stores_.histories->profileLinkedURLString();
  const std::string reference = linked.isString() ? linked.stringValue() : "";
  const std::string lower = plm_asciiLowercased(reference);
  const bool fileTitle = !reference.empty() && !lower.starts_with("http://") && !lower.starts_with("https://");
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto call = [weak](void (PLMConfigurationEditViewController::*action)()) {
    return [weak, action] {
      if (auto self = std::static_pointer_cast<PLMConfigurationEditViewController>(weak.lock())) ((*self).*action)();
    };
  };
  view_->setUpEditing({.title = fileTitle_  ? *fileTitle_
                                : fileTitle ? reference
                                            : PLMLanguageManager::text("TITLE_APP_NAME"),
                       .text = importedConfiguration_ ? *importedConfiguration_ : originalConfiguration_.value_or(""),
                       .saveLabel = PLMText("ACCESSIBILITY_SAVE_CONFIGURATION").resolved(),
                       .closeLabel = PLMText("ACCESSIBILITY_CLOSE").resolved(),
                       .save = call(&PLMConfigurationEditViewController::saveButtonClicked),
                       .close = call(&PLMConfigurationEditViewController::cancelButtonClicked)});

  auto find = view_->findButton();
  find->setHidden(!quickJumpEnabled_);
  find->setAccessibilityLabel(PLMLanguageManager::text("PELLUMO_0566"));
  std::vector<PLMUIMenuElementPtr> actions;
  for (const auto& header : sectionHeaders()) {
    const std::string name = bareName(header);
    std::string image = "menu-section-" + name;
    for (char& c : image)
      if (c == '_') c = '-';
    actions.push_back(PLMUIAction::make(name, PLMImage::imageNamed(image), [weak, header](PLMUIAction&) {
      if (auto self = std::static_pointer_cast<PLMConfigurationEditViewController>(weak.lock()))
        self->jumpToSection(header);
    }));
  }
  find->setMenu(
      PLMUIMenu::make(PLMLanguageManager::text("PELLUMO_0566"), std::move(actions), PLMUIMenuOptions::DisplayInline));
  find->setShowsMenuAsPrimaryAction(true);

  installDismissGestures(view_->screenEdgePanGestureRecognizer(), nullptr, view_->textView().get());
  askBeforeClosing("MESSAGE_DISCARD_CONFIGURATION", [this] { return hasUnsavedChanges(); });
}

void PLMConfigurationEditViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  view_->scrollToTop();
}

void PLMConfigurationEditViewController::viewDidAppear(bool) {
  if (hasBeenDidAppeared_) return;
  hasBeenDidAppeared_ = true;
  if (initialSection_) jumpToSection(*initialSection_);
  auto group = PLMUserDefaults::group();
  if (!group->objectForKey(kPLMFirstEditConfiguration).isNull()) return;
  group->setObject(kPLMFirstEditConfiguration, PLMValue(false));
  editAlert(*this, "TITLE_TIPS", "MESSAGE_COMMENT");
}

void PLMConfigurationEditViewController::interactiveDismissalWillBegin() {
  view_->textView()->resignFirstResponder();
}

void PLMConfigurationEditViewController::jumpToSection(const std::string& header) {
  if (auto range = rangeOfSectionString(header, text())) scrollToRange(*range);
}

void PLMConfigurationEditViewController::scrollToRange(std::pair<size_t, size_t> range) {
  auto& textView = *view_->textView();
  textView.setSelectedRange(range.first, 0);
  // The range's line 180 points below the top, within the text's ends.
  double target = view_->topOfCharacter(range.first) - 180;
  const double end = textView.textHeight();
  const double visible = textView.bounds().size.height;
  if (target < -textView.contentInset().top)
    target = -textView.contentInset().top;
  else if (target + visible > end)
    target = std::max(-textView.contentInset().top, end - visible);
  if (std::abs(int64_t(target) - int64_t(textView.contentOffset().y)) > 100)
    textView.setContentOffset({textView.contentOffset().x, target}, true);
}

void PLMConfigurationEditViewController::saveButtonClicked() {
  const PLMValue linked = stores_.histories->profileLinkedURLString();
  const std::string lower = plm_asciiLowercased(linked.isString() ? linked.stringValue() : "");
  if (lower.starts_with("http://") || lower.starts_with("https://"))
    return editAlert(*this, "TITLE_TIPS", "PELLUMO_0603");
  view_->textView()->resignFirstResponder();
  const std::string edited = text();
  if (originalConfiguration_ && edited == *originalConfiguration_) return dismissNonInteractively();
  if (auto failure = stores_.profiles->saveImported(edited))
    return editAlert(*this, "TITLE_ERROR", PLMText::verbatim(*failure));
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMImageCache> images = stores_.images;
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak = weak_from_this(), overlay, images] {
    overlay->removeHud();
    if (auto self = std::static_pointer_cast<PLMConfigurationEditViewController>(weak.lock()))
      self->dismissNonInteractively();
    if (auto cache = images.lock()) cache->loadConfiguredPolicyImages();
  });
}

bool PLMConfigurationEditViewController::hasUnsavedChanges() const {
  if (!view_) return false;
  const std::string opened = importedConfiguration_ ? *importedConfiguration_ : originalConfiguration_.value_or("");
  return text() != opened;
}

void PLMConfigurationEditViewController::cancelButtonClicked() {
  view_->textView()->resignFirstResponder();
  closeAskingFirst();
}
