#include "ui/screens/details/PLMDomainTrafficViewController.h"

#include <algorithm>
#include <filesystem>

#include "foundation/PLMLanguageManager.h"
#include "foundation/PLMSmallRecords.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMStrings.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMTimingPanel.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIMenu.h"

namespace {

using W = PLMWireframePanel;

std::string domainText(const char* key) {
  return PLMLanguageManager::text(key);
}

void domainHaptic() {
  PLMUIFeedbackGenerator generator(PLMUIFeedbackGenerator::Kind::Selection);
  generator.prepare();
  generator.fire();
}

// The database's name without the year: "2026-12-15-101010" shows "12-15-101010".
std::string titleOfDatabase(const std::string& url) {
  const std::string name = std::filesystem::path(url).stem().string();
  const size_t dash = name.find('-');
  return dash == std::string::npos ? name : name.substr(dash + 1);
}

}  // namespace

PLMDomainTrafficViewController::PLMDomainTrafficViewController(std::shared_ptr<PLMRequestRecords> records)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped,
                                  .fullBarButton = true,
                                  .searchBar = true,
                                  .titleScrollsToTop = false,
                                  .endEditingOnScroll = true}),
      records_(std::move(records)) {}

std::string PLMDomainTrafficViewController::totalUpload() const {
  return PLMDomainTrafficRows::bytes(shownUpload_);
}

std::string PLMDomainTrafficViewController::totalDownload() const {
  return PLMDomainTrafficRows::bytes(shownDownload_);
}

void PLMDomainTrafficViewController::sheetDidLoad() {
  allDatabaseURLs_ = records_->databases();
  if (!allDatabaseURLs_.empty()) currentDatabaseURL_ = allDatabaseURLs_.front();
  if (allDatabaseURLs_.size() > kHistoryLimit) allDatabaseURLs_.resize(kHistoryLimit);
  setSheetTitle("PELLUMO_0826");
  historyButton_ = setBarButton(PLMListBarSlot::kRight, "more-button", [] {});
  historyButton_->setAccessibilityLabel(domainText("PELLUMO_0611"));
  historyButton_->setShowsMenuAsPrimaryAction(true);
  orderButton_ = setBarButton(PLMListBarSlot::kExtra, "config", [] {});
  const auto symbol = PLMUIImage::systemImage("chevron.up.chevron.down", W::navicationBarButtonImageConfiguration());
  orderButton_->setImage(symbol, PLMUIControlState::Normal);
  orderButton_->setImage(symbol, PLMUIControlState::Highlighted);
  orderButton_->setAccessibilityLabel(domainText("PELLUMO_0633"));
  orderButton_->setShowsMenuAsPrimaryAction(true);
  refreshMenus();

  // The totals of the names shown, above the list, below the band the bar's blur
  // reaches into the list's top.
  const double top = W::topBlurAdjustmentHeight();
  auto header = std::make_shared<PLMUIView>(PLMRect{0, 0, view()->bounds().width(), top + 64});
  auto caption = [&](const char* key, double x) {
    auto label = std::make_shared<PLMUILabel>();
    label->setText(plm_uppercase(domainText(key)));
    label->setNumberOfLines(2);
    label->setFont(PLMFontPanel::smallMarkFont());
    label->setTextColor(PLMColorPanel::detailTextColor());
    label->setFrame({x, top + 6, 150, 28});
    header->addSubview(label);
    auto figure = std::make_shared<PLMUILabel>();
    figure->setFont(PLMFontPanel::monoDigitCellTitleTextFont());
    figure->setTextColor(PLMColorPanel::textColor());
    figure->setFrame({x, top + 34, 150, 24});
    header->addSubview(figure);
    return figure;
  };
  downloadTotal_ = caption("PELLUMO_0831", W::marginLeft());
  uploadTotal_ = caption("PELLUMO_0832", W::marginLeft() + 160);
  downloadTotal_->setText(totalDownload());
  uploadTotal_->setText(totalUpload());
  tableView().setTableHeaderView(header);
  reloadTrafficInfo();
}

void PLMDomainTrafficViewController::refreshMenus() {
  if (historyButton_) historyButton_->setMenu(historyMenu());
  if (orderButton_) orderButton_->setMenu(orderMenu());
}

void PLMDomainTrafficViewController::reloadTrafficInfo() {
  std::vector<std::string> urls;
  if (showAll_) {
    setSheetTitle("PELLUMO_0826");
    urls = allDatabaseURLs_;
  } else {
    if (!currentDatabaseURL_) return;
    setSheetTitle(PLMText::verbatim(titleOfDatabase(*currentDatabaseURL_)));
    urls = {*currentDatabaseURL_};
  }
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  records_->traffic(urls, [overlay, done = guarded([this](Totals tcp, Totals udp) {
                                      apply(std::move(tcp), std::move(udp));
                                    })](std::vector<PLMRequestRecords::Traffic> logs) mutable {
    Totals tcp, udp;
    for (const auto& log : logs) {
      PLMDomainTrafficRows::merge(tcp, log.tcp, true);
      PLMDomainTrafficRows::merge(udp, log.udp, false);
    }
    PLMUIClock::shared().after(PLMTimingPanel::shortestAnimationInterval(),
                               [overlay, done = std::move(done), tcp = std::move(tcp), udp = std::move(udp)]() mutable {
                                 done(std::move(tcp), std::move(udp));
                                 overlay->removeHud();
                               });
  });
}

void PLMDomainTrafficViewController::apply(Totals tcp, Totals udp) {
  tcp_ = std::move(tcp);
  udp_ = std::move(udp);
  names_ = PLMDomainTrafficRows::namesOf(tcp_, udp_);
  loaded_ = true;
  refresh();
}

void PLMDomainTrafficViewController::refresh() {
  shown_ = PLMDomainTrafficRows::orderedNames(names_, tcp_, udp_, searchText_, searchOrder_);
  const auto sum = PLMDomainTrafficRows::sumOf(shown_, tcp_, udp_);
  shownUpload_ = sum.upload;
  shownDownload_ = sum.download;
  if (downloadTotal_) downloadTotal_->setText(totalDownload());
  if (uploadTotal_) uploadTotal_->setText(totalUpload());
  reload();
  // From the list's top: the totals and the first name's title sit above its first row.
  scrollToTop();
}

void PLMDomainTrafficViewController::searchButtonClicked(const std::string& typed) {
  searchText_ = std::string(plm_trimSpacesAndTabs(typed));
  refresh();
}

void PLMDomainTrafficViewController::searchTextDidChange(const std::string& typed) {
  searchButtonClicked(typed);
}

std::shared_ptr<PLMUIMenu> PLMDomainTrafficViewController::historyMenu() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  auto self = [weak] { return std::dynamic_pointer_cast<PLMDomainTrafficViewController>(weak.lock()); };
  std::vector<PLMUIMenuElementPtr> items;
  for (const auto& url : allDatabaseURLs_) {
    auto item = PLMUIAction::make(std::filesystem::path(url).stem().string(), PLMUIImage::systemImage("clock"),
                                  [self, url](PLMUIAction&) {
                                    if (auto s = self()) s->chooseDatabase(url);
                                  });
    if (!showAll_ && currentDatabaseURL_ == url) item->setState(PLMUIMenuElementState::On);
    items.push_back(item);
  }
  auto all = PLMUIAction::make(domainText("PELLUMO_0834"), PLMUIImage::systemImage("clock.fill"), [self](PLMUIAction&) {
    if (auto s = self()) s->chooseAllDatabases();
  });
  if (showAll_) all->setState(PLMUIMenuElementState::On);
  items.push_back(all);
  return PLMUIMenu::make(domainText("PELLUMO_0826"), std::move(items));
}

std::shared_ptr<PLMUIMenu> PLMDomainTrafficViewController::orderMenu() {
  std::weak_ptr<PLMUIViewController> weak = weak_from_this();
  std::vector<PLMUIMenuElementPtr> items;
  const std::pair<uint64_t, const char*> orders[] = {{PLMDomainTrafficRows::kByName, "PELLUMO_0830"},
                                                     {PLMDomainTrafficRows::kByTotal, "PELLUMO_0829"},
                                                     {PLMDomainTrafficRows::kByConnections, "PELLUMO_0833"}};
  for (const auto& [order, key] : orders) {
    auto item = PLMUIAction::make(domainText(key), nullptr, [weak, order = order](PLMUIAction&) {
      if (auto s = std::dynamic_pointer_cast<PLMDomainTrafficViewController>(weak.lock())) s->chooseOrder(order);
    });
    if (order == searchOrder_) item->setState(PLMUIMenuElementState::On);
    items.push_back(item);
  }
  return PLMUIMenu::make(domainText("PELLUMO_0633"),
                         {PLMUIMenu::make("", std::move(items), PLMUIMenuOptions::DisplayInline)});
}

void PLMDomainTrafficViewController::chooseDatabase(const std::string& url) {
  if (!showAll_ && currentDatabaseURL_ == url) return;
  domainHaptic();
  currentDatabaseURL_ = url;
  showAll_ = false;
  refreshMenus();
  reloadTrafficInfo();
}

void PLMDomainTrafficViewController::chooseAllDatabases() {
  if (showAll_) return;
  domainHaptic();
  showAll_ = true;
  refreshMenus();
  reloadTrafficInfo();
}

void PLMDomainTrafficViewController::chooseOrder(uint64_t order) {
  if (order == searchOrder_) return;
  domainHaptic();
  searchOrder_ = order;
  refreshMenus();
  if (auto bar = container().searchBar()) {
    searchText_ = std::string(plm_trimSpacesAndTabs(bar->text()));
    bar->searchTextField()->resignFirstResponder();
  }
  refresh();
}

std::vector<PLMListSection> PLMDomainTrafficViewController::sections() {
  return PLMDomainTrafficRows::of(shown_, tcp_, udp_);
}
