// Checks an administrator password against the JSON account file of the management
// component: the file's admin.login_safe.pwd holds the unsalted digest of the password.
//
// Result 0 means "refused": absent or empty arguments, a stored digest that the password
// does not match, or an account file that exists but cannot be opened or read to its end
// (held without sharing, access denied, a read error), since such a file may well hold a
// digest. Every other outcome is 1: a missing file (not found, path not found), one that
// does not parse, or a document without a digest protects nothing. Never throws. The outcome,
// when asked for, says which of these decided, for the audit trail.
#pragma once

#include <cstddef>
#include <string>

// How the check decided: kMatched and kNothingToCheck give 1, the others 0. kEmptyArgument is
// an absent or empty password (or, for BACheckPasswd, folder).
enum class AdminCheckOutcome { kMatched, kNothingToCheck, kMismatch, kUnreadable, kEmptyArgument };

// The account file below the caller's folder, joined with a backslash as the agent writes it.
std::string AdminAccountFilePath(const char* folder);

// The whole check on an account file at a path in the system code page. The file is read as
// a text-mode stream delivers it (msvcrt: CR LF as LF, Ctrl-Z ends it).
int CheckAdminAccountFile(const char* password, const std::string& accountFilePath,
                          AdminCheckOutcome* outcome = nullptr) noexcept;

// The check on the document's bytes: a UTF-8 byte-order mark at the start is skipped, the
// rest goes to the default JSON reader (comments allowed, any root value).
int CheckAdminAccountDocument(const char* password, const char* data, size_t size,
                              AdminCheckOutcome* outcome = nullptr) noexcept;
