#pragma once
// Text with attributes on ranges (byte offsets into UTF-8 text): font, colour,
// paragraph spacing, an image attachment, a link. Later attributes on a range win
// over earlier ones. A value type.
#include <optional>
#include <string>
#include <vector>

#include "platform/PLMValue.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIFont.h"
#include "ui/platform/PLMUIImage.h"

struct PLMUITextAttributes {
  PLMUIFontPtr font;
  PLMUIColorPtr foregroundColor;
  PLMUIColorPtr backgroundColor;
  std::optional<double> paragraphSpacingBefore;
  std::optional<double> lineSpacing;
  PLMUIImagePtr attachment;  // the run stands for this image
  PLMRect attachmentBounds;
  std::string link;
  bool underline = false;
  bool strikethrough = false;
};

class PLMUIAttributedString {
 public:
  struct Run {
    size_t start = 0, length = 0;
    PLMUITextAttributes attributes;
  };

  PLMUIAttributedString() = default;
  explicit PLMUIAttributedString(std::string text, PLMUITextAttributes attributes = {});
  // The text with its runs (in order, covering it), joined where they are equal: one
  // pass where appending piece by piece would join again at every piece.
  static PLMUIAttributedString withRuns(std::string text, std::vector<Run> runs);
  // One attachment character (U+FFFC) carrying an image.
  static PLMUIAttributedString attachment(PLMUIImagePtr image, PLMRect bounds);

  const std::string& string() const { return text_; }
  size_t length() const { return text_.size(); }
  const std::vector<Run>& runs() const { return runs_; }
  void append(const PLMUIAttributedString& other);
  void append(const std::string& text, const PLMUITextAttributes& attributes = {});
  // Sets the attributes that are set in `attributes` over a byte range.
  void addAttributes(size_t start, size_t length, const PLMUITextAttributes& attributes);
  // The attributes in force at a byte offset.
  PLMUITextAttributes attributesAt(size_t offset) const;
  bool operator==(const PLMUIAttributedString& o) const;
  // Runs as the page draws them (resolved colours).
  PLMValue encode() const;

 private:
  void normalise();
  std::string text_;
  std::vector<Run> runs_;
};
