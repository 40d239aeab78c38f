#include "ui/kit/PLMKitSampleViewController.h"

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMFontPanel.h"
#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/kit/PLMSettingsCells.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/kit/PLMTableHeaderFooterViews.h"
#include "ui/kit/PLMTextView.h"
#include "ui/platform/PLMUIWindow.h"

namespace {
const char* kAppearanceNames[] = {"System", "Light", "Dark"};
const char* kSymbolNames[] = {"gearshape", "sun.max", "moon"};
const char* kOpenRows[] = {"Symbol picker", "Alert",         "Configuration text",  "Task result",
                           "Image viewer",  "Settings rows", "Configuration editor"};

// The sample configuration in the code text view, read-only or editable.
class SampleTextViewController : public PLMUIViewController {
 public:
  explicit SampleTextViewController(bool readOnly) : readOnly_(readOnly) {}
  void loadView() override {
    auto view = std::make_shared<PLMTextView>(readOnly_);
    view->titleBarButton()->setTitle(readOnly_ ? "sample.conf" : "edit.conf");
    auto text = PLMFiles::readText(PLMFiles::joinPath(PLMProcessInfo::resourceDirectory(), "sample.conf"));
    view->textView()->setText(text.value_or(""));
    std::weak_ptr<PLMUIViewController> weak = weak_from_this();
    view->dismissButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto self = weak.lock()) self->dismissViewControllerAnimated(true);
    });
    setView(view);
  }

 private:
  bool readOnly_;
};

// The table chrome of the settings screens: headers, settings rows, a field row and
// the version footer.
class SampleSettingsViewController : public PLMUIViewController,
                                     public PLMUITableViewDataSource,
                                     public PLMUITableViewDelegate {
 public:
  void loadView() override {
    container_ = std::make_shared<PLMTableViewContainerView>(false, false, PLMUITableViewStyle::InsetGrouped);
    setView(container_);
  }
  void viewDidLoad() override {
    auto table = container_->tableView();
    table->registerHeaderFooterClass<PLMTableViewHeaderView>(
        kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier);
    table->registerHeaderFooterClass<PLMTableViewSimpleHeaderView>(
        kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier);
    table->registerHeaderFooterClass<PLMTableViewFooterView>(kPLMTableViewFooterViewReuseIdentifier);
    table->registerCellClass<PLMMoreSettingsViewCell>(kPLMMoreSettingsViewCellReuseIdentifier);
    table->registerCellClass<PLMStaticCell>(kPLMStaticCellTextFieldCellReuseIdentifier);
    auto self = std::static_pointer_cast<SampleSettingsViewController>(shared_from_this());
    table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
    table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
    container_->titleBarButton()->setTitle("Settings");
    std::weak_ptr<PLMUIViewController> weak = weak_from_this();
    container_->dismissButton()->addTarget(PLMUIControlEvent::TouchUpInside, [weak](PLMUIControl&) {
      if (auto s = weak.lock()) s->dismissViewControllerAnimated(true);
    });
  }
  int64_t numberOfSectionsInTableView(PLMUITableView&) override { return 2; }
  int64_t numberOfRowsInSection(PLMUITableView&, int64_t section) override { return section == 0 ? 3 : 1; }
  double heightForRowAtIndexPath(PLMUITableView&, const PLMIndexPath& ip) override { return ip.section == 0 ? 52 : 96; }
  PLMUITableViewCellPtr cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) override {
    if (ip.section == 1) {
      auto cell = std::static_pointer_cast<PLMStaticCell>(
          table.dequeueReusableCell(kPLMStaticCellTextFieldCellReuseIdentifier, ip));
      cell->primaryLabel()->setText("Backend address");
      cell->textField()->setPlaceholder("127.0.0.1");
      cell->rightButton()->setTitle("Reset");
      cell->rightButton()->setHidden(false);
      return cell;
    }
    static const char* kTitles[] = {"Notifications", "Long press on the circle",
                                    "A setting whose title is long enough to stop"};
    auto cell = std::static_pointer_cast<PLMMoreSettingsViewCell>(
        table.dequeueReusableCell(kPLMMoreSettingsViewCellReuseIdentifier, ip));
    cell->primaryLabel()->setText(kTitles[ip.row]);
    cell->setTopSeparatorHidden(ip.row != 0);
    cell->setSeparatorHidden(ip.row == 2);
    cell->setBottomSeparatorHidden(ip.row != 2);
    cell->setInfoMarkHidden(ip.row == 0);
    cell->switchButton()->setOn(ip.row != 1, false);
    return cell;
  }
  PLMUIViewPtr viewForHeaderInSection(PLMUITableView& table, int64_t section) override {
    if (section == 0) {
      auto header = std::static_pointer_cast<PLMTableViewHeaderView>(
          table.dequeueReusableHeaderFooterView(kPLMTableViewHeaderViewInsetGroupWithoutImageReuseIdentifier));
      header->primaryLabel()->setText("General");
      header->descriptionLabel()->setText("Switches that every screen follows.");
      header->rightButton()->setTitle("Reset");
      return header;
    }
    auto header = std::static_pointer_cast<PLMTableViewSimpleHeaderView>(
        table.dequeueReusableHeaderFooterView(kPLMTableViewSimpleHeaderViewInsetGroupReuseIdentifier));
    header->setHeaderTitle("http backend");
    header->rightFirstButton()->setTitle("Edit");
    header->rightFirstButton()->setHidden(false);
    return header;
  }
  double heightForHeaderInSection(PLMUITableView&, int64_t section) override {
    return section == 0 ? PLMUITableView::kAutomaticDimension : 44;
  }
  PLMUIViewPtr viewForFooterInSection(PLMUITableView& table, int64_t section) override {
    if (section != 1) return nullptr;
    auto footer = std::static_pointer_cast<PLMTableViewFooterView>(
        table.dequeueReusableHeaderFooterView(kPLMTableViewFooterViewReuseIdentifier));
    footer->centerLabel()->setText("pellumo 1.0");
    return footer;
  }
  double heightForFooterInSection(PLMUITableView&, int64_t section) override { return section == 1 ? 120 : 8; }

 private:
  std::shared_ptr<PLMTableViewContainerView> container_;
};
}  // namespace

void PLMKitSampleViewController::loadView() {
  container_ = std::make_shared<PLMTableViewContainerView>(false, true, PLMUITableViewStyle::InsetGrouped);
  setView(container_);
}

void PLMKitSampleViewController::viewDidLoad() {
  appearance_ = PLMColorPanel::interfaceStyleSetting();
  if (appearance_ < 0 || appearance_ > 2) appearance_ = 0;
  auto table = container_->tableView();
  table->registerCellClass<PLMCheckMarkTableViewCell>(kPLMCheckMarkTableViewCellReuseIdentifier);
  table->registerCellClass<PLMRightDetailCell>(kPLMRightDetailCellInfoCellReuseIdentifier);
  table->registerHeaderFooterClass<PLMTableViewSimpleFooterView>(
      kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier);
  auto self = std::static_pointer_cast<PLMKitSampleViewController>(shared_from_this());
  table->setDataSource(std::weak_ptr<PLMUITableViewDataSource>(self));
  table->setTableDelegate(std::weak_ptr<PLMUITableViewDelegate>(self));
  container_->searchBar()->setDelegate(std::weak_ptr<PLMUISearchBarDelegate>(self));
  auto title = container_->titleBarButton();
  title->setTitle("pellumo");
}

int64_t PLMKitSampleViewController::numberOfRowsInSection(PLMUITableView&, int64_t section) {
  return section == 0 ? 3 : static_cast<int64_t>(std::size(kOpenRows));
}

PLMUITableViewCellPtr PLMKitSampleViewController::cellForRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  bool last = ip.row + 1 == numberOfRowsInSection(table, ip.section);
  if (ip.section == 0) {
    auto cell = std::static_pointer_cast<PLMCheckMarkTableViewCell>(
        table.dequeueReusableCell(kPLMCheckMarkTableViewCellReuseIdentifier, ip));
    cell->primaryLabel()->setText(kAppearanceNames[ip.row]);
    cell->typeImageView()->setImage(PLMUIImage::systemImage(kSymbolNames[ip.row], {18, {}}));
    cell->typeImageView()->setTintColor(PLMColorPanel::textColor());
    cell->checkMarkImageView()->setHidden(ip.row != appearance_);
    cell->setSeparatorHidden(last);
    return cell;
  }
  auto cell = std::static_pointer_cast<PLMRightDetailCell>(
      table.dequeueReusableCell(kPLMRightDetailCellInfoCellReuseIdentifier, ip));
  cell->primaryLabel()->setText(kOpenRows[ip.row]);
  static const char* kDetails[] = {"Open", "Error", "Read", "HTML", "Open", "Open", "Edit"};
  cell->descriptionLabel()->setText(kDetails[ip.row]);
  cell->setSeparatorHidden(last);
  return cell;
}

PLMUIViewPtr PLMKitSampleViewController::viewForHeaderInSection(PLMUITableView&, int64_t) {
  return std::make_shared<PLMUIView>();
}

PLMUIViewPtr PLMKitSampleViewController::viewForFooterInSection(PLMUITableView& table, int64_t section) {
  auto footer = std::static_pointer_cast<PLMTableViewSimpleFooterView>(
      table.dequeueReusableHeaderFooterView(kPLMTableViewSimpleFooterViewInsetGroupReuseIdentifier));
  footer->descriptionLabel()->setText(section == 0
                                          ? "The appearance of every screen. System follows the page's colour scheme."
                                          : "Views of the kit, shown as the screens of the application use them.");
  return footer;
}

void PLMKitSampleViewController::didSelectRowAtIndexPath(PLMUITableView& table, const PLMIndexPath& ip) {
  table.deselectRow(ip, true);
  if (ip.section == 0) {
    appearance_ = ip.row;
    PLMUserDefaults::standard()->setInteger(kPLMAppInterfaceStyle, appearance_);
    if (PLMUIWindow* w = window())
      w->setOverrideUserInterfaceStyle(appearance_ == 1   ? PLMUIUserInterfaceStyle::Light
                                       : appearance_ == 2 ? PLMUIUserInterfaceStyle::Dark
                                                          : PLMUIUserInterfaceStyle::Unspecified);
    PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
    table.reloadData();
    return;
  }
  PLMUIViewControllerPtr next;
  if (ip.row == 0) {
    // The sample keeps the chosen icon as its title's image.
    std::weak_ptr<PLMKitSampleViewController> weak =
        std::static_pointer_cast<PLMKitSampleViewController>(shared_from_this());
    auto picker = std::make_shared<PLMSystemSymbolPickerViewController>([weak](const std::string& path) {
      auto self = weak.lock();
      if (!self || path.size() <= 7) return;
      self->container_->titleBarButton()->setImage(PLMUIImage::systemImage(
          path.substr(0, path.size() - 7), {17, PLMUIImageSymbolConfiguration::Weight::Semibold}));
    });
    picker->setDismissAfterSelection(true);
    next = picker;
  }
  if (ip.row == 1) {
    next = PLMAlert{.title = "TITLE_ERROR",
                    .message = PLMText::verbatim("The server check timed out."),
                    .actions = {{"ACTION_DONE"}}}
               .make(this);
  }
  if (ip.row == 2 || ip.row == 6) {
    next = std::make_shared<SampleTextViewController>(ip.row == 2);
    next->setModalPresentationStyle(PLMUIModalPresentationStyle::FullScreen);
  }
  if (ip.row == 4) next = std::make_shared<PLMImageViewController>(PLMImage::imageNamed("gradient-diagonal-blue"));
  if (ip.row == 5) next = std::make_shared<SampleSettingsViewController>();
  if (ip.row == 3) {
    // The kit's own alert as a task's result shows it: an image and an HTML message.
    auto alert = PLMAlertViewController::make(
        "Interaction task", "<p>Exit location: <b>Tokyo</b>, <span style=\"color:#FF3B30\">1 warning</span></p>",
        [](bool) {}, nullptr, true);
    alert->setAlertImage(PLMUIImage::systemImage("gear", {22, {}}));
    next = alert;
  }
  if (next) presentViewController(next, true);
}

std::optional<PLMUISwipeActionsConfiguration> PLMKitSampleViewController::trailingSwipeActionsForRowAtIndexPath(
    PLMUITableView&, const PLMIndexPath& ip) {
  if (ip.section != 1) return std::nullopt;
  PLMUISwipeActionsConfiguration c;
  c.actions.push_back(PLMUIContextualAction::make(
      PLMUIContextualAction::Style::Normal, "Share",
      [](PLMUIContextualAction&, PLMUIView&, std::function<void(bool)> done) { done(true); }));
  c.actions.back()->setBackgroundColor(PLMColorPanel::shareActionColor());
  return c;
}

void PLMKitSampleViewController::searchBarTextDidBeginEditing(PLMUISearchBar&) {
  container_->setSearchBarCompactDisplay(false);
}

void PLMKitSampleViewController::searchBarTextDidEndEditing(PLMUISearchBar&) {
  container_->setSearchBarCompactDisplay(true);
}
