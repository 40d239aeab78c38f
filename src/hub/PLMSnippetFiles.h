#pragma once
// Snippet files: plain files of server, filter or rewrite lines in the shared Profiles
// folder that the configuration names as local resources. The snippet editor reads and
// writes them here and asks for the resource that names one to be read again.
//
// A name is one file of the Profiles folder: a name with "/" or a leading "." (which
// could reach outside it or hide the file) is refused. Profiles (".conf") and the
// built-in filter files share that folder, so a new snippet's name always ends with
// ".snippet" and can take neither; files named otherwise before are still found.
//
// Contract: main queue. A file written through this store is announced by `written`
// (its name).
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMResourceInput.h"
#include "hub/PLMTypedName.h"
#include "platform/PLMSignal.h"

class PLMConfigurationManager;
class PLMResourceUpdater;

class PLMSnippetFiles {
 public:
  using Kind = PLMResourceInput::Kind;
  // `updater` reads a resource of `configuration` again after its file was written.
  PLMSnippetFiles(PLMConfigurationManager& configuration, std::shared_ptr<PLMResourceUpdater> updater)
      : configuration_(configuration), updater_(std::move(updater)) {}

  // The typed name trimmed of blanks and tabs; none when it is empty, holds "/" or a
  // control character, or starts with ".".
  static std::optional<std::string> nameOf(const std::string& typed);
  // A new snippet's file name for a typed one: the name rule's, ".snippet" appended
  // unless it ends so.
  static PLMTypedName newName(const std::string& typed);
  // A name no file has yet: the last group of a new UUID and ".snippet".
  static std::string freshName();
  // The file's path in the Profiles folder; none without that folder or for a refused name.
  static std::optional<std::string> path(const std::string& name);
  static bool exists(const std::string& name);
  static std::optional<std::string> read(const std::string& name);
  // Writes the text as the whole file (through a temporary file, so a failed write
  // leaves the old text); false when it could not be written.
  bool write(const std::string& name, const std::string& text);
  // Reads the resource of `kind` at `URLString` again; false when the configuration
  // names no such resource.
  bool update(Kind kind, const std::string& URLString);

  PLMSignal<std::string> written;

 private:
  PLMConfigurationManager& configuration_;
  std::shared_ptr<PLMResourceUpdater> updater_;
};
