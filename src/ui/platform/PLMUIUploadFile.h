#pragma once
// The file one upload of the page is written into (a document the user picked in the
// browser). The server chooses where: "<temporary folder>/Inbox/<16 random
// characters>/<name>", the folder (0700) and the file (0600) made for this upload
// alone, never through a link. The name is built from the one the browser gave but is
// always a single component of ASCII letters, digits, ".", "-", "_" and blanks: a
// separator, "..", a control or any other character never reaches the path.
//
// The length is announced first and capped; a file not finished with every announced
// byte (a short body, a write error, the object destroyed first) is removed with its
// folder. A stored upload belongs to the screen that asked for it; one left in the Inbox
// longer than kInboxKeep goes when the next upload begins, as the system's temporary
// folder would clear it. Any thread, one at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMError.h"

inline constexpr const char* kPLMUIUploadErrorDomain = "PLMUIUploadErrorDomain";

class PLMUIUploadFile {
 public:
  // What one upload may hold.
  static constexpr uint64_t kMaxLength = 64ull << 20;
  // Seconds a stored upload stays in the Inbox.
  static constexpr double kInboxKeep = 24 * 3600;
  enum ErrorCode : int64_t { TooLarge = 1, Unwritable = 2, Incomplete = 3 };

  // nullptr with the reason when the length is over the cap or the file cannot be made.
  static std::unique_ptr<PLMUIUploadFile> create(std::string_view browserName, uint64_t length,
                                                 PLMError* error = nullptr);
  ~PLMUIUploadFile();
  PLMUIUploadFile(const PLMUIUploadFile&) = delete;
  PLMUIUploadFile& operator=(const PLMUIUploadFile&) = delete;

  // False after a write error or on more bytes than announced; the file is then dropped.
  bool write(const uint8_t* bytes, size_t size, PLMError* error = nullptr);
  uint64_t remaining() const { return length_ - written_; }
  // The stored file's path once every announced byte is written; nullopt (and the
  // file removed) otherwise.
  std::optional<std::string> finish(PLMError* error = nullptr);

  // The stored name for a name the browser gave.
  static std::string storedName(std::string_view browserName);

 private:
  PLMUIUploadFile() = default;
  void drop();
  int fd_ = -1;
  std::string folder_, path_;
  uint64_t length_ = 0, written_ = 0;
  bool done_ = false;
};
