#pragma once
// The traffic report of server subscriptions: the "subscription-userinfo" response
// header (or the figures a resource parser returns) as used and total bytes and an
// expiry date, published as an in-process notification keyed by the resource's origin
// link and, for header reports of downloads without the parser, as a user notification.
//
// Header grammar: "upload=N; download=N; total=N; expire=N" (parts in any order, names
// in any letter case, no blanks around "="); a missing part counts as 0.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PLMValue.h"

struct PLMURLResponse;

inline constexpr const char* PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged =
    "PLMConfigurationManagerNotificationServerResourceTrafficUsageChanged";
inline constexpr const char* PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed =
    "PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyUsed";
inline constexpr const char* PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal =
    "PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyTotal";
inline constexpr const char* PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate =
    "PLMConfigurationManagerNotificationServerResourceTrafficInfoKeyDate";

struct PLMSubscriptionFigures {
  int64_t upload = 0;
  int64_t download = 0;
  int64_t total = 0;
  int64_t expire = 0;  // seconds since 1970

  bool operator==(const PLMSubscriptionFigures&) const = default;
};

class PLMServerTrafficReport {
 public:
  // The value of the response's first "subscription-userinfo" field (any letter case).
  static std::optional<std::string> headerValue(const PLMURLResponse& response);
  static PLMSubscriptionFigures figuresFromHeaderValue(std::string_view value);

  // "512B", "1KB", "200MB", "1.50GB": 1024-based, no blank before the unit.
  static std::string sizeText(int64_t bytes);
  // "yyyy-MM-dd" of the instant, in the locale and time zone given (the process's
  // defaults when empty).
  static std::string expiryDateText(int64_t secondsSince1970, const std::string& locale = {},
                                    const std::string& timeZone = {});

  // The user information of the in-process notification.
  static PLMValue notificationUserInfo(const std::string& originLink, int64_t used, int64_t total,
                                       const std::optional<std::string>& dateText);

  // Reports a header of a network server download (status 200, body present).
  static void reportHeaderValue(std::string_view value, const std::string& originLink, const std::string& tag,
                                const std::string& URLString, bool usesResourceParser);
  // Reports the figures of a resource parser (texts read as integers).
  static void reportParserFigures(const std::string& bytesUsed, const std::string& bytesRemaining,
                                  const std::string& expiryDate, const std::string& originLink);
};
