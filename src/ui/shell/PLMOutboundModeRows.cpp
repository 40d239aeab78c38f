#include "ui/shell/PLMOutboundModeRows.h"

#include <array>

namespace {

using M = PLMOutboundMode;

constexpr std::array kOutboundModes{
    PLMOutboundModeRow{M::Direct, "traffic-mode-direct", "PELLUMO_0306", "PELLUMO_0077", M::Proxy, M::Filter},
    PLMOutboundModeRow{M::Proxy, "traffic-mode-proxy", "PELLUMO_0307", "PELLUMO_0076", M::Direct, M::Filter},
    PLMOutboundModeRow{M::Filter, "traffic-mode-filter", "PELLUMO_0308", "PELLUMO_0078", M::Proxy, M::Direct},
};
static_assert([] {
  for (size_t i = 0; i < kOutboundModes.size(); i++)
    if (size_t(kOutboundModes[i].mode) != i) return false;
  return true;
}());

constexpr PLMOutboundModeRow kUnknownMode{M::Filter, nullptr, "PELLUMO_0308", "PELLUMO_0078", M::Proxy, M::Filter};

}  // namespace

const PLMOutboundModeRow& PLMOutboundModeRow::of(std::optional<PLMOutboundMode> mode) {
  return mode ? kOutboundModes[size_t(*mode)] : kUnknownMode;
}

PLMUIImagePtr PLMOutboundModeRow::imageOf(std::optional<PLMOutboundMode> mode) {
  const char* name = of(mode).image;
  return name ? PLMUIImage::named(name) : nullptr;
}
