// What the command-line tools share around their work: their messages on standard error, prompts
// on the console, a crash that ends the program with a message instead of a debugger, and narrow
// text.
//
// Contract: StartTool is called once, first thing in wmain; the other functions may then be
// called from the main thread. Standard output carries only a command's answer: prompts go to the
// console (its screen, whatever standard output is) when the answers are typed there, else to
// standard error.
#pragma once

#include <string>

// Exit codes both tools give: done, any other failure, a refused password; numbered as the BSD
// sysexits are, a usage error and a rallix.dll or export that cannot be loaded; and, as shells
// give it for SIGINT, a prompt interrupted with Ctrl-C.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitRefused = 2;
constexpr int kExitUsage = 64;
constexpr int kExitLoadFailure = 65;
constexpr int kExitInterrupted = 130;

// Names the tool in its messages and makes an unhandled exception end the program with exit
// code 70 and its exception code on standard error.
void StartTool(const char* name);

// "<name>: <message>" and a line end on standard error, at once.
void Complain(const char* format, ...);

// Text for the user at a prompt (the prompt itself, "try again"), at once: on the console when
// standard input is the console, else on standard error.
void Prompt(const char* text);

// "error N: <the system's text>" for a Win32 error, for messages.
std::string ErrorText(unsigned long error);

// The text in the system code page, as the exports take it, character for character: false (and
// narrow untouched) when a character has no form of its own there, where the system would put
// a look-alike (an a with a macron as a plain a) or its default character ('?') instead.
bool ToAnsiExactly(const std::wstring& text, std::string& narrow);

// ToAnsiExactly's result; "" when the text cannot be converted exactly.
std::string ToAnsi(const std::wstring& text);

// Text for a message (a path, an argument), in the system code page as the system converts it:
// never a secret, since a character the code page lacks may show as a look-alike or a '?'.
std::string ForMessage(const std::wstring& text);

// The reason ToAnsiExactly refuses text, for messages: names the system code page.
std::string NotInCodePageReason();
