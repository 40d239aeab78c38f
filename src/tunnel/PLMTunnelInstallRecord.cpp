#include "tunnel/PLMTunnelInstallRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/PLMArchiver.h"
#include "platform/PLMFiles.h"
#include "platform/PLMProcessInfo.h"

std::string PLMTunnelInstallRecord::networkNamespaceID() {
  struct stat st {};
  if (stat("/proc/self/ns/net", &st) != 0) return "unknown";
  return std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(uint64_t(st.st_ino));
}

std::string PLMTunnelInstallRecord::pathForCurrentNamespace() {
  std::string id = networkNamespaceID();
  for (auto& c : id)
    if (c == ':') c = '-';
  return PLMFiles::joinPath(PLMProcessInfo::libraryDirectory(), "installed-network-" + id + ".plist");
}

bool PLMTunnelInstallRecord::write(const std::string& path, PLMError* error) const {
  PLMDictionary d{{"interface", interfaceName}, {"table", int64_t(table)}, {"priority", int64_t(rulePriority)},
                  {"mark", int64_t(mark)},      {"dns", dnsConfigured},    {"pid", pid}};
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(path), 0700);
  return PLMFiles::writeFileAtomically(path, PLMPropertyList::binaryData(PLMValue(d)), 0600, error);
}

std::optional<PLMTunnelInstallRecord> PLMTunnelInstallRecord::read(const std::string& path) {
  auto data = PLMFiles::readFile(path);
  if (!data) return std::nullopt;
  auto value = PLMPropertyList::fromData(*data);
  if (!value || !value->dictionary()) return std::nullopt;
  const auto& d = *value->dictionary();
  auto get = [&](const char* key) -> const PLMValue* {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
  };
  PLMTunnelInstallRecord r;
  const PLMValue* name = get("interface");
  if (!name || !name->string() || name->string()->empty()) return std::nullopt;
  r.interfaceName = *name->string();
  for (auto [key, slot] : {std::pair{"table", &r.table}, {"priority", &r.rulePriority}, {"mark", &r.mark}}) {
    const PLMValue* v = get(key);
    if (!v || !v->isInteger() || v->integerValue() <= 0 || v->integerValue() > int64_t(UINT32_MAX)) return std::nullopt;
    *slot = uint32_t(v->integerValue());
  }
  if (const PLMValue* v = get("dns")) r.dnsConfigured = v->boolValue();
  if (const PLMValue* v = get("pid")) r.pid = v->integerValue();
  return r;
}

void PLMTunnelInstallRecord::remove(const std::string& path) {
  unlink(path.c_str());
}
