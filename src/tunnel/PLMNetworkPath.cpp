#include "tunnel/PLMNetworkPath.h"

#include "platform/PLMStrings.h"

namespace {

const char* statusName(int64_t status) {
  switch (status) {
    case PLMNetworkPath::Satisfied:
      return "satisfied";
    case PLMNetworkPath::Unsatisfied:
      return "unsatisfied";
    case PLMNetworkPath::Satisfiable:
      return "satisfiable";
    default:
      return "invalid";
  }
}

const char* typeName(PLMNetworkPath::InterfaceType type) {
  switch (type) {
    case PLMNetworkPath::InterfaceType::WiFi:
      return "wifi";
    case PLMNetworkPath::InterfaceType::Cellular:
      return "cellular";
    case PLMNetworkPath::InterfaceType::Wired:
      return "wired";
    default:
      return "other";
  }
}

}  // namespace

std::string PLMNetworkPath::description() const {
  std::vector<std::string> names;
  for (const auto& i : interfaces) names.push_back(i.name + "(" + typeName(i.type) + ")");
  return std::string(statusName(status)) + " (interface: " + plm_join(names, ", ") +
         ", dns: " + plm_join(dnsServers, ", ") + ")";
}
