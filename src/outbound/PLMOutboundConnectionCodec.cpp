// The codec operations: each one picks the protocol's step by the bound server.
#include "crypto/PLMEncryptor.h"
#include "outbound/PLMOutboundConnection.h"
#include "platform/PLMLog.h"
