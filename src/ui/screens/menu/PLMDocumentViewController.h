#pragma once
// One text shown read-only in a text sheet: log files, stored entries, gallery
// documents, scripts of rewrites and files handed to the application. It is plain, or
// highlighted as code when asked and no line is longer than 10,240 characters; a
// highlighted JavaScript text offers the highlight style and a run button that has the
// engine evaluate it while the task log sheet follows its log. A text over 102,400
// characters is filled in once the sheet is on screen, behind an indicator (highlighted
// off the main thread). The share button offers the text itself.
#include <memory>
#include <optional>
#include <string>

#include "ui/kit/PLMLeftToRightTransitioningController.h"
#include "ui/kit/PLMText.h"
#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIFont.h"

class PLMEngineControl;
class PLMTextDisplayView;
class PLMLoadingIndicatorView;

class PLMDocumentViewController : public PLMLeftToRightTransitioningController {
 public:
  static constexpr size_t kLongestHighlightedLine = 10240;
  static constexpr size_t kDelayedLength = 102400;

  // `engine` runs a shown script; `highlighted`: shown as code unless a line is too long
  // for it; `font`: none for the kit's monospaced detail font.
  PLMDocumentViewController(std::shared_ptr<PLMEngineControl> engine, std::string document, bool highlighted = false,
                            PLMUIFontPtr font = nullptr);
  ~PLMDocumentViewController() override;
  std::string className() const override { return "PLMDocumentViewController"; }

  const std::string& document() const { return document_; }
  bool isHighlighted() const { return highlighted_; }
  // A language name of the highlighter ("javascript" when none); set before the view
  // loads. Another language than JavaScript has no run button.
  void setLanguage(std::string language) { language_ = std::move(language); }
  const std::optional<std::string>& language() const { return language_; }
  // The title: a text key, or a text as it is; set before the view loads.
  void setCustomizedTitle(PLMText title) { title_ = std::move(title); }
  void setShowScrollToBottomButton(bool show) { showScrollToBottomButton_ = show; }
  // The text shown from its end once the screen has appeared (a log's tail).
  void setScrollsToEndOnAppearance(bool scrolls) { scrollsToEndOnAppearance_ = scrolls; }
  void setRightBarButtonHidden(bool hidden);
  bool delayReloadContent() const { return delayReloadContent_; }
  bool runsJavaScript() const { return !language_ || *language_ == "javascript"; }
  std::string shownText() const;
  PLMTextDisplayView& displayView() const { return *view_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void traitCollectionDidChange(const PLMUITraitCollection& previous) override;

  void titleButtonClicked();
  void dismissButtonClicked();
  void exportButtonClicked();
  void styleButtonClicked();
  void chooseStyle(int64_t style);
  void executionButtonClicked();
  void scrollToBottomButtonClicked();
  void scrollTextToEnd();

 private:
  PLMUIAttributedString highlightedText(const std::string& text) const;
  void showFilled(const PLMUIAttributedString* highlighted);
  // After a style change: the text highlighted again behind the loading overlay.
  void highlightAgain();
  void scrollToTop();
  // A long text is filled once the screen stands.
  void fillDelayedContent();

  std::string document_;
  bool highlighted_ = false;
  PLMUIFontPtr font_;
  std::shared_ptr<PLMEngineControl> engine_;
  std::optional<std::string> language_;
  PLMText title_;
  bool showScrollToBottomButton_ = false;
  bool scrollsToEndOnAppearance_ = false;
  bool delayReloadContent_ = false;
  bool hasBeenAppeared_ = false;
  bool lastDark_ = false;
  std::shared_ptr<PLMLoadingIndicatorView> indicator_;
  std::shared_ptr<PLMTextDisplayView> view_;
};
