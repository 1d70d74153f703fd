// Line 4 of kovel.ini opened with a fixed key, and any password sealed and opened again.
#include "fuzz_support.h"
#include "settings/sodium_password_sealer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using namespace vantrel;

namespace {

QTemporaryDir* dir = nullptr;
SodiumPasswordSealer* sealer = nullptr;

// The seeds in corpus/sealed_value were sealed with this key, so they open.
constexpr unsigned char kFixedKey[32] = {
    0x56, 0x61, 0x6e, 0x74, 0x72, 0x65, 0x6c, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = new QTemporaryDir;
    if (!dir->isValid() || !QDir(dir->path()).mkpath(QStringLiteral("vantrel")))
        fuzz::broken("no temporary directory");
    const QString keyPath = dir->filePath(QStringLiteral("vantrel/password.key"));
    QFile key(keyPath);
    if (!key.open(QIODevice::WriteOnly) ||
        key.write(reinterpret_cast<const char*>(kFixedKey), sizeof kFixedKey) != sizeof kFixedKey ||
        !key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fuzz::broken("cannot write the key file");
    key.close();
    sealer = new SodiumPasswordSealer(keyPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QString rest = fuzz::text(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        // Whatever the file holds: it opens, or it does not and says why; it never crashes.
        const std::optional<QString> opened = sealer->unseal(rest);
        if (!opened)
            fuzz::check(sealer->unsealFailure().failed() &&
                            sealer->unsealFailure().step == FailureStep::UnsealPassword,
                        "refused without a reason");
        else
            fuzz::check(sealer->looksSealed(rest), "a line without the sealed form opened");
        return 0;
    }
    // Any password seals into one printable line that opens to the same text.
    const SealResult sealed = sealer->seal(rest);
    fuzz::check(sealed.ok(), "seal failed with a good key");
    fuzz::check(sealer->looksSealed(sealed.sealed), "sealed value not recognised as sealed");
    for (const QChar c : sealed.sealed)
        fuzz::check(c.unicode() >= 0x21 && c.unicode() <= 0x7e, "sealed value not printable ASCII");
    const std::optional<QString> opened = sealer->unseal(sealed.sealed);
    fuzz::check(opened.has_value() && *opened == rest, "sealed value did not open to the password");
    return 0;
}
