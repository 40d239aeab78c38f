#include "ui/screens/servers/PLMServerTaskMenu.h"

#include "hub/PLMEngineControl.h"
#include "hub/PLMTaskStore.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMAlertViewController.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/platform/PLMUIControls.h"

namespace {
constexpr uint32_t kInteractionTask = 2;
constexpr const char* kSymbolSuffix = ".system";
constexpr const char* kDefaultSymbol = "play.circle";

std::optional<std::string> textOf(const PLMDictionary& answer, const char* key) {
  auto it = answer.find(key);
  if (it == answer.end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}
}  // namespace

std::optional<PLMListMenuItem> PLMServerTaskMenu::submenu(PLMListSheetViewController& screen,
                                                          const std::string& parameter,
                                                          std::vector<PLMListMenuItem> leading) const {
  if (!engine_ || !tasks_ || engine_->tunnelStatus() != PLMEngineStatus::Connected) return std::nullopt;
  std::vector<PLMListMenuItem> items;
  for (const auto& task : tasks_->tasks()) {
    if (task.type != kInteractionTask || !task.enabled) continue;
    items.push_back({.title = task.tag.empty() ? PLMText("PELLUMO_0186") : PLMText::verbatim(task.tag),
                     .symbol = symbolOf(task),
                     .handler = [this, &screen, task, parameter] { run(screen, task, parameter); }});
  }
  if (items.empty()) return std::nullopt;
  leading.insert(leading.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return PLMListMenuItem{.symbol = "ellipsis", .group = std::move(leading)};
}

std::string PLMServerTaskMenu::symbolOf(const PLMTaskRecord& task) {
  const std::string& location = task.imageLocation;
  const std::string suffix = kSymbolSuffix;
  if (location.size() > suffix.size() && location.ends_with(suffix))
    return location.substr(0, location.size() - suffix.size());
  return kDefaultSymbol;
}

std::optional<PLMServerTaskMenu::Answer> PLMServerTaskMenu::answerOf(const PLMValue& result) {
  const auto* answer = result.dictionary();
  if (!answer) return std::nullopt;
  Answer shown;
  auto title = textOf(*answer, "title");
  auto message = textOf(*answer, "message");
  if (!message) {
    message = textOf(*answer, "htmlMessage");
    shown.html = message.has_value();
  }
  if (!title && !message) return std::nullopt;
  shown.title = title.value_or("");
  shown.message = message.value_or("");
  return shown;
}

void PLMServerTaskMenu::run(PLMListSheetViewController& screen, const PLMTaskRecord& task,
                            const std::string& parameter) const {
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  std::weak_ptr<PLMUIViewController> alive = screen.shared_from_this();
  engine_->handleUserInteractionTask(task.line, PLMValue(parameter), [overlay, alive](PLMValue result) {
    overlay->removeHud();
    auto shown = alive.lock();
    if (!shown) return;
    auto answer = answerOf(result);
    if (!answer) {
      PLMAlert{.title = "TITLE_WARNING",
               .message = "PELLUMO_0686",
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Default, true}}}
          .present(*shown);
      return;
    }
    shown->presentViewController(PLMAlertViewController::make(
                                     answer->title, answer->message, [](bool) {}, nullptr, answer->html),
                                 true);
    PLMUIFeedbackGenerator success(PLMUIFeedbackGenerator::Kind::Success);
    success.prepare();
    success.fire();
  });
}
