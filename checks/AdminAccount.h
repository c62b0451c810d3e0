// Checks an administrator password against the JSON account file of the management
// component: the file's admin.login_safe.pwd holds the unsalted digest of the password.
//
// Result 0 means "refused": absent or empty arguments, or a stored digest that the
// password does not match. Every other outcome is 1, because an account file that cannot
// be opened, parsed or read as a digest protects nothing. Never throws.
#pragma once

#include <cstddef>
#include <string>

// The account file below the caller's folder, joined with a backslash as the agent writes it.
std::string AdminAccountFilePath(const char* folder);

// The whole check on an account file at a path in the system code page.
int CheckAdminAccountFile(const char* password, const std::string& accountFilePath) noexcept;

// The check on the file's contents, size bytes at data as the file layer read them (NUL
// bytes included); a null data reads as an empty document.
int CheckAdminAccountDocument(const char* password, const char* data, size_t size) noexcept;
