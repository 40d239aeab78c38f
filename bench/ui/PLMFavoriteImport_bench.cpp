// Importing an uploaded archive of favourites whose exchanges all have one name (a dump
// shared again and again): 1,000, 4,000 and 16,000 exchanges. A name in use takes the
// next free number, counted on per name, so each exchange costs the same however many
// came before it: the last line prints the time per exchange at 16,000 over the one at
// 1,000 (near 1; it grew with the count when each new name was looked for from 1 up).
// The peer: tar unpacking the same archive into a folder, the user's way to take the
// same files in.
// Usage: bench_ui_favorite_import
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/PLMConfigurationManager.h"
#include "foundation/PLMFileManager.h"
#include "hub/PLMFavoriteRecords.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIFolderArchive.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A dump folder of `count` exchanges, each in a folder of its own named "login".
std::string writeDump(const std::string& root, int count) {
  const std::string dump = root + "/dump-" + std::to_string(count);
  for (int i = 0; i < count; i++) {
    const std::string exchange = dump + "/" + std::to_string(i) + "/login";
    PLMFiles::createDirectories(exchange, 0700);
    const std::string head = "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x.test\r\n\r\n";
    const std::string url = "https://x.test/" + std::to_string(i);
    PLMFiles::writeFile(exchange + "/request_headers", head.data(), head.size());
    PLMFiles::writeFile(exchange + "/basic", url.data(), url.size());
    PLMFiles::writeFile(exchange + "/response_body", "body", 4);
  }
  return dump;
}

}  // namespace

int main() {
  char folder[] = "/tmp/pellumo-bench-favorites-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("PELLUMO_HOME", folder, 1);
  const std::string root = folder;
  std::printf("%-10s %14s %14s %8s\n", "exchanges", "ours (ms/1k)", "tar -x (ms/1k)", "ratio");
  double first = 0, last = 0;
  PLMFavoriteRecords favorites(PLMConfigurationManager::sharedManager());
  for (int count : {1000, 4000, 16000}) {
    const std::string dump = writeDump(root, count);
    auto archive = PLMUIFolderArchive::tarOfFolder(dump);
    if (!archive) {
      std::fprintf(stderr, "the archive of %d exchanges could not be made\n", count);
      return 1;
    }
    const std::string tarFile = root + "/dump.tar";
    PLMFiles::writeFile(tarFile, archive->data(), archive->size());
    favorites.removeAll();

    const auto start = Clock::now();
    auto files = PLMUIFolderArchive::filesOfArchive(plm_bytes(*archive));
    std::vector<PLMFavoriteRecords::ArchivedFile> archived;
    for (auto& file : *files) archived.push_back({std::move(file.path), std::move(file.bytes)});
    const auto added = favorites.importFromArchive(archived);
    const double ours = secondsSince(start);
    if (!added || *added != size_t(count)) {
      std::fprintf(stderr, "%d exchanges gave %zu favourites\n", count, added ? *added : 0);
      return 1;
    }

    const std::string unpacked = root + "/unpacked";
    std::filesystem::remove_all(unpacked);
    std::filesystem::create_directories(unpacked);
    const auto tarStart = Clock::now();
    if (std::system(("tar -xf " + tarFile + " -C " + unpacked).c_str()) != 0) return 1;
    const double tar = secondsSince(tarStart);

    const double perThousand = ours * 1000 / count * 1000, tarPerThousand = tar * 1000 / count * 1000;
    std::printf("%-10d %14.1f %14.1f %8.2f\n", count, perThousand, tarPerThousand, perThousand / tarPerThousand);
    if (count == 1000) first = perThousand;
    last = perThousand;
    std::filesystem::remove_all(dump);
  }
  std::printf("time per exchange at 16,000 over the one at 1,000: %.2f\n", last / first);
  std::filesystem::remove_all(root);
  return 0;
}
