// The checks behind a pausing press: pure functions over the five texts, no window needed.
#include "press_check.h"

#include "mail/mail_address.h"
#include "mail/server_field.h"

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
        return QStringLiteral("「%1」の欄が空です").arg(caption);
    for (QChar c : text) {
        if (isControl(c))
            return QStringLiteral("「%1」の欄に制御文字 (改行など) が含まれています").arg(caption);
    }
    if (box == kPassword)
        return {};
    for (QChar c : text) {
        if (c.isSpace())
            return QStringLiteral("「%1」の欄に空白が含まれています").arg(caption);
        if (isFullWidthForm(c))
            return QStringLiteral("「%1」の欄に全角文字「%2」が含まれています (半角で入力します)")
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
        if (!parsed.ok)
            return QStringLiteral("「%1」の欄のサーバー名を読み取れません (%2)")
                .arg(settingCaption(box), parsed.error);
        return {};
    }
    case kAccount:
    case kMobileAddress:
        return mailAddressProblem(text,
                                  QStringLiteral("「%1」の欄のアドレス").arg(settingCaption(box)));
    default:
        return {};
    }
}

} // namespace

QString settingCaption(int box) {
    switch (box) {
    case kPopServer:
        return QStringLiteral("POP");
    case kSmtpServer:
        return QStringLiteral("SMTP");
    case kAccount:
        return QStringLiteral("アカウント");
    case kPassword:
        return QStringLiteral("パスワード");
    case kMobileAddress:
        return QStringLiteral("携帯アドレス");
    default:
        return {};
    }
}

PressCheck checkBeforePause(const SettingTexts& texts) {
    for (int box = 0; box < kSettingCount; ++box) {
        const QString problem = boxProblem(box, texts[static_cast<std::size_t>(box)]);
        if (problem.isEmpty())
            continue;
        PressCheck check;
        check.box = box;
        check.message = problem + QChar(u'\n') +
                        QStringLiteral("「%1」の欄を直してから、もう一度ボタンを押してください。")
                            .arg(settingCaption(box)) +
                        QChar(u'\n') +
                        QStringLiteral("プリンタは一時停止していません (メールも送っていません)。");
        return check;
    }
    return {};
}

} // namespace vantrel
