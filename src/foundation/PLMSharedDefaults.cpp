#include "foundation/PLMSharedDefaults.h"

#include "foundation/PLMDefaultsKeys.h"
#include "platform/PLMUserDefaults.h"

void PLMSharedDefaults::registerApplicationDefaults() {
  auto group = PLMUserDefaults::group();
  PLMDictionary changes;
  auto ifAbsent = [&](const char* key, PLMValue value) {
    if (!group->hasValueForKey(key) && !changes.count(key)) changes[key] = std::move(value);
  };
  for (const char* key :
       {kPLMFunctionButtonLongPressEnabled, kPLMNotificationIdentifierInfo, kPLMFilterMatchOptimization,
        kPLMNotificationIdentifierWarning, kPLMNotificationIdentifierPolicy, kPLMNotificationIdentifierNetwork,
        kPLMNotificationIdentifierJavaScript, kPLMNotificationIdentifierServerRemoteResourceDataFlow,
        kPLMSettingsTaskEnabled}) {
    ifAbsent(key, PLMValue(true));
  }
  ifAbsent(kPLMCodeEditorStyle, PLMValue(0));
  ifAbsent(kPLMHTTPBackendAddress, PLMValue("127.0.0.1"));
  ifAbsent(kPLMHTTPBackendPort, PLMValue(9999));
  ifAbsent(kPLMHTTPProxyPort, PLMValue(8899));
  ifAbsent(kPLMSOCKS5ProxyPort, PLMValue(9988));
  ifAbsent(kPLMVPNNetworkActivityIsOn, PLMValue(true));
  changes[kPLMNotificationIdentifierTunnelDisabled] = PLMValue(true);
  group->setValues(changes);

  auto app = PLMUserDefaults::standard();
  PLMDictionary own;
  if (!app->hasValueForKey(kPLMUpdateInterval)) own[kPLMUpdateInterval] = PLMValue(-1);
  if (!app->hasValueForKey(kPLMMMDBUpdateInterval)) own[kPLMMMDBUpdateInterval] = PLMValue(-1);
  if (!app->hasValueForKey(kPLMSettingsEventShowRequestInfo)) own[kPLMSettingsEventShowRequestInfo] = PLMValue(true);
  own[kPLMAppearancePreferSystemPresentAnimation] = PLMValue(false);
  own[kPLMAppearancePreferRoundedBottomBar] = PLMValue(true);
  if (!app->hasValueForKey(kPLMAppInterfaceStyle)) own[kPLMAppInterfaceStyle] = PLMValue(0);
  app->setValues(own);
}
