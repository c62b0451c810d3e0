// Reading a command line against a tool's command table, and the usage printed from the table.
#include "tools/CommandTable.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "tools/ToolConsole.h"

namespace {

// ToolUsage puts these marks after a command's help text and prints the line explaining a mark
// only when some command of the table carries it.
constexpr const char* kAdministratorMark = "[A]";
constexpr const char* kCurrentPasswordMark = "[P]";

// Matches whole arguments, case-sensitively. The bare word "help" is not among them, because
// ReadCommandLine accepts it only as the first argument.
bool IsHelpRequest(const wchar_t* argument) {
    return std::wcscmp(argument, L"-h") == 0 || std::wcscmp(argument, L"--help") == 0 ||
           std::wcscmp(argument, L"/?") == 0;
}

// Operands come first, then the options, with brackets around those that may be left out: an
// optional "--rounds" taking "N" gives " [--rounds N]", a required one " --rounds N".
std::string Synopsis(const ToolCommand& command) {
    std::string synopsis = ForMessage(command.name);
    for (const char* operand : command.operands) synopsis += std::string(" ") + operand;
    for (const ToolOption& option : command.options) {
        std::string text = ForMessage(option.name);
        if (option.valueName != nullptr) text += std::string(" ") + option.valueName;
        synopsis += option.required ? " " + text : " [" + text + "]";
    }
    return synopsis;
}

void PrintUsageError(const ToolDescription& tool, const std::string& problem) {
    // The problem can quote what the user typed, so it goes through "%s" and a percent sign in it
    // is not read as a format.
    Complain("%s", problem.c_str());
    std::fputs(ToolUsage(tool).c_str(), stderr);
    std::fflush(stderr);
}

// The command that the arguments from first on name, and how many words it took; null when none.
const ToolCommand* FindCommand(const ToolDescription& tool, int argc, wchar_t** argv, int first, int& words) {
    // Two words are tried before one, so a one-word command with the same first word cannot hide
    // the longer name. The test on argc keeps the last argument from being joined with one that
    // does not exist.
    if (first + 1 < argc) {
        const std::wstring twoWords = std::wstring(argv[first]) + L" " + argv[first + 1];
        for (const ToolCommand& command : tool.commands) {
            if (twoWords == command.name) {
                words = 2;
                return &command;
            }
        }
    }
    for (const ToolCommand& command : tool.commands) {
        // A two-word name typed as one quoted argument matches here, and then counts as one word
        // taken.
        if (std::wcscmp(argv[first], command.name) == 0) {
            words = 1;
            return &command;
        }
    }
    return nullptr;
}

// The second words of the commands whose first word is word ("new, set, clear"); "" for none.
std::string SecondWordsOf(const ToolDescription& tool, const std::wstring& word) {
    std::string words;
    for (const ToolCommand& command : tool.commands) {
        const std::wstring name = command.name;
        // The space belongs to the comparison: "unlock-key" compares the first 11 characters with
        // "unlock-key " and leaves "set", while "unlock" does not match that command.
        if (name.compare(0, word.size() + 1, word + L" ") == 0) {
            words += (words.empty() ? "" : ", ") + ForMessage(name.substr(word.size() + 1));
        }
    }
    return words;
}

const ToolOption* FindOption(const ToolCommand& command, const std::wstring& name) {
    for (const ToolOption& option : command.options) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

// "" when the arguments after the command fit it; otherwise what is wrong.
std::string ReadArguments(const ToolCommand& command, int argc, wchar_t** argv, int first, ToolInvocation& invocation) {
    const std::string commandName = ForMessage(command.name);
    bool onlyOperands = false;
    for (int i = first; i < argc; ++i) {
        const std::wstring argument = argv[i];
        // An empty argument and a lone "-" count as operands, as does everything after "--".
        if (onlyOperands || argument.size() < 2 || argument[0] != L'-') {
            invocation.operands.push_back(argument);
            continue;
        }
        if (argument == L"--") {
            onlyOperands = true;
            continue;
        }
        // Only the first '=' splits, so "--name=a=b" gives the value "a=b". Without one, find
        // gives npos and substr takes the whole argument as the name.
        const size_t equals = argument.find(L'=');
        const std::wstring name = argument.substr(0, equals);
        const ToolOption* option = FindOption(command, name);
        if (option == nullptr) return "unknown option '" + ForMessage(name) + "' for " + commandName;
        if (invocation.Has(option->name)) return ForMessage(name) + " is given twice";
        std::wstring value;
        if (option->valueName == nullptr) {
            if (equals != std::wstring::npos) return ForMessage(name) + " takes no value";
        } else if (equals != std::wstring::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, even with a leading dash, and the
            // increment keeps the loop from reading it again.
            value = argv[++i];
        } else {
            return ForMessage(name) + " needs a value (" + option->valueName + ")";
        }
        invocation.options.emplace_back(name, value);
    }
    // Options and operands may come in any order, so what is missing is known only after the last
    // argument. A required option must have a valueName, since the message appends it.
    for (const ToolOption& option : command.options) {
        if (option.required && !invocation.Has(option.name)) {
            return commandName + " needs " + ForMessage(option.name) + " " + option.valueName;
        }
    }
    // The table's operand count is also the index of the first surplus operand: with one expected
    // and two given, operands[1] is named. Below, the count given is likewise the index of the
    // first one missing.
    if (invocation.operands.size() > command.operands.size()) {
        return "unexpected argument '" + ForMessage(invocation.operands[command.operands.size()]) + "' for " +
               commandName;
    }
    if (invocation.operands.size() < command.operands.size()) {
        return commandName + " needs " + command.operands[invocation.operands.size()];
    }
    return std::string();
}

}  // namespace

// The result points into options, so it holds only while that vector is unchanged. ReadArguments
// refuses repeated options, so the first match is the only one.
const std::wstring* ToolInvocation::Value(const wchar_t* option) const {
    for (const auto& given : options) {
        if (given.first == option) return &given.second;
    }
    return nullptr;
}

namespace {
// Points at the name in the tool's table without copying it, so the table must outlive its use.
const wchar_t* g_runningCommand = L"";
}  // namespace

bool ReadCommandLine(const ToolDescription& tool, int argc, wchar_t** argv, ToolInvocation& invocation, int& exitCode) {
    bool version = false;
    // Help and version are looked for before any command is matched, so they work beside an
    // otherwise wrong command line. Help answers at once while "--version" is only noted, so
    // "--version --help" prints the help. Arguments after "--" are left alone.
    for (int i = 1; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) {
        if (IsHelpRequest(argv[i]) || (i == 1 && std::wcscmp(argv[i], L"help") == 0)) {
            std::fputs(ToolUsage(tool).c_str(), stdout);
            std::fflush(stdout);
            exitCode = 0;
            return false;
        }
        version = version || std::wcscmp(argv[i], L"--version") == 0;
    }
    if (version) {
        std::printf("%s\n", ToolVersion(tool).c_str());
        std::fflush(stdout);
        exitCode = 0;
        return false;
    }
    // Set ahead of the checks below and left so on success too; the caller may use exitCode only
    // when the result is false.
    exitCode = kExitUsage;
    if (argc < 2) {
        PrintUsageError(tool, "no command given");
        return false;
    }
    int words = 0;
    const ToolCommand* command = FindCommand(tool, argc, argv, 1, words);
    if (command == nullptr) {
        const std::string given = ForMessage(argv[1]);
        const std::string seconds = SecondWordsOf(tool, argv[1]);
        // A first word shared by two-word commands gets the list of its second words; otherwise a
        // leading dash decides whether an option or a command is called unknown.
        PrintUsageError(tool, !seconds.empty()     ? given + " takes one of: " + seconds
                              : argv[1][0] == L'-' ? "unknown option '" + given + "'"
                                                   : "unknown command '" + given + "'");
        return false;
    }
    // Filled apart from the caller's invocation, which therefore stays as it was when the
    // arguments do not fit.
    ToolInvocation read;
    read.tool = &tool;
    read.command = command;
    const std::string problem = ReadArguments(*command, argc, argv, 1 + words, read);
    if (!problem.empty()) {
        PrintUsageError(tool, problem);
        return false;
    }
    invocation = read;
    g_runningCommand = command->name;
    return true;
}

const wchar_t* RunningCommandName() { return g_runningCommand; }

std::string ToolUsage(const ToolDescription& tool) {
    // The first pass finds the widest synopsis and which marks occur; the second can then line up
    // the help texts.
    size_t width = 0;
    bool administrator = false;
    bool currentPassword = false;
    for (const ToolCommand& command : tool.commands) {
        width = std::max(width, Synopsis(command).size());
        administrator = administrator || (command.needs & kNeedsAdministrator) != 0;
        currentPassword = currentPassword || (command.needs & kNeedsCurrentPassword) != 0;
    }
    std::string usage = std::string("usage: ") + tool.name + " COMMAND [OPTIONS]\n" + tool.summary + "\n\ncommands:\n";
    for (const ToolCommand& command : tool.commands) {
        const std::string synopsis = Synopsis(command);
        // With a width of 20, a synopsis of 12 characters gets 10 spaces and the widest gets 2.
        std::string line = "  " + synopsis + std::string(width - synopsis.size() + 2, ' ') + command.help;
        if ((command.needs & kNeedsAdministrator) != 0) line += std::string(" ") + kAdministratorMark;
        if ((command.needs & kNeedsCurrentPassword) != 0) line += std::string(" ") + kCurrentPasswordMark;
        usage += line + "\n";
    }
    usage += "\n";
    if (administrator)
        usage += std::string(kAdministratorMark) + " needs administrator rights in force (an elevated prompt)\n";
    if (currentPassword) {
        usage +=
            std::string(kCurrentPasswordMark) + " asks for the current uninstall password first, when one is set\n";
    }
    usage += "-h, --help, /?: this text; --version: the version\n";
    usage += tool.notes;
    return usage;
}

int UsageError(const ToolInvocation& invocation, const char* format, ...) {
    // vsnprintf cuts a longer message at 511 characters and still ends it with a null.
    char problem[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem, sizeof(problem), format, args);
    va_end(args);
    PrintUsageError(*invocation.tool, problem);
    return kExitUsage;
}

// RALLIX_VERSION must be a string literal, as it is joined to the " " before it at compile time.
std::string ToolVersion(const ToolDescription& tool) { return std::string(tool.name) + " " RALLIX_VERSION; }
