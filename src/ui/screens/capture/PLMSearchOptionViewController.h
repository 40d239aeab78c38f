#pragma once
// The search options of a captured session list: one text per field (URL, request
// headers, request body, response headers, response body) and the hosts of the list to
// pick for the URL; the header fields offer quick fills. Done hands the texts back,
// trimmed, without the fields left blank; closing the sheet changes nothing.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/kit/PLMListSheetViewController.h"

class PLMSearchOptionViewController : public PLMListSheetViewController {
 public:
  using Options = std::map<int, std::string>;
  PLMSearchOptionViewController(Options options, std::function<void(const Options&)> completion);
  std::string className() const override { return "PLMSearchOptionViewController"; }

  void setDomainArray(std::vector<std::string> domains) { domains_ = std::move(domains); }
  const Options& options() const { return options_; }
  void setText(int field, const std::string& text) {
    if (field >= 1 && field <= 5) texts_[field] = text;
  }
  void doneButtonClicked();
  // The field keys in display order (the list's fields 1 to 5).
  static const char* fieldName(int field);
  // The fields' section, each field's row known by fieldId ("url", "request head", ...),
  // and the section of the hosts the list holds, each known by its name.
  static constexpr const char* kFieldsId = "fields";
  static constexpr const char* kDomainsId = "domains";
  static const char* fieldId(int field);
  // The texts a field offers under it: request methods for the request headers, content
  // kinds for the response headers.
  static const std::vector<std::string>& quickFills(int field);
  // A quick fill's text in place of what the field held (`shown`: the field on screen).
  void quickFill(int field, const std::string& text, PLMUITextField* shown = nullptr);
  const std::string& text(int field) const { return texts_[field >= 1 && field <= 5 ? field : 0]; }

 protected:
  void sheetDidLoad() override;
  std::vector<PLMListSection> sections() override;

 private:
  Options options_;
  std::vector<std::string> domains_;
  std::function<void(const Options&)> completion_;
  std::string texts_[6];
};
