#pragma once
// A run button's work (the script editor, the document viewer): while the engine is
// connected, a log file, the task log sheet following it over `from` and the script
// sent to the engine; otherwise the tip that the engine is off, which also offers to
// run the script here, in the application.
#include <memory>
#include <string>

class PLMEngineControl;
class PLMUIViewController;

void plm_runScriptWithLog(PLMUIViewController& from, const std::shared_ptr<PLMEngineControl>& engine,
                          const std::string& script);
