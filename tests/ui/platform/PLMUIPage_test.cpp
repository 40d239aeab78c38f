// What the page's endpoint reads from a page: request heads (token, origin, upgrade)
// and messages (every field by its type, then applied to the view tree as a person's
// input would be).
#include <gtest/gtest.h>

#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIControls.h"
#include "ui/platform/PLMUIHeadless.h"
#include "ui/platform/PLMUIMenu.h"
#include "ui/platform/PLMUIPageMessage.h"
#include "ui/platform/PLMUIPageRequest.h"
#include "ui/platform/PLMUITextInput.h"

namespace {

using Route = PLMUIPageRequest::Route;
using Kind = PLMUIPageMessage::Kind;

constexpr const char* kToken = "Tk3n";
constexpr uint16_t kPort = 4242;

std::string upgradeHead(const std::string& extra) {
  return "GET /Tk3n/ws HTTP/1.1\r\nHost: 127.0.0.1:4242\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         extra + "\r\n";
}

std::string uploadHead(const std::string& extra) {
  return "POST /Tk3n/upload/Slot HTTP/1.1\r\nHost: 127.0.0.1:4242\r\n" + extra + "\r\n";
}

TEST(PLMUIPageRequest, TheTokenTheOriginAndTheUpgradeDecide) {
  struct Case {
    const char* name;
    std::string head;
    Route route;
    std::string path;
  };
  const Case cases[] = {
      {"the page", "GET /Tk3n/ HTTP/1.1\r\n\r\n", Route::File, ""},
      {"a file with a query", "GET /Tk3n/app.js?v=2 HTTP/1.1\r\nHost: x\r\n\r\n", Route::File, "app.js"},
      {"no token", "GET / HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"the token without its slash", "GET /Tk3n HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"a wrong token", "GET /Tk3m/ HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"the token's start", "GET /Tk3/ HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"a longer token", "GET /Tk3nn/ HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"not GET", "PUT /Tk3n/ HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"a post of the page", "POST /Tk3n/ HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"no line end", "GET /Tk3n/ HTTP/1.1", Route::Forbidden, ""},
      {"the icon, without the token", "GET /favicon.ico HTTP/1.1\r\n\r\n", Route::Icon, ""},
      {"only the icon is free", "GET /favicon.png HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"the icon under a wrong token", "GET /Tk3m/favicon.ico HTTP/1.1\r\n\r\n", Route::Forbidden, ""},
      {"the socket, no origin", upgradeHead(""), Route::WebSocket, ""},
      {"the socket from 127.0.0.1", upgradeHead("Origin: http://127.0.0.1:4242\r\n"), Route::WebSocket, ""},
      {"the socket from localhost", upgradeHead("Origin: http://localhost:4242\r\n"), Route::WebSocket, ""},
      {"another port", upgradeHead("Origin: http://127.0.0.1:4243\r\n"), Route::Forbidden, ""},
      {"another site", upgradeHead("Origin: https://example.test\r\n"), Route::Forbidden, ""},
      {"a null origin", upgradeHead("Origin: null\r\n"), Route::Forbidden, ""},
      {"two origins, the page's last", upgradeHead("Origin: https://example.test\r\nOrigin: http://127.0.0.1:4242\r\n"),
       Route::Forbidden, ""},
      {"two origins, both the page's",
       upgradeHead("Origin: http://127.0.0.1:4242\r\nOrigin: http://127.0.0.1:4242\r\n"), Route::Forbidden, ""},
      {"two keys", upgradeHead("Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"), Route::Forbidden, ""},
      {"no upgrade", "GET /Tk3n/ws HTTP/1.1\r\nSec-WebSocket-Key: a\r\n\r\n", Route::BadRequest, ""},
      {"no key", "GET /Tk3n/ws HTTP/1.1\r\nUpgrade: WebSocket\r\n\r\n", Route::BadRequest, ""},
      {"a download", "GET /Tk3n/download/Slot HTTP/1.1\r\n\r\n", Route::File, "download/Slot"},
      {"an upload", uploadHead("Content-Length: 5\r\nOrigin: http://127.0.0.1:4242\r\n"), Route::Upload, "Slot"},
      {"an upload from no page", uploadHead("Content-Length: 0\r\n"), Route::Upload, "Slot"},
      {"an upload from another site", uploadHead("Content-Length: 5\r\nOrigin: https://example.test\r\n"),
       Route::Forbidden, ""},
      {"an upload without the token", "POST /upload/Slot HTTP/1.1\r\nContent-Length: 5\r\n\r\n", Route::Forbidden, ""},
      {"a post elsewhere", "POST /Tk3n/ws HTTP/1.1\r\nContent-Length: 5\r\n\r\n", Route::Forbidden, ""},
      {"an upload without a length", uploadHead(""), Route::BadRequest, ""},
      {"an upload in chunks", uploadHead("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), Route::BadRequest, ""},
      {"a length that is no number", uploadHead("Content-Length: -1\r\n"), Route::BadRequest, ""},
      {"a length past any number", uploadHead("Content-Length: 99999999999999999999\r\n"), Route::BadRequest, ""},
      {"two lengths", uploadHead("Content-Length: 5\r\nContent-Length: 6\r\n"), Route::Forbidden, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PLMUIPageRequest request = PLMUIPageRequest::read(c.head, kToken, kPort);
    EXPECT_EQ(request.route, c.route);
    EXPECT_EQ(request.path, c.path);
    if (c.route == Route::WebSocket) EXPECT_EQ(request.webSocketKey, "dGhlIHNhbXBsZSBub25jZQ==");
  }
  EXPECT_EQ(PLMUIPageRequest::read("GET /Tk3n/ HTTP/1.1\r\n\r\n", "", kPort).route, Route::Forbidden);
  // The upload's length and the browser's name of the file, decoded (the stored name is
  // made from it elsewhere).
  const PLMUIPageRequest upload = PLMUIPageRequest::read(
      uploadHead("Content-Length: 1234\r\nX-File-Name: ..%2Fmy%20config.conf\r\n"), kToken, kPort);
  EXPECT_EQ(upload.length, 1234u);
  EXPECT_EQ(upload.fileName, "../my config.conf");
}

TEST(PLMUIPageMessage, EveryFieldIsReadByItsTypeAndRange) {
  struct Case {
    std::string line;
    std::optional<Kind> kind;  // nullopt: dropped
  };
  const Case cases[] = {
      {R"({"t":"touch","phase":"began","x":1,"y":2})", Kind::Touch},
      {R"({"t":"touch","phase":"cancelled","x":-5.5,"y":2e3})", Kind::Touch},
      {R"({"t":"touch","phase":1,"x":1,"y":1})", std::nullopt},
      {R"({"t":"touch","phase":"tapped","x":1,"y":1})", std::nullopt},
      {R"({"t":"touch","phase":"began","x":"1","y":1})", std::nullopt},
      {R"({"t":"touch","phase":"began","x":1})", std::nullopt},
      {R"({"t":"touch","phase":"began","x":1e999,"y":1})", std::nullopt},
      {R"({"t":"wheel","x":1,"y":1,"dx":0,"dy":-120})", Kind::Wheel},
      {R"({"t":"wheel","x":1,"y":1,"dx":null,"dy":0})", std::nullopt},
      {R"({"t":"screen","w":390,"h":844,"dark":true,"ua":"Chromium"})", Kind::Screen},
      {R"({"t":"screen","w":390,"h":844})", Kind::Screen},
      {R"({"t":"screen","w":390,"h":844,"dark":"yes"})", std::nullopt},
      {R"({"t":"screen","w":390,"h":844,"ua":7})", std::nullopt},
      {R"({"t":"input","id":7,"text":"typed"})", Kind::Input},
      {R"({"t":"input","id":7,"text":5})", std::nullopt},
      {R"({"t":"input","id":-7,"text":"x"})", std::nullopt},
      {R"({"t":"input","id":7.5,"text":"x"})", std::nullopt},
      {R"({"t":"input","text":"x"})", std::nullopt},
      {R"({"t":"input","id":7,"text":"x","seq":3})", Kind::Input},
      {R"({"t":"input","id":7,"text":"x","seq":-3})", std::nullopt},
      {R"({"t":"input","id":7,"text":"x","seq":1.5})", std::nullopt},
      {R"({"t":"input","id":7,"text":"x","seq":"3"})", std::nullopt},
      {R"({"t":"return","id":7})", Kind::Return},
      {R"({"t":"focus","id":7})", Kind::Focus},
      {R"({"t":"blur","id":7})", Kind::Blur},
      {R"({"t":"focus","id":7,"seq":4})", Kind::Focus},
      {R"({"t":"blur","id":7,"seq":4})", Kind::Blur},
      {R"({"t":"focus","id":7,"seq":-4})", std::nullopt},
      {R"({"t":"blur","id":7,"seq":"4"})", std::nullopt},
      {R"({"t":"select","id":7,"start":1e300,"length":1e300})", Kind::Select},
      {R"({"t":"select","id":7,"start":-1,"length":0})", Kind::Select},
      {R"({"t":"select","id":7,"start":"0","length":0})", std::nullopt},
      {R"({"t":"close","panel":3})", Kind::ClosePanel},
      {R"({"t":"close","panel":"3"})", std::nullopt},
      {R"({"t":"close","panel":-3})", std::nullopt},
      {R"({"t":"color","panel":3,"r":1,"g":0.5,"b":0,"a":0.25})", Kind::PickColor},
      {R"({"t":"color","panel":3,"r":7,"g":-1,"b":0,"a":1})", Kind::PickColor},
      {R"({"t":"color","panel":3,"r":1,"g":0.5,"b":0})", std::nullopt},
      {R"({"t":"color","r":1,"g":0.5,"b":0,"a":1})", std::nullopt},
      {R"({"t":"activate","id":7})", Kind::Activate},
      {R"({"t":"activate"})", std::nullopt},
      {R"({"t":"escape"})", Kind::Escape},
      {R"({"t":"claim"})", Kind::Claim},
      {R"({"t":"paste","id":7})", std::nullopt},
      {R"({"t":7})", std::nullopt},
      {R"({"x":1})", std::nullopt},
      {R"(["touch"])", std::nullopt},
      {R"({"t":"touch",)", std::nullopt},
      {"", std::nullopt},
      // Nested beyond what a page sends, even in a field nobody reads.
      {R"({"t":"focus","id":7,"deep":[[[[[[[[[]]]]]]]]]})", std::nullopt},
      {R"({"t":"focus","id":7,"flat":[[[[[[[]]]]]]]})", Kind::Focus},
      // Brackets inside texts are no nesting.
      {R"({"t":"input","id":7,"text":"[[[[[[[[[[[[\"{{{{{{{{{{"})", Kind::Input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string why;
    auto message = PLMUIPageMessage::read(c.line, &why);
    EXPECT_EQ(message ? std::optional(message->kind()) : std::nullopt, c.kind);
    EXPECT_EQ(why.empty(), c.kind.has_value()) << why;
  }
}

// A text view and a field on a screen, driven by page messages.
class EditorScreen : public PLMUIViewController {
 public:
  std::shared_ptr<PLMUITextView> textView;
  std::shared_ptr<PLMUITextField> field;
  void loadView() override {
    auto root = std::make_shared<PLMUIView>(PLMRect{0, 0, 390, 844});
    textView = std::make_shared<PLMUITextView>();
    textView->setFrame({0, 100, 390, 300});
    field = std::make_shared<PLMUITextField>();
    field->setFrame({0, 450, 390, 44});
    root->addSubview(textView);
    root->addSubview(field);
    setView(root);
  }
};

void applyLine(const std::string& line) {
  auto message = PLMUIPageMessage::read(line);
  ASSERT_TRUE(message) << line;
  message->apply();
}

// What the page is sent of a view.
PLMDictionary encodedNode(const PLMUIView& v) {
  PLMDictionary d;
  v.encodeNode(d);
  return d;
}

TEST(PLMUIPageMessage, AppliedMessagesActOnTheViewTheyName) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<EditorScreen>();
  ui.setRoot(screen);
  const std::string textView = std::to_string(screen->textView->nodeIdentifier());
  const std::string field = std::to_string(screen->field->nodeIdentifier());
  applyLine(R"({"t":"focus","id":)" + textView + "}");
  applyLine(R"({"t":"input","id":)" + textView + R"(,"text":"four"})");
  EXPECT_EQ(screen->textView->text(), "four");
  // Offsets past any text select up to its end, never past it.
  applyLine(R"({"t":"select","id":)" + textView + R"(,"start":1e300,"length":1e300})");
  EXPECT_EQ(screen->textView->selectedRange(), (std::pair<size_t, size_t>{4, 0}));
  applyLine(R"({"t":"select","id":)" + textView + R"(,"start":1,"length":2})");
  EXPECT_EQ(screen->textView->selectedRange(), (std::pair<size_t, size_t>{1, 2}));
  applyLine(R"({"t":"input","id":)" + field + R"(,"text":"name"})");
  EXPECT_EQ(screen->field->text(), "name");
  // A node that is not there, and a message for another kind of view, change nothing.
  applyLine(R"({"t":"input","id":4000000000,"text":"lost"})");
  applyLine(R"({"t":"select","id":)" + field + R"(,"start":0,"length":1})");
  EXPECT_EQ(screen->field->text(), "name");
  ui.settle();
}

// The page tells an echo of an older edit from the answer to its last by the count the
// view sends back beside its text: several edits in one turn, a text that comes back
// while typing, and a refused edit all answer with the last edit's count.
TEST(PLMUIPageMessage, AnEchoCarriesTheCountOfTheLastEditTheViewWasSent) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<EditorScreen>();
  ui.setRoot(screen);
  auto echo = [](const PLMUIView& v) {
    PLMDictionary d = encodedNode(v);
    auto seq = d.find("seq");
    return std::pair(d["text"].stringValue(),
                     seq != d.end() && seq->second.isInteger() ? seq->second.integerValue() : -1);
  };
  const std::string textView = std::to_string(screen->textView->nodeIdentifier());
  const std::string field = std::to_string(screen->field->nodeIdentifier());
  EXPECT_EQ(echo(*screen->textView), std::pair(std::string(), int64_t(-1)));
  applyLine(R"({"t":"input","id":)" + textView + R"(,"text":"a","seq":1})");
  applyLine(R"({"t":"input","id":)" + textView + R"(,"text":"ab","seq":2})");
  applyLine(R"({"t":"input","id":)" + textView + R"(,"text":"a","seq":3})");
  EXPECT_EQ(echo(*screen->textView), std::pair(std::string("a"), int64_t(3)));
  // An edit without a count leaves the last one.
  applyLine(R"({"t":"input","id":)" + textView + R"(,"text":"abc"})");
  EXPECT_EQ(echo(*screen->textView), std::pair(std::string("abc"), int64_t(3)));

  struct Refusing : PLMUITextFieldDelegate {
    bool textFieldShouldChangeCharacters(PLMUITextField&, size_t, size_t, const std::string&) override { return false; }
  };
  applyLine(R"({"t":"input","id":)" + field + R"(,"text":"kept","seq":1})");
  auto refusing = std::make_shared<Refusing>();
  screen->field->setDelegate(refusing);
  applyLine(R"({"t":"input","id":)" + field + R"(,"text":"refused","seq":2})");
  EXPECT_EQ(echo(*screen->field), std::pair(std::string("kept"), int64_t(2)));
  ui.settle();
}

// The page keeps its own focus over a commit made before the application took its last
// focus move: each move the page sends bears its count, and the next commit answers
// with the count of the last move taken, whether the move changed anything or named a
// view that is gone; a new page counts from nothing.
TEST(PLMUIPageMessage, ACommitAnswersTheLastFocusMoveItFollows) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<EditorScreen>();
  ui.setRoot(screen);
  ui.settle();
  std::vector<uint64_t> answered;
  const uint64_t token =
      PLMUIApplication::shared().addCommitObserver([&](const PLMUICommit& c) { answered.push_back(c.focusMoves); });
  const std::string textView = std::to_string(screen->textView->nodeIdentifier());
  const std::string field = std::to_string(screen->field->nodeIdentifier());
  struct Step {
    const char* name;
    std::string line;
    uint64_t answer;  // the count the next commit carries
    bool fieldFocused;
  } steps[] = {
      {"the field entered", R"({"t":"focus","id":)" + field + R"(,"seq":1})", 1, true},
      {"the field entered again: nothing changes", R"({"t":"focus","id":)" + field + R"(,"seq":2})", 2, true},
      {"the text view entered", R"({"t":"focus","id":)" + textView + R"(,"seq":3})", 3, false},
      {"the text view left", R"({"t":"blur","id":)" + textView + R"(,"seq":4})", 4, false},
      {"a view that is gone", R"({"t":"focus","id":4000000000,"seq":5})", 5, false},
      {"a move without a count", R"({"t":"focus","id":)" + field + "}", 5, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    answered.clear();
    applyLine(step.line);
    ui.settle();
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back(), step.answer);
    EXPECT_EQ(screen->field->isFirstResponder(), step.fieldFocused);
  }
  // Answered once: a commit with nothing new is not sent again.
  answered.clear();
  ui.settle();
  EXPECT_TRUE(answered.empty());
  EXPECT_EQ(PLMUIApplication::shared().snapshot().focusMoves, 0u);
  applyLine(R"({"t":"blur","id":)" + field + R"(,"seq":1})");
  ui.settle();
  ASSERT_FALSE(answered.empty());
  EXPECT_EQ(answered.back(), 1u);
  PLMUIApplication::shared().removeCommitObserver(token);
}

// A view gone since the last commit (an alert's field once the alert closed) while the
// page still names it: every message for it is dropped.
TEST(PLMUIPageMessage, MessagesForAViewGoneSinceTheLastCommitAreDropped) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<EditorScreen>();
  ui.setRoot(screen);
  ui.settle();
  const std::string field = std::to_string(screen->field->nodeIdentifier());
  std::weak_ptr<PLMUITextField> gone = screen->field;
  screen->field->removeFromSuperview();
  screen->field.reset();
  ASSERT_TRUE(gone.expired());
  for (const char* kind : {"focus", "blur", "return", "activate"})
    applyLine(R"({"t":")" + std::string(kind) + R"(","id":)" + field + "}");
  applyLine(R"({"t":"input","id":)" + field + R"(,"text":"late"})");
  applyLine(R"({"t":"select","id":)" + field + R"(,"start":0,"length":1})");
  ui.settle();
}

// A button, a switch, a view a tap acts on, and a button under a cover, pressed from
// the keyboard.
class ControlsScreen : public PLMUIViewController {
 public:
  std::shared_ptr<PLMUIButton> button, covered;
  std::shared_ptr<PLMUISwitch> toggle;
  std::shared_ptr<PLMUIView> tappable;
  int pressed = 0, coveredPressed = 0, tapped = 0;
  void loadView() override {
    auto root = std::make_shared<PLMUIView>(PLMRect{0, 0, 390, 844});
    button = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    button->setFrame({20, 100, 120, 44});
    button->setTitle("Save");
    button->addTarget(PLMUIControlEvent::TouchUpInside, [this](PLMUIControl&) { pressed++; });
    toggle = std::make_shared<PLMUISwitch>();
    toggle->setFrame({20, 200, 51, 31});
    tappable = std::make_shared<PLMUIView>(PLMRect{20, 300, 100, 100});
    tappable->addGestureRecognizer(
        std::make_shared<PLMUITapGestureRecognizer>([this](PLMUIGestureRecognizer&) { tapped++; }));
    covered = PLMUIButton::buttonWithType(PLMUIButtonType::System);
    covered->setFrame({20, 500, 120, 44});
    covered->setTitle("Hidden");
    covered->addTarget(PLMUIControlEvent::TouchUpInside, [this](PLMUIControl&) { coveredPressed++; });
    auto cover = std::make_shared<PLMUIView>(PLMRect{0, 480, 390, 100});
    for (const auto& v : std::vector<PLMUIViewPtr>{button, toggle, tappable, covered, cover}) root->addSubview(v);
    setView(root);
  }
};

std::string activate(const PLMUIView& view) {
  return R"({"t":"activate","id":)" + std::to_string(view.nodeIdentifier()) + "}";
}

TEST(PLMUIPageMessage, EnterOrSpacePressesWhatATapWouldAndNothingCovered) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<ControlsScreen>();
  ui.setRoot(screen);
  applyLine(activate(*screen->button));
  applyLine(activate(*screen->toggle));
  applyLine(activate(*screen->tappable));
  applyLine(activate(*screen->covered));
  ui.settle();
  EXPECT_EQ(screen->pressed, 1);
  EXPECT_TRUE(screen->toggle->isOn());
  EXPECT_EQ(screen->tapped, 1);
  EXPECT_EQ(screen->coveredPressed, 0);
  // Disabled or hidden, nothing is pressed.
  screen->button->setEnabled(false);
  screen->toggle->setHidden(true);
  applyLine(activate(*screen->button));
  applyLine(activate(*screen->toggle));
  ui.settle();
  EXPECT_EQ(screen->pressed, 1);
  EXPECT_TRUE(screen->toggle->isOn());
}

TEST(PLMUIPageMessage, ControlsCarryTheirNamesAndTheirRoleToThePage) {
  PLMUIHeadless ui;
  auto screen = std::make_shared<ControlsScreen>();
  ui.setRoot(screen);
  auto text = [](const PLMDictionary& d, const char* key) {
    auto it = d.find(key);
    return it != d.end() && it->second.string() ? *it->second.string() : std::string();
  };
  EXPECT_EQ(text(encodedNode(*screen->button), "al"), "Save");
  screen->button->setTitle("");
  screen->button->setImage(PLMUIImage::named("close-button"));
  EXPECT_EQ(text(encodedNode(*screen->button), "al"), "close button");
  screen->toggle->setAccessibilityLabel("Traffic engine");
  EXPECT_EQ(text(encodedNode(*screen->toggle), "al"), "Traffic engine");
  EXPECT_TRUE(encodedNode(*screen->tappable).count("tap"));
  EXPECT_FALSE(encodedNode(*screen->covered->superview()).count("tap"));
}

// The page makes a Tab stop of every view a tap acts on and presses it in its middle: a
// menu's backdrop, the first stop when it opens, must close the menu there rather than
// run the row that happens to lie in the middle of the screen.
TEST(PLMUIPageMessage, EnterOnAMenusBackdropRunsNoRow) {
  PLMUIHeadless ui;
  auto root = std::make_shared<ControlsScreen>();
  ui.setRoot(root);
  const PLMSize screen = PLMUIApplication::shared().screenSize();
  // The card opens under its anchor: there it covers the screen's middle.
  auto anchor = std::make_shared<PLMUIView>(PLMRect{20, screen.height / 2 - 40, 120, 20});
  root->view()->addSubview(anchor);
  std::vector<std::string> chosen;
  auto item = [&](const char* title) {
    return PLMUIAction::make(title, nullptr, [&](PLMUIAction& a) { chosen.push_back(a.title()); });
  };
  PLMUIMenuPresenter::present(PLMUIMenu::make("", {item("One"), item("Two"), item("Three")}), anchor.get());
  ui.advance(1);
  auto* menu = PLMUITopPresentedViewController();
  ASSERT_NE(menu, root.get());
  std::vector<PLMUIView*> tapped;
  std::function<void(PLMUIView&)> walk = [&](PLMUIView& v) {
    if (encodedNode(v).count("tap") && !dynamic_cast<PLMUIControl*>(&v)) tapped.push_back(&v);
    for (const auto& sub : v.subviews()) walk(*sub);
  };
  walk(*menu->view());
  ASSERT_FALSE(tapped.empty());
  for (PLMUIView* v : tapped) applyLine(activate(*v));
  ui.advance(1);
  EXPECT_EQ(chosen, std::vector<std::string>{});
  // A tap beside the card still closes it.
  ui.tapAt({screen.width / 2, screen.height - 20});
  ui.advance(1);
  EXPECT_FALSE(PLMUIMenuPresenter::presentedMenu());
  EXPECT_EQ(chosen, std::vector<std::string>{});
}

// A screen presented over the root, and what Escape does to each kind of presentation.
TEST(PLMUIPageMessage, EscapeClosesTheTopmostAsItsDismissGestureWould) {
  PLMUIHeadless ui;
  auto root = std::make_shared<ControlsScreen>();
  ui.setRoot(root);
  // A menu first, over a presented sheet: Escape closes the menu only.
  auto sheet = std::make_shared<PLMUIViewController>();
  ui.present(sheet);
  PLMUIMenuPresenter::present(PLMUIMenu::make("", {PLMUIAction::make("One", nullptr, {})}), root->button.get());
  ASSERT_TRUE(PLMUIMenuPresenter::presentedMenu());
  applyLine(R"({"t":"escape"})");
  ui.advance(1);
  EXPECT_FALSE(PLMUIMenuPresenter::presentedMenu());
  EXPECT_EQ(PLMUITopPresentedViewController(), sheet.get());
  // A sheet that must be answered stays; a plain one closes.
  sheet->setModalInPresentation(true);
  applyLine(R"({"t":"escape"})");
  ui.advance(1);
  EXPECT_EQ(PLMUITopPresentedViewController(), sheet.get());
  sheet->setModalInPresentation(false);
  applyLine(R"({"t":"escape"})");
  ui.advance(1);
  EXPECT_EQ(PLMUITopPresentedViewController(), root.get());
  // An alert takes its cancel action, or its one answer; one that offers several answers
  // (or one that destroys) and no cancel waits for the choice. Each keeps the keyboard
  // while it is shown.
  using Style = PLMUIAlertActionStyle;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Style>> actions;
    const char* chosen;  // "" when the alert stays
  } cases[] = {
      {"destructive and cancel", {{"Delete", Style::Destructive}, {"Cancel", Style::Cancel}}, "Cancel"},
      {"cancel first", {{"Cancel", Style::Cancel}, {"Save", Style::Default}}, "Cancel"},
      {"one answer", {{"OK", Style::Default}}, "OK"},
      {"one destructive answer", {{"Erase", Style::Destructive}}, ""},
      {"two answers, no cancel", {{"Keep", Style::Default}, {"Discard", Style::Destructive}}, ""},
  };
  for (const auto& c : cases) {
    std::string chosen;
    auto alert = PLMUIAlertController::make(c.name, "", PLMUIAlertControllerStyle::Alert);
    for (const auto& [title, style] : c.actions)
      alert->addAction(PLMUIAlertAction::make(title, style, [&](PLMUIAlertAction& a) { chosen = a.title(); }));
    ui.present(alert);
    ui.advance(1);
    EXPECT_TRUE(encodedNode(*alert->view()).count("modal")) << c.name;
    applyLine(R"({"t":"escape"})");
    ui.advance(1);
    EXPECT_EQ(chosen, c.chosen) << c.name;
    EXPECT_EQ(PLMUITopPresentedViewController(),
              *c.chosen ? static_cast<PLMUIViewController*>(root.get()) : alert.get())
        << c.name;
    if (!*c.chosen) {
      alert->dismissViewControllerAnimated(false);
      ui.advance(1);
    }
  }
}

TEST(PLMUIPageMessage, MovesAndWheelStepsFoldIntoTheMessageBefore) {
  auto read = [](const std::string& line) { return *PLMUIPageMessage::read(line); };
  auto move = read(R"({"t":"touch","phase":"moved","x":1,"y":1})");
  EXPECT_TRUE(move.absorb(read(R"({"t":"touch","phase":"moved","x":5,"y":6})")));
  EXPECT_FALSE(move.absorb(read(R"({"t":"touch","phase":"ended","x":5,"y":6})")));
  EXPECT_FALSE(read(R"({"t":"touch","phase":"began","x":1,"y":1})")
                   .absorb(read(R"({"t":"touch","phase":"moved","x":5,"y":6})")));
  auto wheel = read(R"({"t":"wheel","x":10,"y":10,"dx":0,"dy":40})");
  EXPECT_TRUE(wheel.absorb(read(R"({"t":"wheel","x":10,"y":10,"dx":0,"dy":80})")));
  // Over another point the step may scroll another view: it stays apart.
  EXPECT_FALSE(wheel.absorb(read(R"({"t":"wheel","x":200,"y":10,"dx":0,"dy":80})")));
  EXPECT_FALSE(wheel.absorb(read(R"({"t":"focus","id":1})")));
  // What was folded is what applies: the wheel scrolls by the sum.
  PLMUIHeadless ui;
  auto screen = std::make_shared<EditorScreen>();
  ui.setRoot(screen);
  screen->textView->setText(std::string(4000, '\n'));
  ui.settle();
  auto steps = read(R"({"t":"wheel","x":100,"y":200,"dx":0,"dy":40})");
  ASSERT_TRUE(steps.absorb(read(R"({"t":"wheel","x":100,"y":200,"dx":0,"dy":60})")));
  steps.apply();
  ui.settle();
  EXPECT_DOUBLE_EQ(screen->textView->contentOffset().y, 100);
}

}  // namespace
