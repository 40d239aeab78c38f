#include "ui/platform/PLMUIDocumentPickerViewController.h"

#include <algorithm>
#include <array>

#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/platform/PLMUIPageServices.h"

namespace {

struct TypeRow {
  const char* identifier;
  const char* accept;  // "" takes any file
};
// The type identifiers the screens ask for, as the browser's chooser names them.
constexpr std::array<TypeRow, 13> kTypes{{
    {"public.data", ""},
    {"public.item", ""},
    {"public.content", ""},
    {"public.image", "image/*"},
    {"public.png", "image/png"},
    {"public.jpeg", "image/jpeg"},
    {"public.text", "text/*"},
    {"public.plain-text", "text/plain,.txt"},
    {"public.json", "application/json,.json"},
    {"public.zip-archive", "application/zip,.zip"},
    {"public.tar-archive", "application/x-tar,.tar"},
    {"public.x509-certificate", ".crt,.cer,.pem,.der"},
    {"com.ambrelio.pellumo.conf", ".conf"},
}};

}  // namespace

PLMUIDocumentPickerViewController::PLMUIDocumentPickerViewController(std::vector<std::string> contentTypes,
                                                                     PLMUIDocumentPickerMode mode)
    : contentTypes_(std::move(contentTypes)), mode_(mode) {}

std::string PLMUIDocumentPickerViewController::acceptList(const std::vector<std::string>& contentTypes) {
  std::vector<std::string> accepted;
  for (const auto& type : contentTypes) {
    auto row = std::find_if(kTypes.begin(), kTypes.end(), [&](const TypeRow& r) { return type == r.identifier; });
    // A type not known here is not narrowed to a guess: any file may be it.
    if (row == kTypes.end() || !*row->accept) return "";
    accepted.push_back(row->accept);
  }
  return plm_join(accepted, ",");
}

uint64_t PLMUIDocumentPickerViewController::openPanel() {
  std::weak_ptr<PLMUIViewController> weak = shared_from_this();
  return PLMUIPageServices::shared().pickFile(
      acceptList(contentTypes_), [weak](std::optional<std::string> path, const PLMError& error) {
        auto self = std::static_pointer_cast<PLMUIDocumentPickerViewController>(weak.lock());
        if (!self) return;
        if (!path && !error.message.empty()) PLMLogWarning("[PLMUIDocumentPicker] No document: {}", error.message);
        self->answered([self, path] {
          auto delegate = self->delegate_.lock();
          if (!delegate) return;
          if (path)
            delegate->documentPickerDidPickDocumentsAtURLs(*self, {*path});
          else
            delegate->documentPickerWasCancelled(*self);
        });
      });
}
