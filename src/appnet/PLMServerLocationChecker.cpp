#include "appnet/PLMServerLocationChecker.h"

#include <algorithm>
#include <charconv>

#include "appnet/PLMContainerDomainResolver.h"
#include "foundation/PLMContentCoding.h"
#include "foundation/PLMInterfaceManager.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMStrings.h"
#include "platform/PLMURL.h"

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

std::string_view view(const PLMData& data, size_t from = 0) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size()).substr(from);
}

// The value of the last header field of that name (letter case ignored), trimmed.
std::optional<std::string> headerValue(std::string_view headers, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& line : plm_split(headers, kCRLF)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (!plm_equalsIgnoringCase(plm_trimSpacesAndTabs(std::string_view(line).substr(0, colon)), name)) continue;
    out = std::string(plm_trimSpacesAndTabs(std::string_view(line).substr(colon + 1)));
  }
  return out;
}

bool isChunked(std::string_view headers) {
  auto coding = headerValue(headers, "Transfer-Encoding");
  return coding && plm_lowercase(*coding).find("chunked") != std::string::npos;
}

// The chunk size at the start of a size line: hexadecimal digits, an extension after
// them ignored. nullopt without a digit or past 64 bits.
std::optional<uint64_t> chunkSize(std::string_view line) {
  uint64_t size = 0;
  auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
  if (error != std::errc() || end == line.data()) return std::nullopt;
  return size;
}

enum class Chunks { Whole, NeedsMore, Broken };

// Walks the chunks of `body`, appending their data to `out` when given.
Chunks walkChunks(std::string_view body, PLMData* out) {
  size_t offset = 0;
  for (;;) {
    const size_t lineEnd = body.find(kCRLF, offset);
    if (lineEnd == std::string_view::npos) return Chunks::NeedsMore;
    auto size = chunkSize(body.substr(offset, lineEnd - offset));
    if (!size) return Chunks::Broken;
    const size_t dataStart = lineEnd + kCRLF.size();
    if (*size > body.size() - dataStart) return Chunks::NeedsMore;
    if (*size == 0) {
      // The last chunk: an empty line, or trailer fields and then one.
      const std::string_view rest = body.substr(dataStart);
      if (rest.starts_with(kCRLF) || rest.find(kHeaderEnd) != std::string_view::npos) return Chunks::Whole;
      return Chunks::NeedsMore;
    }
    const size_t next = dataStart + *size + kCRLF.size();
    if (next > body.size()) return Chunks::NeedsMore;
    if (body.substr(dataStart + *size, kCRLF.size()) != kCRLF) return Chunks::Broken;
    if (out) out->insert(out->end(), body.begin() + dataStart, body.begin() + dataStart + *size);
    offset = next;
  }
}

// The status code of the first line, or 0.
int statusCode(std::string_view headers) {
  const auto space = headers.find(' ');
  if (space == std::string_view::npos) return 0;
  int code = 0;
  auto digits = headers.substr(space + 1, 3);
  std::from_chars(digits.data(), digits.data() + digits.size(), code);
  return code;
}

}  // namespace

PLMServerLocation::PLMServerLocation(Text tag) : serverTag(std::move(tag)), identifier(PLMSystemInfo::UUIDString()) {}

const std::shared_ptr<PLMServerLocationChecker>& PLMServerLocationChecker::sharedChecker() {
  // Lives as long as the process: a check may still be in flight at exit.
  static const auto* checker = new std::shared_ptr<PLMServerLocationChecker>(create());
  return *checker;
}

PLMURLCheckerOptions PLMServerLocationChecker::checkerOptions() {
  PLMURLCheckerOptions options;
  options.logTag = "PLMServerLocationChecker";
  options.getRequest = true;
  options.timeoutMilliseconds = kTimeoutMilliseconds;
  options.userAgent = [] { return PLMSystemInfo::safariUserAgent(); };
  options.reportsAnswer = true;
  options.answerComplete = [](const PLMData& answer) { return isCompleteAnswer(answer); };
  options.forgetsAddressOnTimeOutOnly = true;
  options.boundInterface = [] { return PLMInterfaceManager::sharedManager().currentDefaultInterfaceName(); };
  return options;
}

std::shared_ptr<PLMServerLocationChecker> PLMServerLocationChecker::create(
    PLMURLCheckerOptions options, std::shared_ptr<PLMDomainResolving> resolver) {
  auto checker = PLMURLChecker::create(std::move(options));
  checker->setResolver(resolver ? std::move(resolver) : PLMContainerDomainResolver::defaultResolver());
  return std::shared_ptr<PLMServerLocationChecker>(new PLMServerLocationChecker(std::move(checker)));
}

void PLMServerLocationChecker::checkServerLocation(std::shared_ptr<const PLMServer> server, const std::string& url,
                                                   Completion completion) {
  // Both go onto the checker's queue in this order: the running check ends first.
  cancelCurrentChecking();
  checker_->checkURL(url, std::move(server), [completion = std::move(completion)](const PLMURLCheckerAnswer& answer) {
    std::optional<std::string> text;
    if (answer.answered()) text = answerText(answer.payload);
    completion(answer.connectingTime != 0, std::move(text), answer.relayAddress);
  });
}

void PLMServerLocationChecker::cancelCurrentChecking() {
  checker_->shutdownAllCheckers();
}

void PLMServerLocationChecker::updateCheckerParams() {
  checker_->updateCheckerParams();
}

bool PLMServerLocationChecker::isCompleteAnswer(const PLMData& response) {
  const std::string_view text = view(response);
  const size_t headerEnd = text.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) return false;
  const std::string_view headers = text.substr(0, headerEnd);
  const std::string_view body = text.substr(headerEnd + kHeaderEnd.size());
  const int status = statusCode(headers);
  if ((status >= 100 && status < 200) || status == 204 || status == 304) return true;
  if (isChunked(headers)) return walkChunks(body, nullptr) != Chunks::NeedsMore;
  if (auto length = headerValue(headers, "Content-Length")) {
    auto value = plm_decimalDigits(*length, 19);
    return value && body.size() >= *value;
  }
  return false;
}

std::optional<PLMData> PLMServerLocationChecker::parseHTTPContent(const PLMData& body, const std::string& headers) {
  PLMData content;
  if (isChunked(headers)) {
    // A cut or broken chunk gives nothing: a part of a location answer misleads.
    if (walkChunks(view(body), &content) != Chunks::Whole || content.empty()) return std::nullopt;
  } else {
    content = body;
  }
  auto decoded = plm_decodeContentCoding(headerValue(headers, "Content-Encoding").value_or(""), plm_bytes(content),
                                         PLMURLChecker::kMaximumAnswerLength * 8);
  if (!decoded || decoded->empty()) return std::nullopt;
  return decoded;
}

std::optional<std::string> PLMServerLocationChecker::answerText(const PLMData& response) {
  const std::string_view text = view(response);
  const size_t headerEnd = text.find(kHeaderEnd);
  if (headerEnd == std::string_view::npos) return std::nullopt;
  const std::string headers(text.substr(0, headerEnd));
  const PLMData body(response.begin() + long(headerEnd + kHeaderEnd.size()), response.end());
  if (headers.empty() || body.empty() || !plm_isValidUTF8(headers)) return std::nullopt;
  auto content = parseHTTPContent(body, headers);
  if (!content) return std::nullopt;
  const std::string bodyText(content->begin(), content->end());
  if (!plm_isValidUTF8(bodyText)) return std::nullopt;
  return headers + std::string(kHeaderEnd) + bodyText;
}
