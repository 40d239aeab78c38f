#pragma once
// The row of one captured exchange: its index at the left, centred; on the first line its
// time, the traffic down and up and the method's mark at the right; under them the whole
// URL, wrapped by character, and the response's status, type and size. An image response
// shows a thumbnail of its body at the right, and its URL takes at most three lines.
//
// The row's configure fills the labels (show); the thumbnail is set through
// optionalImageView, which only image rows have.
#include <memory>
#include <string>

#include "ui/kit/PLMGenericCells.h"
#include "ui/kit/PLMListCellKind.h"
#include "ui/platform/PLMUIAttributedString.h"

class PLMHTTPSessionListViewCell : public PLMUITableViewCell {
 public:
  static constexpr const char* kPlainIdentifier = "PLMHTTPSessionListViewCellReuseIdentifier";
  static constexpr const char* kImageIdentifier = "PLMHTTPSessionListViewImageCellReuseIdentifier";
  PLMHTTPSessionListViewCell(PLMUITableViewCellStyle style, std::string reuseIdentifier);
  std::string className() const override { return "PLMHTTPSessionListViewCell"; }
  static const PLMListCellKind& plainKind();
  static const PLMListCellKind& imageKind();

  struct Content {
    std::string index, birthDate, method, url;
    PLMUIAttributedString upload, download, contentType;
  };
  void show(const Content& content);

  const std::shared_ptr<PLMUILabel>& indexLabel() const { return index_; }
  const std::shared_ptr<PLMUILabel>& birthDateLabel() const { return birthDate_; }
  const std::shared_ptr<PLMUILabel>& httpMethodLabel() const { return method_; }
  const std::shared_ptr<PLMUILabel>& uploadLabel() const { return upload_; }
  const std::shared_ptr<PLMUILabel>& downloadLabel() const { return download_; }
  const std::shared_ptr<PLMUILabel>& absoluteURLLabel() const { return url_; }
  const std::shared_ptr<PLMUILabel>& contentTypeLabel() const { return contentType_; }
  // Only in image rows.
  const std::shared_ptr<PLMUIImageView>& optionalImageView() const { return image_; }
  void setSeparatorHidden(bool hidden) { lines_.separator->setHidden(hidden); }
  void setTopSeparatorHidden(bool hidden) { lines_.top->setHidden(hidden); }
  void setBottomSeparatorHidden(bool hidden) { lines_.bottom->setHidden(hidden); }

 private:
  std::shared_ptr<PLMUILabel> index_, birthDate_, method_, upload_, download_, url_, contentType_;
  std::shared_ptr<PLMUIImageView> image_;
  PLMCellHairlines lines_;
};
