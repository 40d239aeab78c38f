#pragma once
// What the view layer asks of the browser that shows it, beyond drawing the view tree:
// a text or an image put on the browser's clipboard, a file handed over as a download,
// a link opened in a new tab or the mail program, a file the user uploads, and the
// panels the page draws over the screen for the system's sheets (the file chooser, the
// colour input).
//
// Commands (copy, download, open) go to the face that shows the application: the web
// server hands them to the page that owns the screen. Without a face they are only
// recorded in commands(), where a test reads them; a face that has no page answers
// false, and the command comes to nothing (a download is answered as not taken).
//
// Downloads and uploads go through one-time addresses under the page's token,
// "download/<slot>" and "upload/<slot>", a slot being 32 random letters and digits. The
// web server (or a test, standing in for the browser) claims a slot once; it is gone
// after that. A download is answered exactly once, on the main queue: taken when its
// bytes went out, not taken when they could not, when the slot was never claimed within
// kDownloadLifetime, or when no page could take the command. Whoever waits for it (a
// share sheet that deletes its temporary file) always hears.
//
// A panel is answered exactly once, on the main queue, unless the application closes it
// first: a file chooser with the stored upload's path or nothing (closed, or the upload
// failed: the error says why), a colour input with the picked colour or nothing (closed).
// Without a page to show it, a panel is answered "nothing" at once. A page that connects
// is given the panels still open, so a reload does not strand them.
//
// Threads: the main queue, except claimDownload, finishDownload and beginUpload, which
// the web server calls on its own queue (the slot tables are locked).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PLMError.h"
#include "platform/PLMValue.h"
#include "ui/platform/PLMUIColor.h"
#include "ui/platform/PLMUIImage.h"

class PLMUIUploadFile;

class PLMUIPageServices {
 public:
  static PLMUIPageServices& shared();
  struct Impl;

  // Seconds a download waits for the browser to fetch it.
  static constexpr double kDownloadLifetime = 60;

  struct Command {
    enum class Kind { Copy, Download, Open, Pick, Color, Close, Camera };
    Kind kind = Kind::Copy;
    std::string text;      // Copy: the text (when no image)
    uint64_t image = 0;    // Copy: the image's number; the page fetches "img/<number>.png"
    std::string address;   // Download: "download/<slot>", relative to the page; Open: the URL;
                           // Pick: "upload/<slot>", where the chosen file goes; Camera: where
                           // the next frame goes
    std::string fileName;  // Download: the name the browser saves it under
    uint64_t panel = 0;    // Pick, Color, Close, Camera: the panel's number, which the page answers with
    std::string accept;    // Pick: the chooser's accept list ("" any file)
    PLMRGBA color;         // Color: the colour the input starts at
    bool alpha = false;    // Color: whether the alpha slider is shown
    // The command's name on the page, by kind.
    static const char* kindName(Kind kind);
  };
  class Face {
   public:
    virtual ~Face() = default;
    // Main queue. False when no page can take the command now.
    virtual bool deliver(const Command& command) = 0;
  };
  // The web server while it serves; nullptr when it stops.
  void setFace(Face* face) { face_ = face; }

  // Every command given, in order.
  const std::vector<Command>& commands() const { return commands_; }
  void clearCommands() { commands_.clear(); }

  // ---- the clipboard (the general pasteboard calls these)
  void copyText(const std::string& text);
  // Bitmap and gradient images; false for an image with no PNG form.
  bool copyImage(const PLMUIImagePtr& image);

  // ---- downloads
  struct Download {
    std::string path;      // a file, or a folder (handed over as a tar archive), read when fetched
    PLMData data;          // the bytes, when there is no path
    std::string fileName;  // the name to save under; the path's last component when empty
  };
  using Taken = std::function<void(bool taken)>;
  void offerDownload(Download download, Taken taken);

  // What the browser gets for a slot.
  struct Served {
    uint64_t ticket = 0;  // for finishDownload
    PLMData body;
    std::string fileName;
    std::string contentType;
  };
  // Any thread: the slot's download, read now, once; nullopt for a slot that is unknown,
  // claimed or withdrawn. A file that cannot be read is answered as not taken at once.
  std::optional<Served> claimDownload(std::string_view slot);
  // Any thread: the claimed download's bytes went out (or could not).
  void finishDownload(uint64_t ticket, bool taken);

  // ---- uploads
  // `received` runs on the main queue with the stored file's path, or with the reason
  // the upload failed (the slot is used up either way).
  using Received = std::function<void(std::optional<std::string> path, const PLMError& error)>;
  // A new slot for one upload; its address is "upload/<slot>".
  std::string openUpload(Received received);
  void closeUpload(const std::string& slot);
  // A claimed upload: the file its body goes into, and the answer when it ends.
  class Upload {
   public:
    ~Upload();
    bool write(const uint8_t* bytes, size_t size);
    uint64_t remaining() const;
    // Every byte came: the receiver gets the stored path. Otherwise (or when the object
    // goes first) it gets the reason, and the partial file is removed.
    bool finish();
    const PLMError& error() const { return error_; }

   private:
    friend class PLMUIPageServices;
    Upload() = default;
    uint64_t ticket_ = 0;
    std::shared_ptr<Impl> impl_;
    std::unique_ptr<PLMUIUploadFile> file_;
    PLMError error_;
    bool answered_ = false;
    void answer(std::optional<std::string> path);
  };
  // Any thread: claims the slot for an upload of `length` bytes; nullptr for a slot that
  // is unknown or used (the error says which), or a length over the cap.
  std::unique_ptr<Upload> beginUpload(std::string_view slot, std::string_view browserName, uint64_t length,
                                      PLMError* error = nullptr);

  // ---- panels
  // Opens the page's file chooser; the chosen file is uploaded through a one-time slot.
  // Answers the panel's number.
  uint64_t pickFile(const std::string& accept, Received picked);
  using ColorPicked = std::function<void(std::optional<PLMRGBA> color)>;
  uint64_t pickColor(PLMRGBA initial, bool alpha, ColorPicked picked);
  // Opens the page's camera in a panel: each frame it takes (a PNG) is uploaded through a
  // one-time slot and `frame` gets the stored file's path (removed once `frame` returns);
  // `frame` answers whether it wants the next one, and the camera closes when it does
  // not. A camera the page cannot open (no device, refused), one the user closes or
  // whose upload fails answers nullopt once. Answers the panel's number.
  using Frame = std::function<bool(std::optional<std::string> path)>;
  uint64_t watchCamera(Frame frame);
  // The application closes a panel (its screen went): the page removes it, its answer
  // never comes, and an upload under way is not kept.
  void closePanel(uint64_t panel);
  // Main queue, the page's answers: the user closed the panel without a choice; picked a
  // colour. A panel that is not open (answered, closed, never opened) is ignored.
  void pageClosedPanel(uint64_t panel);
  void pageChoseColor(uint64_t panel, PLMRGBA color);
  // The commands of the panels still open, in the order they were opened.
  std::vector<Command> openPanels() const;

  // ---- URLs for the page: http(s) in a new tab, mailto in the mail program
  bool openInBrowser(const std::string& url);

  // Main queue: forgets every slot and waiting answer (tests; a face that restarts).
  void reset();

 private:
  PLMUIPageServices();
  void give(const Command& command, bool* delivered = nullptr);
  std::string openCameraSlot(uint64_t panel, std::shared_ptr<Frame> frame);
  uint64_t openPanel(Command command, std::function<void()> unanswered);
  Face* face_ = nullptr;
  std::vector<Command> commands_;
  std::shared_ptr<Impl> impl_;
};
