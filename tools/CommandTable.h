// The commands of a command-line tool as one table, from which its usage, its help and its
// dispatch all come: a command line is read against the table and nowhere else.
//
// Contract: ReadCommandLine either finds a command to run (true, with the invocation filled) or
// answers the command line itself (false, with the exit code): the help on standard output (0),
// the version on standard output (0), or a usage error named on standard error and followed by
// the usage (kExitUsage). "-h", "--help" and "/?" anywhere and "help" as the command ask for the
// help, "--version" for the version. After the command come its options and operands in any
// order: an option that takes a value as "--name VALUE" or "--name=VALUE", a switch as "--name",
// each at most once; "--" makes every argument after it an operand; the operands are exactly the
// command's. A command may be two words ("unlock-key set"). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// What a command needs before it runs; the usage says so for each command, and the tool checks
// each before its handler does anything else.
enum ToolNeed : unsigned {
    kNeedsNothing = 0,
    kNeedsRallixDll = 1u << 0,        // the rallix.dll beside the tool, loaded
    kNeedsAdministrator = 1u << 1,    // administrator rights in force
    kNeedsCurrentPassword = 1u << 2,  // the current uninstall password, asked for when one is set
};

struct ToolOption {
    const wchar_t* name;    // "--rounds"
    const char* valueName;  // what it takes, for the usage ("N"); null for a switch
    bool required = false;  // the command cannot run without it
};

struct ToolDescription;
struct ToolInvocation;

struct ToolCommand {
    const wchar_t* name;                // "status", or two words: "unlock-key set"
    std::vector<ToolOption> options;    // what it accepts
    std::vector<const char*> operands;  // the names of its operands, for the usage ("FOLDER")
    unsigned needs;                     // ToolNeed flags
    const char* help;                   // one line
    // The handler; an exit code. Null for "help", which the reader answers itself.
    std::function<int(const ToolInvocation&)> run;
};

struct ToolInvocation {
    const ToolDescription* tool = nullptr;
    const ToolCommand* command = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> options;  // as given: name, value ("" for a switch)
    std::vector<std::wstring> operands;

    bool Has(const wchar_t* option) const { return Value(option) != nullptr; }
    // The value given to option; null when it was not given.
    const std::wstring* Value(const wchar_t* option) const;
};

struct ToolDescription {
    const char* name;     // "rallix-provision"
    const char* summary;  // one line: what the tool is for
    std::vector<ToolCommand> commands;
    std::string notes;  // after the commands: what the options mean, exit codes
};

bool ReadCommandLine(const ToolDescription& tool, int argc, wchar_t** argv, ToolInvocation& invocation, int& exitCode);

// The name of the command the last successful ReadCommandLine found ("" before one): for the audit
// trail, which names the command of each change.
const wchar_t* RunningCommandName();

// The help: the usage line, the summary, a line per command with what it needs, then the notes.
std::string ToolUsage(const ToolDescription& tool);

// For a handler that finds its options wrong: names the fault on standard error ("<tool>: ..."),
// prints the usage there and gives kExitUsage.
int UsageError(const ToolInvocation& invocation, const char* format, ...);

// "<tool> <version>", the project's version as the version resource has it.
std::string ToolVersion(const ToolDescription& tool);
