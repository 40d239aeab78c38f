#pragma once
// Files and folders handed to the application (`pellumo FILE`, or a file handed to the
// running one): recognised by name and opened where they belong. A link file opens its
// URL; a configuration is checked and shown (or its error); a GeoIP database newer than
// the installed one is installed; scripts and texts open in the editor (small enough and
// writable) or the viewer; an image in the image viewer; a folder of an exported HTTP
// session is imported as captured sessions or as favourites. Nothing is copied into the
// application's folders here except through the services that own them. Screens come
// from the application's table of screens.
//
// Main thread only; the screens are presented from the key window's root.
#include <memory>
#include <optional>
#include <string>

class PLMDashboardManager;
class PLMUIViewController;
class PLMUIWindow;

class PLMOpenedFileHandler {
 public:
  enum class Kind { Link, Configuration, GeoIP, Text, TextOrImage };
  struct Recognised {
    Kind kind;
    std::optional<std::string> language;  // of a text kind, for its editor and viewer
  };
  // By the file's name: its ending (case-sensitive), then its extension (any case).
  static Recognised recognise(const std::string& name);

  // A text of fewer UTF-16 units is edited in place; a longer one only shown.
  static constexpr size_t kEditingLimit = 30000;

  explicit PLMOpenedFileHandler(std::shared_ptr<PLMDashboardManager> hub = nullptr);

  // Why `pellumo` cannot open the path, checked before it starts; none when it can.
  static std::optional<std::string> refusalOfPath(const std::string& path);
  // `writable`: the file may be written back (the editor saves into it).
  void openFile(const std::string& path, PLMUIWindow& window, bool writable = true);

 private:
  void importFolder(const std::string& path, PLMUIWindow& window);
  void openConfiguration(const std::string& path, PLMUIWindow& window);
  void installGeoIP(const std::string& path, PLMUIWindow& window);
  void openText(const std::string& path, const Recognised& kind, bool writable, PLMUIWindow& window);
  std::shared_ptr<PLMDashboardManager> hub() const;

  std::shared_ptr<PLMDashboardManager> hub_;
};
