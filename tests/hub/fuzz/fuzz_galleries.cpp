// The galleries fetched from the URLs a user keeps: byte 0 picks the profile or the
// icon gallery, the rest is the downloaded JSON. No crash, and no two entries of a
// gallery name the same icon or task.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "config/PLMTaskEntry.h"
#include "hub/PLMGalleries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const PLMData bytes(data + 1, data + size);
  if (data[0] & 1) {
    auto gallery = PLMGalleries::iconGalleryFromJSON(bytes);
    if (!gallery) return 0;
    std::set<std::string> urls;
    for (const auto& icon : gallery->iconObjects)
      if (!urls.insert(icon.imageURLString).second) __builtin_trap();
  } else {
    auto gallery = PLMGalleries::profileGalleryFromJSON(bytes, nullptr);
    if (!gallery) return 0;
    std::set<std::string> tasks;
    for (const auto& entry : gallery->tasks)
      if (!entry.task || !tasks.insert(entry.task->configurationString()).second) __builtin_trap();
  }
  return 0;
}
