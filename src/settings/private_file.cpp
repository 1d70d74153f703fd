// Bounded, non-blocking reads and atomic, verified replacement of a small per-user file.
#include "private_file.h"

#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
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

    QByteArray temporaryName = QFile::encodeName(
        directory + u'/' + u'.' + QFileInfo(path).fileName() + QStringLiteral(".XXXXXX"));
    UniqueFd fd(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return failWith(errno);
    const auto discard = [&](int code) {
        ::unlink(temporaryName.constData());
        return failWith(code);
    };
    // mkostemp honours the umask; the file holds the sealed password, so no byte is written
    // before it is the owner's alone.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return discard(errno);
    int code = 0;
    if (!writeAll(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), code))
        return discard(code);
    if (::fsync(fd.get()) != 0)
        return discard(errno);
    if (!readsBackAs(fd.get(), bytes, code))
        return discard(code);
    if ((code = fd.close()) != 0)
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
