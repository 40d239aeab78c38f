// A task gallery fetched from a URL the user keeps: anyone's JSON document of task lines
// and their add-on resources, read into the records the gallery screen shows and
// adds from.
//
// Invariants: every task the gallery gives is a line the task store reads back as the
// same task; the address of a task's script and of an add-on is a URL with a scheme or
// a file inside the shared scripts or profiles folder, never one outside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PLMTemporaryHome.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMTaskGalleryStore.h"
#include "platform/PLMURL.h"

namespace fuzz_task_gallery {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A file address stays inside `folder`; any other address names a scheme.
void checkAddress(const std::optional<std::string>& address, const std::string& folder) {
  if (!address) return;
  if (address->rfind("file://", 0) != 0) {
    check(address->find(':') != std::string::npos);
    return;
  }
  const auto path = plm_percentDecode(std::string_view(*address).substr(7));
  check(path && path->rfind(folder + "/", 0) == 0 && path->find("/../") == std::string::npos);
}

}  // namespace fuzz_task_gallery

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static plm::test::TemporaryHome home("pellumo-fuzz-task-gallery");
  if (size > (1 << 16)) return 0;
  const auto gallery = PLMTaskGalleryStore::fromJSON(PLMData(data, data + size));
  if (!gallery) return 0;
  const std::string scripts = PLMFileManager::sharedScriptsDirectoryURL();
  const std::string profiles = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  for (const auto& item : gallery->tasks) {
    const auto again = PLMTaskStore::parse(item.task.line);
    fuzz_task_gallery::check(again && *again == item.task);
    fuzz_task_gallery::checkAddress(PLMTaskGalleryStore::scriptAddress(item.task.scriptLocation), scripts);
    if (item.addOn) fuzz_task_gallery::checkAddress(PLMTaskGalleryStore::addOnAddress(item.addOn->url), profiles);
  }
  return 0;
}
