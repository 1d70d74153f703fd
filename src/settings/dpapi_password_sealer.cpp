// DPAPI sealing: CryptProtectData per user, never showing a prompt, with the sealed line's own
// version so that a line sealed on Linux is told apart instead of being handed to DPAPI.
#include "dpapi_password_sealer.h"

#include <QByteArray>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <dpapi.h>

namespace vantrel {
namespace {

// Any version of the sealed form counts as sealed, so a line from another build is never taken
// for a plain password. "v1" is the Linux build's libsodium secretbox; "dpapi1" is this one.
const QString kSealedFamilyPrefix = QStringLiteral("vantrel-sealed:");
const QString kSodiumV1Prefix = QStringLiteral("vantrel-sealed:v1:");
const QString kDpapiV1Prefix = QStringLiteral("vantrel-sealed:dpapi1:");
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Mixed into the seal so that another program's DPAPI blob of this user is not accepted as ours.
constexpr char kEntropy[] = "vantrel kovel.ini password";

DATA_BLOB entropyBlob() {
    return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                     reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

// The system's own words for a Win32 error, with its number, for a failure's detail.
QString systemWords(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString words;
    if (length > 0 && text)
        words = QString::fromWCharArray(text, static_cast<qsizetype>(length)).trimmed();
    if (text)
        LocalFree(text);
    const QString number = QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
    return words.isEmpty() ? number : QStringLiteral("%1 (%2)").arg(words, number);
}

Failure sealFailure(FailureStep step, FailureKind kind, Remedy remedy, const QString& detail = {}) {
    Failure failure;
    failure.step = step;
    failure.kind = kind;
    failure.remedy = remedy;
    failure.detail = detail;
    return failure;
}

// DPAPI's output buffer, freed whatever way the scope is left (wiped first when it held the
// password).
struct OutputBlob {
    DATA_BLOB blob{0, nullptr};
    bool secret = false;
    OutputBlob() = default;
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    ~OutputBlob() {
        if (!blob.pbData)
            return;
        if (secret)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
};

} // namespace

bool DpapiPasswordSealer::looksSealed(const QString& line) const {
    return line.startsWith(kSealedFamilyPrefix);
}

SealResult DpapiPasswordSealer::seal(const QString& password) {
    SealResult result;
    QByteArray plain = password.toUtf8();
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB entropy = entropyBlob();
    OutputBlob out;
    const BOOL sealed = CryptProtectData(&in, L"Vantrel", &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
    const DWORD code = sealed ? ERROR_SUCCESS : GetLastError();
    SecureZeroMemory(plain.data(), static_cast<std::size_t>(plain.size()));
    if (!sealed) {
        // The user's data protection key is not to be had in this session.
        result.failure = sealFailure(FailureStep::SealPassword, FailureKind::KeyUnavailable,
                                     Remedy::SignInAgain, systemWords(code));
        return result;
    }
    const QByteArray blob(reinterpret_cast<const char*>(out.blob.pbData),
                          static_cast<qsizetype>(out.blob.cbData));
    result.sealed = kDpapiV1Prefix + QString::fromLatin1(blob.toBase64(kBase64));
    return result;
}

std::optional<QString> DpapiPasswordSealer::unseal(const QString& line) {
    unsealFailure_ = {};
    const auto fail = [this](FailureKind kind, const QString& detail) -> std::optional<QString> {
        unsealFailure_ =
            sealFailure(FailureStep::UnsealPassword, kind, Remedy::RetypePassword, detail);
        return std::nullopt;
    };
    // The Linux build's form: its key file stays on that PC.
    if (line.startsWith(kSodiumV1Prefix))
        return fail(FailureKind::UnknownSealedForm, QStringLiteral("libsodium secretbox (v1)"));
    if (!line.startsWith(kDpapiV1Prefix))
        return fail(FailureKind::UnknownSealedForm, {});

    // Characters outside Latin-1 become '?', which the strict decoder below refuses.
    const auto decoded =
        QByteArray::fromBase64Encoding(line.mid(kDpapiV1Prefix.size()).toLatin1(),
                                       kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return fail(FailureKind::SealedValueDamaged, QStringLiteral("not base64"));

    QByteArray blob = decoded.decoded;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB entropy = entropyBlob();
    OutputBlob out;
    out.secret = true;
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out.blob))
        // Sealed by another Windows user or on another PC, or damaged.
        return fail(FailureKind::SealedValueDamaged, systemWords(GetLastError()));
    return QString::fromUtf8(reinterpret_cast<const char*>(out.blob.pbData),
                             static_cast<qsizetype>(out.blob.cbData));
}

} // namespace vantrel
