// Files: creating, writing, flushing, renaming and inspecting them, and the
// system's texts for error codes.
//
// A file handle is a number of our own that stands for an open descriptor;
// CloseHandle closes it. Where the system reports an error that Win32 has a
// code for, that code is the last error (ENOSPC is ERROR_DISK_FULL); other
// errors keep their system number under the customer bit (0x20000000 |
// errno), so that FormatMessageA always has the system's own text for them.
#include "platform/win32/internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace win32::detail {

namespace {

constexpr DWORD kCustomerBit = 0x20000000;

// The Win32 codes of the system's errors, both ways: the first entry of an
// errno gives its code, the first entry of a code gives its errno.
const struct {
    int error;
    DWORD code;
} kErrors[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {EIO, ERROR_WRITE_FAULT},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EISDIR, ERROR_DIRECTORY},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
};

// Open files by handle. Handles count up from a base far from the other
// handle kinds and from INVALID_HANDLE_VALUE.
struct Files {
    std::map<uintptr_t, int> open;
    uintptr_t next = 0x46000;
};

Files& F() {
    static Files files;
    return files;
}

int DescriptorOf(HANDLE handle) {
    auto it = F().open.find(reinterpret_cast<uintptr_t>(handle));
    return it == F().open.end() ? -1 : it->second;
}

// Sets the last error from errno and returns FALSE.
BOOL FailWithErrno() {
    SetError(ErrorFromErrno(errno));
    return FALSE;
}

// Makes a rename (or the removal of a name) last: syncs the directory that
// holds `name`.
bool SyncDirectoryOf(const char* name) {
    std::string directory = name;
    size_t slash = directory.find_last_of('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// Renames without ever replacing an existing name. Where the file system has
// no such rename, a hard link then the removal of the old name does the same.
int RenameNoReplace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    ::unlink(from);
    return 0;
}

} // namespace

DWORD ErrorFromErrno(int error) {
    for (const auto& entry : kErrors)
        if (entry.error == error)
            return entry.code;
    return kCustomerBit | static_cast<DWORD>(error);
}

void ResetFiles() {
    for (const auto& [handle, fd] : F().open)
        ::close(fd);
    F().open.clear();
}

} // namespace win32::detail

using namespace win32::detail;

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD, LPVOID, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (fileName == nullptr || *fileName == '\0') {
        SetError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    int flags = O_CLOEXEC | O_NOCTTY | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT)
        flags |= O_NOFOLLOW;
    int fd = -1;
    bool existed = false;
    switch (creationDisposition) {
    case CREATE_NEW: // never follows a link, dangling or not
        fd = ::open(fileName, flags | O_CREAT | O_EXCL, 0666);
        break;
    case CREATE_ALWAYS:
        // Made new when it can be, so that the result tells whether a file
        // was replaced (ERROR_ALREADY_EXISTS), as on the original system.
        fd = ::open(fileName, flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = ::open(fileName, flags | O_CREAT | O_TRUNC, 0666);
        }
        break;
    case OPEN_EXISTING:
        fd = ::open(fileName, flags);
        break;
    default:
        SetError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (fd < 0) {
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    // A directory opens for reading on this system but is no file to Win32.
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    uintptr_t handle = F().next;
    F().next += 4;
    F().open[handle] = fd;
    SetError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPVOID) {
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    int fd = DescriptorOf(file);
    if (fd < 0 || (buffer == nullptr && bytesToWrite != 0)) {
        SetError(fd < 0 ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* at = static_cast<const char*>(buffer);
    DWORD left = bytesToWrite;
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return FailWithErrno();
        }
        at += n;
        left -= static_cast<DWORD>(n);
        if (bytesWritten != nullptr)
            *bytesWritten += static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    int fd = DescriptorOf(file);
    if (fd < 0) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Pipes and terminals have nothing to sync.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return FailWithErrno();
    return TRUE;
}

BOOL CloseHandle(HANDLE object) {
    auto it = F().open.find(reinterpret_cast<uintptr_t>(object));
    if (it == F().open.end()) {
        SetError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int fd = it->second;
    F().open.erase(it);
    // The descriptor is gone whatever close says; an error still tells that
    // data may not have reached the file.
    if (::close(fd) != 0 && errno != EINTR)
        return FailWithErrno();
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    if (existingFileName == nullptr || newFileName == nullptr || *existingFileName == '\0' ||
        *newFileName == '\0') {
        SetError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    int result = (flags & MOVEFILE_REPLACE_EXISTING)
                     ? ::rename(existingFileName, newFileName)
                     : RenameNoReplace(existingFileName, newFileName);
    if (result != 0) {
        if (errno == EEXIST) {
            SetError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        return FailWithErrno();
    }
    if ((flags & MOVEFILE_WRITE_THROUGH) && !SyncDirectoryOf(newFileName))
        return FailWithErrno();
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info;
    if (::lstat(fileName, &info) != 0) {
        FailWithErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISLNK(info.st_mode))
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     LPVOID) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr || size == 0) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    if (messageId == ERROR_SUCCESS) {
        text = "The operation completed successfully";
    } else if (messageId == ERROR_ALREADY_EXISTS) {
        text = std::strerror(EEXIST);
    } else if (messageId & kCustomerBit) {
        text = std::strerror(static_cast<int>(messageId & ~kCustomerBit));
    } else {
        for (const auto& entry : kErrors)
            if (entry.code == messageId) {
                text = std::strerror(entry.error);
                break;
            }
        if (text.empty())
            text = "Error " + std::to_string(messageId);
    }
    if (text.size() + 1 > size) {
        SetError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}
