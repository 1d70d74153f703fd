// Address checks: carriers' RFC-breaking addresses pass, anything that could inject is refused.
#include "mail/mail_address.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vantrel {
namespace {

using namespace std::string_view_literals;

const QString kLabel = QStringLiteral("携帯のメールアドレス");

// Through a view, so an embedded NUL stays part of the text.
QString text(std::u16string_view view) {
    return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()));
}

class AcceptedAddress : public ::testing::TestWithParam<const char*> {};

TEST_P(AcceptedAddress, HasNoProblem) {
    const QString address = QString::fromUtf8(GetParam());
    EXPECT_EQ(mailAddressProblem(address, kLabel), QString()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedAddress,
                         ::testing::Values("pc@example.test", "taro..yamada.@docomo.ne.jp",
                                           ".taro@ezweb.ne.jp", "a.-_/?@softbank.ne.jp",
                                           "Taro.Yamada+print@i.softbank.jp", "x@localhost",
                                           "first.last@sub-domain.example.co.jp"));

struct Refused {
    std::u16string_view address;
    const char16_t* reason;
};

class RefusedAddress : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedAddress, SaysWhyAndNamesTheBox) {
    const QString problem = mailAddressProblem(text(GetParam().address), kLabel);
    EXPECT_TRUE(problem.startsWith(kLabel)) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QString::fromUtf16(GetParam().reason))) << problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAddress,
    ::testing::Values(Refused{u""sv, u"入力されていません"},
                      Refused{u"taro@docomo.ne.jp\r\nRCPT TO:<x@y>"sv, u"改行または NUL"},
                      Refused{u"taro@docomo.ne.jp\n"sv, u"改行または NUL"},
                      Refused{u"taro\r@docomo.ne.jp"sv, u"改行または NUL"},
                      Refused{u"taro@docomo.ne.jp\u0000"sv, u"改行または NUL"},
                      Refused{u"taro@docomo.ne.jp\t"sv, u"制御文字"},
                      Refused{u"taro@docomo.ne.jp\u007f"sv, u"制御文字"},
                      Refused{u" taro@docomo.ne.jp"sv, u"空白"},
                      Refused{u"taro@docomo.ne.jp "sv, u"空白"},
                      Refused{u"taro yamada@docomo.ne.jp"sv, u"空白"},
                      Refused{u"taro@docomo.ne.jp\u3000"sv, u"空白"},
                      Refused{u"taro＠docomo.ne.jp"sv, u"半角以外の文字「＠」"},
                      Refused{u"たろう@docomo.ne.jp"sv, u"半角以外の文字「た」"},
                      Refused{u"<taro@docomo.ne.jp>"sv, u"使えない文字「<」"},
                      Refused{u"taro@docomo.ne.jp>"sv, u"使えない文字「>」"},
                      Refused{u"taro@docomo.ne.jp,jiro@docomo.ne.jp"sv, u"使えない文字「,」"},
                      Refused{u"Taro <taro@docomo.ne.jp>"sv, u"空白"},
                      Refused{u"\"taro\"@docomo.ne.jp"sv, u"使えない文字「\"」"},
                      Refused{u"taro@[127.0.0.1]"sv, u"使えない文字「[」"},
                      Refused{u"taro.docomo.ne.jp"sv, u"「@」がありません"},
                      Refused{u"taro@jiro@docomo.ne.jp"sv, u"2 つ以上"},
                      Refused{u"@docomo.ne.jp"sv, u"「@」の前が空"},
                      Refused{u"taro@"sv, u"ドメイン) が空"},
                      Refused{u"taro@docomo..ne.jp"sv, u"ドメイン「docomo..ne.jp」"},
                      Refused{u"taro@.docomo.ne.jp"sv, u"ドメイン「.docomo.ne.jp」"},
                      Refused{u"taro@docomo.ne.jp."sv, u"ドメイン「docomo.ne.jp.」"},
                      Refused{u"taro@docomo!ne.jp"sv, u"ドメイン「docomo!ne.jp」"}));

TEST(MailAddressProblem, LeavesLineBreaksOutOfTheText) {
    const QString problem =
        mailAddressProblem(QStringLiteral("a@b.jp\r\nDATA"), QStringLiteral("アカウント"));
    EXPECT_FALSE(problem.contains(u'\r'));
    EXPECT_FALSE(problem.contains(u'\n'));
    EXPECT_FALSE(problem.contains(QStringLiteral("DATA")));
}

TEST(MailAddressDomain, IsThePartAfterTheAt) {
    EXPECT_EQ(mailAddressDomain(QStringLiteral("taro..yamada.@docomo.ne.jp")),
              QStringLiteral("docomo.ne.jp"));
}

} // namespace
} // namespace vantrel
