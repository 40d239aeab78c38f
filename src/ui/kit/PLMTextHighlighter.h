#pragma once
// Code highlighted by highlight.js (Debian's libjs-highlight.js) run in a JavaScript
// context of its own, its HTML read back as attributed text: each run takes the
// colour, weight and slant that the chosen style sheet gives its classes. The style
// sheets are the package's CSS files, three pairs picked by the code editor style
// (kPLMCodeEditorStyle) and the appearance.
//
// Contract: any thread; one highlight at a time (the context is shared and locked).
// The library is loaded on first use. An empty code, an unknown language or a failed
// highlight gives the code as a plain attributed string in the base colour.
#include <functional>
#include <optional>
#include <string>

#include "ui/platform/PLMUIAttributedString.h"
#include "ui/platform/PLMUIFont.h"

class PLMTextHighlighter {
 public:
  static PLMUIAttributedString highlightedString(const std::string& language, const std::string& code, bool darkMode,
                                                 const PLMUIFontPtr& font);
  // Whether some line of the text is longer than `limit` characters (a line too long
  // for the highlighter to be given).
  static bool hasLineLongerThan(const std::string& text, size_t limit);
  // highlightedString on a background queue; `done` gets it on the main queue.
  static void highlightOffMain(std::string language, std::string code, bool darkMode, PLMUIFontPtr font,
                               std::function<void(const PLMUIAttributedString&)> done);
  // The style sheet's name for a style (0, 1, 2; any other counts as 0) and appearance:
  // "light"/"dark", "light1"/"dark1", "light2"/"dark2".
  static std::string styleSheetName(int64_t style, bool darkMode);
  // The CSS file of the package behind a style sheet's name.
  static std::string styleSheetFile(const std::string& name);
  // Where the package's files are: $PELLUMO_HIGHLIGHT_DIR, else Debian's folder.
  static std::string libraryDirectory();
  // Whether the library could be loaded.
  static bool available();
  // The highlight's HTML for the code; none for an unknown language or a failure.
  static std::optional<std::string> highlightedHTML(const std::string& language, const std::string& code);
};
