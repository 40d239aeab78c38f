#pragma once
// Remove on a rule asks first, naming the rule's line: the removal rewrites the
// configuration file and nothing brings the line back.
#include <functional>
#include <string>

class PLMUIViewController;

void plm_askBeforeRemovingRule(PLMUIViewController& screen, const std::string& line, std::function<void()> remove);
