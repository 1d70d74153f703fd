// Bounded, non-blocking reads and atomic, verified replacement of a small per-user file.
#include "private_file.h"

#include "file_type.h"
#include "settings_failure.h"
#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vantrel {
namespace {

QString linkTarget(const QByteArray& native) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer - 1);
    if (n < 0)
        return QStringLiteral("?");
    return QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n)));
}

int typeNumber(mode_t mode) {
    FileType type = FileType::Other;
    if (S_ISDIR(mode))
        type = FileType::Directory;
    else if (S_ISFIFO(mode))
        type = FileType::Fifo;
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        type = FileType::Device;
    else if (S_ISSOCK(mode))
        type = FileType::Socket;
    else if (S_ISLNK(mode))
        type = FileType::Link;
    return static_cast<int>(type);
}

PrivateFileRead refused(Failure failure) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Refused;
    result.failure = std::move(failure);
    return result;
}

PrivateFileRead readFailed(int code, const QString& path) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Failed;
    const bool denied = code == EACCES || code == EPERM;
    result.failure = settingsFailure(
        denied ? FailureKind::AccessDenied : FailureKind::FileUnreadable, path,
        denied ? Remedy::CheckPermissions : Remedy::CheckDisk, -1, systemWords(code));
    return result;
}

Failure notRegular(const QString& path, mode_t mode) {
    return settingsFailure(FailureKind::NotRegularFile, path, Remedy::RemoveOrRename,
                           typeNumber(mode));
}

Failure tooBig(const QString& path, qint64 size) {
    const int number = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return settingsFailure(FailureKind::FileTooLarge, path, Remedy::ReplaceWithGoodFile, number);
}

// A link and what it points to, as one place: "kovel.ini → /elsewhere/kovel.ini".
QString linkPlace(const QString& path, const QString& target) {
    return path + QStringLiteral(" \u2192 ") + target;
}

// Another user's file, or a link someone else made: never read through nor written.
Failure othersFile(const QString& path, uid_t owner) {
    return settingsFailure(FailureKind::NotOwnFile, path, Remedy::RemoveOrRename,
                           static_cast<int>(owner));
}

bool writeAll(int fd, const char* data, std::size_t size, int& code) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            return false;
        }
        if (n == 0) {
            code = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the whole temporary file back from its start: what will be renamed into place must be
// exactly what was meant, not only what the writes said they took.
bool readsBackAs(int fd, const QByteArray& expected, int& code) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        code = errno;
        return false;
    }
    if (st.st_size != static_cast<off_t>(expected.size())) {
        code = EIO;
        return false;
    }
    QByteArray back(expected.size() + 1, '\0');
    qsizetype got = 0;
    while (got < back.size()) {
        const ssize_t n =
            ::pread(fd, back.data() + got, static_cast<std::size_t>(back.size() - got),
                    static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = errno;
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    back.truncate(got);
    if (back != expected) {
        code = EIO;
        return false;
    }
    return true;
}

// A temporary of ours is ".<name>.XXXXXX", as mkostemp makes it: six letters or digits.
constexpr int kSuffixLength = 6;
constexpr char kSuffixCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

QByteArray temporaryPrefix(const QString& fileName) {
    return QFile::encodeName(u'.' + fileName + u'.');
}

bool isTemporaryName(const char* entry, const QByteArray& prefix) {
    const std::size_t length = std::strlen(entry);
    if (length != static_cast<std::size_t>(prefix.size()) + kSuffixLength ||
        std::strncmp(entry, prefix.constData(), static_cast<std::size_t>(prefix.size())) != 0)
        return false;
    for (std::size_t i = static_cast<std::size_t>(prefix.size()); i < length; ++i)
        if (std::strchr(kSuffixCharacters, entry[i]) == nullptr)
            return false;
    return true;
}

// Each save holds an exclusive lock on its temporary from before the temporary has a name until
// after the rename, and the lock dies with the process. A temporary of ours whose lock can be
// taken was left by a save that was killed (it holds the sealed password): it is removed.
// Another instance's save in progress keeps its lock and its file.
void removeStaleTemporaries(const QString& directory, const QString& fileName) {
    const QByteArray prefix = temporaryPrefix(fileName);
    DIR* dir = ::opendir(QFile::encodeName(directory).constData());
    if (dir == nullptr)
        return;
    const int dirFd = ::dirfd(dir);
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, prefix))
            continue;
        UniqueFd fd(::openat(dirFd, entry->d_name,
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != me)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file that was opened and locked, not one put at the name since.
        struct stat named {};
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// A file in `directory` without a name: if the process dies before it is named, nothing is
// left. -1 where the file system or the kernel has no O_TMPFILE.
int createUnnamed(const QByteArray& directory) {
#ifdef O_TMPFILE
    return ::open(directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
#else
    (void)directory;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file a fresh temporary name beside the target (rename cannot take a
// descriptor); 0, or the errno.
int nameUnnamed(int fd, const QByteArray& prefixPath, QByteArray& name) {
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, int(sizeof kSuffixCharacters) - 2);
    for (int attempt = 0; attempt < 64; ++attempt) {
        name = prefixPath;
        for (int i = 0; i < kSuffixLength; ++i)
            name += kSuffixCharacters[pick(random)];
        if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, name.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The naming failed for want of /proc or of the right to link through it, not for want of room
// or of the right to write the directory: a named temporary may still work.
bool namingUnavailable(int code) {
    return code == ENOENT || code == ENOTDIR || code == EPERM || code == EACCES ||
           code == EOPNOTSUPP || code == EXDEV || code == ENOSYS || code == EINVAL;
}

// Everything the file must be before it may take the path's place; 0, or the errno.
int fillTemporary(int fd, const QByteArray& bytes) {
    // Created 0600 but through the umask; the file holds the sealed password, so no byte is
    // written before it is the owner's alone.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return errno;
    int code = 0;
    if (!writeAll(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), code))
        return code;
    if (::fsync(fd) != 0)
        return errno;
    if (!readsBackAs(fd, bytes, code))
        return code;
    return 0;
}

} // namespace

QString systemWords(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

Failure writeFailure(int code, const QString& path, const QString& directory) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return settingsFailure(FailureKind::DiskFull, path, Remedy::FreeDiskSpace, -1,
                               systemWords(code));
    case EFBIG:
        return settingsFailure(FailureKind::FileTooLarge, path, Remedy::CheckDisk, -1,
                               systemWords(code));
    case EROFS:
        return settingsFailure(FailureKind::ReadOnlyDisk, path, Remedy::StartElsewhere, -1,
                               systemWords(code));
    case EACCES:
    case EPERM:
        return settingsFailure(FailureKind::AccessDenied, directory, Remedy::CheckPermissions, -1,
                               systemWords(code));
    default:
        return settingsFailure(FailureKind::WriteFailed, path, Remedy::CheckDisk, -1,
                               systemWords(code));
    }
}

PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes) {
    const QByteArray native = QFile::encodeName(path);
    const uid_t me = ::geteuid();

    struct stat linkInfo {};
    if (::lstat(native.constData(), &linkInfo) != 0) {
        const int code = errno;
        if (code == ENOENT) {
            PrivateFileRead result;
            result.status = PrivateFileRead::Status::Missing;
            return result;
        }
        return readFailed(code, path);
    }
    const bool isLink = S_ISLNK(linkInfo.st_mode);
    QString target;
    if (isLink) {
        target = linkTarget(native);
        // Someone else's link in a shared directory can point anywhere the user can read.
        if (linkInfo.st_uid != me)
            return refused(othersFile(path, linkInfo.st_uid));
    }

    // Looked at before opening, so a device is never opened at all.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        const int code = errno;
        // A dangling link: what is missing is the link's target, and the link is not ours to
        // replace at the next save without the user's say.
        if (isLink && code == ENOENT)
            return refused(settingsFailure(FailureKind::FileMissing, linkPlace(path, target),
                                           Remedy::RemoveOrRename));
        return readFailed(code, path);
    }
    if (!S_ISREG(info.st_mode))
        return refused(notRegular(path, info.st_mode));

    // O_NONBLOCK: whatever was swapped in since the look above, the open itself cannot hang.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(native.constData(), flags));
    if (fd.get() < 0) {
        const int code = errno;
        // ELOOP: a link was swapped in since the look above.
        return code == ELOOP ? refused(notRegular(path, S_IFLNK)) : readFailed(code, path);
    }
    // The checks that count are made on what was opened.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return readFailed(errno, path);
    if (!S_ISREG(opened.st_mode))
        return refused(notRegular(path, opened.st_mode));
    if (opened.st_uid != me)
        return refused(othersFile(isLink ? linkPlace(path, target) : path, opened.st_uid));
    if (opened.st_size > maxBytes)
        return refused(tooBig(path, opened.st_size));

    // One byte more than allowed tells a file that grew since fstat from one that fits.
    QByteArray bytes(maxBytes + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::read(fd.get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return readFailed(errno, path);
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

PrivateFileWrite replacePrivateFile(const QString& path, const QByteArray& bytes) {
    PrivateFileWrite result;
    const QByteArray native = QFile::encodeName(path);
    const QString directory = QFileInfo(path).path();
    const uid_t me = ::geteuid();
    const auto fail = [&](Failure failure) {
        result.failure = std::move(failure);
        result.linkReplaced = false;
        result.linkTarget.clear();
        return result;
    };

    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            if (existing.st_uid != me)
                return fail(othersFile(path, existing.st_uid));
            result.linkReplaced = true;
            result.linkTarget = linkTarget(native);
        } else if (!S_ISREG(existing.st_mode)) {
            return fail(notRegular(path, existing.st_mode));
        } else if (existing.st_uid != me) {
            return fail(othersFile(path, existing.st_uid));
        } else if ((existing.st_mode & S_IWUSR) == 0) {
            // The rename would replace it anyway; a file made read-only is meant to stay.
            return fail(settingsFailure(FailureKind::ReadOnlyFile, path, Remedy::AllowWriting));
        } else {
            result.oldFileKept = true;
        }
    } else if (errno != ENOENT) {
        return fail(writeFailure(errno, path, directory));
    }
    const auto failWith = [&](int code) { return fail(writeFailure(code, path, directory)); };

    const QString fileName = QFileInfo(path).fileName();
    removeStaleTemporaries(directory, fileName);
    const QByteArray prefixPath = QFile::encodeName(directory + u'/') + temporaryPrefix(fileName);

    // Unnamed first: written, synced and checked before it has a name, so a kill meanwhile
    // leaves nothing behind; only the last step names it.
    QByteArray temporaryName;
    bool named = false;
    UniqueFd fd(createUnnamed(QFile::encodeName(directory)));
    if (fd.get() >= 0) {
        ::flock(fd.get(), LOCK_EX);
        if (const int code = fillTemporary(fd.get(), bytes); code != 0)
            return failWith(code);
        const int code = nameUnnamed(fd.get(), prefixPath, temporaryName);
        if (code == 0)
            named = true;
        else if (!namingUnavailable(code))
            return failWith(code);
        else
            fd.reset(-1);
    }
    if (!named) {
        temporaryName = prefixPath + "XXXXXX";
        fd.reset(::mkostemp(temporaryName.data(), O_CLOEXEC));
        if (fd.get() < 0)
            return failWith(errno);
        ::flock(fd.get(), LOCK_EX);
    }
    const auto discard = [&](int code) {
        ::unlink(temporaryName.constData());
        return failWith(code);
    };
    if (!named) {
        if (const int code = fillTemporary(fd.get(), bytes); code != 0)
            return discard(code);
    }
    // The lock goes with the open file, not the descriptor: a duplicate keeps it through the
    // close (whose late write errors count) until the rename is done.
    const UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (const int code = fd.close(); code != 0)
        return discard(code);
    // rename replaces the name itself: a link there is replaced, its target never written.
    if (::rename(temporaryName.constData(), native.constData()) != 0)
        return discard(errno);
    // The rename is done; a directory that cannot be synced changes nothing the user can act on.
    UniqueFd dir(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    result.oldFileKept = false;
    return result;
}

} // namespace vantrel
