#pragma once
// The names of the notifications the state hub posts on the default center (and those
// it declares for the screens that post them). Screens of this application follow the
// stores' typed signals; the names stay for what the Parts name them for. The stores
// post them beside their signals; the look store turns the screens' own ones into
// signals.

// Posted when the short device identifier changes; the hub reloads the configuration.
inline constexpr const char* PLMSystemInfoNotificationDeviceIDDidChanged =
    "PLMSystemInfoNotificationDeviceIDDidChanged";

// Notifications the hub posts (user information as noted; none otherwise).
#define PLM_HUB_NOTIFICATION(name) inline constexpr const char* name = #name;
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationRewriteStateChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationHTTPAnalyzerStateChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelStyleDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelOrderDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationLinkedProfileURLDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoUnknown)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoInChecking)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationServerLocationInfoDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPolicyBenchmarkCleared)
// {PLMDashboardManagerNotificationOutboundModeKey: mode}: the stored mode changed, in this
// process or another (the suite's watch reports it, shortly after the write).
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationOutboundModeChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPolicyMapChangedFromAPIKey)
// {PLMDashboardManagerNotificationNetworkReachabilityStatusKey: status}
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationNetworkReachabilityChanged)
// Declared for the screens, which post them.
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarItemDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarStateDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelToolbarStyleDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationPanelLongPressStateDidChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationNetworkActivityStateChanged)
PLM_HUB_NOTIFICATION(PLMDashboardManagerNotificationiCloudDriveSettingsDidChanged)
PLM_HUB_NOTIFICATION(PLMEventViewControllerNotificationRecordWillBeCleared)
PLM_HUB_NOTIFICATION(PLMMoreSettingsViewControllerNotificationAppIconChanged)
#undef PLM_HUB_NOTIFICATION
inline constexpr const char* PLMDashboardManagerNotificationOutboundModeKey =
    "PLMDashboardManagerNotificationOutboundModeKey";
inline constexpr const char* PLMDashboardManagerNotificationNetworkReachabilityStatusKey =
    "PLMDashboardManagerNotificationNetworkReachabilityStatusKey";
