// The other process of the envelope test: reads an archived envelope on standard
// input, adds 1 to its type and to the upload count of its "traffic-info" record,
// and writes the new archive to standard output.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/PLMGroupSuiteMessage.h"
#include "foundation/PLMSmallRecords.h"

int main() {
  PLMData input;
  uint8_t buf[4096];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) input.insert(input.end(), buf, buf + n);
  auto message = PLMFoundation::unarchiveMessage(input);
  if (!message || !message->message()) return 1;
  auto payload = *message->message();
  auto info = payload["traffic-info"].objectAs<PLMTrafficInfo>();
  if (!info) return 1;
  auto reply = info->copy();
  reply->upload += 1;
  payload["traffic-info"] = PLMValue(reply);
  auto out = std::make_shared<PLMGroupSuiteMessage>(message->type() + 1, payload);
  auto data = PLMFoundation::archivedDataWithRootObject(PLMValue(out));
  fwrite(data.data(), 1, data.size(), stdout);
  return 0;
}
