#include "ui/screens/viewers/PLMRequestDetailViewController.h"

#include "foundation/PLMMMDB.h"
#include "foundation/PLMRequestInfo.h"
#include "hub/PLMFilterEntries.h"
#include "hub/PLMFilterLookup.h"
#include "hub/PLMRequestRecords.h"
#include "platform/PLMIPHelper.h"
#include "ui/kit/PLMAlert.h"
#include "ui/kit/PLMWireframePanel.h"
#include "ui/platform/PLMUIPasteboard.h"
#include "ui/screens/PLMScreenTable.h"
#include "ui/screens/viewers/PLMRequestDetailRows.h"
#include "ui/screens/viewers/PLMRequestDetailView.h"

namespace {
using W = PLMWireframePanel;
constexpr const char* kNoValue = "N/A";

std::optional<std::string> at(const std::vector<std::string>& list, size_t i) {
  return i < list.size() ? std::optional(list[i]) : std::nullopt;
}

// "AS<number>" or "N/A", and the organisation or "N/A", of an address.
struct Network {
  int64_t number = -1;
  std::string line;
};
Network networkOf(const std::optional<std::string>& address) {
  const PLMMMDB& db = PLMMMDB::sharedDB();
  Network n{.number = db.asnLookupString(address)};
  auto organisation = db.asnInfoFromIPStringInfoRomIPString(address);
  n.line = (n.number >= 0 ? "AS" + std::to_string(n.number) : std::string(kNoValue)) + " - " +
           (organisation && !organisation->empty() ? *organisation : std::string(kNoValue));
  return n;
}

void copy(const std::string& text) {
  PLMUIPasteboard::general().setString(text);
}
}  // namespace

PLMRequestDetailViewController::PLMRequestDetailViewController(std::shared_ptr<const PLMFilterLookup> filters,
                                                               std::shared_ptr<PLMRequestInfo> record, bool stillAlive,
                                                               std::shared_ptr<PLMRequestRecords> records)
    : PLMListSheetViewController({.style = PLMUITableViewStyle::InsetGrouped, .fullBarButton = true}),
      filters_(std::move(filters)),
      record_(record ? std::move(record) : std::make_shared<PLMRequestInfo>()),
      alive_(stillAlive),
      records_(std::move(records)),
      content_(PLMRequestDetailContent::of(*record_, stillAlive)) {}

PLMRequestDetailView& PLMRequestDetailViewController::detailView() const {
  return static_cast<PLMRequestDetailView&>(container());
}

std::shared_ptr<PLMTableViewContainerView> PLMRequestDetailViewController::makeContainerView() {
  return std::make_shared<PLMRequestDetailView>();
}

void PLMRequestDetailViewController::sheetDidLoad() {
  PLMRequestDetailView& view = detailView();
  view.tableView()->setSectionHeaderHeight(W::simpleHeaderViewDefaultSectionHeaderHeight());
  PLMUIAttributedString features;
  for (const auto& name : content_.features)
    features.append(PLMUIAttributedString::attachment(PLMUIImage::named(name), {0, -5, 20, 20}));
  view.featureLabel()->setAttributedText(features);
  view.indexLabel()->setText(content_.index);
  view.dateLabel()->setText(content_.date);
  onTap(*view.moreButton(), [this] { moreButtonClicked(); });
  onTap(*view.linkButton(), [this] { linkButtonClicked(); });
  view.hostnameButton()->setHidden(!content_.hostnameButton);
  onTap(*view.hostnameButton(), [this] { hostnameButtonClicked(); });
  if (content_.addsFilter) {
    view.moreButton()->setImage(PLMUIImage::named("add-button"), PLMUIControlState::Normal);
    view.moreButton()->setImage(PLMUIImage::named("add-button"), PLMUIControlState::Highlighted);
  }
  view.moreButton()->setHidden(false);
}

std::vector<PLMListSection> PLMRequestDetailViewController::sections() {
  return PLMRequestDetailRows::sections(
      content_, {.open =
                     [this](Line::Opens opens) {
                       if (opens == Line::Opens::kHTTPRecord) openHTTPRecord();
                       if (opens == Line::Opens::kOriginalConnection) openOriginalConnection();
                     },
                 .explain =
                     [this](Line::Mark mark) {
                       using M = Line::Mark;
                       static const std::pair<M, void (PLMRequestDetailViewController::*)()> kMarks[] = {
                           {M::kPreConnect, &PLMRequestDetailViewController::infoMarkClicked},
                           {M::kFilterEvaluation, &PLMRequestDetailViewController::filterEvaluationInfoMarkClicked},
                           {M::kFilterResource, &PLMRequestDetailViewController::filterResourceInfoMarkClicked},
                           {M::kDestination, &PLMRequestDetailViewController::policyDestinationIPInfoMarkClicked},
                       };
                       for (const auto& [m, action] : kMarks)
                         if (m == mark) (this->*action)();
                     }});
}

void PLMRequestDetailViewController::open(PLMDestination to) {
  PLMOpen(*this, std::move(to));
}

void PLMRequestDetailViewController::openHTTPRecord() {
  if (record_->absoluteURLs.empty()) return;
  const PLMRequestInfo& r = *record_;
  // An empty line keeps its place: a request without a capture has no directory.
  auto directory = at(r.sessionDirectories, 0);
  if (directory && directory->empty()) directory.reset();
  // The request's own rewritten URL, never the URL of a later request on the connection.
  auto modified = at(r.rewrittenURLs, 0);
  if (modified && modified->empty()) modified.reset();
  open(PLMTo::HTTPExchange{.sessionDirectory = directory,
                           .absoluteURL = r.absoluteURLs.front(),
                           .modifiedURL = modified,
                           .rewrite = at(r.rewriteExpressions, 0),
                           .forwardEngine = r.forwardEngineIdentifier,
                           .backwardEngine = r.backwardEngineIdentifier,
                           .fetchEngine = r.fetchEngineIdentifier});
}

void PLMRequestDetailViewController::openOriginalConnection() {
  if (!records_) return;
  records_->readRecord(PLMRecordKind::TCP, record_->originalIndex,
                       guarded([this](const std::shared_ptr<PLMRequestInfo>& original) {
                         // The log answers an id it has no row for with an empty record: that
                         // opens nothing, as an empty detail would claim a live connection
                         // that never was.
                         if (!original || !original->targetAddress) return;
                         open(PLMTo::RequestDetail{.record = original, .alive = !original->destroyDate});
                       }));
}

void PLMRequestDetailViewController::infoMarkClicked() {
  PLMAlert{.title = "PELLUMO_0456",
           .message = "PELLUMO_0455",
           .actions = {{"ACTION_OK", PLMUIAlertActionStyle::Default, true}}}
      .present(*this);
}

void PLMRequestDetailViewController::filterResourceInfoMarkClicked() {
  auto resource = filters_->resourceOfTag(record_->filterResourceTag.value_or(""));
  if (resource)
    open(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind(resource->kind), .targetRow = resource->row});
  else
    open(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Filter});
}

void PLMRequestDetailViewController::policyDestinationIPInfoMarkClicked() {
  const std::string address = content_.destinationIP.value_or("");
  const Network network = networkOf(address);
  PLMAlert sheet{.title = PLMText::verbatim(address),
                 .message = PLMText::verbatim(network.line),
                 .style = PLMUIAlertControllerStyle::ActionSheet};
  if (network.number >= 0)
    sheet.actions.push_back(
        {"PELLUMO_0765", PLMUIAlertActionStyle::Default, false, [n = network.number] { copy(std::to_string(n)); }});
  sheet.actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  sheet.present(*this);
}

void PLMRequestDetailViewController::filterEvaluationInfoMarkClicked() {
  const PLMRequestInfo& r = *record_;
  const std::string evaluated = r.filterEvaluatedAddress.value_or("");
  const std::string first =
      plm_fillObjects(PLMText(r.filterTriggeredDNS ? "PELLUMO_0763" : "PELLUMO_0767").resolved(), {evaluated});
  const PLMMMDB& db = PLMMMDB::sharedDB();
  auto code = db.lookupString(evaluated);
  std::string place = kNoValue;
  if (code && !code->empty()) {
    place = *code;
    if (auto name = db.countryNameFromIPString(evaluated)) place += " - " + *name;
  }
  const Network network = networkOf(evaluated);
  PLMAlert sheet{.title = PLMText::verbatim(r.filterTriggeredDNS ? r.targetAddress.value_or("") : ""),
                 .message = PLMText::verbatim(first + "\n\n" + place + "\n\n" + network.line),
                 .style = PLMUIAlertControllerStyle::ActionSheet};
  sheet.actions.push_back({"PELLUMO_0750", PLMUIAlertActionStyle::Default, false, [evaluated] { copy(evaluated); }});
  sheet.actions.push_back({"PELLUMO_0769", PLMUIAlertActionStyle::Default, false,
                           [c = code && !code->empty() ? *code : std::string(kNoValue)] { copy(c); }});
  if (network.number >= 0)
    sheet.actions.push_back(
        {"PELLUMO_0765", PLMUIAlertActionStyle::Default, false, [n = network.number] { copy(std::to_string(n)); }});
  sheet.actions.push_back({"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true});
  sheet.present(*this);
}

std::string PLMRequestDetailViewController::filterTarget() const {
  const PLMRequestInfo& r = *record_;
  if (r.targetAddress && !PLMIPHelper::isIPv4Address(*r.targetAddress) && !PLMIPHelper::isIPv6Address(*r.targetAddress))
    return *r.targetAddress;
  if (r.host) return *r.host;
  return r.targetAddress.value_or("");
}

void PLMRequestDetailViewController::moreButtonClicked() {
  if (content_.addsFilter) {
    open(PLMTo::FilterEditor{});
    return;
  }
  PLMAlert sheet{.style = PLMUIAlertControllerStyle::ActionSheet,
                 .actions = {{"ACTION_CANCEL", PLMUIAlertActionStyle::Cancel, true}}};
  std::optional<PLMFilterLookup::Filter> matched;
  if (record_->filter && !record_->filter->empty()) matched = filters_->matchedFilter(*record_->filter);
  if (matched) {
    sheet.actions.push_back({matched->fromRemoteResource ? "PELLUMO_0301" : "PELLUMO_0299",
                             PLMUIAlertActionStyle::Default, false, [this, m = *matched] {
                               // The line matched a configured filter, so it reads back as one.
                               if (auto rule = PLMFilterEntries::parse(m.line))
                                 open(PLMTo::FilterEditor{.rule = std::move(*rule), .editable = !m.fromRemoteResource});
                             }});
  }
  sheet.actions.push_back({"PELLUMO_0300", PLMUIAlertActionStyle::Default, false,
                           [this, target = filterTarget()] { open(PLMTo::FilterEditor{.target = target}); }});
  sheet.present(*this);
}

void PLMRequestDetailViewController::linkButtonClicked() {
  open(PLMTo::RemoteResources{.kind = PLMResourceInput::Kind::Filter});
}

void PLMRequestDetailViewController::hostnameButtonClicked() {
  open(PLMTo::HostnameSearch{});
}
