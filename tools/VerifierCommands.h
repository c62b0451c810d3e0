// rallix-provision's verifier commands: hash prints the stored form of a new password on an
// administrator's workstation, set-verifier writes such a line on each computer, so a fleet's
// password never reaches the computers; and the new-password reading that set-password shares.
//
// Contract: exit codes (ToolConsole.h). hash needs no rights, no configuration and no rallix.dll,
// and writes nothing. set-verifier accepts exactly a value of a form the verifier table
// (StoredVerifier.h) recognises and parses, with nothing before or after it; anything else is
// refused with kExitRefused before anything changes. Neither a password nor a verifier is ever
// shown. Main thread.
#pragma once

#include <string>
#include <vector>

#include "checks/RallixExports.h"
#include "checks/StoredVerifier.h"
#include "tools/CommandTable.h"

// The verifier form and settings a command line asks for: the form whose option it gives, else
// the default form; --rounds by that form's own rule. kExitDone or the usage error's exit code.
int ChooseVerifier(const ToolInvocation& call, const VerifierForm*& chosen, VerifierSettings& settings);

// A new password, typed twice; a confirmation that differs asks for both again, up to three times.
// kExitDone with password set, else kExitRefused with the reason on standard error.
int ReadNewPassword(std::string& password);

// The options of the commands that make a verifier: --rounds N and each form's switch.
std::vector<ToolOption> VerifierOptions();

int CommandHash(const ToolInvocation& call);
int CommandSetVerifier(const ToolInvocation& call, const RallixExports& dll);
