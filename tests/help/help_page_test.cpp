// The help page as built: Japanese, self-contained, and covering what the user needs.
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gtest/gtest.h>

namespace {

// Reads the page from the path that the VANTREL_BUILT_HELP_PAGE macro supplies as a string
// literal. A file that cannot be opened, is not valid UTF-8 or starts with a BOM gives an empty
// string, so each test asserts a non-empty page first: on an empty one, the checks that something
// is absent would pass.
QString builtPage() {
    QFile file(QStringLiteral(VANTREL_BUILT_HELP_PAGE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    // decode() returns a lazy object; storing it in a QString runs the conversion, and only after
    // that does hasError() tell anything about these bytes.
    QString text = utf8.decode(bytes);
    // The BOM is looked for in the raw bytes because the decoder drops a leading one by default,
    // so the text would not show it.
    return utf8.hasError() || bytes.startsWith("\xef\xbb\xbf") ? QString() : text;
}

TEST(HelpPage, IsUtf8JapaneseAndSelfContained) {
    const QString page = builtPage();
    ASSERT_FALSE(page.isEmpty()) << "missing, not UTF-8, or with a BOM: " VANTREL_BUILT_HELP_PAGE;
    EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"ja\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<meta charset=\"utf-8\">")));
    EXPECT_FALSE(page.contains(QStringLiteral("<script"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QStringLiteral("<link"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QStringLiteral("@import"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QRegularExpression(QStringLiteral("url\\s*\\("))));
    // Links stay inside the page.
    const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    // For href="#setup" the capture is "#setup", and mid(1) leaves "setup", so the page must also
    // hold id="setup". A page without links passes.
    for (auto it = href.globalMatch(page); it.hasNext();) {
        const QString target = it.next().captured(1);
        EXPECT_TRUE(target.startsWith(u'#')) << target.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("id=\"%1\"").arg(target.mid(1))))
            << target.toStdString();
    }
}

TEST(HelpPage, ExplainsTheToolItsSettingsAndItsMessages) {
    const QString page = builtPage();
    ASSERT_FALSE(page.isEmpty());
    // Phrases must match character for character, including the full-width spaces in the pause
    // caption and the run of ASCII spaces in the resume caption. A tag or line break inside a
    // phrase in the page source would hide it.
    const QStringList needed{
        QStringLiteral("print_job_resume"),
        QStringLiteral("10 秒ごと"),
        QStringLiteral("一　時　停　止"),
        QStringLiteral("再       開"),
        QStringLiteral("POP"),
        QStringLiteral("SMTP"),
        QStringLiteral("アカウント"),
        QStringLiteral("パスワード"),
        QStringLiteral("携帯アドレス"),
        QStringLiteral("995"),
        QStringLiteral("587"),
        QStringLiteral("465"),
        QStringLiteral("STARTTLS"),
        QStringLiteral("pop3s://"),
        QStringLiteral("smtps://"),
        QStringLiteral("pop3://"),
        QStringLiteral("smtp://"),
        QStringLiteral("証明書"),
        QStringLiteral("kovel.ini"),
        QStringLiteral("カレントディレクトリ"),
        QStringLiteral("印刷停止ボタンを押した後、印刷を行ってください"),
        QStringLiteral("プリンタ再開コマンドメールを携帯に送りました。"),
        QStringLiteral("アプリケーションから印刷を行ってください"),
        QStringLiteral("携帯で受け取ったメールを返信してください。印刷が行われます"),
        QStringLiteral("携帯からの返信メール受信待ち....."),
        QStringLiteral("プリンタを再開しました"),
        QStringLiteral("エラー"),
        QStringLiteral("lpadmin"),
        QStringLiteral("sudo usermod -aG lpadmin $USER"),
        QStringLiteral("一時停止したまま"),
    };
    for (const QString& phrase : needed)
        EXPECT_TRUE(page.contains(phrase)) << phrase.toStdString();
}

// The page points at the window's parts by the captions the window really shows.
TEST(HelpPage, NamesTheWindowsFramesAndBoxesByTheirCaptions) {
    const QString page = builtPage();
    ASSERT_FALSE(page.isEmpty());
    const QStringList frames{QStringLiteral("プリンタ"), QStringLiteral("メッセージ"),
                             QStringLiteral("メールアドレス")};
    const QStringList boxes{QStringLiteral("プリンタ名"),  QStringLiteral("操作"),
                            QStringLiteral("POP"),         QStringLiteral("SMTP"),
                            QStringLiteral("アカウント"),  QStringLiteral("パスワード"),
                            QStringLiteral("携帯アドレス")};
    struct Named {
        const char16_t* pattern;
        // A reference, so the list it names must outlive the loop below; frames and boxes both do.
        const QStringList& captions;
    };
    // The word after the quoted caption picks the list: 「プリンタ」の枠 is checked against frames,
    // 「プリンタ名」の欄 against boxes. The class [^」]+ stops at the first closing bracket, so two captions
    // in one sentence give two matches.
    for (const Named& named :
         {Named{u"「([^」]+)」の枠", frames}, Named{u"「([^」]+)」の欄", boxes}}) {
        const QRegularExpression quoted(QString::fromUtf16(named.pattern));
        QStringList seen;
        for (auto it = quoted.globalMatch(page); it.hasNext();)
            seen << it.next().captured(1);
        // Without this, a page that quotes no caption at all would pass the loop below with
        // nothing checked.
        EXPECT_FALSE(seen.isEmpty());
        for (const QString& caption : seen)
            EXPECT_TRUE(named.captions.contains(caption)) << caption.toStdString();
    }
    // The other direction: every frame must be named in the page, while for boxes one valid
    // mention is enough.
    for (const QString& frame : frames)
        EXPECT_TRUE(page.contains(QStringLiteral("「%1」の枠").arg(frame))) << frame.toStdString();
    // No frame by another name, nor the message area under a name the window does not show.
    EXPECT_FALSE(page.contains(QStringLiteral("メール設定")));
    // This wording has no 「」, so the patterns above would not catch it.
    EXPECT_FALSE(page.contains(QStringLiteral("メッセージ欄")));
    // The help viewer's own messages are explained.
    EXPECT_TRUE(page.contains(QStringLiteral("ヘルプを開けませんでした: 既定のブラウザが見つかり"
                                             "ません。")));
    EXPECT_TRUE(page.contains(QStringLiteral("ヘルプを開けませんでした: ファイルがありません。")));
    // Unlike the two messages above, this one is matched without a closing 。, so the sentence may
    // go on in the page.
    EXPECT_TRUE(page.contains(QStringLiteral("ヘルプを開けませんでした: ページが開いたか確かめら"
                                             "れません")));
}

} // namespace
