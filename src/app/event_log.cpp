// The event log: a file appended one whole line per write, rotated at a size. On Windows the
// C runtime's descriptors stand in for POSIX ones, and the user's profile keeps others out.
#include "event_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace vantrel::eventlog {
namespace {

struct State {
    std::mutex mutex;
    int fd = -1;
    QByteArray path; // encoded for the file system
    QString displayPath;
    bool alsoStderr = false;
    qint64 rotateAtBytes = kDefaultRotateBytes;
    QStringList secrets;
    QString openError; // why the last open failed; empty when it did not
};

State& state() {
    static State s;
    return s;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifdef _WIN32
// Under the user's profile (LOCALAPPDATA) the inherited ACL is the user's alone.
QString ensurePrivateDirectory(const QString& directory) {
    if (!QDir().mkpath(directory))
        return QStringLiteral("%1 を作れません").arg(directory);
    return {};
}

int openFile(const QByteArray& path, QString* error) {
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(QFile::decodeName(path).utf16()),
                 _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        *error =
            QStringLiteral("%1 を開けません (%2)").arg(QFile::decodeName(path), errnoText(errno));
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const int n =
            ::_write(fd, bytes.constData() + done,
                     static_cast<unsigned>(std::min<qint64>(bytes.size() - done, 1 << 20)));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

qint64 fileSize(int fd) {
    struct _stat64 info {};
    return ::_fstat64(fd, &info) == 0 ? info.st_size : -1;
}

void closeFile(int fd) {
    ::_close(fd);
}

// Another instance holding the log open keeps Windows from renaming it, so a rotation there never
// moves a file from under another writer: the open file is always the one at the path.
bool lockCurrent(int fd, const QByteArray&) {
    return fd >= 0;
}

void unlock(int) {
}

// Windows' rename does not replace: the old rotation goes first.
void renameOver(const QByteArray& from, const QByteArray& to) {
    QFile::remove(QFile::decodeName(to));
    QFile::rename(QFile::decodeName(from), QFile::decodeName(to));
}

constexpr int kStderr = 2;
#else
// Missing directories are made 0700; the log's own directory is made 0700 even if it was wider,
// so that nobody else can read the file's name or replace it.
QString ensurePrivateDirectory(const QString& directory) {
    const QStringList parts = QDir::cleanPath(directory).split(u'/', Qt::SkipEmptyParts);
    QString walked;
    for (const QString& part : parts) {
        walked += u'/' + part;
        const QByteArray native = QFile::encodeName(walked);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("%1 を作れません (%2)").arg(walked, errnoText(errno));
    }
    const QByteArray native = QFile::encodeName(QDir::cleanPath(directory));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return QStringLiteral("%1 を調べられません (%2)").arg(directory, errnoText(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QStringLiteral("%1 が自分のディレクトリではありません").arg(directory);
    if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return QStringLiteral("%1 の権限を 0700 にできません (%2)")
            .arg(directory, errnoText(errno));
    return {};
}

// O_NOFOLLOW: the log is only ever written through a regular file of our own.
int openFile(const QByteArray& path, QString* error) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error =
            QStringLiteral("%1 を開けません (%2)").arg(QFile::decodeName(path), errnoText(errno));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        *error =
            QStringLiteral("%1 が自分の通常ファイルではありません").arg(QFile::decodeName(path));
        return -1;
    }
    if ((info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

qint64 fileSize(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? info.st_size : -1;
}

void closeFile(int fd) {
    ::close(fd);
}

void renameOver(const QByteArray& from, const QByteArray& to) {
    ::rename(from.constData(), to.constData());
}

// Takes the instances' shared lock on the open log and tells whether the open file still is the
// one at the path: another instance may have rotated it away meanwhile (it is then the older
// file, which must not be written, nor be measured and rotated again over the older lines).
bool lockCurrent(int fd, const QByteArray& path) {
    if (fd < 0)
        return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return true; // a file system without locks: as before, unlocked
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

void unlock(int fd) {
    ::flock(fd, LOCK_UN);
}

constexpr int kStderr = STDERR_FILENO;
#endif

// With the mutex held: no file is open afterwards.
void closeLocked(State& s) {
    if (s.fd >= 0)
        closeFile(s.fd);
    s.fd = -1;
    s.path.clear();
    s.displayPath.clear();
}

QString escapeControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QChar(u'0'));
        else if (u == 0x85 || u == 0x2028 || u == 0x2029) // line breaks to Unicode-aware readers
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

// With the mutex held: s.fd is the file at the path, locked against the other instances, or -1
// when it cannot be opened (the line is then not written; the next write tries again).
bool holdCurrent(State& s) {
    QString ignored;
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (s.fd < 0)
            s.fd = openFile(s.path, &ignored);
        if (s.fd < 0)
            return false;
        if (lockCurrent(s.fd, s.path))
            return true;
        // Rotated by another instance: the file at the path is the one to write now.
        closeFile(s.fd);
        s.fd = -1;
    }
    return false;
}

// With the mutex and the lock held: the rename and the reopen are one step for every instance.
void rotateIfFull(State& s, qint64 incoming) {
    const qint64 size = fileSize(s.fd);
    if (size <= 0 || size + incoming <= s.rotateAtBytes)
        return;
    renameOver(s.path, s.path + ".1");
    QString ignored;
    const int fresh = openFile(s.path, &ignored);
    // The new file is locked before the old one is let go, so that no instance measures the
    // moved file (now vantrel.log.1) as its own and rotates it again.
    if (fresh >= 0 && !lockCurrent(fresh, s.path)) {
        closeFile(fresh);
        closeFile(s.fd);
        s.fd = -1;
        holdCurrent(s);
        return;
    }
    closeFile(s.fd);
    s.fd = fresh;
}

} // namespace

QString defaultPath() {
#ifdef _WIN32
    // %LOCALAPPDATA%: the machine's own, not carried along with a roaming profile.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty())
        return QDir::cleanPath(QDir::fromNativeSeparators(local) +
                               QStringLiteral("/vantrel/vantrel.log"));
#endif
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG rule: a relative value is ignored.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/vantrel/vantrel.log"));
}

QString open(bool alsoStderr, qint64 rotateAtBytes) {
    return openAt(defaultPath(), alsoStderr, rotateAtBytes);
}

QString openAt(const QString& path, bool alsoStderr, qint64 rotateAtBytes) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    closeLocked(s);
    s.alsoStderr = alsoStderr;
    s.rotateAtBytes = rotateAtBytes;

    QString error = ensurePrivateDirectory(QFileInfo(path).absolutePath());
    if (error.isEmpty()) {
        const QByteArray native = QFile::encodeName(path);
        s.fd = openFile(native, &error);
        if (s.fd >= 0) {
            s.path = native;
            s.displayPath = path;
        }
    }
    s.openError = error;
    return error;
}

QString openFailureNotice() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.openError.isEmpty())
        return {};
    return QStringLiteral("ログを書けません。記録なしで動作を続けます。ログの場所のアクセス権を"
                          "確かめてください。\n%1")
        .arg(s.openError);
}

void close() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    closeLocked(s);
    s.alsoStderr = false;
    s.openError.clear();
}

QString path() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.displayPath;
}

void setSecrets(const QStringList& secrets) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.secrets.clear();
    for (const QString& secret : secrets)
        if (!secret.isEmpty())
            s.secrets.append(secret);
}

void write(const QString& text) {
    // The time is taken and the line built outside the lock; only the file I/O is serialised.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (s.path.isEmpty() && !s.alsoStderr)
        return;
    QString masked = text;
    for (const QString& secret : std::as_const(s.secrets))
        masked.replace(secret, QStringLiteral("********"));
    const QByteArray line = (stamp + u' ' + escapeControls(masked) + u'\n').toUtf8();
    if (!s.path.isEmpty() && holdCurrent(s)) {
        rotateIfFull(s, line.size());
        if (s.fd >= 0) {
            writeAll(s.fd, line);
            unlock(s.fd);
        }
    }
    if (s.alsoStderr)
        writeAll(kStderr, line);
}

} // namespace vantrel::eventlog
