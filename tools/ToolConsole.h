// What the command-line tools share around their work: their messages on standard error,
// a crash that ends the program with a message instead of a debugger, and narrow text.
//
// Contract: StartTool is called once, first thing in wmain; the other functions may then be
// called from the main thread.
#pragma once

#include <string>

// Exit codes both tools give: a refused password, and, numbered as the BSD sysexits are, a
// usage error and a rallix.dll or export that cannot be loaded.
constexpr int kExitRefused = 2;
constexpr int kExitUsage = 64;
constexpr int kExitLoadFailure = 65;

// Names the tool in its messages and makes an unhandled exception end the program with exit
// code 70 and its exception code on standard error.
void StartTool(const char* name);

// "<name>: <message>" and a line end on standard error, at once.
void Complain(const char* format, ...);

// The text in the system code page, as the exports take it, character for character: false (and
// narrow untouched) when a character has no form of its own there, where the system would put
// a look-alike (an a with a macron as a plain a) or its default character ('?') instead.
bool ToAnsiExactly(const std::wstring& text, std::string& narrow);

// ToAnsiExactly's result; "" when the text cannot be converted exactly.
std::string ToAnsi(const std::wstring& text);

// The reason ToAnsiExactly refuses text, for messages: names the system code page.
std::string NotInCodePageReason();
