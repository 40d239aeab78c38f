#pragma once
// Why the engine was not started: each check before a start, the filter database's
// build and the start itself may refuse it. The screen shows it as the error alert
// (title TITLE_ERROR, message() as the text); pellumo --connect prints message().
#include <cstdint>
#include <string>

enum class PLMEngineRefusalReason {
  ConfigurationInvalid,        // detail: the error's localized description
  ConfigurationNotReloaded,    // detail: the error's localized description
  ServerCheckTimeoutTooShort,  // detail: the time-out in milliseconds
  FiltersInvalid,              // detail: the error's localized description
  RootCertificateUnreadable,
  RootCertificateExpired,       // detail: the certificate's common name (may be empty)
  RootCertificateNotTrusted,    // detail: the common name
  RootCertificateNotInstalled,  // detail: the common name
  FilterDatabaseNotBuilt,
  StartFailed,  // detail: the error's localized description
};

struct PLMEngineRefusal {
  PLMEngineRefusalReason reason;
  std::string detail;

  // The alert's title key.
  static constexpr const char* kTitleKey = "TITLE_ERROR";
  // The alert's message, in the application's language.
  std::string message() const;
  bool operator==(const PLMEngineRefusal&) const = default;
};
