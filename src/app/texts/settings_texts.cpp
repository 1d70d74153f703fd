// Every sentence about kovel.ini beyond the failure's own: the file's state after a load, the
// promise not to write over an unreadable one, and the link a save replaced.
#include "settings_texts.h"

#include "failure_texts.h"

#include <QStringList>

namespace vantrel::texts {

namespace {

// The failure's line with `extra` after it, and its detail on a line of its own.
QString withDetail(const Failure& failure, const QString& extra) {
    // `extra` is joined on with no separator, so it must be a whole sentence or empty. It goes
    // before the detail, which stays last.
    QString text = failureLine(failure) + extra;
    if (!failure.detail.isEmpty())
        text += QChar(u'\n') + failure.detail;
    return text;
}

} // namespace

// The argument is one of the kPopServer to kMobileAddress indexes, not the SettingBox that a
// Failure carries. Any other number gives an empty name.
QString settingBoxName(int box) {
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

QString loadMessage(const LoadResult& loaded, const QString& fileName) {
    // Missing and Unreadable return at once, as there is nothing read to speak of. Ok and Short go
    // on to the notices below, several of which can apply to one load.
    switch (loaded.status) {
    case LoadResult::Status::Missing:
        return QStringLiteral("設定ファイル %1 が見つかりません。設定を入力してください。"
                              "設定は一時停止したときに保存されます。")
            .arg(fileName);
    case LoadResult::Status::Unreadable:
        return withDetail(loaded.failure,
                          QStringLiteral("全設定を入力して一時停止するまで、このファイルは"
                                         "上書きしません。"));
    case LoadResult::Status::Ok:
    case LoadResult::Status::Short:
        break;
    }
    QStringList messages;
    if (loaded.readAsCp932) {
        // A code page of 0 or more is named as the encoding of the next save: 1252 gives (コードページ
        // 1252). A negative one means there is none to name, and the text says UTF-8.
        if (loaded.codePage >= 0)
            messages << QStringLiteral("設定ファイル %1 は Shift_JIS (日本語の Windows の文字"
                                       "コード) なので、それで読み込みました。次の保存からはこの "
                                       "PC の文字コード (コードページ %2) で書きます。")
                            .arg(fileName)
                            .arg(loaded.codePage);
        else
            messages << QStringLiteral(
                            "設定ファイル %1 は Shift_JIS (Windows の文字コード) なので、"
                            "それで読み込みました。次の保存からは UTF-8 で書きます。")
                            .arg(fileName);
    }
    if (loaded.status == LoadResult::Status::Short)
        messages << QStringLiteral("設定ファイル %1 は %2 行しかありません (%3 行必要です)。"
                                   "足りない設定を入力してください。設定は一時停止したときに"
                                   "保存されます。")
                        .arg(fileName)
                        .arg(loaded.linesRead)
                        .arg(kSettingCount);
    // Checked apart from the status: the file can be read well while its password alone cannot be
    // recovered.
    if (loaded.passwordUnsealable())
        messages << withDetail(loaded.passwordFailure, QString());
    // With no notices the join gives an empty string, which tells the caller that all is well.
    return messages.join(u'\n');
}

QString saveMessage(const SaveResult& saved, const QString& fileName) {
    if (saved.failure) {
        // The promise that the old file is untouched is made only when the save reports it;
        // otherwise the text keeps silent about it.
        const QString kept =
            saved.oldFileKept ? QStringLiteral("元のファイルはそのままです。") : QString();
        // A failure of the save step already has the save in its own line. One from another step,
        // such as SealPassword, needs the headline built below to say that the settings were not
        // saved.
        if (saved.failure.step == FailureStep::SaveSettings)
            return withDetail(saved.failure, kept);
        // The password could not be protected: nothing was written, and the first line says so.
        Failure file;
        // Only the headline is taken from this made-up failure, so step and place are enough and
        // its kind stays None.
        file.step = FailureStep::SaveSettings;
        file.place = fileName;
        return failureWords(file).headline + QStringLiteral("。") + withDetail(saved.failure, kept);
    }
    // Reached only after a save without failure. Empty means there is nothing to tell the user.
    if (!saved.linkReplaced)
        return {};
    // When the link's target is not known the brackets are left out whole, so the sentence never
    // shows an empty pair.
    const QString target = saved.linkTarget.isEmpty()
                               ? QString()
                               : QStringLiteral(" (リンク先 %1)").arg(saved.linkTarget);
    // Both values go in with one arg call, so a percent sign and digit in the file's name are left
    // as they are.
    return QStringLiteral("設定ファイル %1 はシンボリックリンクでした%2。リンク先には書き込まず、"
                          "リンクを通常のファイルに置き換えて保存しました。")
        .arg(fileName, target);
}

} // namespace vantrel::texts
