#include "ui/screens/capture/PLMCaptureFolderList.h"

#include "foundation/PLMFileManager.h"
#include "hub/PLMFolderWatch.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMFiles.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/platform/PLMUIClock.h"

PLMCaptureFolderList::PLMCaptureFolderList(std::shared_ptr<PLMRequestRecords> records) : records_(std::move(records)) {}

PLMCaptureFolderList::~PLMCaptureFolderList() = default;

void PLMCaptureFolderList::scan() {
  auto scan = records_->captureFolders();
  latest_ = std::move(scan.latest);
  folders_ = std::move(scan.folders);
}

PLMCaptureFolderList::Counts PLMCaptureFolderList::counts() const {
  Counts counts;
  for (const auto& folder : folders_) counts.emplace_back(folder, PLMRequestRecords::entryCount(folder));
  return counts;
}

void PLMCaptureFolderList::follow(std::function<void()> changed) {
  changed_ = std::move(changed);
  shown_ = counts();
  watch();
}

void PLMCaptureFolderList::watch() {
  auto written = [weak = weak_from_this()] {
    if (auto list = weak.lock()) list->written();
  };
  if (!recordsWatch_)
    recordsWatch_ = PLMFolderWatch::watch(PLMFileManager::HTTPRecordDirectoryURL(), PLMDispatchQueue::main(), written);
  if (newestWatch_ && (!latest_ || newestWatch_->folder() != *latest_)) newestWatch_.reset();
  if (!newestWatch_ && latest_) newestWatch_ = PLMFolderWatch::watch(*latest_, PLMDispatchQueue::main(), written);
}

void PLMCaptureFolderList::written() {
  if (pending_) return;
  pending_ = true;
  PLMUIClock::shared().after(PLMTimingPanel::shortAnimationInterval(), [weak = weak_from_this()] {
    auto list = weak.lock();
    if (!list) return;
    list->pending_ = false;
    list->scan();
    list->watch();
    auto counts = list->counts();
    if (counts == list->shown_) return;
    list->shown_ = std::move(counts);
    if (list->changed_) list->changed_();
  });
}

bool PLMCaptureFolderList::remove(const std::string& folder) {
  if (folder == latest_ || !PLMFiles::removeItem(folder)) return false;
  scan();
  return true;
}

void PLMCaptureFolderList::removeAllButNewest() {
  std::vector<std::string> kept;
  for (const auto& folder : folders_)
    if (folder == latest_)
      kept.push_back(folder);
    else
      PLMFiles::removeItem(folder);
  folders_ = std::move(kept);
}
