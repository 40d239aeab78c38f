#pragma once
// The host-name search: the host names whose HTTPS traffic is inspected (the names of
// enabled inserted rewrite resources, the local ones, those of the other enabled
// resources; duplicates kept), narrowed by the search text (case ignored). A local name
// is edited by a tap and deleted from its mark's sheet (every local duplicate goes); a
// resource's name shows where it came from and shares that link. The add button puts
// one host name first in the local list.
//
// Each edit saves the whole hostname value through the host-name store, which announces
// it (the engine reloads); the list follows the store's changes and the configuration's
// (an edit of the file). A refused edit shows the list as saved again, with a message; a
// typed text that is not one host name (a comma, a blank inside) is refused before
// anything is written.
#include <memory>
#include <string>
#include <vector>

#include "hub/PLMHostnameStore.h"
#include "platform/PLMSignal.h"
#include "ui/kit/PLMListSheetViewController.h"

class PLMConfigurationEvents;

class PLMHostnameSearchViewController : public PLMListSheetViewController {
 public:
  PLMHostnameSearchViewController(std::shared_ptr<PLMHostnameStore> hostnames,
                                  std::shared_ptr<PLMConfigurationEvents> configuration);
  std::string className() const override { return "PLMHostnameSearchViewController"; }

  void reloadHostnames();
  const std::vector<PLMHostRecord>& hosts() const { return hosts_; }
  const std::vector<PLMHostRecord>& searchResultHosts() const { return results_; }
  void setSearchText(const std::string& text);

  void addButtonClicked();
  // The typed texts of the add and edit alerts.
  void addHostname(const std::string& typed);
  void editHostname(size_t index, const std::string& typed);
  void deleteHostname(const std::string& hostname);
  void selectHost(size_t index);
  void sourceMarkClicked(size_t index);

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;
  void searchTextDidChange(const std::string& text) override;

 private:
  void refused(const char* key);
  // Saves the local names of `hosts`; on a refusal the saved list shows again.
  void writeLocal(std::vector<PLMHostRecord> hosts);

  std::shared_ptr<PLMHostnameStore> hostnames_;
  std::shared_ptr<PLMConfigurationEvents> configuration_;
  std::vector<PLMHostRecord> hosts_, results_;
  std::string searchText_;
  PLMConnections connections_;
};
