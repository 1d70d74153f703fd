// The checks behind a pausing press: pure functions over the five texts, no window needed.
#include "press_check.h"

#include <array>

#include "mail/mail_address.h"
#include "mail/sender_address.h"
#include "mail/server_field.h"
#include "texts/failure_texts.h"

namespace vantrel {

namespace {

// The half-width ASCII range typed with the input method on: "ｐｏｐ．ｅｘａｍｐｌｅ" and the like.
bool isFullWidthForm(QChar c) {
    return (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF60) ||
           (c.unicode() >= 0xFFE0 && c.unicode() <= 0xFFE6);
}

bool isControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0);
}

// Faults every box shares; the password box takes any character but a control one.
QString commonProblem(int box, const QString& text) {
    const QString caption = settingCaption(box);
    if (text.isEmpty())
        return QStringLiteral("「%1」が空です").arg(caption);
    // The bound kovel.ini is read back with: a longer value would be saved into a file the next
    // start refuses, and every setting would be gone from the window.
    if (text.size() > kMaxSettingChars)
        return QStringLiteral("「%1」が長すぎます (%2 文字、%3 文字まで)")
            .arg(caption)
            .arg(text.size())
            .arg(kMaxSettingChars);
    for (QChar c : text) {
        if (isControl(c))
            return QStringLiteral("「%1」に制御文字 (改行など) があります").arg(caption);
    }
    if (box == kPassword)
        return {};
    for (QChar c : text) {
        if (c.isSpace())
            return QStringLiteral("「%1」に空白があります").arg(caption);
        if (isFullWidthForm(c))
            return QStringLiteral("「%1」に全角文字「%2」があります (半角で入力します)")
                .arg(caption, QString(c));
    }
    return {};
}

QString boxProblem(int box, const QString& text) {
    if (QString problem = commonProblem(box, text); !problem.isEmpty())
        return problem;
    switch (box) {
    case kPopServer:
    case kSmtpServer: {
        const ServerFieldResult parsed =
            parseServerField(text, box == kPopServer ? MailService::Pop3 : MailService::Smtp);
        if (!parsed.ok())
            return QStringLiteral("「%1」のサーバー名が正しくありません (%2)")
                .arg(settingCaption(box), texts::inputFaultText(parsed.failure));
        return {};
    }
    case kAccount:
    case kMobileAddress:
        // Empty boxes, blanks and control characters were answered above.
        if (const Failure bad = checkMailAddress(text, box == kAccount ? SettingBox::Account
                                                                       : SettingBox::MobileAddress))
            return QStringLiteral("「%1」の").arg(settingCaption(box)) + texts::inputFaultText(bad);
        return {};
    default:
        return {};
    }
}

} // namespace

QString settingCaption(int box) {
    constexpr std::array<SettingBox, kSettingCount> boxes{
        SettingBox::PopServer, SettingBox::SmtpServer, SettingBox::Account, SettingBox::Password,
        SettingBox::MobileAddress};
    return box >= 0 && box < kSettingCount ? texts::boxCaption(boxes[static_cast<std::size_t>(box)])
                                           : QString();
}

PressCheck checkBeforePause(const SettingTexts& texts) {
    const auto refuse = [](int box, const QString& problem) {
        PressCheck check;
        check.box = box;
        check.message =
            problem + QChar(u'\n') +
            QStringLiteral("「%1」を直して、もう一度押してください。").arg(settingCaption(box)) +
            QChar(u'\n') + QStringLiteral("一時停止も送信もしていません。");
        return check;
    };
    for (int box = 0; box < kSettingCount; ++box) {
        const QString problem = boxProblem(box, texts[static_cast<std::size_t>(box)]);
        if (!problem.isEmpty())
            return refuse(box, problem);
    }
    // The request goes from the account to the mobile address; were they one mailbox, the
    // request itself would arrive from "the phone" with the keyword in its subject and release
    // the queue at the next poll. Compared as the reply's sender is.
    if (sameMailAddress(texts[kAccount], texts[kMobileAddress]))
        return refuse(kMobileAddress,
                      QStringLiteral("「%1」がパソコンの「%2」と同じアドレス「%3」です "
                                     "(依頼メールがそのまま再開の返信になってしまいます)")
                          .arg(settingCaption(kMobileAddress), settingCaption(kAccount),
                               texts[kMobileAddress]));
    return {};
}

} // namespace vantrel
