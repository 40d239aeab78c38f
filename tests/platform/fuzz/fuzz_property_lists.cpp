// Property lists and keyed archives from outside (the control socket, files): whatever
// the bytes, no crash, and what is read can be written and read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/PLMArchiver.h"

namespace {

// Equal values; a NaN equals a NaN, and dates may differ by the microsecond libplist's
// reader can lose (it truncates the fraction).
bool sameValue(const PLMValue& a, const PLMValue& b) {
  if (a.type() != b.type()) return false;
  if (a.type() == PLMValue::Type::Real && std::isnan(a.doubleValue())) return std::isnan(b.doubleValue());
  if (auto* d = a.date()) return std::fabs(d->secondsSinceReferenceDate - b.date()->secondsSinceReferenceDate) < 3e-6;
  if (auto* x = a.array()) {
    auto* y = b.array();
    if (x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); i++)
      if (!sameValue((*x)[i], (*y)[i])) return false;
    return true;
  }
  if (auto* x = a.dictionary()) {
    auto* y = b.dictionary();
    if (x->size() != y->size()) return false;
    for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !sameValue(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PLMData bytes(data, data + size);
  if (auto value = PLMPropertyList::fromData(bytes)) {
    auto back = PLMPropertyList::fromData(PLMPropertyList::binaryData(*value));
    if (!back || !sameValue(*back, *value)) __builtin_trap();
  }
  if (auto root = PLMArchiver::unarchiveObjectWithData(bytes)) {
    // Records compare by identity: compare their tagged trees.
    auto back = PLMArchiver::unarchiveObjectWithData(PLMArchiver::archivedDataWithRootObject(*root));
    if (!back || !sameValue(PLMArchiver::encodeTree(*back), PLMArchiver::encodeTree(*root))) __builtin_trap();
  }
  return 0;
}
