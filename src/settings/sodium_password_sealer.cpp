// libsodium secretbox sealing with a per-user key file that only its owner can read.
#include "sodium_password_sealer.h"

#include "file_type.h"
#include "private_file.h"
#include "settings_failure.h"
#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel {
namespace {

// Any version of the sealed form counts as sealed, so a line from a newer build is never taken
// for a plain password; this build opens v1 only.
const QString kSealedFamilyPrefix = QStringLiteral("vantrel-sealed:");
// Extends the family prefix by "v1:", so a v1 line also passes looksSealed(), which tests the
// shorter one. unseal() cuts off exactly these 18 characters before decoding.
const QString kSealedV1Prefix = QStringLiteral("vantrel-sealed:v1:");
// seal() and unseal() must share this variant. It writes '-' and '_' instead of '+' and '/' and no
// trailing '=', so changing it would make saved lines undecodable.
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

// sodium_init() gives 0 the first time, 1 when the library was already set up and -1 on failure,
// hence the test for >= 0. The answer is kept, so a failure is not retried.
bool sodiumReady() {
    // A function-local static is initialised once even when several threads get here together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A key that cannot be read: the kind for the errno, the system's words as the detail.
Failure readFailure(const QString& path, int code) {
    // Only these two codes point to rights the user can change; every other errno leads to the
    // advice to remove the key file.
    const bool denied = code == EACCES || code == EPERM;
    return settingsFailure(denied ? FailureKind::AccessDenied : FailureKind::FileUnreadable, path,
                           denied ? Remedy::CheckPermissions : Remedy::RemoveKeyFile, -1,
                           systemWords(code));
}

// Holds the key and wipes it whatever way the scope is left.
struct Key {
    // Holds no defined value until readKey() returns Ok or crypto_secretbox_keygen() fills it.
    unsigned char bytes[kKeyBytes];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // sodium_memzero() is used because a plain memset() on an object about to die may be optimised
    // away.
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Missing means that nothing exists at the path and leaves the error unset; seal() answers it by
// making a key, unseal() by failing. Unusable always comes with the error filled in.
enum class KeyStatus { Ok, Missing, Unusable };

// Opens the file once and runs all checks on that descriptor, so the file that was checked is the
// file that is read. The key may be used only after Ok; on any other status its bytes may be unset
// or partly filled.
KeyStatus readKey(const QString& path, Key& key, Failure& error) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO planted at the key's path must not hang the tool before its window
    // shows; O_NOFOLLOW: the key is read from the user's own file, not through a link.
    UniqueFd fd(
        ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // Copied at once, since later calls may change errno.
        const int code = errno;
        // ENOENT also covers an absent parent directory, so the very first seal ends up in
        // createKey(), which makes both.
        if (code == ENOENT)
            return KeyStatus::Missing;
        // ELOOP is how open() reports a link at the end of the path under O_NOFOLLOW.
        if (code == ELOOP)
            error = settingsFailure(FailureKind::NotRegularFile, path, Remedy::RemoveKeyFile,
                                    static_cast<int>(FileType::Link));
        else
            error = readFailure(path, code);
        return KeyStatus::Unusable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = readFailure(path, errno);
        return KeyStatus::Unusable;
    }
    // A directory opens read-only without error, and so does a FIFO under O_NONBLOCK, so a
    // successful open() does not yet prove a regular file.
    if (!S_ISREG(st.st_mode)) {
        const FileType type = S_ISDIR(st.st_mode)                          ? FileType::Directory
                              : S_ISFIFO(st.st_mode)                       ? FileType::Fifo
                              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? FileType::Device
                              : S_ISSOCK(st.st_mode)                       ? FileType::Socket
                                                                           : FileType::Other;
        error = settingsFailure(FailureKind::NotRegularFile, path, Remedy::RemoveKeyFile,
                                static_cast<int>(type));
        return KeyStatus::Unusable;
    }
    // A key others can read no longer protects the password, so it is refused rather than used.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // The mode goes along as the number of the failure. For example 0644 has the group and
        // other bits 0044 set and is refused, while 0600 and 0400 pass.
        error = settingsFailure(FailureKind::KeyOpenToOthers, path, Remedy::RemoveKeyFile,
                                static_cast<int>(st.st_mode & 07777));
        return KeyStatus::Unusable;
    }
    // Compares with the effective user, so even a process with the right to read another user's
    // key does not use it.
    if (st.st_uid != ::geteuid()) {
        error = settingsFailure(FailureKind::NotOwnFile, path, Remedy::RemoveKeyFile,
                                static_cast<int>(st.st_uid));
        return KeyStatus::Unusable;
    }
    // The wrong size, or cut short while it was read: not a key of ours.
    if (st.st_size != static_cast<off_t>(kKeyBytes)) {
        // The size found is reported, 31 for a key one byte short. Sizes beyond int are held at
        // INT_MAX so that the cast cannot turn them into a misleading number.
        error = settingsFailure(FailureKind::KeyUnavailable, path, Remedy::RemoveKeyFile,
                                st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size));
        return KeyStatus::Unusable;
    }
    std::size_t got = 0;
    // read() may deliver fewer bytes than asked for, so each round continues at the offset
    // reached. An end of file here means the file shrank after fstat(), and the count read so far
    // is reported.
    while (got < kKeyBytes) {
        const ssize_t n = ::read(fd.get(), key.bytes + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? readFailure(path, errno)
                          : settingsFailure(FailureKind::KeyUnavailable, path,
                                            Remedy::RemoveKeyFile, static_cast<int>(got));
            return KeyStatus::Unusable;
        }
        got += static_cast<std::size_t>(n);
    }
    return KeyStatus::Ok;
}

// Creates each missing directory of the path as 0700: the key's directory is the user's alone.
bool makePrivateDirectories(const QString& directory, Failure& error) {
    const QByteArray native = QFile::encodeName(directory);
    std::string prefix;
    std::size_t pos = 0;
    // Walks the path one component longer each round. For "/a/b" next is 0, 2 and then 4 (no
    // further slash, so the full size): the empty prefix is skipped, then "/a" and "/a/b" are
    // handled, and pos 5 ends the loop.
    while (pos <= static_cast<std::size_t>(native.size())) {
        std::size_t next =
            static_cast<std::size_t>(native.indexOf('/', static_cast<qsizetype>(pos)));
        if (next == static_cast<std::size_t>(-1))
            next = static_cast<std::size_t>(native.size());
        prefix.assign(native.constData(), next);
        pos = next + 1;
        if (prefix.empty())
            continue;
        struct stat existing {};
        // stat() follows links, so a link to a directory counts as a directory. Directories that
        // exist keep their mode.
        if (::stat(prefix.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
            continue;
        // EEXIST is let through because another instance may have made the directory since the
        // stat() above. If something else has that name, the check after the loop reports it.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            const QString made = QFile::decodeName(prefix.c_str());
            error = writeFailure(code, made, QFileInfo(made).absolutePath());
            return false;
        }
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A file where the key's directory belongs.
        error = settingsFailure(FailureKind::WriteFailed, directory, Remedy::RemoveOrRename, -1,
                                systemWords(ENOTDIR));
        return false;
    }
    return true;
}

// Returns false with errno set, which createKey() relies on when it passes errno to its fail().
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write of 0 bytes sets no errno and would repeat forever, so it is turned into an I/O
        // error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The key is written whole to a private temporary file (mkstemp makes it 0600) and then linked
// to its name, so no reader ever sees a partial key and a key made meanwhile by another instance
// is never replaced.
KeyStatus createKey(const QString& path, Failure& error) {
    const QString directory = QFileInfo(path).absolutePath();
    if (!makePrivateDirectories(directory, error))
        return KeyStatus::Unusable;

    // mkstemp() replaces the X's inside this buffer, so it holds the real name for link() and
    // unlink() later. The file lies in the key's own directory because a hard link cannot cross
    // file systems.
    QByteArray temporaryName =
        QFile::encodeName(directory + QStringLiteral("/.password.key.XXXXXX"));
    UniqueFd fd(::mkstemp(temporaryName.data()));
    if (fd.get() < 0) {
        error = writeFailure(errno, path, directory);
        return KeyStatus::Unusable;
    }
    // Takes the code as an argument so that it is fixed before unlink() can change errno. The
    // descriptor is closed by UniqueFd.
    const auto fail = [&](int code) {
        error = writeFailure(code, path, directory);
        ::unlink(temporaryName.constData());
        return KeyStatus::Unusable;
    };
    // The umask can take bits away from the mode mkstemp() asks for; fchmod() is not subject to
    // it.
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(errno);
    {
        // The inner scope wipes the key as soon as it is written. seal() gets it back through
        // readKey(), so a new key passes the same checks as an old one.
        Key key;
        crypto_secretbox_keygen(key.bytes);
        if (!writeAll(fd.get(), key.bytes, kKeyBytes))
            return fail(errno);
    }
    // The data must reach the disk before the key gets its name, or a crash could leave a named
    // but empty key.
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (const int code = fd.close(); code != 0)
        return fail(code);

    const QByteArray native = QFile::encodeName(path);
    // link() fails when the name exists, where rename() would replace it and make every password
    // sealed with the other key unopenable.
    const int linked = ::link(temporaryName.constData(), native.constData());
    // Saved because the unlink() below, needed after success and failure alike, may change errno.
    const int linkError = errno;
    ::unlink(temporaryName.constData());
    if (linked != 0 && linkError != EEXIST) {
        error = writeFailure(linkError, path, directory);
        return KeyStatus::Unusable;
    }
    // EEXIST: another instance made the key first; the caller reads that one.
    return KeyStatus::Ok;
}

} // namespace

SodiumPasswordSealer::SodiumPasswordSealer(QString keyPath) : keyPath_(std::move(keyPath)) {
}

QString SodiumPasswordSealer::defaultKeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel/password.key");
}

// Looks at the family prefix alone: "vantrel-sealed:v2:abc" is sealed here, though unseal() then
// refuses it.
bool SodiumPasswordSealer::looksSealed(const QString& line) const {
    return line.startsWith(kSealedFamilyPrefix);
}

// Gets the key, making one if there is none, and returns the v1 prefix followed by the base64 of
// nonce, tag and ciphertext.
SealResult SodiumPasswordSealer::seal(const QString& password) {
    SealResult result;
    const auto failed = [&](Failure failure) {
        result.failure = std::move(failure);
        result.failure.step = FailureStep::SealPassword;
        return result;
    };
    if (!sodiumReady())
        return failed(settingsFailure(FailureKind::Internal, QString(), Remedy::None, -1,
                                      QStringLiteral("sodium_init failed")));
    Key key;
    Failure error;
    KeyStatus status = readKey(keyPath_, key, error);
    // Reads again after createKey(), since the key now in place may be another instance's.
    if (status == KeyStatus::Missing) {
        status = createKey(keyPath_, error);
        if (status == KeyStatus::Ok)
            status = readKey(keyPath_, key, error);
        // The key vanished between the two calls. readKey() sets no error for Missing, so it is
        // set here.
        if (status == KeyStatus::Missing)
            error = settingsFailure(FailureKind::FileMissing, keyPath_, Remedy::TryLater);
    }
    if (status != KeyStatus::Ok)
        return failed(std::move(error));

    QByteArray plain = password.toUtf8();
    // An 8-letter ASCII password needs 24 + 16 + 8 = 48 bytes, which become 64 base64 characters
    // and, with the prefix, a line of 82.
    std::vector<unsigned char> box(kNonceBytes + kMacBytes +
                                   static_cast<std::size_t>(plain.size()));
    // secretbox needs a different nonce for each message under one key. It is random and stored in
    // front of the box, where unseal() finds it; sealing the same password twice therefore gives
    // different lines.
    randombytes_buf(box.data(), kNonceBytes);
    const int sealed = crypto_secretbox_easy(
        box.data() + kNonceBytes, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), box.data(), key.bytes);
    // Wipes the UTF-8 copy before the result is looked at, so the failing path is covered too.
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    if (sealed != 0)
        return failed(settingsFailure(FailureKind::Internal, QString(), Remedy::None, -1,
                                      QStringLiteral("crypto_secretbox_easy failed")));

    // The length includes the closing NUL, 65 for a box of 48 bytes; the resize() below drops it.
    std::string encoded(sodium_base64_encoded_len(box.size(), kBase64Variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64Variant);
    encoded.resize(std::strlen(encoded.c_str()));
    result.sealed = kSealedV1Prefix + QString::fromLatin1(encoded.c_str());
    return result;
}

// An empty password comes back as an empty string inside the optional, which is not the same as
// nullopt. After nullopt, unsealFailure() tells why.
std::optional<QString> SodiumPasswordSealer::unseal(const QString& line) {
    // Cleared first, so the failure kept is that of the latest call.
    unsealFailure_ = {};
    const auto fail = [this](Failure why) -> std::optional<QString> {
        unsealFailure_ = std::move(why);
        unsealFailure_.step = FailureStep::UnsealPassword;
        return std::nullopt;
    };
    if (!sodiumReady())
        return fail(settingsFailure(FailureKind::Internal, QString(), Remedy::None, -1,
                                    QStringLiteral("sodium_init failed")));
    if (!line.startsWith(kSealedV1Prefix))
        return fail(
            settingsFailure(FailureKind::UnknownSealedForm, QString(), Remedy::RetypePassword));

    // Characters outside Latin-1 become '?', which the strict decoder below refuses.
    const QByteArray text = line.mid(kSealedV1Prefix.size()).toLatin1();
    // Decoded data is never longer than its text, and the extra byte keeps the buffer non-empty
    // when nothing follows the prefix.
    std::vector<unsigned char> box(static_cast<std::size_t>(text.size()) + 1);
    std::size_t boxSize = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first foreign character and still returns 0,
    // so end must also be compared with the end of the text.
    if (sodium_base642bin(box.data(), box.size(), text.constData(),
                          static_cast<std::size_t>(text.size()), nullptr, &boxSize, &end,
                          kBase64Variant) != 0 ||
        end != text.constData() + text.size())
        return fail(settingsFailure(FailureKind::SealedValueDamaged, QString(),
                                    Remedy::RetypePassword, -1, QStringLiteral("not base64")));
    // 40 bytes is the box of an empty password. Anything shorter would make the subtraction for
    // plainSize wrap round to a huge number.
    if (boxSize < kNonceBytes + kMacBytes)
        return fail(settingsFailure(FailureKind::SealedValueDamaged, QString(),
                                    Remedy::RetypePassword, -1, QStringLiteral("too short")));

    Key key;
    Failure error;
    switch (readKey(keyPath_, key, error)) {
    case KeyStatus::Ok:
        break;
    // No key is made here, unlike in seal(): a new one could not open this line.
    case KeyStatus::Missing:
        return fail(settingsFailure(FailureKind::FileMissing, keyPath_, Remedy::RetypePassword));
    case KeyStatus::Unusable:
        return fail(std::move(error));
    }

    // One spare byte keeps the buffer valid for an empty password.
    const std::size_t plainSize = boxSize - kNonceBytes - kMacBytes;
    std::vector<unsigned char> plain(plainSize + 1);
    // The tag is checked before anything is decrypted, so a changed byte and a wrong key end in
    // the same failure; that is why it names the key's path.
    if (crypto_secretbox_open_easy(plain.data(), box.data() + kNonceBytes,
                                   static_cast<unsigned long long>(boxSize - kNonceBytes),
                                   box.data(), key.bytes) != 0)
        return fail(
            settingsFailure(FailureKind::SealedValueDamaged, keyPath_, Remedy::RetypePassword));
    QString password = QString::fromUtf8(reinterpret_cast<const char*>(plain.data()),
                                         static_cast<qsizetype>(plainSize));
    sodium_memzero(plain.data(), plain.size());
    return password;
}

} // namespace vantrel
