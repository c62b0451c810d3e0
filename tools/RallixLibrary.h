// Loads rallix.dll from the folder of the running program, never one found elsewhere on the
// search path, and resolves its exports by name as the agent's uninstaller does.
//
// Contract: the library stays loaded until the process ends. On failure the exports that could
// not be resolved stay null and problem says, in one sentence, what is missing and what to do:
// a rallix.dll that is not there must be installed beside the tool.
#pragma once

#include <windows.h>

#include <string>

#include "checks/RallixExports.h"

bool LoadRallixExports(RallixExports& exports, std::string& problem);
