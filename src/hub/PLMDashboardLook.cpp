#include "hub/PLMDashboardLook.h"

#include <algorithm>

#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMGroupSuiteMessage.h"
#include "platform/PLMUserDefaults.h"

namespace {

const PLMDashboardLook::PanelOrder kDefaultPanelOrder(kPLMPanelKinds.begin(), kPLMPanelKinds.end());

// A stored dictionary of fold flags (non-zero: folded); anything else holds none.
PLMListFolds foldsOf(const PLMValue& stored) {
  PLMListFolds folds;
  if (const auto* flags = stored.dictionary())
    for (const auto& [key, flag] : *flags) folds.set(key, flag.integerValue() != 0);
  return folds;
}

PLMValue flagsOf(const PLMListFolds& folds) {
  PLMDictionary flags;
  for (const auto& key : folds.folded) flags[key] = int64_t(1);
  for (const auto& key : folds.unfolded) flags[key] = int64_t(0);
  return PLMValue(std::move(flags));
}

}  // namespace

PLMDashboardLook::PLMDashboardLook(bool bigScreen) : bigScreen_(bigScreen) {
  auto group = PLMUserDefaults::group();
  auto own = PLMUserDefaults::standard();
  userInterfaceSize_ =
      bigScreen ? PLMInterfaceSize::Full : plm_interfaceSizeFrom(group->integerForKey(kPLMInterfaceSizeLevel));
  serverListFoldsKnown_ =
      group->hasValueForKey(kPLMServerListFoldingStatus) || own->hasValueForKey(kPLMPolicyListFoldingStatus);
  serverListFolds_ = {.groups = foldsOf(group->objectForKey(kPLMServerListFoldingStatus)),
                      .policies = foldsOf(own->objectForKey(kPLMPolicyListFoldingStatus))};
  policyBackgroundColorMap_ = own->dictionaryForKey(kPLMPolicyBackgroundColor).value_or(PLMDictionary{});
  if (auto data = own->dataForKey(kPLMCustomizedColors))
    if (auto colors = PLMFoundation::unarchiveObjectWithData(*data); colors && colors->array())
      customizedColors_ = *colors->array();
  storePanelOrder(own->arrayForKey(kPLMPanelOrder));
}

int64_t PLMDashboardLook::toolbarItem(const char* key) const {
  return PLMUserDefaults::standard()->integerForKey(key);
}

void PLMDashboardLook::storeToolbarItems(const std::vector<std::pair<const char*, int64_t>>& items) {
  bool wrote = false;
  for (const auto& [key, choice] : items)
    if (toolbarItem(key) != choice) {
      PLMUserDefaults::standard()->setInteger(key, choice);
      wrote = true;
    }
  if (wrote) toolbarItemsChanged.emit();
}

bool PLMDashboardLook::showsNonInteractivePolicies() const {
  return !PLMUserDefaults::standard()->boolForKey(kPLMUICollapseNonInteractivePolicy);
}

void PLMDashboardLook::setShowsNonInteractivePolicies(bool shown) {
  PLMUserDefaults::standard()->setBool(kPLMUICollapseNonInteractivePolicy, !shown);
}

int64_t PLMDashboardLook::eventViewerKind() const {
  return PLMUserDefaults::standard()->integerForKey(kPLMAppEventViewLastSelectedType);
}

void PLMDashboardLook::setEventViewerKind(int64_t kind) {
  PLMUserDefaults::standard()->setInteger(kPLMAppEventViewLastSelectedType, kind);
}

bool PLMDashboardLook::eventViewerListsRequests() const {
  const PLMValue stored = PLMUserDefaults::standard()->objectForKey(kPLMSettingsEventShowRequestInfo);
  return stored.isNull() ? true : stored.boolValue();
}

void PLMDashboardLook::setEventViewerListsRequests(bool listed) {
  PLMUserDefaults::standard()->setBool(kPLMSettingsEventShowRequestInfo, listed);
}

PLMDashboardLook::PanelOrder PLMDashboardLook::storePanelOrder(const std::optional<PLMArray>& order) {
  PanelOrder stored = kDefaultPanelOrder;
  if (order && order->size() == kPLMPanelKindCount) {
    std::vector<int64_t> given;
    for (const auto& v : *order)
      if (v.isInteger() || v.isReal()) given.push_back(v.integerValue());
    std::vector<int64_t> sorted = given;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == std::vector<int64_t>{0, 1, 2, 3, 4}) {
      stored.clear();
      for (int64_t kind : given) stored.push_back(PLMPanelKind(kind));
    }
  }
  panelNames_ = stored;
  PLMArray value;
  for (PLMPanelKind kind : stored) value.push_back(int64_t(kind));
  PLMUserDefaults::standard()->setObject(kPLMPanelOrder, value);
  return stored;
}

PLMDashboardLook::PanelOrder PLMDashboardLook::updatePanelOrder(const std::optional<PLMArray>& order) {
  auto stored = storePanelOrder(order);
  panelOrderChanged.emit(stored);
  return stored;
}

PLMDashboardLook::PanelOrder PLMDashboardLook::updatePanelOrder(const PanelOrder& order) {
  PLMArray numbers;
  for (PLMPanelKind kind : order) numbers.push_back(int64_t(kind));
  return updatePanelOrder(std::optional<PLMArray>(std::move(numbers)));
}

int64_t PLMDashboardLook::positionOfKind(PLMPanelKind kind) const {
  auto it = std::find(panelNames_.begin(), panelNames_.end(), kind);
  return it == panelNames_.end() ? -1 : int64_t(it - panelNames_.begin());
}

std::optional<PLMPanelKind> PLMDashboardLook::kindAtPosition(int64_t position) const {
  if (position < 0 || uint64_t(position) >= panelNames_.size()) return std::nullopt;
  return panelNames_[size_t(position)];
}

void PLMDashboardLook::toggleInterfaceSize(PLMInterfaceSize size) {
  userInterfaceSize_ = size;
  PLMUserDefaults::group()->setInteger(kPLMInterfaceSizeLevel, int64_t(size));
  interfaceSizeChanged.emit(size);
}

void PLMDashboardLook::updateInterfaceSize(PLMInterfaceSize size) {
  if (bigScreen_) userInterfaceSize_ = size;
}

bool PLMListFolds::isFolded(const std::string& key, bool fallback) const {
  if (folded.contains(key)) return true;
  if (unfolded.contains(key)) return false;
  return fallback;
}

void PLMListFolds::set(const std::string& key, bool isFolded) {
  (isFolded ? unfolded : folded).erase(key);
  (isFolded ? folded : unfolded).insert(key);
}

void PLMDashboardLook::setServerListFolds(PLMServerListFolds folds) {
  serverListFolds_ = std::move(folds);
  serverListFoldsKnown_ = true;
  saveServerListFolds();
}

void PLMDashboardLook::saveServerListFolds() const {
  if (!serverListFoldsKnown_) return;
  PLMUserDefaults::group()->setObject(kPLMServerListFoldingStatus, flagsOf(serverListFolds_.groups));
  PLMUserDefaults::standard()->setObject(kPLMPolicyListFoldingStatus, flagsOf(serverListFolds_.policies));
}

std::optional<PLMValue> PLMDashboardLook::customizedPolicyBackgroundColor(int64_t index) const {
  if (index >= 50 && uint64_t(index - 50) < customizedColors_.size()) return customizedColors_[size_t(index - 50)];
  return std::nullopt;
}

void PLMDashboardLook::savePolicyBackgroundColorMap() {
  auto own = PLMUserDefaults::standard();
  own->setObject(kPLMPolicyBackgroundColor, policyBackgroundColorMap_);
  own->setObject(kPLMCustomizedColors, PLMFoundation::archivedDataWithRootObject(PLMValue(customizedColors_)));
}

namespace {
// A colour index as the map holds it (a number); none for anything else.
std::optional<int64_t> colorIndexOf(const PLMValue& value) {
  if (!value.isNumber()) return std::nullopt;
  return value.integerValue();
}
}  // namespace

bool PLMDashboardLook::canDeleteCustomizedColor(size_t position, std::optional<int64_t> selectedIndex,
                                                const std::vector<std::string>& policyNames) const {
  if (position >= customizedColors_.size()) return false;
  const int64_t index = 50 + int64_t(position);
  if (selectedIndex == index) return false;
  for (const auto& name : policyNames)
    if (auto it = policyBackgroundColorMap_.find(name); it != policyBackgroundColorMap_.end())
      if (colorIndexOf(it->second) == index) return false;
  return true;
}

void PLMDashboardLook::deleteCustomizedColor(size_t position) {
  if (position >= customizedColors_.size()) return;
  customizedColors_.erase(customizedColors_.begin() + int64_t(position));
  const int64_t index = 50 + int64_t(position);
  for (auto it = policyBackgroundColorMap_.begin(); it != policyBackgroundColorMap_.end();) {
    const auto shown = colorIndexOf(it->second);
    if (shown == index) {
      it = policyBackgroundColorMap_.erase(it);
      continue;
    }
    if (shown && *shown > index) it->second = PLMValue(*shown - 1);
    ++it;
  }
}
