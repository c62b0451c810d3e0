// What the shipped binaries say about themselves: the project version in each version resource,
// and in both programs a manifest that the system accepts and that asks for asInvoker.
#include "commonlib/Win32/UniqueHandle.h"
#include "tests/support/TestPaths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the embedded resources of each listed binary, found in the test executable's folder, and
// compares them with the build's version macros and with fixed manifest strings. One table drives
// both tests: the version test visits every row, while the manifest test skips rows whose flag is
// false. A failed read leaves an empty buffer or string, and the tests assert on that before they
// look at the contents.
struct ShippedBinary {
    const wchar_t* name;
    DWORD fileType;
    bool hasManifest;
};

const ShippedBinary kBinaries[] = {
    {L"rallix.dll", VFT_DLL, false},
    {L"rallix-host.exe", VFT_APP, true},
    {L"rallix-provision.exe", VFT_APP, true},
};

// Narrows each character by itself, which is enough for the ASCII names in the table; the result
// only labels failures.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class VersionResource {
public:
    explicit VersionResource(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return;
        data_.resize(size);
        // Emptying the buffer lets IsLoaded report a failed read the same way as a missing
        // resource.
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
    }
    bool IsLoaded() const { return !data_.empty(); }

    // The result points into data_, so it must not outlive this object.
    const VS_FIXEDFILEINFO* Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }
    std::wstring Text(const wchar_t* name) const {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        // The placeholder makes a missing string show up as a readable mismatch in the comparison.
        // A string table stored under another language and code page key also ends here.
        if (!VerQueryValueW(data_.data(), query.c_str(), &value, &length) || length == 0) return L"(missing)";
        return std::wstring(static_cast<const wchar_t*>(value));
    }

private:
    std::vector<BYTE> data_;
};

std::string ManifestOf(const std::wstring& path) {
    // Loading as a data file maps the resources without running DllMain or resolving imports.
    velmoralib::UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module.IsValid()) return std::string();
    HRSRC resource = FindResourceW(module.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (resource == nullptr) return std::string();
    const void* bytes = LockResource(LoadResource(module.Get(), resource));
    if (bytes == nullptr) return std::string();
    // Resource bytes carry no terminator, so the length comes from the resource size. The copy
    // stays usable after the module is released.
    return std::string(static_cast<const char*>(bytes), SizeofResource(module.Get(), resource));
}

TEST(ReleaseResources, EachBinaryCarriesTheProjectVersion) {
    const std::wstring version = std::to_wstring(RALLIX_VERSION_MAJOR) + L"." + std::to_wstring(RALLIX_VERSION_MINOR) +
                                 L"." + std::to_wstring(RALLIX_VERSION_PATCH) + L".0";
    for (const ShippedBinary& binary : kBinaries) {
        SCOPED_TRACE(Narrow(binary.name));
        const VersionResource resource(rallix_test::TestExecutableFolder() + binary.name);
        ASSERT_TRUE(resource.IsLoaded()) << GetLastError();
        const VS_FIXEDFILEINFO* fixed = resource.Fixed();
        // Must stop here on null, because the checks below dereference the pointer.
        ASSERT_NE(nullptr, fixed);
        // Major fills the high word and minor the low word: 1.2 becomes 0x00010002.
        EXPECT_EQ(DWORD(RALLIX_VERSION_MAJOR << 16 | RALLIX_VERSION_MINOR), fixed->dwFileVersionMS);
        // Patch 3 becomes 0x00030000; the zero low word matches the ".0" ending of the text.
        EXPECT_EQ(DWORD(RALLIX_VERSION_PATCH << 16), fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(binary.fileType, fixed->dwFileType);
        EXPECT_EQ(version, resource.Text(L"FileVersion"));
        EXPECT_EQ(version, resource.Text(L"ProductVersion"));
        EXPECT_EQ(binary.name, resource.Text(L"OriginalFilename"));
    }
}

TEST(ReleaseResources, ProgramsAskToRunAsInvokerInAManifestTheSystemAccepts) {
    for (const ShippedBinary& binary : kBinaries) {
        if (!binary.hasManifest) continue;
        SCOPED_TRACE(Narrow(binary.name));
        const std::wstring path = rallix_test::TestExecutableFolder() + binary.name;
        const std::string manifest = ManifestOf(path);
        ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST 1";
        // This is a plain text search, so different spacing or attribute order fails even when the
        // XML means the same.
        EXPECT_NE(std::string::npos,
                  manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));
        EXPECT_NE(std::string::npos, manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}")) << "Windows 10 and 11";
        EXPECT_NE(std::string::npos, manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}")) << "Windows 7";

        // The system's own reader: a manifest it refuses stops the program from starting.
        ACTCTXW context = {};
        context.cbSize = sizeof(context);
        // Without this flag lpResourceName is ignored.
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = path.c_str();
        context.lpResourceName = MAKEINTRESOURCEW(1);
        HANDLE activation = CreateActCtxW(&context);
        EXPECT_NE(INVALID_HANDLE_VALUE, activation) << "error " << GetLastError();
        // Failure is INVALID_HANDLE_VALUE, not null, and the expectation above does not stop the
        // test, so the release needs its own check.
        if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
    }
}

}  // namespace
