#include "ui/screens/viewers/PLMLogContentViewController.h"

#include <filesystem>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMStoreSupport.h"
#include "hub/PLMEngineControl.h"
#include "hub/PLMStatisticsStore.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMDelayScrollViews.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIBarButtonItem.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/screens/viewers/PLMLogContentView.h"
#include "ui/screens/viewers/PLMLogText.h"

namespace {

std::optional<uint64_t> sizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? std::nullopt : std::optional<uint64_t>(size);
}

std::string_view bytesOf(const PLMData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

std::string_view PLMLogContentViewController::SearchedBytes::view() const {
  if (mapped) return mapped->bytes();
  return read ? bytesOf(*read) : std::string_view();
}

PLMLogContentViewController::PLMLogContentViewController(std::shared_ptr<PLMToolBar> toolbar,
                                                         std::shared_ptr<PLMEngineControl> engine,
                                                         std::shared_ptr<PLMStatisticsStore> statistics,
                                                         LatestLogFile latestLogFile)
    : PLMDataContentViewController({.toolbar = std::move(toolbar),
                                    .resourceKind = PLMResourceInput::Kind::Filter,
                                    .hiddenKey = kPLMPanelLogToolbarHidden}),
      engine_(std::move(engine)),
      statistics_(std::move(statistics)),
      latestLogFile_(std::move(latestLogFile)) {
  if (!latestLogFile_) latestLogFile_ = [] { return PLMLogHelper::defaultHelper().latestLogFile(); };
}

void PLMLogContentViewController::loadView() {
  view_ = std::make_shared<PLMLogContentView>();
  textView_ = view_->textView();
  setView(view_);
}

void PLMLogContentViewController::viewDidLoad() {
  updateToolbarItems();
  std::weak_ptr<PLMLogContentViewController> weak =
      std::static_pointer_cast<PLMLogContentViewController>(shared_from_this());
  view_->scrollToBottomButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
    if (auto self = weak.lock()) self->toolbarScrollBottomActionHandler();
  });
  if (engine_)
    statusConnection_ = engine_->statusChanged.connect([weak](PLMEngineStatus status) {
      if (auto self = weak.lock()) self->engineStatusChanged(status);
    });
}

void PLMLogContentViewController::viewDidAppear(bool) {
  textView_->setTextDelegate(
      std::weak_ptr<PLMUITextViewDelegate>(std::static_pointer_cast<PLMLogContentViewController>(shared_from_this())));
  readOnAppearance();
}

void PLMLogContentViewController::readOnAppearance() {
  std::weak_ptr<PLMLogContentViewController> weak =
      std::static_pointer_cast<PLMLogContentViewController>(shared_from_this());
  PLMDispatchQueue::global()->async([weak, latest = latestLogFile_] {
    auto file = latest();
    if (!file) return;
    const auto size = sizeOf(*file);
    if (size && !PLMLogText::readsWhole(*size)) {
      PLMDispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->textView_->setText(PLMLanguageManager::text("PELLUMO_0643"));
      });
      return;
    }
    const auto modified = PLMFiles::modificationDate(*file);
    const auto bytes = PLMFiles::readFile(*file);
    std::optional<std::string> text;
    if (bytes && plm_isValidUTF8(bytesOf(*bytes)))
      text = std::string(bytesOf(*bytes));
    else
      PLMLogError("[{}] Get log content error {}", "PLMLogContentViewController", "not UTF-8 or unreadable");
    PLMDispatchQueue::main()->async([weak, file, modified, bytes, text] {
      auto self = weak.lock();
      if (!self) return;
      self->currentLogURL_ = file;
      self->lastModifiedDate_ = modified;
      self->originalCompletedLog_ = std::make_shared<const SearchedBytes>(SearchedBytes{.read = bytes});
      if (!text) return;
      if (PLMLogText::countLines(*text) <= PLMLogText::kShownLines) {
        self->showWhole(*text);
        self->scrollToBottom();
        return;
      }
      // A long log shows its first lines at once and the whole after a moment.
      auto overlay = PLMLoadingIndicatorView::initWithTop();
      overlay->showHud();
      self->textView_->setText(PLMLogText::firstLines(*text, PLMLogText::kShownLines));
      PLMUIClock::shared().after(PLMTimingPanel::longAnimationInterval(), [weak, overlay, text] {
        if (auto self = weak.lock()) self->showWhole(*text);
        overlay->removeHud();
      });
    });
  });
}

void PLMLogContentViewController::showWhole(const std::string& text) {
  textView_->setText(text);
  applySelectableRule();
}

void PLMLogContentViewController::applySelectableRule() {
  // Speak Selection and Speak Screen do not exist on the page: the text stays selectable.
  textView_->setSelectable(true);
}

void PLMLogContentViewController::reloadLog() {
  if (!currentLogURL_) return;
  const auto modified = PLMFiles::modificationDate(*currentLogURL_);
  if (lastModifiedDate_ && modified && *lastModifiedDate_ == *modified) {
    PLMLogDebug("[{}] Content not changed, skip reload", "PLMLogContentViewController");
    return;
  }
  lastModifiedDate_ = modified;
  // The guard of the first read holds here too: a file grown past 8 MiB shows its tail.
  if (const auto size = sizeOf(*currentLogURL_); size && !PLMLogText::readsWhole(*size)) {
    loadLastPartOfLog(false);
    return;
  }
  auto bytes = PLMFiles::readFile(*currentLogURL_);
  if (!bytes || !plm_isValidUTF8(bytesOf(*bytes))) {
    PLMLogError("[{}] Get log content error {}", "PLMLogContentViewController", "not UTF-8 or unreadable");
    return;
  }
  textView_->setText(std::string(bytesOf(*bytes)));
  originalCompletedLog_ = std::make_shared<const SearchedBytes>(SearchedBytes{.read = std::move(bytes)});
}

void PLMLogContentViewController::loadLastPartOfLog(bool scroll) {
  std::weak_ptr<PLMLogContentViewController> weak =
      std::static_pointer_cast<PLMLogContentViewController>(shared_from_this());
  PLMDispatchQueue::global()->async([weak, latest = latestLogFile_, known = tempLogStartIndex_, scroll] {
    auto file = latest();
    if (!file) return;
    // Mapped, not read: only the tail is decoded and shown.
    auto mapped = PLMMappedFile::map(*file);
    if (!mapped) return;
    const std::string_view all = mapped->bytes();
    uint64_t start = known ? known : PLMLogText::tailStart(all);
    if (start > all.size()) start = all.size();
    const std::string name = std::filesystem::path(*file).stem().string();
    const auto words = plm_split(name, " ");
    const std::string tail(all.substr(start));
    if (!plm_isValidUTF8(tail)) return;
    const std::string text = "Log file " + (words.empty() ? name : words.back()) + " " +
                             plm_stringFromByteCount(int64_t(all.size())) + " " +
                             PLMLanguageManager::text("PELLUMO_0751") + tail;
    PLMDispatchQueue::main()->async([weak, mapped, start, text, scroll] {
      auto self = weak.lock();
      if (!self) return;
      self->originalCompletedLog_ = std::make_shared<const SearchedBytes>(SearchedBytes{.mapped = mapped});
      if (!self->tempLogStartIndex_) self->tempLogStartIndex_ = start;
      if (self->textView_->text() != text) {
        self->textView_->setText(text);
        self->applySelectableRule();
      }
      if (scroll) self->scrollToBottom();
    });
  });
}

void PLMLogContentViewController::engineStatusChanged(PLMEngineStatus status) {
  if (status != PLMEngineStatus::Connected || searchingLog_) return;
  auto latest = latestLogFile_();
  if (!latest || currentLogURL_ == latest) return;
  if (!currentLogURL_) tempLogStartIndex_ = 0;
  PLMLogDebug("[{}] Reload log URL.", "PLMLogContentViewController");
  currentLogURL_ = latest;
  lastModifiedDate_.reset();
  reloadLog();
}

void PLMLogContentViewController::toolbarScrollBottomActionHandler() {
  if (!searchingLog_ && !currentLogURL_ && !textView_->text().empty())
    loadLastPartOfLog(true);
  else
    scrollToBottom();
}

void PLMLogContentViewController::toolbarSearchActionHandler() {
  PLMAlert{.title = "PELLUMO_0073",
           .message = "PELLUMO_0811",
           .fields = {{.verbatim = true}},
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true,
                        [this](const PLMAlert::Handler::Texts& fields) {
                          searchWithText(std::string(plm_trimSpacesAndTabs(fields.empty() ? "" : fields[0])));
                        }},
                       {"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel}}}
      .present(*this);
}

void PLMLogContentViewController::searchWithText(const std::string& text) {
  searchingLog_ = true;
  std::weak_ptr<PLMLogContentViewController> weak =
      std::static_pointer_cast<PLMLogContentViewController>(shared_from_this());
  if (originalCompletedLog_) {
    if (text.empty()) return;
    auto overlay = PLMLoadingIndicatorView::initWithTop();
    overlay->showHud();
    PLMDispatchQueue::global()->async([weak, overlay, bytes = originalCompletedLog_, text] {
      auto matches = PLMLogText::searchBytes(bytes->view(), text);
      PLMDispatchQueue::main()->async([weak, overlay, matches = std::move(matches)] {
        overlay->removeHud();
        auto self = weak.lock();
        if (!self) return;
        self->view_->showMatches(matches);
      });
    });
    return;
  }
  if (!textToSearch_) textToSearch_ = textView_->text();
  if (text.empty()) {
    textView_->setText(*textToSearch_);
    return;
  }
  std::string found;
  const std::string lowered = plm_lowercase(text);
  for (const auto& line : plm_lines(*textToSearch_))
    if (plm_lowercase(line).find(lowered) != std::string::npos) found += line + "\r\n";
  textView_->setText(found);
  // Results replace the text where the log stood (often its end): they are read from
  // their first line, which sits below the header.
  view_->showFromTheFirstLine();
}

void PLMLogContentViewController::scrollToBottom() {
  view_->scrollToBottom();
}

void PLMLogContentViewController::scrollToTop() {
  view_->scrollToTop();
}

void PLMLogContentViewController::adjustContentOffset() {
  if (isViewLoaded()) view_->settleUnderTheHeader();
}

// ---- the text view's scrolling

void PLMLogContentViewController::scrollViewDidScroll(PLMUIScrollView& scrollView) {
  reportPull(scrollView);
}

void PLMLogContentViewController::scrollViewWillEndDragging(PLMUIScrollView& scrollView, PLMPoint velocity,
                                                            PLMPoint& targetOffset) {
  // Pulled up past the end and springing back: the file is read again.
  if (scrollView.contentOffset().y > targetOffset.y && velocity.y > 0 && !searchingLog_) {
    if (currentLogURL_)
      reloadLog();
    else if (!textView_->text().empty())
      loadLastPartOfLog(false);
    else
      reloadLog();
  }
  reportDragEnded(velocity);
}
