#pragma once
// What the capture screens' tests share: a hub on the test engine, record folders made
// on disk as the engine writes them, the messages the engine got, and alerts answered
// on screen.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "HubTestSupport.h"
#include "ScreenFamilyTest.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMLanguageManager.h"
#include "platform/PLMFiles.h"
#include "ui/platform/PLMUIAlertController.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

inline PLMData captureBytes(std::string_view text) {
  return PLMData(text.begin(), text.end());
}

inline PLMData captureGzipped(const PLMData& plain) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  PLMData out(deflateBound(&stream, uLong(plain.size())) + 32);
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = uInt(plain.size());
  stream.next_out = out.data();
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::string captureText(const char* key) {
  return PLMLanguageManager::text(key);
}

// One exchange directory as the engine writes it.
struct StoredExchange {
  std::string url = "https://example.com/";
  std::string requestHeaders = "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n";
  std::string requestBody;
  std::string responseHeaders = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  std::string responseBody;
};

inline void writeExchange(const std::string& directory, const StoredExchange& e) {
  ASSERT_TRUE(PLMFiles::createDirectories(directory));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/basic", e.url));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/request_headers", e.requestHeaders));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/request_body", e.requestBody));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/response_headers", e.responseHeaders));
  ASSERT_TRUE(PLMFiles::writeFileAtomically(directory + "/response_body", e.responseBody));
}

class CaptureScreenTest : public ScreenFamilyTest {
 protected:
};

}  // namespace plm::test
