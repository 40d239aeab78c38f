#include "tunnel/api/PLMHTTPBackendResponse.h"

#include "interception/PLMScriptResult.h"
#include "platform/PLMStrings.h"

namespace {

PLMData bytesOf(std::string_view text) {
  return PLMData(text.begin(), text.end());
}

bool isFraming(const std::string& name) {
  return plm_equalsIgnoringCase(name, "Content-Length") || plm_equalsIgnoringCase(name, "Transfer-Encoding");
}

}  // namespace

const PLMData& PLMHTTPBackendResponse::notFound() {
  static const PLMData& response = *new PLMData(
      bytesOf("HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 93\r\nConnection: close\r\n\r\n"
              "<html><head><title>404 Not Found</title></head><center><h1>404 Not Found</h1></center></html>"));
  return response;
}

const PLMData& PLMHTTPBackendResponse::internalError() {
  static const PLMData& response =
      *new PLMData(bytesOf("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 117\r\nConnection: close\r\n\r\n"
                           "<html><head><title>500 Internal Server Error</title></head><center><h1>500 Internal Server "
                           "Error</h1></center></html>"));
  return response;
}

std::variant<PLMHTTPBackendResponse, std::string> PLMHTTPBackendResponse::fromScriptResult(
    const std::optional<PLMDictionary>& result) {
  if (!result) return std::string("The response should be a object.");
  const auto withBody = PLMScriptResult::withBodyBlocks(PLMValue(*result));
  const PLMDictionary& fields = *withBody->dictionary();
  const PLMValue& status = plm_value(fields, "status");
  if (fields.count("status") && !status.isString()) return std::string("The response status should be a string.");
  const PLMValue& headers = plm_value(fields, "headers");
  if (fields.count("headers") && !headers.isDictionary()) return std::string("The response headers should be a dict.");

  PLMHTTPBackendResponse response;
  uint64_t length = 0;
  for (auto& block : PLMScriptResult::doneBlocks(fields)) {
    length += block.size();
    if (!block.empty()) response.blocks.push_back(std::move(block));
  }
  std::string head = (status.isString() ? *status.string() : std::string("HTTP/1.1 200 OK")) + "\r\n";
  const PLMDictionary* given = headers.dictionary();
  if (given && !given->empty()) {
    for (const auto& [name, value] : PLMScriptResult::linesOfHeaders(*given))
      if (!isFraming(name)) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  } else {
    head += "Content-Length: " + std::to_string(length) + "\r\nConnection: keep-alive\r\n\r\n";
  }
  response.head = bytesOf(head);
  return response;
}
