#pragma once
// The HTTP backend editor: tag, host, path pattern and script location (the image
// location is kept but not shown). Done builds the backend, proves that its line reads
// back and writes it: a new one first in [http_backend] (the section made when missing),
// an edited one in place, keeping its switch and device restriction. The engine is
// reloaded when an enabled backend now serves something else (host, path or script);
// a tag alone does not concern it. A refused write keeps the editor open with a message.
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "hub/PLMHTTPBackendStore.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMScriptFiles;

class PLMHTTPBackendDetailViewController : public PLMListSheetViewController {
 public:
  // `backends`: where the backend is saved (the store announces it); `scripts`: the local
  // scripts the file picker offers.
  PLMHTTPBackendDetailViewController(std::shared_ptr<PLMHTTPBackendStore> backends,
                                     std::shared_ptr<PLMScriptFiles> scripts, std::optional<PLMBackendRecord> backend);
  std::string className() const override { return "PLMHTTPBackendDetailViewController"; }

  PLMHTTPBackendStore::Fields fields;
  const std::optional<PLMBackendRecord>& originalBackend() const { return originalBackend_; }

  void doneButtonClicked();
  void cancelButtonClicked();
  void presentFilePicker();
  // What the editor says of fields that make no backend: the field by its title, the
  // text at fault and what it must hold.
  static std::string refusalMessage(const PLMHTTPBackendStore::Fields& fields,
                                    const PLMHTTPBackendStore::Refusal& refusal);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  // The fields as typed, in one value.
  std::array<std::string, 5> typed() const {
    return {fields.tag, fields.host, fields.path, fields.scriptLocation, fields.imageLocation};
  }
  std::array<std::string, 5> opened_;
  void alert(PLMText message, bool cancelStyle);
  void succeeded(const PLMBackendRecord& backend);

  std::shared_ptr<PLMHTTPBackendStore> backends_;
  std::shared_ptr<PLMScriptFiles> scripts_;
  std::optional<PLMBackendRecord> originalBackend_;
};
