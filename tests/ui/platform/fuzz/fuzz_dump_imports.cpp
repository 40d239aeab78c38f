// Captured exchanges taken in from outside: an uploaded tar archive of exchange folders
// (the archive reader, then the favourites import), or a received dump folder opened
// with the application (imported as favourites and as captured sessions). Byte 0 picks
// the road; the rest is the archive, or a list of files ("<path>\0<bytes>" apart by
// "\xfe\xfd") made into an archive's entries or into the received folder. In a folder,
// a file whose bytes are "@link" is a link to a key outside the folder, and a folder
// named "linked" is a link to an exchange folder outside it.
//
// Invariants: every favourite written has a name the typed-name rule takes as it
// stands, reads back, and was counted; what was there before stays; nothing outside
// the received folder reaches a favourite or the imported sessions (no file holds the
// key's bytes, no link is copied), and a refused session import leaves nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "PLMTemporaryHome.h"
#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMRequestLogManager.h"
#include "hub/PLMFavoriteRecords.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIFolderArchive.h"

namespace fuzz_dump_imports {

constexpr std::string_view kKey = "SECRET-KEY-7f3a";

void check(bool holds) {
  if (!holds) __builtin_trap();
}

std::vector<PLMFavoriteRecords::ArchivedFile> filesOf(std::string_view input) {
  std::vector<PLMFavoriteRecords::ArchivedFile> files;
  while (!input.empty()) {
    const size_t end = std::min(input.find("\xfe\xfd"), input.size());
    const std::string_view entry = input.substr(0, end);
    input.remove_prefix(std::min(end + 2, input.size()));
    const size_t nul = std::min(entry.find('\0'), entry.size());
    const std::string_view bytes = entry.substr(std::min(nul + 1, entry.size()));
    files.push_back({std::string(entry.substr(0, nul)), PLMData(bytes.begin(), bytes.end())});
  }
  return files;
}

bool holdsKey(const PLMData& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(kKey) !=
         std::string_view::npos;
}

// The received folder: the files at their paths inside it (names that would leave it are
// left out), links where the bytes say so.
void writeFolder(const std::string& dump, const std::string& outside,
                 const std::vector<PLMFavoriteRecords::ArchivedFile>& files) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(dump, error);
  for (const auto& file : files) {
    const auto path = PLMFiles::safeChildPath(dump, file.path);
    if (!path || *path == dump) continue;
    fs::create_directories(fs::path(*path).parent_path(), error);
    if (fs::path(*path).filename() == "linked") {
      fs::create_directory_symlink(outside + "/exchange", *path, error);
    } else if (file.bytes == PLMData{'@', 'l', 'i', 'n', 'k'}) {
      fs::create_symlink(outside + "/key", *path, error);
    } else {
      PLMFiles::writeFile(*path, file.bytes.data(), file.bytes.size(), 0600);
    }
  }
}

}  // namespace fuzz_dump_imports

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static plm::test::TemporaryHome home("pellumo-fuzz-dumps");
  if (size < 1 || size > (1 << 18)) return 0;
  const std::string root = home.path(), outside = root + "/outside", dump = root + "/received";
  static const bool prepared = [&] {
    PLMFiles::createDirectories(outside + "/exchange", 0700);
    const std::string key(fuzz_dump_imports::kKey);
    PLMFiles::writeFile(outside + "/key", key.data(), key.size(), 0600);
    for (const char* name : {"basic", "request_headers", "request_body", "response_headers", "response_body"})
      PLMFiles::writeFile(outside + "/exchange/" + name, key.data(), key.size(), 0600);
    return true;
  }();
  (void)prepared;
  // The store the application's hub makes, on the configuration of the run's home.
  static PLMFavoriteRecords favorites(PLMConfigurationManager::sharedManager());
  favorites.removeAll();
  // One favourite there before: an import never replaces it.
  PLMReplayHTTPRecord kept{.absoluteURLString = "https://kept.test/"};
  fuzz_dump_imports::check(favorites.save(kept, "login"));

  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<size_t> added;
  switch (data[0] % 3) {
    case 0: {
      auto files = PLMUIFolderArchive::filesOfArchive(plm_bytes(PLMData(input.begin(), input.end())));
      if (!files) return 0;
      std::vector<PLMFavoriteRecords::ArchivedFile> archived;
      for (auto& file : *files) archived.push_back({std::move(file.path), std::move(file.bytes)});
      added = favorites.importFromArchive(archived);
      break;
    }
    case 1:
      added = favorites.importFromArchive(fuzz_dump_imports::filesOf(input));
      break;
    default: {
      std::error_code error;
      fs::remove_all(dump, error);
      fuzz_dump_imports::writeFolder(dump, outside, fuzz_dump_imports::filesOf(input));
      favorites.importFromFolder(dump);
      const std::string sessions = PLMFileManager::HTTPRecordDirectoryURL();
      fs::remove_all(sessions, error);
      fs::create_directories(sessions, error);
      const bool imported = PLMRequestLogManager::sharedManager().importHTTPRecordFromURL(dump);
      size_t made = 0;
      for (auto it = fs::recursive_directory_iterator(sessions, error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        made++;
        fuzz_dump_imports::check(!it->is_symlink());
        if (it->is_regular_file()) {
          const auto bytes = PLMFiles::readFile(it->path().string());
          fuzz_dump_imports::check(bytes && !fuzz_dump_imports::holdsKey(*bytes));
        }
      }
      fuzz_dump_imports::check(imported || made == 0);
      break;
    }
  }
  const std::string folder = *PLMFileManager::replayHTTPRecordDirectoryURL();
  size_t favourites = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    favourites++;
    fuzz_dump_imports::check(PLMFavoriteRecords::isAcceptableName(name));
    fuzz_dump_imports::check(!entry.is_symlink() && entry.is_regular_file());
    const auto bytes = PLMFiles::readFile(entry.path().string());
    fuzz_dump_imports::check(bytes && !fuzz_dump_imports::holdsKey(*bytes));
    fuzz_dump_imports::check(PLMReplayHTTPRecord::unarchive(*bytes).has_value());
  }
  if (added) fuzz_dump_imports::check(favourites == *added + 1);
  const auto all = favorites.load();
  fuzz_dump_imports::check(all.size() == favourites);
  for (const auto& record : all)
    if (record.tag == "login") fuzz_dump_imports::check(record.absoluteURLString == "https://kept.test/");
  return 0;
}
