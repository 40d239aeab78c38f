#pragma once
// The page's address kept in the home: the port and the token of the last start, in
// the application's library folder ("page-address", mode 0600: the token admits a
// browser to the application). A restarted application serves the same address, so a
// tab left open reconnects; a new home, or a removed file, makes a new token. Served on
// another port, the address gets a new token: a tab still open asks the old port with
// the old token in its path, and whoever holds that port now hears it.
//
// Any thread; the file is read and written by the one application of the home.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/PLMError.h"

struct PLMPageAddress {
  uint16_t port = 0;
  std::string token;

  // The stored address; nullopt when there is none or it is not one this application
  // wrote (a token of 32 letters and digits, a port from 1 to 65535).
  static std::optional<PLMPageAddress> load();
  // The stored token with a fresh one's length; a new random token when none is stored.
  static PLMPageAddress loadOrMake();
  // The token to serve on `servedPort`: this one's on its own port, a fresh one on any
  // other (port 0: a free port yet to be picked).
  PLMPageAddress servedOn(uint16_t servedPort) const;
  bool save(PLMError* error = nullptr) const;
  static std::string path();

  static constexpr size_t kTokenLength = 32;
};
