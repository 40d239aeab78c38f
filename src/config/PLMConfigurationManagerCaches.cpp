// Reading the remote-resource caches: plain fragments of configuration text, one
// entry per line, named by the MD5 of the resource's URL. Every failure (missing or
// unreadable file, lines that do not parse) only makes the answer shorter.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "config/PLMConfigurationManagerState.h"
#include "config/PLMGeneralSettingGrammar.h"
#include "entries/PLMFilter.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"

using M = PLMConfigurationManager;

namespace {

// A read-only mapping of a whole file; empty when the file cannot be mapped.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The host-name line of a rewrite cache: a line stored beginning with "hostname"
// whose key is "hostname".
bool isHostNameLine(const PLMConfigurationLine& line) {
  auto trimmed = PLMConfigurationText::trim(line.content);
  if (trimmed.empty() || M::isCommentLine(trimmed) || !line.content.starts_with("hostname")) return false;
  auto kv = PLMConfigurationText::keyValue(line.content);
  return kv && kv->key == "hostname";
}

// The value of the last host-name line.
std::optional<std::string> hostNameValue(std::string_view text) {
  std::optional<std::string> value;
  PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
    if (isHostNameLine(line)) value = std::string(PLMConfigurationText::keyValue(line.content)->value);
    return true;
  });
  return value;
}

}  // namespace

std::vector<std::shared_ptr<PLMServer>> M::remoteCachedServersWithHashString(const std::optional<std::string>& hash) {
  std::vector<std::shared_ptr<PLMServer>> servers;
  auto text = remoteCachedServersPlainConfigurationWithHashString(hash);
  if (!text) return servers;
  std::unordered_set<std::string> tags;
  PLMConfigurationText::enumerateLines(*text, [&](const PLMConfigurationLine& line) {
    auto server = PLMServer::serverWithConfigurationString(line.content, 0);
    if (server && tags.insert(server->tag().value_or("")).second) servers.push_back(std::move(server));
    return true;
  });
  return servers;
}

void M::enumerateFiltersFromMD5URLString(const std::optional<std::string>& hash, bool forRewriteResource,
                                         bool dataReadingMapped,
                                         const std::function<void(std::shared_ptr<PLMFilter>)>& block) {
  auto each = [&](std::string_view text) {
    PLMConfigurationText::enumerateLines(text, [&](const PLMConfigurationLine& line) {
      block(PLMFilter::filterWithConfigurationString(line.content, 0));
      return true;
    });
  };
  if (!dataReadingMapped) {
    if (auto text = remoteCachedFiltersPlainConfigurationWithHashString(hash, forRewriteResource)) each(*text);
  } else if (auto path = remoteCachedFiltersFileURLWithHashString(hash, forRewriteResource)) {
    MappedFile file(*path);
    each(file.text());
  }
}

std::vector<std::shared_ptr<PLMFilter>> M::remoteCachedFiltersWithHashString(const std::optional<std::string>& hash,
                                                                             bool forRewriteResource) {
  std::vector<std::shared_ptr<PLMFilter>> filters;
  enumerateFiltersFromMD5URLString(hash, forRewriteResource, false, [&](std::shared_ptr<PLMFilter> filter) {
    if (filter) filters.push_back(std::move(filter));
  });
  return filters;
}

std::vector<std::shared_ptr<PLMRewrite>> M::remoteCachedRewritesWithHashString(const std::optional<std::string>& hash) {
  std::vector<std::shared_ptr<PLMRewrite>> rewrites;
  auto text = remoteCachedRewritesPlainConfigurationWithHashString(hash);
  if (!text) return rewrites;
  PLMConfigurationText::enumerateLines(*text, [&](const PLMConfigurationLine& line) {
    auto trimmed = PLMConfigurationText::trim(line.content);
    if (trimmed.empty() || isCommentLine(trimmed) || isHostNameLine(line)) return true;
    if (auto rewrite = PLMRewrite::rewriteWithConfigurationString(line.content, 0)) {
      rewrites.push_back(std::move(rewrite));
    }
    return true;
  });
  return rewrites;
}

std::optional<std::vector<std::string>> M::remoteCachedMitMHostNamesWithHashString(
    const std::optional<std::string>& hash) {
  auto text = remoteCachedRewritesPlainConfigurationWithHashString(hash);
  if (!text) return std::nullopt;
  auto value = hostNameValue(*text);
  if (!value || value->empty()) return std::nullopt;
  return PLMGeneralSettingGrammar::textList(*value);
}
