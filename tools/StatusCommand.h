// rallix-provision's status, for a person and (--json) for a compliance script: whether
// protection is on and why, the verifier's form, the archive, unlock codes, this computer's name
// and whatever an administrator should look at (the oddities).
//
// Contract: only looks; creates, restores, cleans and deletes nothing, and needs no rights. Both
// forms give the same exit code: kStatusProtected when protection is on and the archive holds
// the live configuration, kStatusUnprotected when protection is off, kStatusArchiveNotCurrent when
// it is on (or rests on a restore) but the archive is missing, out of date or cannot be restored,
// kExitFailure when the state cannot be read. It shows no typed text, digest, verifier or key
// value. Main thread.
#pragma once

#include "checks/RallixExports.h"
#include "tools/CommandTable.h"

constexpr int kStatusProtected = 0;
constexpr int kStatusUnprotected = 3;
constexpr int kStatusArchiveNotCurrent = 4;

int CommandStatus(const ToolInvocation& call, const RallixExports& dll);
