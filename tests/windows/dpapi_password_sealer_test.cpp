// DpapiPasswordSealer under the system's DPAPI: what it seals comes back, and what is not its
// own (a Linux line, another program's blob of the same user, a cut or garbled line) is refused
// with a reason. Whether DPAPI itself resists tampering only a real Windows can show.
#include "settings/dpapi_password_sealer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <dpapi.h>

#include <string>

using namespace vantrel;

namespace {

const QString kPrefix = QStringLiteral("vantrel-sealed:dpapi1:");
// The URL-safe alphabet without padding must match what the sealer writes, because cutInHalf
// decodes the sealer's own output with it.
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The name becomes the suffix of the test's name, where gtest takes only letters, digits and
// underscores, and no name twice in a suite.
struct RoundTrip {
    const char* name;
    QString password;
};

// gtest finds this overload by argument type; without it a failing case would be shown as the raw
// bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class DpapiRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DpapiRoundTrip, SealsToOnePrintableLineAndOpensAgain) {
    DpapiPasswordSealer sealer;
    const SealResult sealed = sealer.seal(GetParam().password);
    ASSERT_TRUE(sealed.ok()) << sealed.failure.detail.toStdString();
    ASSERT_TRUE(sealed.sealed.startsWith(kPrefix)) << sealed.sealed.toStdString();
    // Accepts 0x21 to 0x7e only, so a space, CR, LF or non-ASCII character fails. The settings
    // file keeps one value per line, and a line break inside the sealed text would split it.
    for (const QChar c : sealed.sealed)
        ASSERT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f) << sealed.sealed.toStdString();
    EXPECT_FALSE(sealed.sealed.contains(GetParam().password));
    EXPECT_TRUE(sealer.looksSealed(sealed.sealed));
    const std::optional<QString> opened = sealer.unseal(sealed.sealed);
    ASSERT_TRUE(opened.has_value()) << sealer.unsealFailure().detail.toStdString();
    EXPECT_EQ(*opened, GetParam().password);
}

// The lengths and characters vary on purpose: the last password is two characters but three UTF-16
// units, since the second one needs a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Passwords, DpapiRoundTrip,
    ::testing::Values(RoundTrip{"Ascii", QStringLiteral("p@ss word")},
                      RoundTrip{"Japanese", QStringLiteral("秘密のパスワード①")},
                      RoundTrip{"Long", QString(2000, u'x')},
                      RoundTrip{"OutsideTheBmp", QStringLiteral("鍵\U0001F511")}),
    [](const ::testing::TestParamInfo<RoundTrip>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// A DPAPI blob of the same user made without our entropy: another program's secret.
QString foreignBlobLine() {
    QByteArray plain("another program's secret");
    // The size leaves out the terminating NUL, so 24 bytes are sealed.
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB out{0, nullptr};
    // The second argument is only a description stored with the blob. UI_FORBIDDEN makes the call
    // fail rather than show a prompt that would hang an unattended run. On failure the empty line
    // returned here is caught by the first assertion of the refusal test.
    if (!CryptProtectData(&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        return {};
    // This constructor copies the bytes, so the system's buffer can be released straight after.
    const QByteArray blob(reinterpret_cast<const char*>(out.pbData),
                          static_cast<qsizetype>(out.cbData));
    // CryptProtectData allocates the output with LocalAlloc and leaves it to the caller to free.
    LocalFree(out.pbData);
    return kPrefix + QString::fromLatin1(blob.toBase64(kBase64));
}

// Cuts the decoded bytes, not the text, and encodes them again: a blob of 231 bytes keeps 115. The
// line stays valid base64, so the refusal has to come from DPAPI and not from the decoding step.
QString cutInHalf(const QString& sealed) {
    const QByteArray blob = QByteArray::fromBase64(sealed.mid(kPrefix.size()).toLatin1(), kBase64);
    return kPrefix + QString::fromLatin1(blob.left(blob.size() / 2).toBase64(kBase64));
}

struct Refusal {
    const char* name;
    QString line;
    FailureKind kind;
    const char* detailHas; // a part of the failure's detail; "" for no detail
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class DpapiRefusal : public ::testing::TestWithParam<Refusal> {};

// looksSealed accepts each of these lines, even those of another version, so a damaged or foreign
// line is reported as such and not used as a plain password.
TEST_P(DpapiRefusal, SaysWhyTheLineCannotBeOpened) {
    ASSERT_FALSE(GetParam().line.isEmpty());
    DpapiPasswordSealer sealer;
    EXPECT_TRUE(sealer.looksSealed(GetParam().line));
    EXPECT_FALSE(sealer.unseal(GetParam().line).has_value());
    // The reason is kept in the sealer, so it is read after the failed unseal and from the same
    // object.
    const Failure why = sealer.unsealFailure();
    EXPECT_EQ(why.step, FailureStep::UnsealPassword);
    EXPECT_EQ(why.kind, GetParam().kind);
    EXPECT_EQ(why.remedy, Remedy::RetypePassword);
    const QString detailHas = QString::fromUtf8(GetParam().detailHas);
    // Every string contains the empty string, so a case that expects no detail needs its own
    // check.
    if (detailHas.isEmpty()) {
        EXPECT_TRUE(why.detail.isEmpty()) << why.detail.toStdString();
    } else {
        EXPECT_TRUE(why.detail.contains(detailHas)) << why.detail.toStdString();
    }
}

// The first two lines are refused by their version, the next two because no blob can be decoded
// from them, and the last two reach DPAPI.
INSTANTIATE_TEST_SUITE_P(
    Lines, DpapiRefusal,
    ::testing::Values(
        Refusal{"SealedOnLinux",
                QStringLiteral("vantrel-sealed:v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"),
                FailureKind::UnknownSealedForm, "libsodium"},
        Refusal{"UnknownVersion", QStringLiteral("vantrel-sealed:v9:AAAA"),
                FailureKind::UnknownSealedForm, ""},
        Refusal{"NotBase64", QStringLiteral("vantrel-sealed:dpapi1:***"),
                FailureKind::SealedValueDamaged, "base64"},
        Refusal{"NothingAfterThePrefix", QStringLiteral("vantrel-sealed:dpapi1:"),
                FailureKind::SealedValueDamaged, "base64"},
        // DPAPI's own words, with the error's number.
        Refusal{"AnotherProgramsBlob", foreignBlobLine(), FailureKind::SealedValueDamaged, "0x"},
        Refusal{"CutInHalf", cutInHalf(DpapiPasswordSealer().seal(QStringLiteral("pw")).sealed),
                FailureKind::SealedValueDamaged, "0x"}),
    [](const ::testing::TestParamInfo<Refusal>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST(DpapiSealer, PlainTextIsNotTakenForSealed) {
    DpapiPasswordSealer sealer;
    EXPECT_FALSE(sealer.looksSealed(QStringLiteral("plain password")));
    // The bare word without the colon and version after it is still an ordinary password.
    EXPECT_FALSE(sealer.looksSealed(QStringLiteral("vantrel-sealed")));
}

} // namespace
