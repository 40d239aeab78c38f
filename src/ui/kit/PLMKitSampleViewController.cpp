#include "ui/kit/PLMKitSampleViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"
#include "platform/PLMUserDefaults.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/kit/PLMColorPanel.h"
#include "ui/kit/PLMImage.h"
#include "ui/kit/PLMImageViewController.h"
#include "ui/kit/PLMSystemSymbolPickerViewController.h"
#include "ui/kit/PLMTextView.h"
#include "ui/platform/PLMUIWindow.h"

namespace {

PLMText sample(const char* text) {
  return PLMText::verbatim(text);
}

// The sample configuration in the code text view, read-only or editable.
class SampleTextViewController : public PLMUIViewController {
 public:
  explicit SampleTextViewController(bool readOnly) : readOnly_(readOnly) {
    setModalPresentationStyle(PLMUIModalPresentationStyle::FullScreen);
  }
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
class SampleSettingsViewController : public PLMListSheetViewController {
 public:
  SampleSettingsViewController() : PLMListSheetViewController({.titleScrollsToTop = false}) {}
  void sheetDidLoad() override { setSheetTitle(sample("Settings")); }
  std::vector<PLMListSection> sections() override {
    auto setting = [](const char* title, bool on, bool info) {
      return PLMListRow{.text = sample(title),
                        .accessory = info ? PLMListAccessory::kInfo : PLMListAccessory::kNone,
                        .height = 52,
                        .toggle = PLMListSwitch{.on = on}};
    };
    return {
        {.header = {.kind = &PLMListHeaders::headerInsetGroup,
                    .title = sample("General"),
                    .detail = sample("Switches that every screen follows."),
                    .button = sample("Reset")},
         .footer = {.height = 8},
         .kind = &PLMListCells::settingsSwitch,
         .rows = {setting("Notifications", true, false), setting("Long press on the circle", false, true),
                  setting("A setting whose title is long enough to stop", true, true)},
         .borders = true},
        {.header = {.kind = &PLMListHeaders::simpleHeaderInsetGroup,
                    .title = sample("http backend"),
                    .button = sample("Edit"),
                    .height = 44},
         .footer = {.kind = &PLMListHeaders::footer, .title = sample("pellumo 1.0"), .height = 120},
         .kind = &PLMListCells::textField,
         .rows = {{.text = sample("Backend address"),
                   .height = 96,
                   .field = PLMListField{.placeholder = sample("127.0.0.1")},
                   .button = sample("Reset")}}},
    };
  }
};

}  // namespace

PLMKitSampleViewController::PLMKitSampleViewController()
    : PLMListSheetViewController(
          {.searchBar = true, .dismissal = PLMListDismissal::kNone, .titleScrollsToTop = false, .rowHeight = 52}) {}

void PLMKitSampleViewController::sheetDidLoad() {
  appearance_ = PLMColorPanel::interfaceStyleSetting();
  if (appearance_ < 0 || appearance_ > 2) appearance_ = 0;
  setSheetTitle(sample("pellumo"));
}

std::vector<PLMListSection> PLMKitSampleViewController::sections() {
  static const char* const kAppearances[][2] = {{"System", "gearshape"}, {"Light", "sun.max"}, {"Dark", "moon"}};
  PLMListSection appearance{
      .header = {.height = 20},
      .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup,
                 .title = sample("The appearance of every screen. System follows the page's colour scheme.")},
      .kind = &PLMListCells::checkMark};
  for (int64_t i = 0; i < 3; i++)
    appearance.rows.push_back({.text = sample(kAppearances[i][0]),
                               .image = PLMUIImage::systemImage(kAppearances[i][1], {18, {}}),
                               .accessory = i == appearance_ ? PLMListAccessory::kCheckmark : PLMListAccessory::kNone,
                               .onSelect = [this, i] { chooseAppearance(i); }});

  PLMListSection views{
      .header = {.height = 8},
      .footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup,
                 .title = sample("Views of the kit, shown as the screens of the application use them.")}};
  auto open = [&](const char* title, const char* detail, std::function<PLMUIViewControllerPtr()> make) {
    views.rows.push_back({.text = sample(title),
                          .detail = sample(detail),
                          .accessory = PLMListAccessory::kDisclosure,
                          .onSelect = [this, make] { presentViewController(make(), true); },
                          .trailing = {{.title = sample("Share"), .color = PLMColorPanel::shareActionColor()}}});
  };
  open("Symbol picker", "Open", [this] {
    // The sample keeps the chosen icon as its title's image.
    auto picker = std::make_shared<PLMSystemSymbolPickerViewController>(guarded([this](const std::string& path) {
      if (path.size() <= 7) return;
      container().titleBarButton()->setImage(PLMUIImage::systemImage(
          path.substr(0, path.size() - 7), {17, PLMUIImageSymbolConfiguration::Weight::Semibold}));
    }));
    picker->setDismissAfterSelection(true);
    return picker;
  });
  open("Alert", "Error", [this] {
    return PLMAlert{
        .title = "TITLE_ERROR", .message = sample("The server check timed out."), .actions = {{"ACTION_DONE"}}}
        .make(this);
  });
  open("Configuration text", "Read", [] { return std::make_shared<SampleTextViewController>(true); });
  open("Task result", "HTML", [] {
    // The kit's own alert as a task's result shows it: an image and an HTML message.
    auto alert = PLMAlertViewController::make(
        "Interaction task", "<p>Exit location: <b>Tokyo</b>, <span style=\"color:#FF3B30\">1 warning</span></p>",
        [](bool) {}, nullptr, true);
    alert->setAlertImage(PLMUIImage::systemImage("gear", {22, {}}));
    return alert;
  });
  open("Image viewer", "Open",
       [] { return std::make_shared<PLMImageViewController>(PLMImage::imageNamed("gradient-diagonal-blue")); });
  open("Settings rows", "Open", [] { return std::make_shared<SampleSettingsViewController>(); });
  open("Configuration editor", "Edit", [] { return std::make_shared<SampleTextViewController>(false); });
  // The page's services, as the screens use them.
  auto act = [&](const char* title, const char* detail, std::function<void()> action) {
    views.rows.push_back({.text = sample(title),
                          .detail = sample(detail),
                          .accessory = PLMListAccessory::kDisclosure,
                          .onSelect = std::move(action)});
  };
  act("Share text", "Text", [this] { presentShareSheet({std::string(kSampleSharedText)}, nullptr); });
  act("Share file", "File", [this] {
    // A file written to the temporary folder for the sheet and deleted when it completes,
    // as the screens' exports are.
    const std::string path = PLMFiles::joinPath(PLMProcessInfo::temporaryDirectory(), kSampleSharedFileName);
    if (!PLMFiles::writeFileAtomically(path, std::string_view(kSampleSharedFileText))) return;
    presentShareSheet({PLMUIActivityFile::atPath(path)}, nullptr)
        ->setCompletionWithItemsHandler([path](const std::string&, bool) { PLMFiles::removeItem(path); });
  });
  auto self = [this] { return std::static_pointer_cast<PLMKitSampleViewController>(shared_from_this()); };
  act("Import file", imported_.c_str(), [this, self] {
    auto picker = std::make_shared<PLMUIDocumentPickerViewController>(
        std::vector<std::string>{"com.ambrelio.pellumo.conf", "public.plain-text"}, PLMUIDocumentPickerMode::Import);
    picker->setDelegate(self());
    presentViewController(picker, true);
  });
  act("Pick colour", colour_.c_str(), [this, self] {
    auto picker = std::make_shared<PLMUIColorPickerViewController>();
    picker->setDelegate(self());
    presentViewController(picker, true);
  });
  return {std::move(appearance), std::move(views)};
}

void PLMKitSampleViewController::chooseAppearance(int64_t appearance) {
  appearance_ = appearance;
  PLMUserDefaults::standard()->setInteger(kPLMAppInterfaceStyle, appearance_);
  if (PLMUIWindow* w = window())
    w->setOverrideUserInterfaceStyle(appearance_ == 1   ? PLMUIUserInterfaceStyle::Light
                                     : appearance_ == 2 ? PLMUIUserInterfaceStyle::Dark
                                                        : PLMUIUserInterfaceStyle::Unspecified);
  PLMUIFeedbackGenerator(PLMUIFeedbackGenerator::Kind::ImpactLight).fire();
  reload();
}

// The sample shows what it was given and keeps nothing: the stored copy goes.
void PLMKitSampleViewController::documentPickerDidPickDocumentsAtURLs(PLMUIDocumentPickerViewController&,
                                                                      const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  const auto bytes = PLMFiles::readFile(urls[0]);
  imported_ = PLMFiles::lastPathComponent(urls[0]) + ", " +
              (bytes ? std::to_string(bytes->size()) + " bytes" : std::string("unreadable"));
  PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(urls[0]));
  reload();
}

void PLMKitSampleViewController::documentPickerWasCancelled(PLMUIDocumentPickerViewController&) {
  imported_ = "Cancelled";
  reload();
}

void PLMKitSampleViewController::colorPickerViewControllerDidSelectColor(PLMUIColorPickerViewController&,
                                                                         const PLMUIColorPtr& color, bool) {
  const PLMRGBA c = color->cgColor();
  auto channel = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X %ld%%", channel(c.r), channel(c.g), channel(c.b),
                std::lround(c.a * 100));
  colour_ = text;
  reload();
}
