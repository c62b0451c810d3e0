// The agent's files as rallix-provision finds and reads them: the configuration, the folders
// around it and its archive, named exactly as the DLL names them (AgentConfiguration.h); what the
// configuration holds, read from its bytes whether or not the DLL can load it; and what
// interrupted runs left behind.
//
// Contract: Win32 errors, 0 for success; out-parameters untouched on failure. FindAgentFiles says
// on standard error why it fails. Nothing here writes, creates or deletes anything. Main thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "commonlib/AgentConfiguration.h"
#include "config/IniEditor.h"
#include "tools/ConfigArchive.h"

struct AgentFiles {
    std::string configuration;  // narrow, as NeedToCheckPasswd opens it
    std::wstring configurationWide;
    std::wstring dataRoot;   // the common application-data folder, below which the agent's folders lie
    std::wstring agentTemp;  // ...\Velmora\temp, where recovery extracts and the tool works privately
    ArchiveFiles archive;
};

bool FindAgentFiles(AgentFiles& files);

struct LiveConfiguration {
    bool exists = false;
    bool libraryReadsIt = false;  // the store loads the file itself, as NeedToCheckPasswd does
    std::string bytes;
    FILETIME lastWrite = {};
    velmoralib::AgentProtection protection;  // from the bytes, whether or not the store loads the file
};

// What the configuration holds now; a missing one is no error (exists false).
DWORD ReadLiveConfiguration(const AgentFiles& files, LiveConfiguration& live);

// Read by the store from the file itself, as NeedToCheckPasswd reads it; false when the store
// does not load it, or a value of assignments does not read back as assigned (a removed key as "").
bool ProtectionOfFile(const std::string& path, velmoralib::AgentProtection& protection,
                      const std::vector<IniAssignment>& assignments = {});

// "none", the form's name with its rounds ("pbkdf2-sha256, 600000 rounds"), or what a value of no
// usable form means.
std::string DescribeVerifier(const std::string& stored);

// "on: ..." or "off: ..." with why, by the rule the DLL answers with.
const char* DescribeProtection(const velmoralib::AgentProtection& protection);

// A failed archive step in words: the step, the file, and the error or the archiver's exit code.
std::string ArchiveFailureText(DWORD error, const ArchiveFailure& failure);

bool LastWriteOf(const std::wstring& path, FILETIME& lastWrite);
bool SameTime(const FILETIME& a, const FILETIME& b);

// The temporaries and private folders that interrupted runs left, each once.
std::vector<std::wstring> Leftovers(const AgentFiles& files);
