#pragma once
// Values the application stores at every launch (registration of absent keys).
class PLMSharedDefaults {
 public:
  // Runs the registration steps of the application's launch, in order.
  static void registerApplicationDefaults();
};
