#include "ui/platform/PLMUIPageServices.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/PLMDispatch.h"
#include "platform/PLMFiles.h"
#include "platform/PLMLog.h"
#include "platform/PLMStrings.h"
#include "ui/platform/PLMUIClock.h"
#include "ui/platform/PLMUIFolderArchive.h"
#include "ui/platform/PLMUIUploadFile.h"

namespace {

constexpr size_t kSlotLength = 32;

struct ContentType {
  const char* extension;
  const char* type;
};
// What the browser is told of a download it saves; anything else is plain bytes.
constexpr std::array<ContentType, 6> kContentTypes{{{".png", "image/png"},
                                                    {".txt", "text/plain; charset=utf-8"},
                                                    {".conf", "text/plain; charset=utf-8"},
                                                    {".json", "application/json"},
                                                    {".har", "application/json"},
                                                    {".tar", "application/x-tar"}}};

std::string contentTypeOf(const std::string& name) {
  const std::string lower = plm_lowercase(name);
  for (const auto& row : kContentTypes) {
    const std::string_view e(row.extension);
    if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return row.type;
  }
  return "application/octet-stream";
}

constexpr std::array<const char*, 7> kCommandNames{"copy", "download", "open", "pick", "color", "close", "camera"};
static_assert(size_t(PLMUIPageServices::Command::Kind::Camera) + 1 == kCommandNames.size(), "a name per kind");

}  // namespace

const char* PLMUIPageServices::Command::kindName(Kind kind) {
  return kCommandNames[size_t(kind)];
}

struct PLMUIPageServices::Impl {
  // Between the main queue and the web server's queue.
  std::mutex lock;
  struct Offer {
    uint64_t ticket = 0;
    Download content;
  };
  std::unordered_map<std::string, Offer> downloads;   // by slot
  std::unordered_map<std::string, uint64_t> uploads;  // slot -> ticket
  std::atomic<uint64_t> nextTicket{1};

  // Main queue only.
  struct Waiting {
    Taken taken;
    std::string slot;
    uint64_t expiry = 0;
  };
  std::unordered_map<uint64_t, Waiting> waiting;        // download ticket -> who waits
  std::unordered_map<uint64_t, Received> receivers;     // upload ticket -> who waits
  std::unordered_map<std::string, uint64_t> openSlots;  // upload slot -> ticket, until closed
  struct Panel {
    Command command;
    std::string slot;         // Pick, Camera: its upload slot
    ColorPicked colorPicked;  // Color: who waits
  };
  std::map<uint64_t, Panel> panels;  // by number, which is the order they opened in

  // Main queue: the upload slot closed, and whoever waited for it.
  Received takeReceiver(const std::string& slot) {
    {
      std::lock_guard guard(lock);
      uploads.erase(slot);
    }
    auto open = openSlots.find(slot);
    if (open == openSlots.end()) return nullptr;
    Received received;
    if (auto it = receivers.find(open->second); it != receivers.end()) {
      received = std::move(it->second);
      receivers.erase(it);
    }
    openSlots.erase(open);
    return received;
  }

  // Main queue: the one answer of a download.
  void answer(uint64_t ticket, bool taken) {
    auto it = waiting.find(ticket);
    if (it == waiting.end()) return;
    Waiting w = std::move(it->second);
    waiting.erase(it);
    if (w.expiry) PLMUIClock::shared().cancel(w.expiry);
    if (w.taken) w.taken(taken);
  }

  // Main queue: takes the offer back unless the browser claimed it already (then its
  // serving answers). Answers whether it did.
  bool withdraw(const std::string& slot) {
    std::lock_guard guard(lock);
    return downloads.erase(slot) > 0;
  }

  static void answerOnMain(const std::shared_ptr<Impl>& self, uint64_t ticket, bool taken) {
    plm_async_main([self, ticket, taken] { self->answer(ticket, taken); });
  }
};

PLMUIPageServices& PLMUIPageServices::shared() {
  static PLMUIPageServices* services = new PLMUIPageServices();
  return *services;
}

PLMUIPageServices::PLMUIPageServices() : impl_(std::make_shared<Impl>()) {}

void PLMUIPageServices::give(const Command& command, bool* delivered) {
  commands_.push_back(command);
  const bool given = face_ && face_->deliver(command);
  if (delivered) *delivered = given;
}

void PLMUIPageServices::copyText(const std::string& text) {
  give({.kind = Command::Kind::Copy, .text = text});
}

bool PLMUIPageServices::copyImage(const PLMUIImagePtr& image) {
  if (!image || (image->kind() != PLMUIImage::Kind::Bitmap && image->kind() != PLMUIImage::Kind::Gradient)) {
    PLMLogWarning("[PLMUIPageServices] Only bitmap images can go to the clipboard");
    return false;
  }
  PLMUIImage::remember(image);
  give({.kind = Command::Kind::Copy, .image = image->identifier()});
  return true;
}

bool PLMUIPageServices::openInBrowser(const std::string& url) {
  bool delivered = false;
  give({.kind = Command::Kind::Open, .address = url}, &delivered);
  return delivered;
}

// ---- downloads

void PLMUIPageServices::offerDownload(Download download, Taken taken) {
  if (download.fileName.empty()) {
    std::string path = download.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    download.fileName = PLMFiles::lastPathComponent(path);
  }
  if (!download.path.empty() && PLMFiles::isDirectory(download.path)) download.fileName += ".tar";
  const uint64_t ticket = impl_->nextTicket++;
  const std::string slot = plm_randomAlphanumericStringWithLength(kSlotLength);
  const std::string name = download.fileName;
  {
    std::lock_guard guard(impl_->lock);
    impl_->downloads[slot] = {ticket, std::move(download)};
  }
  std::weak_ptr<Impl> weak = impl_;
  const uint64_t expiry = PLMUIClock::shared().after(kDownloadLifetime, [weak, ticket, slot] {
    auto self = weak.lock();
    if (!self || !self->withdraw(slot)) return;
    PLMLogInfo("[PLMUIPageServices] A download was not fetched in time");
    self->answer(ticket, false);
  });
  impl_->waiting[ticket] = {std::move(taken), slot, expiry};
  bool delivered = false;
  give({.kind = Command::Kind::Download, .address = "download/" + slot, .fileName = name}, &delivered);
  if (face_ && !delivered && impl_->withdraw(slot)) {
    PLMLogInfo("[PLMUIPageServices] No page takes the download");
    Impl::answerOnMain(impl_, ticket, false);
  }
}

std::optional<PLMUIPageServices::Served> PLMUIPageServices::claimDownload(std::string_view slot) {
  Impl::Offer offer;
  {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->downloads.find(std::string(slot));
    if (it == impl_->downloads.end()) return std::nullopt;
    offer = std::move(it->second);
    impl_->downloads.erase(it);
  }
  Served served{.ticket = offer.ticket, .fileName = offer.content.fileName};
  served.contentType = contentTypeOf(served.fileName);
  const std::string& path = offer.content.path;
  if (path.empty()) {
    served.body = std::move(offer.content.data);
    return served;
  }
  PLMError error;
  std::optional<PLMData> body =
      PLMFiles::isDirectory(path) ? PLMUIFolderArchive::tarOfFolder(path, &error) : PLMFiles::readFile(path, &error);
  if (!body) {
    PLMLogWarning("[PLMUIPageServices] A download cannot be read: {}", error.message);
    Impl::answerOnMain(impl_, offer.ticket, false);
    return std::nullopt;
  }
  served.body = std::move(*body);
  return served;
}

void PLMUIPageServices::finishDownload(uint64_t ticket, bool taken) {
  Impl::answerOnMain(impl_, ticket, taken);
}

// ---- uploads

std::string PLMUIPageServices::openUpload(Received received) {
  const uint64_t ticket = impl_->nextTicket++;
  std::string slot = plm_randomAlphanumericStringWithLength(kSlotLength);
  {
    std::lock_guard guard(impl_->lock);
    impl_->uploads[slot] = ticket;
  }
  impl_->receivers[ticket] = std::move(received);
  impl_->openSlots[slot] = ticket;
  return slot;
}

void PLMUIPageServices::closeUpload(const std::string& slot) {
  // Also when the upload is under way: its file is not kept once it ends.
  impl_->takeReceiver(slot);
}

std::unique_ptr<PLMUIPageServices::Upload> PLMUIPageServices::beginUpload(std::string_view slot,
                                                                          std::string_view browserName, uint64_t length,
                                                                          PLMError* error) {
  uint64_t ticket = 0;
  {
    std::lock_guard guard(impl_->lock);
    auto it = impl_->uploads.find(std::string(slot));
    if (it == impl_->uploads.end()) {
      plm_setError(error, kPLMUIUploadErrorDomain, 0, "Nothing waits for this upload.");
      return nullptr;
    }
    ticket = it->second;
    impl_->uploads.erase(it);
  }
  std::unique_ptr<Upload> upload(new Upload());
  upload->ticket_ = ticket;
  upload->impl_ = impl_;
  upload->file_ = PLMUIUploadFile::create(browserName, length, &upload->error_);
  if (!upload->file_) {
    plm_setError(error, upload->error_.domain, upload->error_.code, upload->error_.message);
    upload->answer(std::nullopt);
    return nullptr;
  }
  return upload;
}

PLMUIPageServices::Upload::~Upload() {
  if (!answered_) {
    if (error_.message.empty())
      error_ = PLMError(kPLMUIUploadErrorDomain, PLMUIUploadFile::Incomplete,
                        "The upload ended before the whole file came.");
    answer(std::nullopt);
  }
}

bool PLMUIPageServices::Upload::write(const uint8_t* bytes, size_t size) {
  return !answered_ && file_->write(bytes, size, &error_);
}

uint64_t PLMUIPageServices::Upload::remaining() const {
  return file_->remaining();
}

bool PLMUIPageServices::Upload::finish() {
  if (answered_) return false;
  std::optional<std::string> path = file_->finish(&error_);
  answer(path);
  return path.has_value();
}

void PLMUIPageServices::Upload::answer(std::optional<std::string> path) {
  answered_ = true;
  file_.reset();  // an unfinished file goes now
  std::weak_ptr<Impl> weak = impl_;
  plm_async_main([weak, ticket = ticket_, path = std::move(path), error = error_] {
    auto self = weak.lock();
    Received received;
    if (self) {
      auto it = self->receivers.find(ticket);
      if (it != self->receivers.end()) {
        received = std::move(it->second);
        self->receivers.erase(it);
      }
      std::erase_if(self->openSlots, [ticket](const auto& entry) { return entry.second == ticket; });
    }
    if (received) {
      received(path, error);
    } else if (path) {
      // Nobody waits any more (the picker closed): the stored file is not kept.
      PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(*path));
    }
  });
}

// ---- panels

uint64_t PLMUIPageServices::openPanel(Command command, std::function<void()> unanswered) {
  bool delivered = false;
  give(command, &delivered);
  if (face_ && !delivered) {
    PLMLogInfo("[PLMUIPageServices] No page shows the {} panel", Command::kindName(command.kind));
    plm_async_main(std::move(unanswered));
  }
  return command.panel;
}

uint64_t PLMUIPageServices::pickFile(const std::string& accept, Received picked) {
  const uint64_t panel = impl_->nextTicket++;
  std::weak_ptr<Impl> weak = impl_;
  const std::string slot =
      openUpload([weak, panel, picked = std::move(picked)](std::optional<std::string> path, const PLMError& error) {
        if (auto self = weak.lock()) self->panels.erase(panel);
        if (picked) picked(std::move(path), error);
      });
  Command command{.kind = Command::Kind::Pick, .address = "upload/" + slot, .panel = panel, .accept = accept};
  impl_->panels[panel] = {command, slot, nullptr};
  return openPanel(std::move(command), [panel] { shared().pageClosedPanel(panel); });
}

uint64_t PLMUIPageServices::pickColor(PLMRGBA initial, bool alpha, ColorPicked picked) {
  const uint64_t panel = impl_->nextTicket++;
  Command command{.kind = Command::Kind::Color, .panel = panel, .color = initial, .alpha = alpha};
  impl_->panels[panel] = {command, {}, std::move(picked)};
  return openPanel(std::move(command), [panel] { shared().pageClosedPanel(panel); });
}

uint64_t PLMUIPageServices::watchCamera(Frame frame) {
  const uint64_t panel = impl_->nextTicket++;
  const std::string slot = openCameraSlot(panel, std::make_shared<Frame>(std::move(frame)));
  Command command{.kind = Command::Kind::Camera, .address = "upload/" + slot, .panel = panel};
  impl_->panels[panel] = {command, slot, nullptr};
  return openPanel(std::move(command), [panel] { shared().pageClosedPanel(panel); });
}

// The camera panel's next frame goes to a new slot; the page keeps its stream open and
// uploads there.
std::string PLMUIPageServices::openCameraSlot(uint64_t panel, std::shared_ptr<Frame> frame) {
  std::weak_ptr<Impl> weak = impl_;
  return openUpload([this, weak, panel, frame](std::optional<std::string> path, const PLMError&) {
    auto self = weak.lock();
    const bool open = self && self->panels.count(panel);
    if (!path || !open) {
      // Closed by the page (its answer comes here once), or an upload that failed.
      if (path) PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(*path));
      if (open) {
        self->panels.erase(panel);
        give({.kind = Command::Kind::Close, .panel = panel});
      }
      if (!path) (*frame)(std::nullopt);
      return;
    }
    const bool more = (*frame)(path);
    PLMFiles::removeItem(PLMFiles::deletingLastPathComponent(*path));
    auto it = self->panels.find(panel);
    if (it == self->panels.end()) return;  // `frame` closed it
    if (!more) return closePanel(panel);
    it->second.slot = openCameraSlot(panel, frame);
    it->second.command.address = "upload/" + it->second.slot;
    give(it->second.command);
  });
}

void PLMUIPageServices::closePanel(uint64_t panel) {
  auto it = impl_->panels.find(panel);
  if (it == impl_->panels.end()) return;
  const std::string slot = it->second.slot;
  impl_->panels.erase(it);
  if (!slot.empty()) impl_->takeReceiver(slot);
  give({.kind = Command::Kind::Close, .panel = panel});
}

void PLMUIPageServices::pageClosedPanel(uint64_t panel) {
  auto it = impl_->panels.find(panel);
  if (it == impl_->panels.end()) return;
  Impl::Panel closed = std::move(it->second);
  impl_->panels.erase(it);
  if (!closed.slot.empty()) {
    if (Received received = impl_->takeReceiver(closed.slot)) received(std::nullopt, PLMError());
  } else if (closed.colorPicked) {
    closed.colorPicked(std::nullopt);
  }
}

void PLMUIPageServices::pageChoseColor(uint64_t panel, PLMRGBA color) {
  auto it = impl_->panels.find(panel);
  if (it == impl_->panels.end() || it->second.command.kind != Command::Kind::Color) return;
  ColorPicked picked = std::move(it->second.colorPicked);
  impl_->panels.erase(it);
  if (picked) picked(color);
}

std::vector<PLMUIPageServices::Command> PLMUIPageServices::openPanels() const {
  std::vector<Command> out;
  for (const auto& [number, panel] : impl_->panels) out.push_back(panel.command);
  return out;
}

void PLMUIPageServices::reset() {
  {
    std::lock_guard guard(impl_->lock);
    impl_->downloads.clear();
    impl_->uploads.clear();
  }
  for (auto& [ticket, w] : impl_->waiting)
    if (w.expiry) PLMUIClock::shared().cancel(w.expiry);
  impl_->waiting.clear();
  impl_->receivers.clear();
  impl_->openSlots.clear();
  impl_->panels.clear();
  commands_.clear();
}
