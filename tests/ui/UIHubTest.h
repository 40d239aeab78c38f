#pragma once
// The fixture of the tests that drive screens headless on a state hub whose engine is
// the hub's test engine.
#include <memory>

#include "HubTestSupport.h"
#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMMEMHelper.h"
#include "ui/platform/PLMUIHeadless.h"

namespace plm::test {

class UIHubTest : public HubTest {
 protected:
  void SetUp() override {
    // The library's allocator hook goes in before anything of the hub calls into it
    // (the root certificate check calls into the library).
    PLMMEMHelperInit();
    PLMOpenSSLInit();
    HubTest::SetUp();
    makeHub();
    ui_ = std::make_unique<PLMUIHeadless>();
  }
  void TearDown() override {
    ui_.reset();
    HubTest::TearDown();
  }
  std::unique_ptr<PLMUIHeadless> ui_;
};

}  // namespace plm::test
