// Where the agent keeps its configuration: folders below the machine-wide
// application-data folder, looked up afresh on every call.
#pragma once

#include <string>

// The application-data folder followed by "\Velmora\", or "" when the system cannot
// name that folder; callers then work with paths relative to the working folder.
std::string GetAgentDataFolder();

std::string AgentConfigurationPath(const std::string& agentDataFolder);

// The configuration relative to the folder that recovery restores into (the folder part of
// the recovery folder): the path the archive holds it at.
std::string AgentConfigurationInRecoveryTree();

// The folder whose folder part receives the restored configuration tree.
std::string AgentRecoveryFolder(const std::string& agentDataFolder);
