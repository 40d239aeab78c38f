// The page's endpoint in process, as a page's bytes reach it: the request head (token,
// origin, upgrade), the page's frames read in the server role, and every line of their
// text read as a message and applied to a window with a text view and a field.
//
// Input layout: byte 0 chooses how the frames are cut into reads, then the request head
// up to and with its blank line, then the frames. A head without its blank line is the
// whole input.
//
// Invariants: a file or the socket is granted only under the token as the first path
// segment, the socket only from one origin that is the page's own (or none); the
// frames give the same text, replies, outcome and close status however they are cut
// (text found not to be UTF-8 fails the stream as its bytes come, so the text read
// before the failure is then the same up to where the shorter stops).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/PLMWebSocket.h"
#include "platform/PLMStrings.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIPageMessage.h"
#include "ui/platform/PLMUIPageRequest.h"
#include "ui/platform/PLMUITextInput.h"

namespace {

constexpr std::string_view kToken = "tok";
constexpr uint16_t kPort = 4242;

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// A screen with the views page messages edit; the node numbers of a fresh process are
// 1 (window) onwards, so the seeds name them.
class EditorScreen : public PLMUIViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<PLMUIView>(PLMRect{0, 0, 390, 844});
    auto textView = std::make_shared<PLMUITextView>();
    textView->setFrame({0, 100, 390, 300});
    textView->setText("a text\nof two lines");
    auto field = std::make_shared<PLMUITextField>();
    field->setFrame({0, 450, 390, 44});
    root->addSubview(textView);
    root->addSubview(field);
    setView(root);
  }
};

PLMUIHeadless& ui() {
  static PLMUIHeadless& headless = []() -> PLMUIHeadless& {
    auto* h = new PLMUIHeadless();
    h->setRoot(std::make_shared<EditorScreen>());
    return *h;
  }();
  return headless;
}

void checkRequest(std::string_view head) {
  const PLMUIPageRequest request = PLMUIPageRequest::read(head, kToken, kPort);
  if (request.route != PLMUIPageRequest::Route::File && request.route != PLMUIPageRequest::Route::WebSocket) return;
  check(head.rfind("GET /" + std::string(kToken) + "/", 0) == 0);
  if (request.route != PLMUIPageRequest::Route::WebSocket) return;
  size_t origins = 0;
  for (const std::string& line : plm_split(head, "\r\n")) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !plm_equalsIgnoringCase(line.substr(0, colon), "origin")) continue;
    origins++;
    const std::string value = plm_trimBlanks(line.substr(colon + 1));
    check(value == "http://127.0.0.1:4242" || value == "http://localhost:4242");
  }
  check(origins <= 1);
}

struct Decoded {
  PLMData text, replies;
  PLMWebSocket::Status status = PLMWebSocket::Status::Open;
  uint16_t closeCode = 0;
};

Decoded decode(std::span<const uint8_t> frames, size_t step) {
  PLMWebSocket decoder(PLMWebSocket::Role::Server);
  Decoded out;
  for (size_t at = 0; at < frames.size() && out.status == PLMWebSocket::Status::Open; at += step) {
    // Each read in its own block, so a read past it is caught.
    std::vector<uint8_t> piece(frames.begin() + long(at), frames.begin() + long(std::min(frames.size(), at + step)));
    out.status = decoder.getPayloadFromData(piece, out.text, &out.replies);
  }
  if (out.status != PLMWebSocket::Status::Open) out.closeCode = decoder.closeCode();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t blank = input.find("\r\n\r\n");
  const size_t headLength = blank == std::string_view::npos ? input.size() : blank + 4;
  checkRequest(input.substr(0, headLength));

  const std::span<const uint8_t> frames(data + 1 + headLength, size - 1 - headLength);
  const Decoded whole = decode(frames, std::max<size_t>(frames.size(), 1));
  const Decoded cut = decode(frames, 1 + data[0] % 61);
  check(whole.status == cut.status && whole.replies == cut.replies && whole.closeCode == cut.closeCode);
  if (whole.closeCode == 1007) {
    const size_t shorter = std::min(whole.text.size(), cut.text.size());
    check(std::equal(whole.text.begin(), whole.text.begin() + long(shorter), cut.text.begin()));
  } else {
    check(whole.text == cut.text);
  }

  // Line by line, folded as the server folds them, then applied.
  std::vector<PLMUIPageMessage> waiting;
  std::string_view text(reinterpret_cast<const char*>(whole.text.data()), whole.text.size());
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    auto message = PLMUIPageMessage::read(text.substr(0, end));
    if (!message) continue;
    if (waiting.empty() || !waiting.back().absorb(*message)) waiting.push_back(std::move(*message));
  }
  PLMUIHeadless& headless = ui();
  for (const auto& message : waiting) message.apply();
  // Touches left open would carry into the next input.
  PLMUIApplication::shared().sendTouch(PLMUITouchPhase::Cancelled, {0, 0});
  headless.settle();
  return 0;
}
