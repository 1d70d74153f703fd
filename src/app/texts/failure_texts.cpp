// Every failure's wording. Each kind and each remedy is one sentence here; a new kind gets its
// case below (the compiler lists kinds left without one).
#include "failure_texts.h"

namespace vantrel::texts {

namespace {

QString stepText(FailureStep step) {
    switch (step) {
    case FailureStep::None:
        return {};
    case FailureStep::SendRequest:
        return QStringLiteral("メールを送信できませんでした");
    case FailureStep::ListMailbox:
    case FailureStep::PollMailbox:
        return QStringLiteral("メールボックスを確認できませんでした");
    case FailureStep::FindDefaultPrinter:
        return QStringLiteral("既定のプリンタを調べられませんでした");
    case FailureStep::PausePrinter:
        return QStringLiteral("プリンタを一時停止できませんでした");
    case FailureStep::ResumePrinter:
        return QStringLiteral("プリンタを再開できませんでした");
    case FailureStep::ReadPrinterState:
        return QStringLiteral("プリンタの状態を読めませんでした");
    case FailureStep::LoadSettings:
        return QStringLiteral("設定ファイルを読み込めませんでした");
    case FailureStep::SaveSettings:
        return QStringLiteral("設定を保存できませんでした");
    case FailureStep::SealPassword:
        return QStringLiteral("パスワードを保護できませんでした");
    case FailureStep::UnsealPassword:
        return QStringLiteral("保存したパスワードを読めませんでした");
    case FailureStep::OpenHelp:
        return QStringLiteral("ヘルプを開けませんでした");
    }
    return {};
}

QString remedyText(Remedy remedy) {
    switch (remedy) {
    case Remedy::None:
        return {};
    case Remedy::CheckServerName:
        return QStringLiteral("サーバー名を確認してください");
    case Remedy::CheckServerAndPort:
        return QStringLiteral("サーバー名とポート番号を確認してください");
    case Remedy::CheckNetwork:
        return QStringLiteral("ネットワークの接続を確認してください");
    case Remedy::CheckAccountAndPassword:
        return QStringLiteral("アカウントとパスワードを確認してください");
    case Remedy::RetypePassword:
        return QStringLiteral("パスワードを入力し直してください");
    case Remedy::CheckMobileAddress:
        return QStringLiteral("携帯のメールアドレスを確認してください");
    case Remedy::TryLater:
        return QStringLiteral("しばらくしてからもう一度試してください");
    case Remedy::AskAdministrator:
        return QStringLiteral("このパソコンの管理者に相談してください");
    case Remedy::ChooseDefaultPrinter:
        return QStringLiteral("プリンタの設定で既定のプリンタを選んでください");
    case Remedy::StartSpooler:
        return QStringLiteral("印刷サービスが動いているか確認してください");
    case Remedy::FreeDiskSpace:
        return QStringLiteral("ディスクの空きを作ってください");
    }
    return {};
}

// Why, in one sentence; `failure` gives the figure or the place a kind's words need.
QString reasonText(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::None:
        return {};
    // -- what the user typed
    case FailureKind::BadServerField:
        return QStringLiteral("サーバーの指定が正しくありません");
    case FailureKind::BadAddress:
        return QStringLiteral("メールアドレスが正しくありません");
    case FailureKind::BadPassword:
        return QStringLiteral("パスワードに改行または NUL 文字が含まれています");
    // -- reaching the peer, encryption, logging in, the peer's answers
    case FailureKind::Internal:
        return QStringLiteral("内部エラーが起きました");
    case FailureKind::HostNotFound:
        return QStringLiteral("サーバー名が見つかりません");
    case FailureKind::HostLookupTimedOut:
        return QStringLiteral("サーバー名を時間内に調べられませんでした");
    case FailureKind::ConnectRefused:
        return QStringLiteral("サーバーが接続を拒否しました");
    case FailureKind::ConnectTimedOut:
        return QStringLiteral("サーバーに接続できません (%1 秒以内に応答がありません)")
            .arg(failure.number);
    case FailureKind::NetworkUnreachable:
        return QStringLiteral("サーバーに届きません");
    case FailureKind::ConnectionCut:
        return QStringLiteral("応答の途中で接続が切れました");
    case FailureKind::TimedOut:
        return QStringLiteral("サーバーの応答が時間内に届きませんでした");
    case FailureKind::TlsFailed:
        return QStringLiteral("暗号化された接続を始められませんでした");
    case FailureKind::CertificateUntrusted:
        return QStringLiteral("サーバーの証明書を信頼できません");
    case FailureKind::CertificateNameMismatch:
        return QStringLiteral("サーバーの証明書が別のサーバー名のものです");
    case FailureKind::CertificateExpired:
        return QStringLiteral("サーバーの証明書の期限が切れています");
    case FailureKind::TlsNotOffered:
        return QStringLiteral("サーバーが暗号化に応じません");
    case FailureKind::NoSafeLogin:
        return QStringLiteral("暗号化されていない接続でパスワードを送るログイン方式しかありません");
    case FailureKind::LoginRefused:
        return QStringLiteral("ログインを拒否されました");
    case FailureKind::MailboxInUse:
        return QStringLiteral("メールボックスは別のプログラムが使用中です");
    case FailureKind::LoginTooSoon:
        return QStringLiteral("前回のログインから間がないため、サーバーがログインを断りました");
    case FailureKind::Refused:
        return QStringLiteral("サーバーが要求を拒否しました");
    case FailureKind::BadReply:
        return QStringLiteral("サーバーの応答を読み取れません");
    case FailureKind::TooLarge:
        return QStringLiteral("サーバーの応答が大きすぎます");
    case FailureKind::NoMessageIds:
        return QStringLiteral("サーバーがメッセージの ID (UIDL) を返しません");
    case FailureKind::DuplicateMessageIds:
        return QStringLiteral("サーバーが同じ ID を複数のメッセージに付けていて、メッセージを"
                              "区別できません");
    // -- printers and the spooler
    case FailureKind::NoDefaultPrinter:
        return QStringLiteral("既定のプリンタが見つかりません");
    case FailureKind::PrinterMissing:
        return QStringLiteral("プリンタが見つかりません");
    case FailureKind::PrinterHeldByOther:
        return QStringLiteral("プリンタは別の人またはプログラムが止めています");
    case FailureKind::SpoolerUnavailable:
        return QStringLiteral("印刷サービスに接続できません");
    case FailureKind::AccessDenied:
        return QStringLiteral("変更する権限がありません");
    // -- files
    case FailureKind::FileMissing:
        return QStringLiteral("ファイルがありません");
    case FailureKind::FileUnreadable:
        return QStringLiteral("ファイルを読み取れません");
    case FailureKind::DiskFull:
        return QStringLiteral("ディスクに空きがありません");
    case FailureKind::FileLocked:
        return QStringLiteral("ファイルは別のプログラムが使用中です");
    case FailureKind::KeyUnavailable:
        return QStringLiteral("パスワードを保護する鍵を使えません");
    }
    return {};
}

} // namespace

FailureWords failureWords(const Failure& failure) {
    FailureWords words;
    words.headline = stepText(failure.step);
    if (!failure.place.isEmpty())
        words.headline += QStringLiteral(" (%1)").arg(failure.place);
    words.reason = reasonText(failure);
    words.remedy = remedyText(failure.remedy);
    words.detail = failure.detail;
    return words;
}

QString failureLine(const Failure& failure) {
    const FailureWords words = failureWords(failure);
    QString line = words.headline;
    if (!words.reason.isEmpty())
        line += (line.isEmpty() ? QString() : QStringLiteral(": ")) + words.reason +
                QStringLiteral("。");
    if (!words.remedy.isEmpty())
        line += words.remedy + QStringLiteral("。");
    return line;
}

QString failureText(const Failure& failure) {
    const FailureWords words = failureWords(failure);
    QString text = failureLine(failure);
    if (!words.detail.isEmpty())
        text += QChar(u'\n') + words.detail;
    return text;
}

} // namespace vantrel::texts
