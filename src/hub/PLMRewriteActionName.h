#pragma once
// The action a rewrite line names, upper-cased ("REJECT"), as the request lists show it
// beside a connection a rewrite acted on; a line that starts with a label is read again
// after its first blank. None for a line that is no rewrite.
#include <optional>
#include <string>

std::optional<std::string> plm_rewriteActionName(const std::string& line);
