// Running the tools as scripts and users do, links planted where the tools must not follow them,
// and folder listings.
#include "tests/tools/ToolTestSupport.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "tests/support/AgentRegistry.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/RecoveryScene.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestThreads.h"

namespace rallix_test {

namespace {

using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;
using velmoralib::UniqueProcessInformation;

constexpr DWORD kPollMs = 20;
// Windows 10 1809 and later; the headers of this tool chain do not declare it yet.
using PseudoConsole = void*;
constexpr DWORD_PTR kPseudoConsoleAttribute = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE

std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) line += L" \"" + argument + L"\"";
    return line;
}

std::string ReadOutput(const std::wstring& path) {
    std::string output;
    for (char c : ReadWholeFile(path)) {
        if (c != '\r') output += c;
    }
    return output;
}

std::wstring FreshOutputPath() {
    static unsigned runs = 0;
    CreateDirectoryW(kSceneRoot, nullptr);
    CreateDirectoryW(ToolScratchFolder().c_str(), nullptr);
    return ToolScratchFolder() + L"output-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++runs) +
           L".txt";
}

// The test's own standard handles are CTest's pipes: a child that inherited them, or a console
// host that Wine starts for a console child, could keep them open after the test ends, and CTest
// would wait for them until its time limit.
void KeepTheTestsHandlesToItself() {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    }
}

using CreatePseudoConsoleCall = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, PseudoConsole*);
using ClosePseudoConsoleCall = void(WINAPI*)(PseudoConsole);

// The prompts a console showed. The console draws a trailing blank as a cursor move, so the
// prompts are counted by their colons.
size_t CountPrompts(std::string shown) {
    for (char& c : shown) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    size_t count = 0;
    for (const char* prompt : {"password:", "again:", "unlock code:"}) {
        for (size_t at = shown.find(prompt); at != std::string::npos; at = shown.find(prompt, at + 1)) ++count;
    }
    return count;
}

// What the console showed so far, gathered by a thread of its own.
class ConsoleScreen {
public:
    void Add(const char* bytes, size_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        shown_.append(bytes, count);
    }
    std::string Shown() const {
        std::lock_guard<std::mutex> guard(lock_);
        return shown_;
    }

private:
    mutable std::mutex lock_;
    std::string shown_;
};

// Types each line once the program has asked for it, as a user would: what is typed before the
// program reads the console is not lost on Windows, but a console host that is slow to start
// under load should not be the thing a test depends on.
void TypeAtPrompts(const std::vector<std::string>& lines, const ConsoleScreen& screen, HANDLE program, HANDLE keyboard,
                   HANDLE interrupt) {
    const ULONGLONG deadline = GetTickCount64() + kConsoleTimeLimitMs;
    for (size_t typed = 0; typed < lines.size();) {
        if (CountPrompts(screen.Shown()) > typed) {
            const std::string& line = lines[typed++];
            if (line == kControlC) {
                SetEvent(interrupt);
                continue;
            }
            const std::string keys = line + "\r";  // the Enter key
            DWORD written = 0;
            WriteFile(keyboard, keys.data(), static_cast<DWORD>(keys.size()), &written, nullptr);
        } else if (WaitForSingleObject(program, kPollMs) == WAIT_OBJECT_0 || GetTickCount64() > deadline) {
            return;
        }
    }
}

// Wine's ClosePseudoConsole waits without limit for its console host to end; a host that does not
// is ended, so the test finishes whatever the host does.
struct Closing {
    ClosePseudoConsoleCall close;
    PseudoConsole console;
};

DWORD WINAPI CloseConsole(void* argument) {
    const Closing* closing = static_cast<const Closing*>(argument);
    closing->close(closing->console);
    return 0;
}

void ClosePseudoConsoleInTime(ClosePseudoConsoleCall closeConsole, PseudoConsole console) {
    Closing closing = {closeConsole, console};
    UniqueHandle closer(CreateThread(nullptr, 0, CloseConsole, &closing, 0, nullptr));
    if (!closer.IsValid()) {
        closeConsole(console);
        return;
    }
    if (WaitForSingleObject(closer.Get(), kGenerousWaitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the pseudo console's host did not end when the console was closed";
        TerminateChildrenNamed(L"conhost.exe");
        WaitForSingleObject(closer.Get(), kGenerousWaitMs);
    }
}

// Ends whatever the process started, and what those started, after it ended itself.
void EndProcessesStartedBy(DWORD parent) {
    std::vector<DWORD> children;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsValid()) return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
            children.push_back(entry.th32ProcessID);
    }
    snapshot.Reset();
    for (const DWORD child : children) {
        EndProcessesStartedBy(child);
        ProcessGone(child);
    }
}

// Runs a Unix program of the machine Wine runs on. Wine hands back no process to wait for, so
// done() is polled instead.
bool RunUnixCommand(const std::wstring& commandLine, const std::function<bool()>& done) {
    std::wstring line = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    UniqueProcessInformation started;
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, started.Receive())) {
        return false;
    }
    for (DWORD waited = 0; waited < kGenerousWaitMs; waited += kPollMs) {
        if (done()) return true;
        Sleep(kPollMs);
    }
    return done();
}

// The Unix name of an existing file or folder, its name taken literally (Wine drops trailing
// dots of a name that is not a \\?\ path); empty outside Wine.
std::string UnixName(std::wstring path) {
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return std::string();
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    char* name = convert((path.compare(0, 4, L"\\\\?\\") == 0 ? path : LongPath(path)).c_str());
    if (name == nullptr) return std::string();
    std::string result(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// The Unix name of a path whose folder exists (Wine names nothing that does not exist).
std::string UnixNameOfNew(const std::wstring& path) {
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return std::string();
    const std::string folder = UnixName(path.substr(0, separator));
    std::string leaf;
    for (wchar_t c : path.substr(separator + 1)) leaf += static_cast<char>(c);
    return folder.empty() ? std::string() : folder + "/" + leaf;
}

std::wstring WidenUnixName(const std::string& name) {
    const int needed = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (needed <= 1) return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], needed);
    wide.resize(static_cast<size_t>(needed - 1));
    return wide;
}

// The entry itself, without following it; the name taken literally.
bool EntryExists(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(
        FindFirstFileW((path.compare(0, 4, L"\\\\?\\") == 0 ? path : LongPath(path)).c_str(), &found));
    return search.IsValid();
}

void ListInto(const std::wstring& folder, const std::wstring& relative, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle search(FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &found));
    if (!search.IsValid()) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(relative + name);
        const DWORD attributes = found.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            ListInto(folder + L"\\" + name, relative + name + L"\\", names);
        }
    } while (FindNextFileW(search.Get(), &found));
}

}  // namespace

std::wstring ToolScratchFolder() { return std::wstring(kSceneRoot) + L"\\tools\\"; }

std::wstring RealArchiverPath() { return Widen(RALLIX_TEST_ARCHIVER); }

void ToolSceneTest::SetUp() {
    ASSERT_TRUE(dll_.IsLoaded()) << "rallix.dll or one of its exports is missing";
    RemoveScene();
    RemoveTree(AgentTempFolder());
    ASSERT_TRUE(InstallAs7z(kInstallFolder, RealArchiverPath()));
    AgentKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.WriteString(L"AppHome", kInstallFolder));
}

void ToolSceneTest::TearDown() {
    RemoveScene();
    RemoveTree(AgentTempFolder());
}

StartedTool::StartedTool(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         const std::string& input, HANDLE token, ErrorStream errorStream)
    : outputPath_(FreshOutputPath()), errorPath_(errorStream == ErrorStream::kApart ? FreshOutputPath() : L"") {
    KeepTheTestsHandlesToItself();
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    UniqueHandle output(CreateFileW(outputPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    UniqueHandle error;
    if (!errorPath_.empty()) {
        error.Reset(CreateFileW(errorPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    UniqueHandle inputRead;
    UniqueHandle inputWrite;
    if (!output.IsValid() || (!errorPath_.empty() && !error.IsValid()) ||
        !CreatePipe(inputRead.Receive(), inputWrite.Receive(), &inheritable, 0)) {
        ADD_FAILURE() << "cannot set up the tool's standard handles";
        return;
    }
    SetHandleInformation(inputWrite.Get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = CommandLineOf(program, arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = error.IsValid() ? error.Get() : output.Get();
    // No console: the tool reads the pipe, and Wine starts no console host that could linger.
    const DWORD flags = CREATE_NO_WINDOW;
    const BOOL started = token == nullptr
                             ? CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                              &startup, process_.Receive())
                             : CreateProcessAsUserW(token, nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags,
                                                    nullptr, nullptr, &startup, process_.Receive());
    const DWORD startError = GetLastError();
    // The tool's ends of its standard handles must close here, or its input never ends.
    inputRead.Reset();
    output.Reset();
    error.Reset();
    if (!started) {
        ADD_FAILURE() << "cannot start " << testing::PrintToString(program) << ": error " << startError;
        return;
    }
    DWORD written = 0;
    WriteFile(inputWrite.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
}

StartedTool::~StartedTool() {
    if (process_.IsValid()) Kill();
}

ToolRun StartedTool::Finish() {
    ToolRun run;
    if (!process_.IsValid()) return run;
    if (WaitForSingleObject(process_.Process(), kToolTimeLimitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the tool did not end in time";
        TerminateProcess(process_.Process(), 1);
        WaitForSingleObject(process_.Process(), kGenerousWaitMs);
    }
    GetExitCodeProcess(process_.Process(), &run.exitCode);
    const DWORD processId = process_.ProcessId();
    process_.Reset();
    EndProcessesStartedBy(processId);
    run.output = ReadOutput(outputPath_);
    DeleteFileW(outputPath_.c_str());
    if (!errorPath_.empty()) {
        run.error = ReadOutput(errorPath_);
        DeleteFileW(errorPath_.c_str());
    }
    return run;
}

ToolRun StartedTool::Kill() {
    if (process_.IsValid()) {
        TerminateProcess(process_.Process(), 0xDEAD);
        WaitForSingleObject(process_.Process(), kGenerousWaitMs);
    }
    return Finish();
}

ToolRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments, const std::string& input,
                   HANDLE token, ErrorStream errorStream) {
    StartedTool tool(program, arguments, input, token, errorStream);
    return tool.Finish();
}

ToolRun RunOnConsole(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::vector<std::string>& typedLines, bool& skipped) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto createConsole = reinterpret_cast<CreatePseudoConsoleCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "CreatePseudoConsole")));
    const auto closeConsole = reinterpret_cast<ClosePseudoConsoleCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "ClosePseudoConsole")));
    ToolRun run;
    skipped = createConsole == nullptr || closeConsole == nullptr;
    if (skipped) return run;
    KeepTheTestsHandlesToItself();

    UniqueHandle typedRead;
    UniqueHandle typedWrite;
    UniqueHandle shownRead;
    UniqueHandle shownWrite;
    PseudoConsole console = nullptr;
    if (!CreatePipe(typedRead.Receive(), typedWrite.Receive(), nullptr, 0) ||
        !CreatePipe(shownRead.Receive(), shownWrite.Receive(), nullptr, 0) ||
        createConsole(COORD{120, 40}, typedRead.Get(), shownWrite.Get(), 0, &console) != S_OK) {
        ADD_FAILURE() << "cannot make a pseudo console";
        return run;
    }
    typedRead.Reset();
    shownWrite.Reset();
    // What the console shows must be read, or it stops when its pipe is full. The pipe need not
    // end when the console does (under Wine other processes can hold a copy of its end), so the
    // drain only reads what is there, until it is told to stop.
    std::atomic<bool> stopDraining(false);
    ConsoleScreen screen;
    JoiningThread drain([&shownRead, &stopDraining, &screen] {
        char buffer[4096];
        while (!stopDraining) {
            DWORD available = 0;
            if (!PeekNamedPipe(shownRead.Get(), nullptr, 0, nullptr, &available, nullptr)) return;
            DWORD got = 0;
            if (available == 0) {
                Sleep(kPollMs);
            } else if (!ReadFile(shownRead.Get(), buffer, available < sizeof(buffer) ? available : sizeof(buffer), &got,
                                 nullptr)) {
                return;
            } else {
                screen.Add(buffer, got);
            }
        }
    });

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const std::wstring outputPath = FreshOutputPath();
    const std::wstring interruptName =
        L"rallix-test-interrupt-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
    UniqueHandle interrupt(CreateEventW(nullptr, FALSE, FALSE, interruptName.c_str()));
    UniqueProcessInformation launcher;
    bool launched = false;
    if (InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(attributes, 0, kPseudoConsoleAttribute, console, sizeof(console), nullptr,
                                      nullptr)) {
            std::vector<std::wstring> launch = {outputPath, interruptName, program};
            launch.insert(launch.end(), arguments.begin(), arguments.end());
            std::wstring commandLine = CommandLineOf(TestExecutableFolder() + L"console-launcher.exe", launch);
            STARTUPINFOEXW startup = {};
            startup.StartupInfo.cb = sizeof(startup);
            // No standard handles of the test's own: the launcher takes the console's.
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.lpAttributeList = attributes;
            launched = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                      nullptr, nullptr, &startup.StartupInfo, launcher.Receive()) != FALSE;
        }
        DeleteProcThreadAttributeList(attributes);
    }
    if (launched) {
        TypeAtPrompts(typedLines, screen, launcher.Process(), typedWrite.Get(), interrupt.Get());
        if (WaitForSingleObject(launcher.Process(), kConsoleTimeLimitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the program on the console did not end in time:\n"
                          << ReadOutput(outputPath) << "\nThe console showed:\n"
                          << screen.Shown();
            EndProcessesStartedBy(launcher.ProcessId());
            TerminateProcess(launcher.Process(), 1);
            WaitForSingleObject(launcher.Process(), kGenerousWaitMs);
        }
        GetExitCodeProcess(launcher.Process(), &run.exitCode);
    } else {
        ADD_FAILURE() << "cannot start the console launcher: error " << GetLastError();
    }
    // Wine's console host crashes when its input ends while it still runs: the keyboard stays
    // open until the console is closed.
    ClosePseudoConsoleInTime(closeConsole, console);
    typedWrite.Reset();
    stopDraining = true;
    drain.Join();
    run.output = ReadOutput(outputPath);
    run.console = screen.Shown();
    DeleteFileW(outputPath.c_str());
    return run;
}

PlantedLink::PlantedLink(const std::wstring& link, const std::wstring& target, bool targetIsFolder) : link_(link) {
    if (CreateSymbolicLinkW(LongPath(link).c_str(), target.c_str(),
                            targetIsFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) &&
        EntryExists(link)) {
        return;
    }
    const std::string unixLink = UnixNameOfNew(link);
    const std::string unixTarget = UnixName(target);
    if (unixLink.empty() || unixTarget.empty()) {
        ADD_FAILURE() << "cannot plant a link at " << testing::PrintToString(link);
        return;
    }
    unix_ = true;
    if (!RunUnixCommand(L"Z:\\bin\\ln -s \"" + WidenUnixName(unixTarget) + L"\" \"" + WidenUnixName(unixLink) + L"\"",
                        [this] { return EntryExists(link_); })) {
        ADD_FAILURE() << "ln made no link at " << testing::PrintToString(link);
    }
}

PlantedLink::~PlantedLink() {
    if (unix_) {
        // Wine's RemoveDirectoryW refuses a Unix link to a folder, and its DeleteFileW removes
        // the file a Unix link points to: only the Unix side removes the link itself.
        RunUnixCommand(L"Z:\\bin\\rm -f \"" + WidenUnixName(UnixNameOfNew(link_)) + L"\"",
                       [this] { return !EntryExists(link_); });
    } else if (EntryExists(link_) && !RemoveDirectoryW(LongPath(link_).c_str())) {
        DeleteFileW(LongPath(link_).c_str());
    }
}

bool PlantedLink::IsPlanted() const { return EntryExists(link_); }

std::vector<std::wstring> TreeListing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    ListInto(folder, L"", names);
    std::sort(names.begin(), names.end());
    return names;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { SetEnvironmentVariableW(name_.c_str(), nullptr); }

}  // namespace rallix_test
