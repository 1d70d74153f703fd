// Bounded, non-blocking reads and atomic, verified replacement of a small per-user file.
#include "private_file.h"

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

QString bracket(int code) {
    return QStringLiteral(" (%1)").arg(systemWords(code));
}

QString linkTarget(const QByteArray& native) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.constData(), buffer, sizeof buffer - 1);
    if (n < 0)
        return QStringLiteral("?");
    return QFile::decodeName(QByteArray(buffer, static_cast<qsizetype>(n)));
}

QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("名前付きパイプ (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("デバイス");
    if (S_ISSOCK(mode))
        return QStringLiteral("ソケット");
    return QStringLiteral("種類 %1").arg(mode & S_IFMT, 0, 8);
}

PrivateFileRead refused(const QString& reason) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Refused;
    result.reason = reason;
    return result;
}

PrivateFileRead readFailed(int code) {
    PrivateFileRead result;
    result.status = PrivateFileRead::Status::Failed;
    switch (code) {
    case EACCES:
    case EPERM:
        result.reason =
            QStringLiteral("読み取りの権限がありません。ファイルのアクセス権を確かめてください。");
        break;
    default:
        result.reason = QStringLiteral(
            "読み込み中にエラーが起きました。ファイルとディスクを確かめてください。");
        break;
    }
    result.words = systemWords(code);
    return result;
}

QString tooBig(qint64 size, qint64 maxBytes) {
    return QStringLiteral("%1 バイトあり、大きすぎます (上限 %2 KiB)。正しいファイルに置き換えて"
                          "ください。")
        .arg(size)
        .arg(maxBytes / 1024);
}

QString othersFile(uid_t owner) {
    return QStringLiteral("ほかのユーザー (uid %1) のファイルなので読み込みません。自分のファイルを"
                          "置いてください。")
        .arg(owner);
}

QString othersLink(uid_t owner, const QString& target) {
    return QStringLiteral("ほかのユーザー (uid %1) が作ったシンボリックリンク (リンク先 %2) なので"
                          "使いません。リンクを消してください。")
        .arg(owner)
        .arg(target);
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

// What a rejected write is told, with the system's words last.
QString writeReason(int code, const QString& directory) {
    QString why;
    switch (code) {
    case ENOSPC:
        why = QStringLiteral("ディスクに空きがありません。空きを作ってから、もう一度一時停止して"
                             "ください。");
        break;
    case EDQUOT:
        why = QStringLiteral("ディスクの使用量の上限 (クォータ) に達しています。不要なファイルを"
                             "消してから、もう一度一時停止してください。");
        break;
    case EFBIG:
        why = QStringLiteral("ファイルの大きさの上限を超えます。上限の設定を確かめてください。");
        break;
    case EROFS:
        why = QStringLiteral("読み取り専用のファイルシステムにあります。書き込める場所で起動し"
                             "直してください。");
        break;
    case EACCES:
    case EPERM:
        why = QStringLiteral("ディレクトリ %1 に書き込む権限がありません。アクセス権を確かめて"
                             "ください。")
                  .arg(directory);
        break;
    case EIO:
        why = QStringLiteral("ディスクの読み書きでエラーが起きました。ディスクを確かめて"
                             "ください。");
        break;
    default:
        why = QStringLiteral("書き込めませんでした。ディスクの空きとアクセス権を確かめて"
                             "ください。");
        break;
    }
    return why + bracket(code);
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
        return readFailed(code);
    }
    const bool isLink = S_ISLNK(linkInfo.st_mode);
    QString target;
    if (isLink) {
        target = linkTarget(native);
        // Someone else's link in a shared directory can point anywhere the user can read.
        if (linkInfo.st_uid != me)
            return refused(othersLink(linkInfo.st_uid, target));
    }

    // Looked at before opening, so a device is never opened at all.
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        const int code = errno;
        if (isLink && code == ENOENT)
            return refused(QStringLiteral("シンボリックリンクですが、リンク先 %1 がありません。"
                                          "リンクを消すか、リンク先を置いてください。")
                               .arg(target));
        return readFailed(code);
    }
    if (S_ISDIR(info.st_mode))
        return refused(QStringLiteral("同じ名前のディレクトリがあります。名前を変えるか、"
                                      "別の場所で起動してください。"));
    if (!S_ISREG(info.st_mode))
        return refused(QStringLiteral("通常のファイルではありません (%1)。消して通常の"
                                      "ファイルを置いてください。")
                           .arg(kindOf(info.st_mode)));

    // O_NONBLOCK: whatever was swapped in since the look above, the open itself cannot hang.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(native.constData(), flags));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP)
            return refused(QStringLiteral("読み込む間にシンボリックリンクに替わりました。"
                                          "もう一度起動してください。"));
        return readFailed(code);
    }
    // The checks that count are made on what was opened.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return readFailed(errno);
    if (!S_ISREG(opened.st_mode))
        return refused(QStringLiteral("通常のファイルではありません (%1)。消して通常の"
                                      "ファイルを置いてください。")
                           .arg(kindOf(opened.st_mode)));
    if (opened.st_uid != me) {
        if (isLink)
            return refused(QStringLiteral("リンク先 %1 はほかのユーザー (uid %2) のファイルなので"
                                          "読み込みません。自分のファイルを置いてください。")
                               .arg(target)
                               .arg(opened.st_uid));
        return refused(othersFile(opened.st_uid));
    }
    if (opened.st_size > maxBytes)
        return refused(tooBig(opened.st_size, maxBytes));

    // One byte more than allowed tells a file that grew since fstat from one that fits.
    QByteArray bytes(maxBytes + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::read(fd.get(), bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return readFailed(errno);
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return refused(tooBig(got, maxBytes));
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
    const auto fail = [&](const QString& reason) {
        result.ok = false;
        result.reason = reason;
        return result;
    };

    bool oldFileKept = false;
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) {
            const QString target = linkTarget(native);
            if (existing.st_uid != me)
                return fail(othersLink(existing.st_uid, target) +
                            QStringLiteral("リンク先には何も書き込んでいません。"));
            result.notice = QStringLiteral("シンボリックリンクでした (リンク先: %1)。リンク先には"
                                           "書き込まず、リンクを通常のファイルに置き換えて保存"
                                           "しました。")
                                .arg(target);
        } else if (S_ISDIR(existing.st_mode)) {
            return fail(QStringLiteral("同じ名前のディレクトリがあります。名前を変えるか、"
                                       "別の場所で起動してください。"));
        } else if (!S_ISREG(existing.st_mode)) {
            return fail(QStringLiteral("通常のファイルではありません (%1)。これを消して"
                                       "から、もう一度一時停止してください。")
                            .arg(kindOf(existing.st_mode)));
        } else if (existing.st_uid != me) {
            return fail(QStringLiteral("ほかのユーザー (uid %1) のファイルです。上書きしません。"
                                       "自分のファイルを置いてください。")
                            .arg(existing.st_uid));
        } else if ((existing.st_mode & S_IWUSR) == 0) {
            // The rename would replace it anyway; a file made read-only is meant to stay.
            return fail(QStringLiteral("読み取り専用になっています。書き込みを許可してから、"
                                       "もう一度一時停止してください。"));
        } else {
            oldFileKept = true;
        }
    } else if (errno != ENOENT) {
        return fail(writeReason(errno, directory));
    }
    const QString kept = oldFileKept ? QStringLiteral("元のファイルはそのままです。") : QString();
    const auto failWith = [&](int code) { return fail(kept + writeReason(code, directory)); };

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
    result.ok = true;
    return result;
}

} // namespace vantrel
