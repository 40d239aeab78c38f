#pragma once
// What the page checks share: the page address pellumo prints once it serves.
#include <chrono>
#include <string>
#include <thread>

#include "platform/PLMFiles.h"

namespace plm::test {

// The address after "page:" in pellumo's output file, waited for up to a minute;
// empty when it never came.
inline std::string waitForPageAddress(const std::string& outputFile) {
  for (int i = 0; i < 1200; i++) {
    auto text = PLMFiles::readText(outputFile);
    const size_t at = text ? text->find("page:") : std::string::npos;
    if (at != std::string::npos && text->find('\n', at) != std::string::npos) {
      const std::string line = text->substr(at + 5, text->find('\n', at) - at - 5);
      return line.substr(line.find_first_not_of(' '));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace plm::test
