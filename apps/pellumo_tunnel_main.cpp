// pellumo-tunnel: the traffic engine.
#include <cstdio>

#include "crypto/PLMOpenSSL.h"
#include "foundation/PLMFileManager.h"
#include "foundation/PLMJQWrapper.h"
#include "foundation/PLMLogHelper.h"
#include "foundation/PLMMEMHelper.h"
#include "foundation/PLMSystemInfo.h"
#include "platform/PLMDispatch.h"
#include "platform/PLMLog.h"
#include "platform/PLMProcessInfo.h"
#include "tls/PLMSSLObject.h"

int main(int argc, char** argv) {
  PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
  PLMMEMHelperInit();  // before anything allocates through OpenSSL
  PLMOpenSSLInit();    // default and legacy providers
  PLMSSLObjectInit();  // shared TLS contexts
  PLMJQWrapperInit();
  PLMLogHelper::defaultHelper();  // installs this start's log file
  PLMSystemInfo::maximizeFileDescriptorLimit();
  PLMLogInfo("[PLMPacketTunnelProvider] {} ({}, memory {}, free storage {})", PLMSystemInfo::versionDescription(),
             PLMSystemInfo::systemVersionBuild().value_or(""), PLMSystemInfo::physicalMemoryDescription(),
             PLMSystemInfo::freeStorageDescription());
  PLMLogDebug("[PLMFileManager] Start purging temporary files.");
  PLMSemaphore purged;
  PLMFileManager::removeContentsOfTemporaryDirectoryBeforeDate(std::nullopt, [&](bool finished, int64_t count) {
    PLMLogDebug("[PLMFileManager] Purged {} temporary files, interrupted {}.", count, finished ? "NO" : "YES");
    purged.signal();
  });
  purged.wait();
  PLMLogError("[PLMPacketTunnelProvider] The packet tunnel cannot start yet.");
  std::fprintf(stderr, "pellumo-tunnel: the packet tunnel cannot start yet\n");
  return 1;
}
