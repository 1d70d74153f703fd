// Bounded reads and atomic, verified replacement of a small per-user file, on Win32.
// The file inherits the access rules of its folder (the user's own, for a program installed
// per user); a link or a device at its name is refused, as on Linux.
#include "private_file.h"

#include "file_type.h"
#include "settings_failure.h"

#include <QDir>
#include <QFileInfo>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace vantrel {
namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid())
            CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset(HANDLE h) {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    // Closes now, so that a late write error reported by the close can be seen.
    DWORD close() {
        const HANDLE h = std::exchange(h_, INVALID_HANDLE_VALUE);
        return CloseHandle(h) ? ERROR_SUCCESS : GetLastError();
    }

private:
    HANDLE h_;
};

std::wstring nativePath(const QString& path) {
    return QFileInfo(path).absoluteFilePath().replace(u'/', u'\\').toStdWString();
}

// The system's own words for a Win32 error, with its number, for a failure's detail.
QString win32Words(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString words;
    if (length > 0 && text)
        words = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    if (text)
        LocalFree(text);
    return words.isEmpty() ? QString::number(code) : QStringLiteral("%1 (%2)").arg(words).arg(code);
}

bool missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

PrivateFileRead refused(Failure failure) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Refused;
    result.failure = std::move(failure);
    return result;
}

PrivateFileRead readFailed(DWORD code, const QString& path) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Failed;
    switch (code) {
    case ERROR_ACCESS_DENIED:
        result.failure = settingsFailure(FailureKind::AccessDenied, path, Remedy::CheckPermissions);
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        result.failure = settingsFailure(FailureKind::FileLocked, path, Remedy::CloseOtherProgram);
        break;
    default:
        result.failure = settingsFailure(FailureKind::FileUnreadable, path, Remedy::CheckDisk);
        break;
    }
    result.failure.detail = win32Words(code);
    return result;
}

Failure tooBig(const QString& path, qint64 size) {
    const int number = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return settingsFailure(FailureKind::FileTooLarge, path, Remedy::ReplaceWithGoodFile, number);
}

Failure notRegular(const QString& path, FileType type) {
    return settingsFailure(FailureKind::NotRegularFile, path, Remedy::RemoveOrRename,
                           static_cast<int>(type));
}

Failure writeFailure(DWORD code, const QString& path, const QString& directory) {
    Failure failure;
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        failure = settingsFailure(FailureKind::DiskFull, path, Remedy::FreeDiskSpace);
        break;
    case ERROR_WRITE_PROTECT:
        failure = settingsFailure(FailureKind::ReadOnlyDisk, path, Remedy::StartElsewhere);
        break;
    case ERROR_ACCESS_DENIED:
        failure = settingsFailure(FailureKind::AccessDenied, QDir::toNativeSeparators(directory),
                                  Remedy::CheckPermissions);
        break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        failure = settingsFailure(FailureKind::FileLocked, path, Remedy::CloseOtherProgram);
        break;
    default:
        failure = settingsFailure(FailureKind::WriteFailed, path, Remedy::CheckDisk);
        break;
    }
    failure.detail = win32Words(code);
    return failure;
}

bool writeAll(HANDLE file, const QByteArray& bytes, DWORD& code) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!WriteFile(file, bytes.constData() + done, chunk, &written, nullptr)) {
            code = GetLastError();
            return false;
        }
        if (written == 0) {
            code = ERROR_WRITE_FAULT;
            return false;
        }
        done += written;
    }
    return true;
}

// Reads the whole temporary file back from its start: what will be moved into place must be
// exactly what was meant, not only what the writes said they took.
bool readsBackAs(HANDLE file, const QByteArray& expected, DWORD& code) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        code = GetLastError();
        return false;
    }
    if (size.QuadPart != expected.size()) {
        code = ERROR_WRITE_FAULT;
        return false;
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        code = GetLastError();
        return false;
    }
    QByteArray back(expected.size() + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(file, back.data(), static_cast<DWORD>(back.size()), &got, nullptr)) {
        code = GetLastError();
        return false;
    }
    back.truncate(got);
    if (back != expected) {
        code = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

} // namespace

QString systemWords(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes) {
    const std::wstring native = nativePath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (missing(code)) {
            PrivateFileRead result;
            result.status = PrivateFileRead::Status::Missing;
            return result;
        }
        return readFailed(code, path);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return refused(notRegular(path, FileType::Link));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return refused(notRegular(path, FileType::Directory));

    // The link is not followed even if one was swapped in since the look above.
    Handle file(CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return readFailed(GetLastError(), path);
    // The checks that count are made on what was opened.
    const DWORD fileType = GetFileType(file.get());
    if (fileType != FILE_TYPE_DISK)
        return refused(
            notRegular(path, fileType == FILE_TYPE_PIPE ? FileType::Fifo : FileType::Device));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return readFailed(GetLastError(), path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return refused(notRegular(path, FileType::Link));
    const qint64 size =
        (static_cast<qint64>(info.nFileSizeHigh) << 32) | static_cast<qint64>(info.nFileSizeLow);
    if (size > maxBytes)
        return refused(tooBig(path, size));

    // One byte more than allowed tells a file that grew since the look from one that fits.
    QByteArray bytes(maxBytes + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n,
                      nullptr))
            return readFailed(GetLastError(), path);
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return refused(tooBig(path, got));
    bytes.truncate(got);
    PrivateFileRead result;
    result.bytes = std::move(bytes);
    return result;
}

// Temporaries are "<name>.<pid>-<tick>.tmp". One whose process is gone was left by a save that
// was killed (it holds the sealed password) and is removed. A live save keeps its temporary open
// without sharing, so it could not be deleted anyway; one of a process that cannot be asked
// about (another user's) is left alone.
void removeStaleTemporaries(const std::wstring& native) {
    const std::wstring pattern = native + L".*.tmp";
    const std::wstring::size_type slash = native.find_last_of(L'\\');
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : native.substr(0, slash + 1);
    const std::wstring prefix =
        (slash == std::wstring::npos ? native : native.substr(slash + 1)) + L".";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::wstring name = found.cFileName;
        if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - 4, 4, L".tmp") != 0)
            continue;
        const std::wstring middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        const std::wstring::size_type dash = middle.find(L'-');
        const auto digits = [](const std::wstring& text) {
            return !text.empty() && text.size() <= 20 &&
                   std::all_of(text.begin(), text.end(),
                               [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        };
        if (dash == std::wstring::npos || !digits(middle.substr(0, dash)) ||
            !digits(middle.substr(dash + 1)))
            continue;
        const unsigned long long pid = std::stoull(middle.substr(0, dash));
        if (pid == GetCurrentProcessId() || pid > 0xffffffffULL)
            continue;
        bool gone = false;
        if (HANDLE process =
                OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid))) {
            DWORD exitCode = 0;
            gone = GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE;
            CloseHandle(process);
        } else {
            gone = GetLastError() == ERROR_INVALID_PARAMETER; // no such process
        }
        if (gone)
            DeleteFileW((folder + name).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

PrivateFileWrite replacePrivateFile(const QString& path, const QByteArray& bytes) {
    PrivateFileWrite result;
    const std::wstring native = nativePath(path);
    const QString directory = QFileInfo(path).absolutePath();
    const auto fail = [&](Failure failure) {
        result.failure = std::move(failure);
        result.linkReplaced = false;
        return result;
    };

    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            result.linkReplaced = true;
        } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return fail(notRegular(path, FileType::Directory));
        } else if (attributes & FILE_ATTRIBUTE_READONLY) {
            // The move would fail anyway; a file made read-only is meant to stay.
            return fail(settingsFailure(FailureKind::ReadOnlyFile, path, Remedy::AllowWriting));
        } else {
            result.oldFileKept = true;
        }
    } else if (const DWORD code = GetLastError(); !missing(code)) {
        return fail(writeFailure(code, path, directory));
    }
    const auto failWith = [&](DWORD code) { return fail(writeFailure(code, path, directory)); };

    removeStaleTemporaries(native);
    // A new name each time, made only if nothing is there (CREATE_NEW), in the same folder so
    // the move below stays on one volume.
    std::wstring temporary;
    Handle file(INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temporary = native + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(GetTickCount64() + static_cast<ULONGLONG>(attempt)) + L".tmp";
        HANDLE h = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return failWith(GetLastError());
        file.reset(h);
    }
    if (!file.valid())
        return failWith(ERROR_FILE_EXISTS);
    const auto discard = [&](DWORD code) {
        if (file.valid())
            file.close();
        DeleteFileW(temporary.c_str());
        return failWith(code);
    };
    DWORD code = ERROR_SUCCESS;
    if (!writeAll(file.get(), bytes, code))
        return discard(code);
    if (!FlushFileBuffers(file.get()))
        return discard(GetLastError());
    if (!readsBackAs(file.get(), bytes, code))
        return discard(code);
    if ((code = file.close()) != ERROR_SUCCESS)
        return discard(code);
    // The move replaces the name itself: a link there is replaced, its target never written.
    if (!MoveFileExW(temporary.c_str(), native.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return discard(GetLastError());
    result.oldFileKept = false;
    return result;
}

} // namespace vantrel
