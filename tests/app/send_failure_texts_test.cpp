// How a failed send reads: the headline names the SMTP server, an input fault names its box and
// the value, the window's send box and message area are laid out from the words.
#include "messages.h"
#include "texts/failure_texts.h"

#include <gtest/gtest.h>

// GoogleTest prints Qt strings as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace vantrel {
namespace {

Failure sendFailure(FailureKind kind, Remedy remedy, const QString& detail = {}) {
    Failure failure;
    failure.step = FailureStep::SendRequest;
    failure.kind = kind;
    failure.place = QStringLiteral("smtp.example.jp:587");
    failure.remedy = remedy;
    failure.detail = detail;
    return failure;
}

Failure inputFailure(FailureKind kind, SettingBox box, InputFault fault, const QString& value,
                     int character = -1) {
    Failure failure;
    failure.step = FailureStep::SendRequest;
    failure.kind = kind;
    failure.box = box;
    failure.input = fault;
    failure.place = value;
    failure.number = character;
    failure.remedy = Remedy::FixTheBox;
    return failure;
}

struct Line {
    Failure failure;
    const char16_t* text; // failureLine, whole
};

// By its kind, so that CTest's names stay the same from build to build.
void PrintTo(const Line& line, std::ostream* out) {
    *out << "kind " << int(line.failure.kind);
}

class SendFailureLine : public ::testing::TestWithParam<Line> {};

TEST_P(SendFailureLine, ReadsAsOneSentenceSet) {
    EXPECT_EQ(texts::failureLine(GetParam().failure), QString::fromUtf16(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendFailureLine,
    ::testing::Values(
        // The service word comes from the step; the place is the server as the user knows it.
        Line{sendFailure(FailureKind::RecipientRefused, Remedy::CheckMobileAddress),
             u"メールを送信できませんでした (SMTP サーバー smtp.example.jp:587): 宛先のアドレスが"
             u"サーバーに拒否されました。携帯のメールアドレスを確認してください。"},
        Line{sendFailure(FailureKind::ConnectRefused, Remedy::CheckSubmissionPort),
             u"メールを送信できませんでした (SMTP サーバー smtp.example.jp:587): サーバーが接続を"
             u"拒否しました。サーバー名とポート番号を確認してください (送信用のポートは通常 587 "
             u"番 (STARTTLS) か 465 番 (「smtps://」) です)。"},
        Line{sendFailure(FailureKind::DeliveryUnknown, Remedy::CheckPhoneInbox),
             u"メールを送信できませんでした (SMTP サーバー smtp.example.jp:587): メールを送った後、"
             u"サーバーの応答が時間内に届きませんでした。届いたかどうかは分かりません。携帯で受信を"
             u"確認してください。"},
        // An input fault names the box and the value as typed, not the server.
        Line{inputFailure(FailureKind::BadAddress, SettingBox::MobileAddress, InputFault::NoAt,
                          QStringLiteral("taro.docomo.ne.jp")),
             u"メールを送信できませんでした: 「携帯アドレス」の「taro.docomo.ne.jp」に「@」があり"
             u"ません。「携帯アドレス」を直してください。"},
        Line{inputFailure(FailureKind::BadAddress, SettingBox::Account, InputFault::NonAscii,
                          QStringLiteral("pc\U0001F600@example.jp"), 0x1F600),
             u"メールを送信できませんでした: 「アカウント」の「pc\U0001F600@example.jp」に全角文"
             u"字など半角以外の文字「\U0001F600」が含まれています。「アカウント」を直してくださ"
             u"い。"},
        // A value that would break the line is left out.
        Line{inputFailure(FailureKind::BadServerField, SettingBox::SmtpServer,
                          InputFault::LineBreak, {}),
             u"メールを送信できませんでした: 「SMTP」に改行または NUL 文字が含まれています。"
             u"「SMTP」を直してください。"},
        Line{inputFailure(FailureKind::BadServerField, SettingBox::PopServer,
                          InputFault::OtherScheme, QStringLiteral("imap://mail.example.jp")),
             u"メールを送信できませんでした: 「POP」の「imap://mail.example.jp」の形式は"
             u"「pop3://」と「pop3s://」だけが使えます。「POP」を直してください。"}));

// The box: 「エラー」, a separator, the line, and the peer's words on a line of their own.
TEST(SendErrorBox, PutsThePeersWordsOnTheirOwnLine) {
    const Failure failure =
        sendFailure(FailureKind::LoginRefused, Remedy::CheckAccountAndPassword,
                    QStringLiteral("535 5.7.8 Error: authentication failed [curl: Login denied "
                                   "(67)]"));
    EXPECT_EQ(messages::sendErrorBoxText(failure),
              QStringLiteral("エラー：メールを送信できませんでした (SMTP サーバー "
                             "smtp.example.jp:587): ログインを拒否されました。アカウントとパスワー"
                             "ドを確認してください。\n535 5.7.8 Error: authentication failed "
                             "[curl: Login denied (67)]"));
    Failure silent = failure;
    silent.detail.clear();
    EXPECT_FALSE(messages::sendErrorBoxText(silent).contains(u'\n'));
}

// The message area after the box: not sent, still paused, and why in one line, without the
// place or the peer's words the box showed.
TEST(RequestNotSent, SaysWhyInOneLine) {
    const Failure failure = sendFailure(FailureKind::RecipientRefused, Remedy::CheckMobileAddress,
                                        QStringLiteral("550 5.1.1 no such user"));
    EXPECT_EQ(messages::requestNotSent(failure),
              QStringLiteral("依頼メールは携帯に送れていません。\n"
                             "一時停止中です。ボタンで手動で再開できます。\n"
                             "宛先のアドレスがサーバーに拒否されました。携帯のメールアドレスを"
                             "確認してください。"));
}

// Every kind, remedy and fault a send can carry has its words: none falls through empty.
TEST(SendFailureWords, NoKindRemedyOrFaultIsLeftWithoutWords) {
    for (int kind = int(FailureKind::Internal); kind <= int(FailureKind::KeyUnavailable); ++kind) {
        Failure failure = sendFailure(FailureKind(kind), Remedy::None);
        EXPECT_FALSE(texts::failureWords(failure).reason.isEmpty()) << "kind " << kind;
    }
    for (int remedy = int(Remedy::CheckServerName); remedy <= int(Remedy::FixTheBox); ++remedy) {
        Failure failure = sendFailure(FailureKind::Refused, Remedy(remedy));
        failure.box = SettingBox::SmtpServer;
        EXPECT_FALSE(texts::failureWords(failure).remedy.isEmpty()) << "remedy " << remedy;
    }
    const QString box = QStringLiteral("「SMTP」");
    for (int fault = int(InputFault::Empty); fault <= int(InputFault::BadPort); ++fault) {
        const Failure failure = inputFailure(FailureKind::BadServerField, SettingBox::SmtpServer,
                                             InputFault(fault), {});
        const QString reason = texts::failureWords(failure).reason;
        EXPECT_TRUE(reason.startsWith(box) && reason.size() > box.size() + 2)
            << "fault " << fault << ": " << reason.toStdString();
    }
}

} // namespace
} // namespace vantrel
