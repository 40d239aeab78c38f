#pragma once
// The one notification the state hub follows by name beside the configuration layer's
// own: the stores announce by their typed signals alone.

// Posted when the short device identifier changes; the hub reloads the configuration.
inline constexpr const char* PLMSystemInfoNotificationDeviceIDDidChanged =
    "PLMSystemInfoNotificationDeviceIDDidChanged";
