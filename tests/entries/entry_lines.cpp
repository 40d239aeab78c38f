// entry-lines: reads records "kind<TAB>text" from standard input and prints one line
// per record: the entry written back (for a link kind, the configuration line it
// yields; for server-uri, the server's share link), or REFUSED.
//
// "--process application|tunnel|intents" makes the tool act as that program (the
// rewrite line checks JSON-query filters in the application only).
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "entries/PLMDNSServer.h"
#include "entries/PLMEntryText.h"
#include "entries/PLMFilter.h"
#include "entries/PLMHTTPBackend.h"
#include "entries/PLMHost.h"
#include "entries/PLMPolicy.h"
#include "entries/PLMPort.h"
#include "entries/PLMRemoteResource.h"
#include "entries/PLMRewrite.h"
#include "entries/PLMServer.h"
#include "platform/PLMProcessInfo.h"

namespace {

using Replay = std::function<std::optional<std::string>(const std::string&)>;

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

const std::map<std::string, Replay>& kinds() {
  static const std::map<std::string, Replay> table = {
      {"server",
       [](const std::string& text) -> std::optional<std::string> {
         auto server = PLMServer::serverWithConfigurationString(text, 0);
         if (!server) return std::nullopt;
         return nonEmpty(server->serverConfigurationString());
       }},
      {"ss-link",
       [](const std::string& text) -> std::optional<std::string> {
         auto server = PLMServer::serverWithGeneralURL(text);
         if (!server || text.rfind("ss://", 0) != 0) return std::nullopt;
         return nonEmpty(server->serverConfigurationString());
       }},
      {"ssr-link",
       [](const std::string& text) -> std::optional<std::string> {
         auto server = PLMServer::serverWithGeneralURL(text);
         if (!server || text.rfind("ssr://", 0) != 0) return std::nullopt;
         return nonEmpty(server->serverConfigurationString());
       }},
      {"server-uri",
       [](const std::string& text) -> std::optional<std::string> {
         auto server = PLMServer::serverWithConfigurationString(text, 0);
         if (!server) return std::nullopt;
         return nonEmpty(server->serverURIString());
       }},
      {"policy",
       [](const std::string& text) -> std::optional<std::string> {
         auto policy = PLMPolicy::policyWithConfigurationString(text);
         if (!policy) return std::nullopt;
         return policy->policyConfigurationString();
       }},
      // A port list value ("443, 1000-2000, stun"), written back joined by ", ".
      {"port",
       [](const std::string& text) -> std::optional<std::string> {
         auto ports = PLMPort::portsWithListString(text);
         if (!ports) return std::nullopt;
         std::vector<std::string> items;
         for (const auto& port : *ports) items.push_back(port.description());
         return plm_join(items, ", ");
       }},
      {"dns",
       [](const std::string& text) -> std::optional<std::string> {
         auto entry = PLMDNSServer::DNSServerWithConfigurationString(text);
         if (!entry) return std::nullopt;
         return entry->DNSServerConfigurationString();
       }},
      {"filter",
       [](const std::string& text) -> std::optional<std::string> {
         auto filter = PLMFilter::filterWithConfigurationString(text, 0);
         if (!filter) return std::nullopt;
         return nonEmpty(filter->filterConfigurationString());
       }},
      // "hostname|url|tag" (url and tag optional): "local NAME" or "remote NAME URL TAG".
      {"inspection-host",
       [](const std::string& text) -> std::optional<std::string> {
         auto parts = plm_split(text, "|");
         if (parts[0].empty()) return std::nullopt;
         PLMHost host = PLMHost::initWithHostname(parts[0], parts.size() > 1 ? std::optional(parts[1]) : std::nullopt,
                                                  parts.size() > 2 ? std::optional(parts[2]) : std::nullopt);
         if (host.isLocal()) return "local " + *host.hostname();
         return "remote " + *host.hostname() + " " + *host.remoteResourceURLString() + " " +
                host.remoteResourceTag().value_or("(none)");
       }},
      {"rewrite",
       [](const std::string& text) -> std::optional<std::string> {
         auto rewrite = PLMRewrite::rewriteWithConfigurationString(text, 0);
         if (!rewrite) return std::nullopt;
         return rewrite->rewriteConfigurationString();
       }},
      {"http-backend",
       [](const std::string& text) -> std::optional<std::string> {
         auto backend = PLMHTTPBackend::backendWithConfigurationString(text, 0);
         if (!backend) return std::nullopt;
         return nonEmpty(backend->backendConfigurationString());
       }},
      {"remote-resource",
       [](const std::string& text) -> std::optional<std::string> {
         auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(text, 0);
         if (!resource) return std::nullopt;
         return nonEmpty(resource->remoteResourceConfigurationString());
       }},
      // "TYPE LINE": the add-resource link of the resource line as written back.
      {"remote-resource-link",
       [](const std::string& text) -> std::optional<std::string> {
         size_t blank = text.find(' ');
         if (blank == std::string::npos) return std::nullopt;
         auto resource = PLMRemoteResource::remoteResourceWithConfigurationString(text.substr(blank + 1), 0);
         if (!resource) return std::nullopt;
         return PLMRemoteResource::remoteResourceURIStringFromConfiguration(
             resource->remoteResourceConfigurationString(), plm_leadingInteger(text.substr(0, blank)));
       }},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--process" && i + 1 < argc) {
      std::string process = argv[++i];
      if (process == "application")
        PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierApp);
      else if (process == "tunnel")
        PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierTunnel);
      else if (process == "intents")
        PLMProcessInfo::setBundleIdentifier(kPLMBundleIdentifierIntents);
      else {
        std::cerr << "entry-lines: unknown process '" << process << "'\n";
        return 2;
      }
    } else {
      std::cerr << "usage: entry-lines [--process application|tunnel|intents] < records\n";
      return 2;
    }
  }
  std::string record;
  int status = 0;
  while (std::getline(std::cin, record)) {
    size_t tab = record.find('\t');
    std::string kind = record.substr(0, tab);
    std::string text = tab == std::string::npos ? std::string() : record.substr(tab + 1);
    auto it = kinds().find(kind);
    if (it == kinds().end()) {
      std::cerr << "entry-lines: unknown kind '" << kind << "'\n";
      std::cout << "REFUSED\n";
      status = 2;
      continue;
    }
    auto written = it->second(text);
    std::cout << (written ? *written : std::string("REFUSED")) << "\n";
  }
  return status;
}
