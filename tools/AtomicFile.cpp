// Crash-safe file replacement through a flushed temporary and one rename, whole-file reads,
// and the names of temporaries that an interrupted run left behind.
#include "tools/AtomicFile.h"

#include "commonlib/QZCommon/QZCommonHead.h"
#include "commonlib/Win32/ProtectedFolder.h"
#include "commonlib/Win32/UniqueHandle.h"

#include <aclapi.h>

#include <cwchar>

namespace {

using velmoralib::FileNameOf;
using velmoralib::FolderOf;
using velmoralib::UniqueFindHandle;
using velmoralib::UniqueHandle;

// Puts new contents into a temporary beside the target, flushes it and only then renames it over
// the target, so that whoever opens the target finds the old bytes or the new ones, not a mixture.
// Stage prepares the temporary and Commit renames it; ReplaceFileContents does both for one file.
// KeptSecurity runs before the temporary is created, because the renamed file keeps the security
// it was created with. A file that was staged but not committed is deleted by its destructor;
// after a crash its name remains, which FindLeftoverTemporaries recognizes by the pattern that
// Stage builds.
constexpr int kNameAttempts = 8;

DWORD WriteAll(HANDLE file, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB at a time, so the cast to DWORD cannot cut off a larger size: 2,500,000
        // bytes go out as 1,048,576, 1,048,576 and 402,848.
        const DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return GetLastError();
        // A write that succeeds with nothing written would otherwise repeat this loop without end.
        if (written == 0) return ERROR_WRITE_FAULT;
        done += written;
    }
    return 0;
}

// A security descriptor that gives a new file the DACL of the file it replaces. A DACL that
// inherits keeps only its own entries, and the new file inherits the rest from the same folder.
// The descriptor is given at creation: Wine maps a DACL onto the file's mode only then.
class KeptSecurity {
public:
    // 0 also when target is missing, or its DACL is only what it inherits: nothing to keep.
    DWORD ReadFrom(const std::wstring& target) {
        // Asks only for the right to read the security and shares everything, so a target that
        // others have open does not get in the way unless they refuse sharing.
        UniqueHandle file(CreateFileW(target.c_str(), READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file.IsValid()) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
        }
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = GetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                      nullptr, &descriptor);
        if (error != ERROR_SUCCESS) return error;
        // dacl points into descriptor, so Keep has to copy the entries before the descriptor is
        // freed.
        error = Keep(descriptor, dacl);
        LocalFree(descriptor);
        return error;
    }
    // Null when there is nothing to keep.
    SECURITY_ATTRIBUTES* Attributes() { return kept_ ? &attributes_ : nullptr; }

private:
    DWORD Keep(PSECURITY_DESCRIPTOR descriptor, PACL dacl) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) return GetLastError();
        // A protected DACL inherits nothing from the folder, so all its entries have to be carried
        // over, even those marked as inherited.
        const bool isProtected = (control & SE_DACL_PROTECTED) != 0;
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
        PACL keptDacl = nullptr;  // a null DACL (everyone may do anything) is kept as it is
        if (dacl != nullptr) {
            // First pass, for the size: the header and each entry to keep. With a header of 8
            // bytes, own entries of 24 and 20 bytes and one inherited entry, an unprotected DACL
            // needs 52.
            DWORD size = sizeof(ACL);
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                ACE_HEADER* ace = nullptr;
                if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return GetLastError();
                if (isProtected || (ace->AceFlags & INHERITED_ACE) == 0) size += ace->AceSize;
            }
            // Leaves kept_ false: the new file then gets the same entries by inheritance. A
            // protected DACL without entries goes on, since it lets nobody in and must be kept.
            if (!isProtected && size == sizeof(ACL)) return 0;
            acl_.assign(size, 0);
            keptDacl = reinterpret_cast<PACL>(acl_.data());
            if (!InitializeAcl(keptDacl, size, dacl->AclRevision)) return GetLastError();
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                ACE_HEADER* ace = nullptr;
                GetAce(dacl, i, reinterpret_cast<void**>(&ace));
                if (!isProtected && (ace->AceFlags & INHERITED_ACE) != 0) continue;
                // MAXDWORD appends, which keeps the order of the entries; access is decided in
                // that order, so a deny entry has to stay ahead of the allow entries it limits.
                if (!AddAce(keptDacl, dacl->AclRevision, MAXDWORD, ace, ace->AceSize)) return GetLastError();
            }
        }
        // TRUE says that a DACL is present, so a null keptDacl means full access for everyone and
        // not the default security. The protected flag is set separately, as the call before it
        // does not carry it over.
        if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, keptDacl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, isProtected ? SE_DACL_PROTECTED : 0)) {
            return GetLastError();
        }
        // attributes_ points to descriptor_ and that to the buffer in acl_, so acl_ must not
        // change size from here on.
        attributes_ = {sizeof(attributes_), &descriptor_, FALSE};
        kept_ = true;
        return 0;
    }

    bool kept_ = false;
    SECURITY_DESCRIPTOR descriptor_ = {};
    std::vector<unsigned char> acl_;
    SECURITY_ATTRIBUTES attributes_ = {};
};

}  // namespace

StagedFile::~StagedFile() {
    // Commit clears the name, so a committed file is not touched here.
    if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
}

DWORD StagedFile::Stage(const std::wstring& target, const std::string& bytes, const FILETIME* lastWrite,
                        const StagedFile* sameNameAs) {
    // One temporary at a time; after Commit the object can stage again. A partner lends its random
    // part only once it has staged, and still has it after its own Commit.
    if (!temporary_.empty() || (sameNameAs != nullptr && sameNameAs->random_.empty())) return ERROR_INVALID_FUNCTION;
    KeptSecurity security;
    DWORD error = security.ReadFrom(target);
    if (error != 0) return error;
    std::wstring temporary;
    std::wstring hex;
    UniqueHandle file;
    // A name already taken can only be another run's temporary; draw again.
    const int attempts = sameNameAs != nullptr ? 1 : kNameAttempts;
    // A borrowed name gets one attempt, as a second would meet the same file. Drawn names get
    // kNameAttempts.
    for (int attempt = 0; attempt < attempts && !file.IsValid(); ++attempt) {
        hex = sameNameAs != nullptr ? sameNameAs->random_ : velmoralib::RandomHexName();
        if (hex.empty()) return ERROR_GEN_FAILURE;
        // The target's folder keeps both names on one volume, so the rename needs no copying.
        // "zu.ini" becomes "~zu.ini." with the random part and the suffix; IsTemporaryOf must be
        // changed along with this pattern.
        temporary = FolderOf(target) + L"~" + FileNameOf(target) + L"." + hex + kTemporarySuffix;
        // CREATE_NEW fails instead of overwriting a file, and the share mode 0 keeps others from
        // opening the half-written one.
        file.Reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid()) {
            error = GetLastError();
            // Only a taken name is worth another draw; a missing folder or missing rights would
            // fail under each name.
            if (error != ERROR_FILE_EXISTS) return error;
        }
    }
    if (!file.IsValid()) return ERROR_FILE_EXISTS;
    error = WriteAll(file.Get(), bytes);
    // Flushed before the rename: after a power failure the target's name could otherwise stand for
    // contents that never reached the disk.
    if (error == 0 && !FlushFileBuffers(file.Get())) error = GetLastError();
    // Comes after the writing, which would set the time anew.
    if (error == 0 && lastWrite != nullptr && !SetFileTime(file.Get(), nullptr, nullptr, lastWrite)) {
        error = GetLastError();
    }
    // Closed by hand: a failed close can be the first report of a failed write.
    const DWORD closeError = CloseHandle(file.Release()) ? 0 : GetLastError();
    // The first error is the one reported; that of the close counts only when all went well
    // before.
    if (error == 0) error = closeError;
    if (error != 0) {
        DeleteFileW(temporary.c_str());
        return error;
    }
    // Recorded only on success, so after a failure the destructor has nothing to delete and Stage
    // can be called again.
    target_ = target;
    temporary_ = temporary;
    random_ = hex;
    return 0;
}

DWORD StagedFile::Commit() {
    if (temporary_.empty()) return ERROR_INVALID_FUNCTION;
    // Returns only once the move is on the disk. On failure temporary_ stays set, so Commit can be
    // tried again or the destructor cleans up.
    if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return GetLastError();
    }
    temporary_.clear();
    return 0;
}

DWORD ReplaceFileContents(const std::wstring& path, const std::string& bytes, const FILETIME* lastWrite) {
    StagedFile staged;
    const DWORD error = staged.Stage(path, bytes, lastWrite);
    return error != 0 ? error : staged.Commit();
}

DWORD ReadWholeFile(const std::wstring& path, std::string& bytes, FILETIME* lastWrite) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) return GetLastError();
    FILETIME written = {};
    // Taken before the bytes, so that a write during the reading does not pair older bytes with
    // its newer time.
    if (lastWrite != nullptr && !GetFileTime(file.Get(), nullptr, nullptr, &written)) return GetLastError();
    std::string read;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr)) return GetLastError();
        if (got == 0) break;
        // Checked before appending: exactly kLargestFileRead bytes are accepted, one more is
        // refused, and bytes stays as it was.
        if (read.size() + got > kLargestFileRead) return ERROR_FILE_TOO_LARGE;
        read.append(buffer, got);
    }
    bytes.swap(read);
    if (lastWrite != nullptr) *lastWrite = written;
    return 0;
}

bool IsTemporaryOf(const std::wstring& name, const std::wstring& targetName) {
    const std::wstring start = L"~" + targetName + L".";
    const std::wstring end = kTemporarySuffix;
    const size_t hexLength = velmoralib::kRandomHexNameLength;
    // The length is compared first, so the offsets used after it lie within name. Both fixed parts
    // are compared without regard to case, as file names are.
    return name.size() == start.size() + hexLength + end.size() &&
           _wcsnicmp(name.c_str(), start.c_str(), start.size()) == 0 &&
           velmoralib::IsRandomHexName(name.c_str() + start.size()) &&
           _wcsicmp(name.c_str() + start.size() + hexLength, end.c_str()) == 0;
}

std::vector<std::wstring> FindLeftoverTemporaries(const std::wstring& target) {
    std::vector<std::wstring> found;
    const std::wstring folder = FolderOf(target);
    const std::wstring targetName = FileNameOf(target);
    WIN32_FIND_DATAW entry;
    // Every name is listed and matched here: a wildcard would also match 8.3 short names.
    UniqueFindHandle search(FindFirstFileW((folder + L"*").c_str(), &entry));
    // A folder that is missing or cannot be listed gives an empty list and no error.
    if (!search.IsValid()) return found;
    do {
        if (IsTemporaryOf(entry.cFileName, targetName)) found.push_back(folder + entry.cFileName);
    } while (FindNextFileW(search.Get(), &entry));
    return found;
}
