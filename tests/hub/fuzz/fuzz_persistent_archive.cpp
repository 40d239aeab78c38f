// A persistent-data export a user restores: a file anyone may have made. Byte 0 picks
// how far the input reaches (the rest is its bytes):
//   0  the file as it is (the unsealing first)
//   1  sealed here with the export key: the input is the LZFSE stream
//   2  LZFSE-coded and sealed here: the input is the property list of entries
//
// Invariants: a restore that succeeds leaves the store's folder holding exactly the
// entries (for 2: those of the list, byte for byte); one that fails leaves the folder
// as it was; neither leaves anything in the temporary folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "PLMTemporaryHome.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMLZFSE.h"
#include "hub/PLMPersistentDataArchive.h"
#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

namespace fuzz_persistent_archive {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

std::map<std::string, PLMData> filesIn(const std::string& folder) {
  std::map<std::string, PLMData> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    files[entry.path().filename().string()] = PLMFiles::readFile(entry.path().string()).value_or(PLMData{'?'});
  return files;
}

size_t entriesIn(const std::string& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    count++;
  return count;
}

}  // namespace fuzz_persistent_archive

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz_persistent_archive;
  // Goes with the process, its folder with it.
  static plm::test::TemporaryHome home("pellumo-fuzz-archive");
  if (size < 1 || size > (1 << 20)) return 0;
  const int mode = data[0] % 3;
  PLMData bytes(data + 1, data + size);
  std::optional<PLMValue> list;
  if (mode == 2) {
    list = PLMPropertyList::fromData(bytes);
    bytes = PLMLZFSE::encode(bytes);
  }
  if (mode >= 1) {
    auto sealed = PLMSystemInfo::sealData(bytes, PLMPersistentDataArchive::exportKey());
    if (!sealed) return 0;
    bytes = std::move(*sealed);
  }
  // The store as it stands before, and the file to restore.
  const std::string folder = PLMFiles::deletingLastPathComponent(PLMFileManager::persistentDatabaseURL());
  PLMFiles::removeItem(folder);
  PLMFiles::createDirectories(folder, 0700);
  const std::string stored = PLMFiles::joinPath(folder, "persistent.db");
  check(PLMFiles::writeFile(stored, reinterpret_cast<const uint8_t*>("before"), 6));
  const auto before = filesIn(folder);
  const std::string temporary = PLMProcessInfo::temporaryDirectory();
  const std::string file = PLMFiles::joinPath(home.path(), "restore.dat");
  check(PLMFiles::writeFile(file, bytes.data(), bytes.size()));
  const size_t temporaryBefore = entriesIn(temporary);

  std::string failed;
  const bool restored = PLMPersistentDataArchive::restorePersistentDataFromURL(file, &failed);
  check(entriesIn(temporary) == temporaryBefore);
  const auto after = filesIn(folder);
  if (!restored) {
    check(after == before && failed == "restore.dat");
  } else {
    check(!after.empty() && failed.empty());
    if (list) {
      std::map<std::string, PLMData> expected;
      for (const auto& [name, value] : *list->dictionary()) expected[name] = *value.data();
      check(after == expected);
    }
  }
  PLMFiles::removeItem(file);
  return 0;
}
