#include "routing/PLMFilterPoolHit.h"

#include "entries/PLMFilter.h"

PLMFilterPoolHit PLMFilterPoolHit::fromRow(int64_t order, const std::optional<std::string>& description,
                                           const std::optional<std::string>& resourceTag) {
  PLMFilterPoolHit hit;
  hit.order = order;
  if (!description) return hit;
  auto filter = PLMFilter::filterWithConfigurationString(*description, 0);
  if (!filter) return hit;
  filter->setLoadedIndex(order);
  if (resourceTag) filter->setRemoteResourceTag(*resourceTag);
  hit.filter = std::move(filter);
  return hit;
}
