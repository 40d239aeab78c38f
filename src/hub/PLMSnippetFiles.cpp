#include "hub/PLMSnippetFiles.h"

#include "foundation/PLMFileManager.h"
#include "foundation/PLMSystemInfo.h"
#include "hub/PLMConfiguredResources.h"
#include "hub/PLMResourceUpdater.h"
#include "platform/PLMFiles.h"
#include "platform/PLMStrings.h"

std::optional<std::string> PLMSnippetFiles::nameOf(const std::string& typed) {
  const std::string name{plm_trimSpacesAndTabs(typed)};
  if (name.empty() || name.front() == '.') return std::nullopt;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return std::nullopt;
  return name;
}

PLMTypedName PLMSnippetFiles::newName(const std::string& typed) {
  return PLMTypedName::check(typed, ".snippet");
}

std::string PLMSnippetFiles::freshName() {
  const std::string uuid = PLMSystemInfo::UUIDString();
  const size_t dash = uuid.rfind('-');
  return (dash == std::string::npos ? uuid : uuid.substr(dash + 1)) + ".snippet";
}

std::optional<std::string> PLMSnippetFiles::path(const std::string& name) {
  const std::string folder = PLMFileManager::sharedConfigurationProfilesDirectoryURL();
  if (folder.empty() || !nameOf(name) || *nameOf(name) != name) return std::nullopt;
  return PLMFiles::joinPath(folder, name);
}

bool PLMSnippetFiles::exists(const std::string& name) {
  auto file = path(name);
  return file && PLMFiles::exists(*file);
}

std::optional<std::string> PLMSnippetFiles::read(const std::string& name) {
  auto file = path(name);
  if (!file) return std::nullopt;
  return PLMFiles::readText(*file);
}

bool PLMSnippetFiles::write(const std::string& name, const std::string& text) {
  auto file = path(name);
  if (!file) return false;
  PLMFiles::createDirectories(PLMFiles::deletingLastPathComponent(*file), 0755);
  if (!PLMFiles::writeFileAtomically(*file, std::string_view(text))) return false;
  written.emit(name);
  return true;
}

bool PLMSnippetFiles::update(Kind kind, const std::string& URLString) {
  auto resource = PLMConfiguredResources::find(configuration_, kind, URLString);
  if (!resource || !updater_) return false;
  auto& updater = *updater_;
  switch (kind) {
    case Kind::Server:
      updater.updateRemoteServerResources({resource});
      break;
    case Kind::Filter:
      updater.updateRemoteFilterResources({resource});
      break;
    case Kind::Rewrite:
      updater.updateRemoteRewriteResources({resource});
      break;
  }
  return true;
}
