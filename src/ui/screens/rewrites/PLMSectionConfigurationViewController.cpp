#include "ui/screens/rewrites/PLMSectionConfigurationViewController.h"

#include <cstdlib>

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMTextView.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/screens/PLMScreenTable.h"

namespace {

const char* sampleKey(PLMSnippetFiles::Kind kind) {
  switch (kind) {
    case PLMSnippetFiles::Kind::Server:
      return "PELLUMO_0462";
    case PLMSnippetFiles::Kind::Filter:
      return "PELLUMO_0463";
    case PLMSnippetFiles::Kind::Rewrite:
      break;
  }
  return "PELLUMO_0464";
}

PLMResourceFormKind fieldInputType(PLMSnippetFiles::Kind kind) {
  switch (kind) {
    case PLMSnippetFiles::Kind::Server:
      return PLMResourceFormKind::ServerList;
    case PLMSnippetFiles::Kind::Filter:
      return PLMResourceFormKind::FilterList;
    case PLMSnippetFiles::Kind::Rewrite:
      break;
  }
  return PLMResourceFormKind::RewriteList;
}

}  // namespace

PLMSectionConfigurationViewController::PLMSectionConfigurationViewController(Kind kind,
                                                                             std::optional<std::string> URLString,
                                                                             std::shared_ptr<PLMSnippetFiles> snippets)
    : kind_(kind), URLString_(std::move(URLString)), snippets_(std::move(snippets)) {
  setModalInPresentation(true);
}

PLMSectionConfigurationViewController::~PLMSectionConfigurationViewController() {
  PLMLogDebug("[PLMSectionConfigurationViewController] Dealloc.");
}

std::optional<std::pair<size_t, size_t>> PLMSectionConfigurationViewController::lineRangeForRow(
    uint64_t row, const std::string& text) {
  if (row == 0) return std::nullopt;
  size_t start = 0;
  for (uint64_t line = 1; start < text.size(); line++) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos)
      end = text.size();
    else
      end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    if (line == row) return std::make_pair(start, end - start);
    start = end;
  }
  return std::nullopt;
}

std::string PLMSectionConfigurationViewController::text() const {
  return view_ ? view_->textView()->text() : std::string();
}

void PLMSectionConfigurationViewController::setText(const std::string& text) {
  view_->textView()->setText(text);
}

void PLMSectionConfigurationViewController::loadView() {
  view_ = std::make_shared<PLMTextView>(false);
  setView(view_);
}

void PLMSectionConfigurationViewController::viewDidLoad() {
  hasBeenAppeared_ = false;
  if (URLString_) originalConfiguration_ = PLMSnippetFiles::read(*URLString_);
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto call = [weak](void (PLMSectionConfigurationViewController::*action)()) {
    return [weak, action] {
      if (auto self = std::static_pointer_cast<PLMSectionConfigurationViewController>(weak.lock())) ((*self).*action)();
    };
  };
  view_->setUpEditing({.title = sectionTitle_.empty() ? PLMText("ACTION_NEW").resolved() : sectionTitle_,
                       .text = originalConfiguration_ ? *originalConfiguration_ : PLMText(sampleKey(kind_)).resolved(),
                       .saveLabel = PLMText("ACTION_DONE").resolved(),
                       .closeLabel = PLMText("ACTION_CANCEL").resolved(),
                       .save = call(&PLMSectionConfigurationViewController::saveButtonClicked),
                       .close = call(&PLMSectionConfigurationViewController::cancelButtonClicked)});
  view_->findButton()->addTarget(
      PLMUIControlEvent::TouchUpInside,
      [find = call(&PLMSectionConfigurationViewController::searchButtonClicked)](PLMUIControl&) { find(); });
  view_->findButton()->setAccessibilityLabel(PLMText("PELLUMO_0256").resolved());
  view_->findButton()->setHidden(false);
  installDismissGestures(view_->screenEdgePanGestureRecognizer(), nullptr, view_->textView().get());
}

void PLMSectionConfigurationViewController::viewWillAppear(bool) {
  if (hasBeenAppeared_) return;
  hasBeenAppeared_ = true;
  view_->scrollToTop();
}

void PLMSectionConfigurationViewController::interactiveDismissalWillBegin() {
  view_->textView()->resignFirstResponder();
}

void PLMSectionConfigurationViewController::cancelButtonClicked() {
  view_->textView()->resignFirstResponder();
  dismissNonInteractively();
}

void PLMSectionConfigurationViewController::searchButtonClicked() {
  view_->textView()->resignFirstResponder();
  PLMAlert{.title = "PELLUMO_0256",
           .message = "PELLUMO_0257",
           .fields = {{.keyboard = PLMUIKeyboardType::NumberPad, .verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                        [this](const PLMAlert::Handler::Texts& fields) {
                          const std::string typed = fields.empty() ? "" : fields[0];
                          char* end = nullptr;
                          const unsigned long long row = std::strtoull(typed.c_str(), &end, 10);
                          if (!typed.empty() && end && *end == '\0') goToLine(row);
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMSectionConfigurationViewController::goToLine(uint64_t row) {
  auto range = lineRangeForRow(row, text());
  if (!range) return;
  auto& textView = *view_->textView();
  // An empty selection: typing there inserts, it never replaces the lines before.
  textView.setSelectedRange(range->first, 0);
  textView.becomeFirstResponder();
  const double top = view_->topOfCharacter(range->first);
  const double visible = textView.bounds().size.height;
  const double offset = textView.contentOffset().y;
  if (top < offset || top > offset + visible - 60)
    textView.setContentOffset({textView.contentOffset().x, std::max(-textView.contentInset().top, top - 120)}, true);
}

void PLMSectionConfigurationViewController::failed(const char* message) {
  PLMAlert{
      .title = "TITLE_ERROR", .message = message, .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
      .present(*this);
}

void PLMSectionConfigurationViewController::saveButtonClicked() {
  view_->textView()->resignFirstResponder();
  const std::string edited = text();
  if (!URLString_) {
    PLMAlert{.title = "TITLE_SNIPPET_NAME",
             .message = "PELLUMO_0457",
             .fields = {{.text = PLMSnippetFiles::freshName(), .verbatim = true}},
             .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, false,
                          [this](const PLMAlert::Handler::Texts& fields) {
                            saveNewSnippet(fields.empty() ? "" : fields[0]);
                          }},
                         {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, false}}}
        .present(*this);
    return;
  }
  if (originalConfiguration_ && edited == *originalConfiguration_) return dismissNonInteractively();
  // A file that could not be written keeps the editor and its text.
  if (!snippets_->write(*URLString_, edited)) return failed("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  originalConfiguration_ = edited;
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak = weak_from_this(), overlay] {
    overlay->removeHud();
    auto self = std::static_pointer_cast<PLMSectionConfigurationViewController>(weak.lock());
    if (!self) return;
    self->snippets_->update(self->kind_, *self->URLString_);
    self->dismissNonInteractively();
  });
}

void PLMSectionConfigurationViewController::saveNewSnippet(const std::string& typedName, bool overwrite) {
  const PLMTypedName checked = PLMSnippetFiles::newName(typedName);
  // A name of blanks only does nothing: the prompt closes over the editor.
  if (checked.refusal == PLMTypedName::Refusal::Empty) return;
  if (!checked) return failed(checked.messageKey());
  const std::optional<std::string> name = checked.name();
  if (!PLMSnippetFiles::path(*name)) return failed("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  if (!overwrite && PLMSnippetFiles::exists(*name)) {
    PLMAlert{.title = PLMText::verbatim(*name),
             .message = "MESSAGE_SNIPPET_EXISTS",
             .actions = {{"ACTION_REPLACE", PLMUIAlertActionStyle::Destructive, false,
                          [this, n = *name] { saveNewSnippet(n, true); }},
                         {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}}
        .present(*this);
    return;
  }
  if (!snippets_->write(*name, text())) return failed("MESSAGE_UNKNOWN_ERROR_MESSAGE");
  auto* presenting = presentingViewController();
  std::weak_ptr<PLMUIViewController> presenter =
      presenting ? std::weak_ptr<PLMUIViewController>(presenting->shared_from_this())
                 : std::weak_ptr<PLMUIViewController>();
  dismissNonInteractively([presenter, type = fieldInputType(kind_), n = *name] {
    if (auto shown = presenter.lock()) PLMOpen(*shown, PLMTo::ResourceForm{.kind = type, .snippetsPath = n});
  });
}
