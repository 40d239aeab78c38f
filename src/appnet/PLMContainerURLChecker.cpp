#include "appnet/PLMContainerURLChecker.h"

#include "appnet/PLMContainerDomainResolver.h"
#include "foundation/PLMInterfaceManager.h"

const std::shared_ptr<PLMContainerURLChecker>& PLMContainerURLChecker::sharedChecker() {
  // Lives as long as the process: checks may still be in flight at exit.
  static const auto* checker = new std::shared_ptr<PLMContainerURLChecker>(create());
  return *checker;
}

PLMURLCheckerOptions PLMContainerURLChecker::checkerOptions() {
  PLMURLCheckerOptions options;
  options.logTag = "PLMContainerURLChecker";
  options.fastOpen = true;
  options.handshakeFromRoundTrip = true;
  options.reportsAnswer = true;
  options.boundInterface = [] { return PLMInterfaceManager::sharedManager().currentDefaultInterfaceName(); };
  return options;
}

std::shared_ptr<PLMContainerURLChecker> PLMContainerURLChecker::create(PLMURLCheckerOptions options,
                                                                       std::shared_ptr<PLMDomainResolving> resolver) {
  auto checker = PLMURLChecker::create(std::move(options));
  checker->setResolver(resolver ? std::move(resolver) : PLMContainerDomainResolver::defaultResolver());
  return std::shared_ptr<PLMContainerURLChecker>(new PLMContainerURLChecker(std::move(checker)));
}

void PLMContainerURLChecker::checkURL(const std::string& url, std::shared_ptr<const PLMServer> server,
                                      CheckCompletion completion) {
  checker_->checkURL(url, std::move(server), std::move(completion));
}

void PLMContainerURLChecker::updateCheckerParams() {
  checker_->updateCheckerParams();
}

void PLMContainerURLChecker::shutdownAllCheckers() {
  checker_->shutdownAllCheckers();
}
