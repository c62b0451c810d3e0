// Files and folders as the tests arrange and inspect them: whole-file reads and writes, trees
// removed with their trailing-dot names, and the process's working folder.
//
// Contract: paths are wide and may be \\?\ paths; failures show as false or empty results.
#pragma once

#include <string>

namespace rallix_test {

// ASCII (or Latin-1) text widened byte for byte, for paths and values the tests spell out.
std::wstring Widen(const char* text);

std::wstring LongPath(const std::wstring& path);

// Removes a file or a folder tree; takes names literally, trailing dots included.
void RemoveTree(const std::wstring& path);

bool FileExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// True when the folder exists and holds nothing.
bool IsEmptyFolder(const std::wstring& folder);

// The whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);
// Exactly these bytes, replacing the file, with its missing folders created.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The process's working folder; empty on failure.
std::wstring CurrentFolder();

}  // namespace rallix_test
