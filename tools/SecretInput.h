// Reads passwords for the command-line tools: without echo from a console, or one line at a
// time from a pipe or file, so that scripts and tests can drive the tools.
//
// Contract: the text arrives as narrow text in the system code page, as the exports take it. A
// line typed on a console is converted character for character (ToAnsiExactly): a character the
// code page lacks makes the line unusable, never a look-alike. Bytes from a pipe or file are taken
// as they come. Whatever the caller no longer needs it wipes with Forget. While a line is read,
// Ctrl-C or Ctrl-Break ends the program at once with kExitInterrupted, the console's echo put back
// on: the tools ask for every line before they change anything, so nothing is under way then.
// Main thread only.
#pragma once

#include <string>

// Writes text to standard output at once: a command's answer, never a prompt (see Prompt).
void Say(const char* text);

enum class SecretLine {
    kRead,           // line holds what was given
    kEndOfInput,     // nothing more to read; line is empty
    kNotInCodePage,  // typed with a character the system code page lacks; line is empty
};

// One line without its line end. After reading from a console or a pipe it ends the prompt's
// line where the prompt went.
SecretLine ReadSecretLine(std::string& line);

// Overwrites the text before letting it go.
void Forget(std::string& secret);
