// An inspected plain HTTP/1.1 flow as the device and the server drive it: the request
// stream and the response stream through one parser with rules of every kind (a reject,
// header and body rewrites, jq filters of JSON bodies both ways, a redirect and scripts
// whose answer the input gives), the
// head readers, and the body codecs on the response's bytes.
//
// Input layout: byte 0 chooses the piece sizes of the two streams, then the request
// stream, the response stream and a script's answer (JSON), apart by "\xff\xfe".
//
// Invariants: cut into pieces anywhere (in the head too), the streams give the same
// decisions as in one piece each: the same requests seen with the same rules, and the
// same bytes towards the server and the device, unless a body rule was chosen: a body
// rule meets a body whole, or with the next message's bytes behind it, as the pieces
// fall (with bytes behind it the rule gives up), so only the head's decision is
// compared then. A codec decodes what it encodes.
//
// A head an RFC 9112 reader accepts is seen: the input's bytes also choose a request in
// the forms an origin reads (field names in any case, blanks after the colon or none,
// around the value, LF line ends, empty lines before it, the absolute form, HTTP/1.0 or
// no version and no Host, versions with leading zeros or minors of two digits, behind
// another request, heads past 64 KiB); whole and cut, it is announced with its rule: a
// reject keeps it from the server, and a head too large for its header rule is answered
// 431 and kept from the server.
// A request line Python's server answers that origins read apart (odd blanks, a
// control byte in the target, a fourth word, a major version of two digits) is never
// passed unseen: it is answered 400 and nothing of it reaches the server.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "PLMTemporaryHome.h"
#include "entries/PLMEntryCache.h"
#include "entries/PLMRewrite.h"
#include "foundation/PLMDefaultsKeys.h"
#include "foundation/PLMFileManager.h"
#include "interception/PLMDataParser.h"
#include "interception/PLMHTTPCoding.h"
#include "interception/PLMHTTPHeaders.h"
#include "interception/PLMHTTPMessage.h"
#include "interception/PLMInterceptionScripts.h"
#include "rewrite/PLMRewriteManager.h"

// Debian's libjq (1.6) keeps its evaluation stack by a pointer one past the end of the
// block, which the leak checker does not take for a reference: a compiled filter kept
// between exchanges (PLMJQWrapper's cache) holds such a stack, and libFuzzer's check
// after an input reads it, and the values on it, as leaked. The filter's values our code
// keeps or drops are checked by the sanitizer build's tests, at whose exit the cache is
// freed.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjq.so\n";
}

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// What the parser sent either way and what it reported.
class Owner : public PLMTCPFlowParserDelegate {
 public:
  void dataParserDidParsedRequest(PLMTCPFlowParser&, std::optional<PLMData> data) override {
    if (data) toServer.insert(toServer.end(), data->begin(), data->end());
  }
  void dataParserDidParsedResponse(PLMTCPFlowParser& parser, std::optional<PLMData> data) override {
    parser.setStillParsingResponse(false);
    if (data) toClient.insert(toClient.end(), data->begin(), data->end());
  }
  void dataParserDidParseWithError(PLMTCPFlowParser&, uint64_t, int32_t) override {}
  void dataParserDidTerminateWithError(PLMTCPFlowParser&, uint64_t kind) override {
    decisions.push_back("ended " + std::to_string(kind));
  }
  void dataParserDidSendResponseForRequest(PLMTCPFlowParser&, const std::string& URL) override {
    decisions.push_back("answered " + URL);
  }
  void dataParserDidFinishedMitMSSLHandshake(PLMTCPFlowParser&, bool) override {}
  void dataParserDidFinishedSingleHTTPSession(PLMTCPFlowParser&) override {}
  void dataParserDidParsedAbsoluteHTTPRequestURLString(PLMTCPFlowParser&, const std::string& URL, const std::string&,
                                                       const std::string&, const std::string& method,
                                                       const std::optional<std::string>&,
                                                       const std::shared_ptr<const PLMRewrite>& rule,
                                                       const std::shared_ptr<const PLMRewrite>&,
                                                       const std::optional<std::string>&) override {
    decisions.push_back(method + " " + URL + " " + (rule ? rule->description() : std::string("-")));
  }
  void dataParserDidFindBackwardRewrite(PLMTCPFlowParser&, const std::shared_ptr<const PLMRewrite>& rule,
                                        const std::string& URL, bool) override {
    decisions.push_back("response " + URL + " " + (rule ? rule->description() : std::string("-")));
  }

  PLMData toServer, toClient;
  std::vector<std::string> decisions;
};

// A runner that keeps each run's handlers: the target answers them with the input's
// script answer once the stream has been fed.
class Runner : public PLMInterceptionScripts {
 public:
  std::optional<std::string> start(Run, Done done, Failed) override {
    pending.push_back(std::move(done));
    return "fuzz-" + std::to_string(++runs);
  }
  void clearEngine(const std::string&) override {}
  void timeoutEngine(const std::string&) override {}
  std::vector<Done> pending;
  int runs = 0;
};

// A JSON value as a script's answer reaches the engine; the body blocks are bytes.
PLMValue valueOf(const nlohmann::json& j, int depth, bool blocks = false) {
  if (depth > 6) return PLMValue();
  if (j.is_boolean()) return PLMValue(j.get<bool>());
  if (j.is_number_integer()) return PLMValue(j.get<int64_t>());
  if (j.is_number()) return PLMValue(j.get<double>());
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    return blocks ? PLMValue(PLMData(s.begin(), s.end())) : PLMValue(s);
  }
  if (j.is_array()) {
    PLMArray out;
    for (const auto& e : j) out.push_back(valueOf(e, depth + 1, blocks));
    return PLMValue(std::move(out));
  }
  if (j.is_object()) {
    PLMDictionary out;
    for (const auto& [k, v] : j.items()) out[k] = valueOf(v, depth + 1, k == kPLMJSEngineDoneDataKey);
    return PLMValue(std::move(out));
  }
  return PLMValue();
}

struct Setup {
  plm::test::TemporaryHome home{"pellumo-fuzz"};
  std::shared_ptr<Runner> runner = std::make_shared<Runner>();
  PLMDispatchQueuePtr queue = PLMDispatchQueue::serial("com.ambrelio.pellumo.fuzz.parser");
  Setup() {
    home.removeAtExit();
    PLMRewriteManager::Rewrites forward, backward;
    int row = 1;
    for (const char* line : {
             "^http://r\\.test/ url reject",
             "^http://w\\.test/ url 302 http://x.test/",
             "^http://h\\.test/ url request-header User-Agent:\\s[^\\r]+ request-header User-Agent: fuzz",
             "^http://b\\.test/ url request-body a request-body bb",
             // JSON bodies into jq filters both ways.
             "^http://j\\.test/ url jsonjq-request-body '.a = (.b // 1) | del(.c)'",
             "^http://k\\.test/ url jsonjq-response-body '[.[]?] | length'",
             "^http://s\\.test/ url response-body x response-body yy",
             "^http://g\\.test/ url response-header Server:\\s\\w+ response-header Server: fuzz",
             "^http://q\\.test/ url script-request-header s.js",
             "^http://p\\.test/ url script-request-body s.js",
             "^http://t\\.test/ url script-response-body s.js",
             "^http://u\\.test/ url script-response-header s.js",
             "^http://e\\.test/ url script-analyze-echo-response s.js",
         }) {
      auto rule = PLMRewrite::rewriteWithConfigurationString(line, row++);
      if (!rule) __builtin_trap();
      (rule->isForwardRewrite() ? forward : backward).push_back(rule);
    }
    auto& pool = PLMRewriteManager::sharedManager();
    pool.setForwardRewrites(forward);
    pool.setBackwardRewrites(backward);
    pool.setRewriteEnabled(true);
    PLMInterceptionScripts::install(runner);
    const std::string directory = PLMFileManager::scriptCacheDirectoryURL();
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/" + *plm_entryMD5Name("s.js")) << "$done({});";
  }
};

Setup& setup() {
  static Setup& s = *new Setup();
  return s;
}

struct Outcome {
  std::vector<std::string> decisions;
  PLMData toServer, toClient;
  bool operator==(const Outcome&) const = default;
};

void settle(Setup& s, const std::shared_ptr<PLMDataParser>& parser) {
  for (int i = 0; i < 3; i++) s.queue->sync([] {});
  s.queue->sync([&] {
    while (parser->hasCallbackHTTPResponsePendingData()) parser->continueHandleForCallbackHTTPResponsePendingData();
  });
}

// Every piece on the parser's queue, as the stack feeds it; scripts answer after each
// stream.
Outcome run(std::string_view request, std::string_view response, const std::optional<PLMValue>& answer,
            size_t requestStep, size_t responseStep, const std::string& targetHost = {}) {
  Setup& s = setup();
  s.runner->pending.clear();
  auto owner = std::make_shared<Owner>();
  PLMTCPFlowParserOptions options;
  options.targetAddress = "192.0.2.10";
  options.targetHost = targetHost;
  options.targetPort = 80;
  options.identification = "fuzz";
  auto parser = PLMDataParser::make(owner, s.queue, options);
  auto feed = [&](std::string_view bytes, size_t step, bool towardsServer) {
    for (size_t at = 0; at < bytes.size(); at += step) {
      const std::string_view piece = bytes.substr(at, step);
      PLMData data(piece.begin(), piece.end());
      s.queue->sync([&] {
        if (towardsServer)
          parser->parseRequest(std::move(data));
        else
          parser->parseResponse(std::move(data));
      });
    }
    settle(s, parser);
    for (auto pending = std::move(s.runner->pending); auto& done : pending) done(answer);
    settle(s, parser);
  };
  feed(request, requestStep, true);
  // The device's end, as the stack reports it: a head still held is decided.
  s.queue->sync([&] { parser->endRequest(); });
  settle(s, parser);
  feed(response, responseStep, false);
  s.queue->sync([&] { parser.reset(); });
  return {owner->decisions, owner->toServer, owner->toClient};
}

std::vector<std::string_view> parts(std::string_view input) {
  std::vector<std::string_view> out;
  for (size_t at; out.size() < 2 && (at = input.find("\xff\xfe")) != std::string_view::npos;) {
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + 2);
  }
  out.push_back(input);
  while (out.size() < 3) out.push_back({});
  return out;
}

void codecs(std::string_view bytes) {
  const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  for (uint64_t option = kPLMCompressGzip; option <= kPLMCompressZstd; option++) {
    bool exceeded = false;
    (void)PLMHTTPCoding::decompressData(PLMData(body.begin(), body.end()), option, 1 << 20, &exceeded);
    auto coded = PLMHTTPCoding::compressData(body, option);
    if (!coded) continue;
    auto back = PLMHTTPCoding::decompressData(*coded, option, 1 << 20, &exceeded);
    check(back && back->size() == body.size() && std::equal(body.begin(), body.end(), back->bytes().begin()));
  }
}

// The input's bytes, taken in turn as choices.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}
  size_t pick(size_t count) {
    const size_t value = bytes_.empty() ? 0 : uint8_t(bytes_[at_++ % bytes_.size()]);
    return value % count;
  }
  template <size_t N>
  const char* among(const char* const (&options)[N]) {
    return options[pick(N)];
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

struct Generated {
  std::string stream;  // what the device sends
  std::string before;  // a request ahead of it, of no rule
  std::string ruled;   // the ruled request as it reaches the server unchanged
  std::string seen;    // how it is announced, up to its rule
  bool rejected = false;
  bool large = false;    // too large for a rule to rewrite: answered 431
  bool refused = false;  // a request line an origin answers that origins read apart
};

Generated generatedRequest(std::string_view input) {
  Choices c(input);
  Generated g;
  g.rejected = c.pick(2) == 0;
  // r.test has the reject, h.test the header rule; the target's name is r.test.
  const std::string host = g.rejected ? "r.test" : "h.test";
  const std::string method = c.among({"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"});
  const std::string path = "/" + std::string(c.pick(6), 'p') + (c.pick(2) ? "?q=1" : "");
  const std::string end = c.pick(3) == 0 ? "\n" : "\r\n";
  const std::string blank = c.pick(3) == 0 ? c.among({"  ", "\t", " \t", "\v"}) : " ";
  const size_t version = c.pick(4);  // HTTP/1.0, none, HTTP/1.1
  // A request line without a version has a path for its target.
  const bool absolute = c.pick(3) == 0 && version != 1;
  std::string target = path;
  if (absolute) {
    const std::string named = c.pick(2) ? host : "R.TEST";
    target = std::string(c.among({"http://", "HTTP://", "http://u:p@"})) + (g.rejected ? named : host) + path;
  }
  // Versions origins read by their numbers; lines Python's server answers that other
  // origins refuse or read otherwise (odd blanks, a control byte, a fourth word).
  std::string versionText = version == 0 ? "HTTP/1.0" : "HTTP/1.1";
  if (c.pick(4) == 0) versionText = c.among({"HTTP/1.01", "HTTP/1.10", "HTTP/01.1", "HTTP/1.00", "HTTP/1.0001"});
  std::string methodBlank = blank, versionBlank = blank;
  if (c.pick(5) == 0) {
    g.refused = true;
    // The odd form stands in a line that has a version.
    if (version == 1) versionText = "HTTP/1.1";
    const char* odd = c.among({"\xa0", "\x1c", "\x1f", "\x85", "\r", "ctl", "word", "major"});
    if (std::string_view(odd) == "ctl") {
      // A control byte no origin takes for a blank (HT, VT and FF part words).
      constexpr std::string_view kControls = "\x01\x02\x07\x08\x0e\x10\x1b\x7f";
      target.insert(1, 1, kControls[c.pick(kControls.size())]);
    } else if (std::string_view(odd) == "word") {
      target += " extra";
    } else if (std::string_view(odd) == "major") {
      versionText = "HTTP/02.1";
    } else {
      (c.pick(2) ? methodBlank : versionBlank) = odd;
    }
  }
  std::string head = method + methodBlank + target;
  if (version != 1 || g.refused) head += versionBlank + versionText;
  head += c.pick(4) == 0 ? " " + end : end;
  std::vector<std::string> fields;
  // Without Host (HTTP/1.0, no version, or the absolute form) the request is the
  // target's: r.test.
  const bool withHost = !((version < 2 || absolute) && c.pick(2) == 0) || !g.rejected;
  if (withHost) {
    const std::string named = absolute ? "other.test" : host;
    fields.push_back(std::string(c.among({"Host", "HOST", "host", "hOsT"})) + ":" + c.among({"", " ", "\t", "  "}) +
                     named + c.among({"", " ", "\t", " \t"}));
  }
  for (size_t i = c.pick(3); i > 0; i--) fields.push_back("X-F" + std::to_string(i) + ": v");
  fields.push_back("User-Agent: agent");
  if (c.pick(8) == 0) {
    fields.push_back("X-Pad: " + std::string(66000, 'p'));
    g.large = true;
  }
  const bool body = method == "POST" || method == "PUT";
  if (body) fields.push_back("Content-Length: 3");
  if (c.pick(2)) std::rotate(fields.begin(), fields.begin() + 1, fields.end());  // Host last
  for (const auto& field : fields) head += field + end;
  head += end;
  g.ruled = head + (body ? "abc" : "");
  std::string leading;
  for (size_t i = c.pick(3); i > 0; i--) leading += end;
  if (c.pick(3) == 0) g.before = "GET /first HTTP/1.1\r\nHost: shop.test\r\n\r\n";
  g.stream = g.before + leading + g.ruled;
  g.seen = method + " http://" + host + path + " ";
  return g;
}

// The generated request, whole and cut, is announced with its rule.
void checkGenerated(std::string_view input, size_t step) {
  const Generated g = generatedRequest(input);
  const std::string answers = "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n";
  for (size_t cut : {g.stream.size(), step}) {
    const Outcome o = run(g.stream, answers, std::nullopt, cut, answers.size(), "r.test");
    const auto seen = std::find_if(o.decisions.begin(), o.decisions.end(), [&](const std::string& d) {
      return d.rfind(g.seen, 0) == 0 && d.size() > g.seen.size() && d.substr(g.seen.size()) != "-";
    });
    const std::string_view sent(reinterpret_cast<const char*>(o.toServer.data()), o.toServer.size());
    const std::string_view toClient(reinterpret_cast<const char*>(o.toClient.data()), o.toClient.size());
    // Answered by the parser itself (the answer before it, if any, was whole), nothing
    // of it at the server.
    auto answeredLocally = [&](std::string_view status) {
      check(std::any_of(o.decisions.begin(), o.decisions.end(),
                        [](const std::string& d) { return d.rfind("answered ", 0) == 0; }));
      check(toClient.find("HTTP/1.1 " + std::string(status) + " ") != std::string_view::npos);
      check(sent == g.before);
    };
    if (g.refused) {
      // Never passed unseen.
      check(seen == o.decisions.end());
      answeredLocally("400");
      continue;
    }
    check(seen != o.decisions.end());
    if (g.rejected) check(sent == g.before);
    if (!g.rejected && g.large) answeredLocally("431");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const auto p = parts(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::string_view request = p[0], response = p[1];
  std::optional<PLMValue> answer;
  const auto json = nlohmann::json::parse(p[2], nullptr, false);
  if (!json.is_discarded()) answer = valueOf(json, 0);

  const std::span<const uint8_t> requestBytes(reinterpret_cast<const uint8_t*>(request.data()), request.size());
  for (bool tls : {false, true}) (void)PLMHTTPMessage::parseRequestHead(requestBytes, 8080, tls);
  if (auto end = PLMHTTPMessage::headerEnd(requestBytes)) {
    const std::string_view head = request.substr(0, *end);
    const auto headers = PLMHTTPHeaders::fromHeaderString(head.substr(std::min(head.size(), head.find("\r\n") + 2)));
    (void)headers.value("Content-Length");
  }
  codecs(response.substr(std::min(response.size(), response.find("\r\n\r\n") + 4)));

  const Outcome whole =
      run(request, response, answer, std::max<size_t>(request.size(), 1), std::max<size_t>(response.size(), 1));
  const Outcome cut = run(request, response, answer, 1 + data[0] % 37, 1 + data[0] / 37 % 7);
  const bool bodyRule = std::any_of(whole.decisions.begin(), whole.decisions.end(), [](const std::string& d) {
    return d.find("-body") != std::string::npos || d.find("analyze-echo") != std::string::npos;
  });
  if (!bodyRule) {
    check(whole == cut);
  } else {
    // The head's decision (the request and its rule) never depends on the cut.
    check(!whole.decisions.empty() && !cut.decisions.empty() && whole.decisions.front() == cut.decisions.front());
  }
  checkGenerated(request, 1 + size_t(data[0] % 37) * 40);
  return 0;
}
