// libsodium secretbox sealing with a per-user key file that only its owner can read.
#include "sodium_password_sealer.h"

#include "private_file.h"
#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>

#include <sodium.h>

#include <cerrno>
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
const QString kSealedV1Prefix = QStringLiteral("vantrel-sealed:v1:");
constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_MACBYTES;

bool sodiumReady() {
    // A function-local static is initialised once even when several threads get here together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A key that cannot be read: what to do first, the system's words last.
QString readError(int code) {
    return QStringLiteral("読み込めません。アクセス権を確かめるか、消してパスワードを入力し直して"
                          "ください。 (%1)")
        .arg(systemWords(code));
}

constexpr auto kRetype = u"ファイルを消してパスワードを入力し直してください。";

// Holds the key and wipes it whatever way the scope is left.
struct Key {
    unsigned char bytes[kKeyBytes];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

enum class KeyStatus { Ok, Missing, Unusable };

QString unusableKey(const QString& path, const QString& why) {
    return QStringLiteral("鍵ファイル %1 は使えません。%2").arg(path, why);
}

KeyStatus readKey(const QString& path, Key& key, QString& error) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO planted at the key's path must not hang the tool before its window
    // shows; O_NOFOLLOW: the key is read from the user's own file, not through a link.
    UniqueFd fd(
        ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT)
            return KeyStatus::Missing;
        if (code == ELOOP)
            error = unusableKey(path, QStringLiteral("シンボリックリンクです。消してください。"));
        else
            error = unusableKey(path, readError(code));
        return KeyStatus::Unusable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = unusableKey(path, readError(errno));
        return KeyStatus::Unusable;
    }
    if (!S_ISREG(st.st_mode)) {
        error = unusableKey(path, QStringLiteral("通常のファイルではありません。消してください。"));
        return KeyStatus::Unusable;
    }
    // A key others can read no longer protects the password, so it is refused rather than used.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = unusableKey(
            path, QStringLiteral("グループまたはほかのユーザーに開かれたアクセス権 (%1) です。"
                                 "ファイルを消してパスワードを入力し直してください。")
                      .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return KeyStatus::Unusable;
    }
    if (st.st_uid != ::geteuid()) {
        error = unusableKey(path, QStringLiteral("ほかのユーザーのファイルです。") +
                                      QString::fromUtf16(kRetype));
        return KeyStatus::Unusable;
    }
    if (st.st_size != static_cast<off_t>(kKeyBytes)) {
        error = unusableKey(path, QStringLiteral("大きさが %1 バイトで、鍵の %2 バイトと違います。")
                                          .arg(st.st_size)
                                          .arg(kKeyBytes) +
                                      QString::fromUtf16(kRetype));
        return KeyStatus::Unusable;
    }
    std::size_t got = 0;
    while (got < kKeyBytes) {
        const ssize_t n = ::read(fd.get(), key.bytes + got, kKeyBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = unusableKey(path, n < 0 ? readError(errno)
                                            : QStringLiteral("途中で終わっています。") +
                                                  QString::fromUtf16(kRetype));
            return KeyStatus::Unusable;
        }
        got += static_cast<std::size_t>(n);
    }
    return KeyStatus::Ok;
}

// Creates each missing directory of the path as 0700: the key's directory is the user's alone.
bool makePrivateDirectories(const QString& directory, QString& error) {
    const QByteArray native = QFile::encodeName(directory);
    std::string prefix;
    std::size_t pos = 0;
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
        if (::stat(prefix.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
            continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            const int code = errno;
            const QString made = QFile::decodeName(prefix.c_str());
            error = QStringLiteral("鍵のディレクトリ %1 を作れませんでした。%2")
                        .arg(made, writeReason(code, QFileInfo(made).absolutePath()));
            return false;
        }
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error =
            QStringLiteral("鍵のディレクトリ %1 を作れませんでした。同じ名前のファイルがあります。"
                           "そのファイルを別の場所に移してください。")
                .arg(directory);
        return false;
    }
    return true;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The key is written whole to a private temporary file (mkstemp makes it 0600) and then linked
// to its name, so no reader ever sees a partial key and a key made meanwhile by another instance
// is never replaced.
KeyStatus createKey(const QString& path, QString& error) {
    const QString directory = QFileInfo(path).absolutePath();
    if (!makePrivateDirectories(directory, error))
        return KeyStatus::Unusable;

    QByteArray temporaryName =
        QFile::encodeName(directory + QStringLiteral("/.password.key.XXXXXX"));
    UniqueFd fd(::mkstemp(temporaryName.data()));
    if (fd.get() < 0) {
        error = QStringLiteral("鍵ファイル %1 を作れませんでした。%2")
                    .arg(path, writeReason(errno, directory));
        return KeyStatus::Unusable;
    }
    const auto fail = [&](int code) {
        error = QStringLiteral("鍵ファイル %1 を作れませんでした。%2")
                    .arg(path, writeReason(code, directory));
        ::unlink(temporaryName.constData());
        return KeyStatus::Unusable;
    };
    if (::fchmod(fd.get(), 0600) != 0)
        return fail(errno);
    {
        Key key;
        crypto_secretbox_keygen(key.bytes);
        if (!writeAll(fd.get(), key.bytes, kKeyBytes))
            return fail(errno);
    }
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (fd.close() != 0)
        return fail(errno);

    const QByteArray native = QFile::encodeName(path);
    const int linked = ::link(temporaryName.constData(), native.constData());
    const int linkError = errno;
    ::unlink(temporaryName.constData());
    if (linked != 0 && linkError != EEXIST) {
        error = QStringLiteral("鍵ファイル %1 を作れませんでした。%2")
                    .arg(path, writeReason(linkError, directory));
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

bool SodiumPasswordSealer::looksSealed(const QString& line) const {
    return line.startsWith(kSealedFamilyPrefix);
}

SealResult SodiumPasswordSealer::seal(const QString& password) {
    SealResult result;
    if (!sodiumReady()) {
        result.error =
            QStringLiteral("パスワードを暗号化できませんでした。libsodium を初期化できません。"
                           "システムの乱数 (/dev/urandom) が使えるか確かめてください。");
        return result;
    }
    Key key;
    QString error;
    KeyStatus status = readKey(keyPath_, key, error);
    if (status == KeyStatus::Missing) {
        status = createKey(keyPath_, error);
        if (status == KeyStatus::Ok)
            status = readKey(keyPath_, key, error);
        if (status == KeyStatus::Missing)
            error = unusableKey(keyPath_, QStringLiteral("作った直後に見つかりません。"));
    }
    if (status != KeyStatus::Ok) {
        result.error = QStringLiteral("パスワードを暗号化できませんでした。%1").arg(error);
        return result;
    }

    QByteArray plain = password.toUtf8();
    std::vector<unsigned char> box(kNonceBytes + kMacBytes +
                                   static_cast<std::size_t>(plain.size()));
    randombytes_buf(box.data(), kNonceBytes);
    const int sealed = crypto_secretbox_easy(
        box.data() + kNonceBytes, reinterpret_cast<const unsigned char*>(plain.constData()),
        static_cast<unsigned long long>(plain.size()), box.data(), key.bytes);
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    if (sealed != 0) {
        result.error = QStringLiteral(
            "パスワードを暗号化できませんでした: crypto_secretbox_easy が失敗しました。");
        return result;
    }

    std::string encoded(sodium_base64_encoded_len(box.size(), kBase64Variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64Variant);
    encoded.resize(std::strlen(encoded.c_str()));
    result.ok = true;
    result.sealed = kSealedV1Prefix + QString::fromLatin1(encoded.c_str());
    return result;
}

std::optional<QString> SodiumPasswordSealer::unseal(const QString& line) {
    unsealError_.clear();
    const auto fail = [this](const QString& why) -> std::optional<QString> {
        unsealError_ = why;
        return std::nullopt;
    };
    if (!sodiumReady())
        return fail(QStringLiteral("libsodium を初期化できません。システムの乱数 "
                                   "(/dev/urandom) が使えるか確かめてください。"));
    if (!line.startsWith(kSealedV1Prefix))
        return fail(QStringLiteral("このバージョンでは開けない形式です。"));

    // Characters outside Latin-1 become '?', which the strict decoder below refuses.
    const QByteArray text = line.mid(kSealedV1Prefix.size()).toLatin1();
    std::vector<unsigned char> box(static_cast<std::size_t>(text.size()) + 1);
    std::size_t boxSize = 0;
    const char* end = nullptr;
    if (sodium_base642bin(box.data(), box.size(), text.constData(),
                          static_cast<std::size_t>(text.size()), nullptr, &boxSize, &end,
                          kBase64Variant) != 0 ||
        end != text.constData() + text.size())
        return fail(QStringLiteral("保存された値が壊れています (base64 として読めません)。"));
    if (boxSize < kNonceBytes + kMacBytes)
        return fail(QStringLiteral("保存された値が壊れています (短すぎます)。"));

    Key key;
    QString error;
    switch (readKey(keyPath_, key, error)) {
    case KeyStatus::Ok:
        break;
    case KeyStatus::Missing:
        return fail(QStringLiteral("鍵ファイル %1 がありません。").arg(keyPath_));
    case KeyStatus::Unusable:
        return fail(error);
    }

    // One spare byte keeps the buffer valid for an empty password.
    const std::size_t plainSize = boxSize - kNonceBytes - kMacBytes;
    std::vector<unsigned char> plain(plainSize + 1);
    if (crypto_secretbox_open_easy(plain.data(), box.data() + kNonceBytes,
                                   static_cast<unsigned long long>(boxSize - kNonceBytes),
                                   box.data(), key.bytes) != 0)
        return fail(QStringLiteral("別の鍵で暗号化されたか、保存された値が壊れています。"));
    QString password = QString::fromUtf8(reinterpret_cast<const char*>(plain.data()),
                                         static_cast<qsizetype>(plainSize));
    sodium_memzero(plain.data(), plain.size());
    return password;
}

} // namespace vantrel
