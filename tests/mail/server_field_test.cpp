// The server box table: what each accepted form connects to, and what is refused and why.
#include "mail/server_field.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vantrel {
namespace {

using namespace std::string_view_literals;
using enum MailService;
using enum TransportSecurity;

struct Accepted {
    const char16_t* field;
    MailService service;
    const char* url;
    const char16_t* display;
    TransportSecurity security;
};

class AcceptedServerField : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedServerField, GivesUrlPortAndSecurity) {
    const Accepted& c = GetParam();
    const ServerFieldResult result = parseServerField(QString::fromUtf16(c.field), c.service);
    ASSERT_TRUE(result.ok()) << ::testing::PrintToString(result.failure);
    EXPECT_EQ(result.server.url().toStdString(), c.url);
    EXPECT_EQ(result.server.display(), QString::fromUtf16(c.display));
    EXPECT_EQ(result.server.security, c.security);
    EXPECT_EQ(result.failure, Failure());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedServerField,
    ::testing::Values(
        // Bare host: the encrypted default of each protocol.
        Accepted{u"pop.example.jp", Pop3, "pop3s://pop.example.jp:995/", u"pop.example.jp:995",
                 ImplicitTls},
        Accepted{u"smtp.example.jp", Smtp, "smtp://smtp.example.jp:587/", u"smtp.example.jp:587",
                 StartTlsRequired},
        // host:port: 995 / 465 mean implicit TLS, any other port requires STARTTLS.
        Accepted{u"pop.example.jp:995", Pop3, "pop3s://pop.example.jp:995/", u"pop.example.jp:995",
                 ImplicitTls},
        Accepted{u"pop.example.jp:110", Pop3, "pop3://pop.example.jp:110/", u"pop.example.jp:110",
                 StartTlsRequired},
        Accepted{u"smtp.example.jp:465", Smtp, "smtps://smtp.example.jp:465/",
                 u"smtp.example.jp:465", ImplicitTls},
        Accepted{u"smtp.example.jp:25", Smtp, "smtp://smtp.example.jp:25/", u"smtp.example.jp:25",
                 StartTlsRequired},
        Accepted{u"127.0.0.1:2525", Smtp, "smtp://127.0.0.1:2525/", u"127.0.0.1:2525",
                 StartTlsRequired},
        // 465 is not special for POP, nor 995 for SMTP.
        Accepted{u"mail.example.jp:465", Pop3, "pop3://mail.example.jp:465/",
                 u"mail.example.jp:465", StartTlsRequired},
        Accepted{u"mail.example.jp:995", Smtp, "smtp://mail.example.jp:995/",
                 u"mail.example.jp:995", StartTlsRequired},
        // Explicit URL forms.
        Accepted{u"pop3s://pop.example.jp", Pop3, "pop3s://pop.example.jp:995/",
                 u"pop.example.jp:995", ImplicitTls},
        Accepted{u"pop3s://pop.example.jp:1995", Pop3, "pop3s://pop.example.jp:1995/",
                 u"pop.example.jp:1995", ImplicitTls},
        Accepted{u"smtps://smtp.example.jp", Smtp, "smtps://smtp.example.jp:465/",
                 u"smtp.example.jp:465", ImplicitTls},
        Accepted{u"pop3://pop.example.jp", Pop3, "pop3://pop.example.jp:110/",
                 u"pop.example.jp:110", StartTlsIfOffered},
        Accepted{u"smtp://smtp.example.jp", Smtp, "smtp://smtp.example.jp:25/",
                 u"smtp.example.jp:25", StartTlsIfOffered},
        Accepted{u"smtp://smtp.example.jp:587", Smtp, "smtp://smtp.example.jp:587/",
                 u"smtp.example.jp:587", StartTlsIfOffered},
        Accepted{u"POP3S://pop.example.jp", Pop3, "pop3s://pop.example.jp:995/",
                 u"pop.example.jp:995", ImplicitTls},
        // IPv6 literals in brackets.
        Accepted{u"[::1]:2525", Smtp, "smtp://[::1]:2525/", u"[::1]:2525", StartTlsRequired},
        Accepted{u"[::1]", Pop3, "pop3s://[::1]:995/", u"[::1]:995", ImplicitTls},
        Accepted{u"pop3://[::1]:1110", Pop3, "pop3://[::1]:1110/", u"[::1]:1110",
                 StartTlsIfOffered},
        // An internationalised name goes to libcurl in punycode.
        Accepted{u"メール.example.jp", Pop3, "pop3s://xn--4dkua4c.example.jp:995/",
                 u"メール.example.jp:995", ImplicitTls}));

struct Refused {
    std::u16string_view field; // a view, so an embedded NUL stays part of the text
    MailService service;
    InputFault fault;
    bool shown;             // the field is in the failure (not when it would break the line)
    char16_t character = 0; // the character named, if any
};

// By its fault, so that CTest's names stay the same from build to build.
void PrintTo(const Refused& c, std::ostream* out) {
    *out << "fault " << int(c.fault);
}

class RefusedServerField : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedServerField, SaysWhyAndNamesTheBox) {
    const Refused& c = GetParam();
    const QString field =
        QString::fromUtf16(c.field.data(), static_cast<qsizetype>(c.field.size()));
    const ServerFieldResult result = parseServerField(field, c.service);
    Failure expected;
    expected.kind = FailureKind::BadServerField;
    expected.box = c.service == Pop3 ? SettingBox::PopServer : SettingBox::SmtpServer;
    expected.input = c.fault;
    expected.place = c.shown ? field : QString();
    expected.number = c.character ? int(c.character) : -1;
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.failure, expected);
}

using enum InputFault;

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedServerField,
    ::testing::Values(Refused{u""sv, Pop3, Empty, false},
                      Refused{u" pop.example.jp"sv, Pop3, Blank, true},
                      Refused{u"pop.example.jp "sv, Pop3, Blank, true},
                      Refused{u"pop.example.jp\u3000"sv, Pop3, Blank, true},
                      Refused{u"pop.example.jp\r\nQUIT"sv, Pop3, LineBreak, false},
                      Refused{u"smtp.example.jp\n"sv, Smtp, LineBreak, false},
                      Refused{u"pop.example.jp\0"sv, Pop3, LineBreak, false},
                      Refused{u"pop.example.jp\tx"sv, Pop3, ControlCharacter, false},
                      Refused{u":995"sv, Pop3, NoHost, true},
                      Refused{u"pop3s://"sv, Pop3, NoHost, true},
                      Refused{u"pop3s://:995"sv, Pop3, NoHost, true},
                      Refused{u"pop.example.jp:0"sv, Pop3, BadPort, true},
                      Refused{u"pop.example.jp:65536"sv, Pop3, BadPort, true},
                      Refused{u"pop.example.jp:99999999999"sv, Pop3, BadPort, true},
                      Refused{u"pop.example.jp:abc"sv, Pop3, BadPort, true},
                      Refused{u"pop.example.jp:"sv, Pop3, BadPort, true},
                      Refused{u"pop.example.jp:+995"sv, Pop3, BadPort, true},
                      Refused{u"imap://mail.example.jp"sv, Pop3, OtherScheme, true},
                      Refused{u"smtp://mail.example.jp"sv, Pop3, OtherScheme, true},
                      Refused{u"pop3s://mail.example.jp"sv, Smtp, OtherScheme, true},
                      Refused{u"https://mail.example.jp"sv, Smtp, OtherScheme, true},
                      Refused{u"pop3s://pop.example.jp/INBOX"sv, Pop3, PathOrQuery, true},
                      Refused{u"pop3s://pop.example.jp/"sv, Pop3, PathOrQuery, true},
                      Refused{u"pop.example.jp/1"sv, Pop3, PathOrQuery, true},
                      Refused{u"pop.example.jp?x"sv, Pop3, PathOrQuery, true},
                      Refused{u"pop3s://user:pass@pop.example.jp"sv, Pop3, UserInfo, false},
                      Refused{u"user@smtp.example.jp"sv, Smtp, UserInfo, false},
                      Refused{u"::1"sv, Pop3, UnbracketedIpv6, true},
                      Refused{u"[::1"sv, Pop3, UnclosedBracket, true},
                      Refused{u"[::1]x"sv, Pop3, AfterBracket, true},
                      Refused{u"[pop.example.jp]"sv, Pop3, BadIpv6, true},
                      Refused{u"[fe80::1%eth0]"sv, Pop3, BadIpv6, true},
                      Refused{u"pop..example.jp"sv, Pop3, BadHost, true},
                      Refused{u".example.jp"sv, Pop3, BadHost, true},
                      Refused{u"pop_example;jp"sv, Pop3, ForbiddenCharacter, true, u';'}));

} // namespace
} // namespace vantrel
