#include "ui/screens/resources/PLMResourceParserSection.h"

#include "hub/PLMResourceParserSchema.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/kit/PLMListSheetViewController.h"
#include "ui/kit/PLMTableViewContainerView.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/screens/PLMScreenTable.h"

PLMResourceParserSection::PLMResourceParserSection(PLMListSheetViewController& form,
                                                   std::shared_ptr<PLMResourceParserOptions> parser,
                                                   std::string& location, std::string tag, std::string typeName)
    : form_(form),
      parser_(std::move(parser)),
      location_(location),
      tag_(std::move(tag)),
      typeName_(std::move(typeName)) {}

void PLMResourceParserSection::load() {
  parserURLString_ = parser_->parserLocation();
  if (parserURLString_.empty()) return;
  parser_->loadParserScript([this, alive = form_.weak_from_this()](std::optional<std::string> script) {
    if (alive.lock()) readOptions(script);
  });
}

void PLMResourceParserSection::readOptions(const std::optional<std::string>& script) {
  parserDescription_ = script ? PLMResourceParserOptions::parserDescription(*script) : std::nullopt;
  helperScript_.reset();
  form_.reload();
  if (!script || script->empty() || parserURLString_.empty()) {
    parserRead_ = true;
    return;
  }
  PLMResourceParserOptions::helperScript(*script, {.location = location_, .tag = tag_, .typeName = typeName_},
                                         [this, alive = form_.weak_from_this()](std::optional<std::string> helper) {
                                           if (!alive.lock()) return;
                                           helperScript_ = helper && !helper->empty() ? helper : std::nullopt;
                                           parserRead_ = true;
                                           form_.reload();
                                         });
}

void PLMResourceParserSection::openOptions() {
  if (!helperScript_) return;
  const std::string location = PLMResourceInput::splitLocation(location_).first;
  PLMOpen(form_,
          PLMTo::ParserOptions{.helperScript = *helperScript_,
                               .resource = {.location = location_, .tag = tag_, .typeName = typeName_},
                               .currentHash = PLMResourceInput::splitLocation(location_).second,
                               .saveHash = [this, alive = form_.weak_from_this(), location](const std::string& hash) {
                                 if (!alive.lock()) return;
                                 location_ = hash.empty() ? location : location + "#" + hash;
                                 form_.reload();
                               }});
}

void PLMResourceParserSection::updateParser() {
  if (form_.view()) form_.view()->endEditing(true);
  auto overlay = PLMLoadingIndicatorView::initWithTop();
  overlay->showHud();
  parser_->updateParser([this, alive = form_.weak_from_this(), overlay](std::optional<std::string> error,
                                                                        std::optional<std::string> script) {
    overlay->removeHud();
    if (!alive.lock()) return;
    if (error) {
      PLMAlert{.title = "TITLE_ERROR",
               .message = PLMText::verbatim(*error),
               .actions = {{"ACTION_DONE", PLMUIAlertActionStyle::Cancel, true}}}
          .present(form_);
      return;
    }
    if (script && !script->empty()) readOptions(script);
  });
}

// The parser switch; with a parser configured, its location and description below and
// the rows that update it and open its options (while it offers some).
PLMListSection PLMResourceParserSection::section(bool& enabled) {
  PLMListRow parser = PLMListRow::switching("PELLUMO_0440", enabled);
  parser.id = "parser";
  parser.kind = &PLMListCells::fieldSwitch;
  PLMListSection section{.id = "parser",
                         .header = {.kind = &PLMListHeaders::headerInsetGroup,
                                    .title = "PELLUMO_0440",
                                    .detail = parserURLString_.empty() ? PLMText("PELLUMO_0441") : PLMText(),
                                    .clear = true},
                         .rowHeight = PLMWireframePanel::cellHeightLevel1(),
                         .rows = {std::move(parser)}};
  if (parserURLString_.empty()) return section;
  if (helperScript_)
    section.rows.push_back({.id = "options",
                            .kind = &PLMListCells::rightDetailPop,
                            .text = "PELLUMO_0891",
                            .accessory = PLMListAccessory::kDisclosure,
                            .height = PLMWireframePanel::iOS26CellHeightSettings(),
                            .onSelect = [this] { openOptions(); }});
  section.rows.push_back({.id = "update",
                          .kind = &PLMListCells::rightDetailPop,
                          .text = "ACTION_UPDATE",
                          .height = PLMWireframePanel::iOS26CellHeightSettings(),
                          .onSelect = [this] { updateParser(); }});
  std::string footer = parserURLString_;
  if (parserDescription_ && !parserDescription_->empty()) footer += "\n\n" + *parserDescription_;
  section.footer = {.kind = &PLMListHeaders::simpleFooterInsetGroup, .title = PLMText::verbatim(footer)};
  return section;
}
