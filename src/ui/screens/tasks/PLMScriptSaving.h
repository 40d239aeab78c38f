#pragma once
// Where the script editor writes: a file that cannot be written is said, with why, and
// the editor stays open. A text that is not a file yet is saved under a name the user
// types (a new name offered) in the scripts folder; a name that holds a separator or
// names a folder is refused, and an existing file is replaced only once the user says so.
//
// Contract: main queue only; it lives as long as its editor, which `close` closes.
#include <functional>
#include <string>

class PLMUIViewController;

class PLMScriptSaving {
 public:
  PLMScriptSaving(PLMUIViewController& editor, std::function<void()> close);
  // "<the last group of a new UUID>.js"
  static std::string newName();
  bool write(const std::string& path, const std::string& text);
  // Asks the name for `text`, then saves it under that name and closes the editor.
  void askName(const std::string& text);
  void saveUnderName(const std::string& typed, const std::string& text);

 private:
  PLMUIViewController& editor_;
  std::function<void()> close_;
};
