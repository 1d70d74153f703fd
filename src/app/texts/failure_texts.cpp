// Every failure's wording. Each kind and each remedy is one sentence here; a new kind gets its
// case below (the compiler lists kinds left without one).
#include "failure_texts.h"

#include "settings/file_type.h"
#include "settings/settings_file.h"
#include "settings_texts.h"

namespace vantrel::texts {

namespace {

// The type arrives as a plain number in Failure and is cast back by reasonText. A directory gets
// its own sentence, with the platform's word for it, and the other types say what was found in
// place of a regular file.
QString notRegularText(FileType type) {
    switch (type) {
    case FileType::Directory:
#ifdef Q_OS_WIN
        return QStringLiteral("同じ名前のフォルダーがあります");
#else
        return QStringLiteral("同じ名前のディレクトリがあります");
#endif
    case FileType::Fifo:
        return QStringLiteral("通常のファイルではありません (名前付きパイプ (FIFO))");
    case FileType::Device:
        return QStringLiteral("通常のファイルではありません (デバイス)");
    case FileType::Socket:
        return QStringLiteral("通常のファイルではありません (ソケット)");
    case FileType::Link:
        return QStringLiteral("シンボリックリンクなので使いません");
    // Other leaves the switch for the general sentence below, which also catches a number that
    // matches no enumerator. Without a default label the compiler can still report a type that has
    // no case.
    case FileType::Other:
        break;
    }
    return QStringLiteral("通常のファイルではありません");
}

// What could not be done, used as the headline. The sentence has no closing "。" because
// failureWords may add the place in parentheses and failureLine may go on with a colon and the
// reason.
QString stepText(FailureStep step) {
    switch (step) {
    case FailureStep::None:
        // With no step there is no headline text, and failureLine then starts at the reason
        // without a colon in front of it.
        return {};
    case FailureStep::SendRequest:
        return QStringLiteral("メールを送信できませんでした");
    // Listing before the request and polling after it read the same to the user, so both steps
    // share one sentence; serverWord pairs them in the same way.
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

// The boxes as the mail texts name them.
QString characterText(int codePoint) {
    // One code point can need two UTF-16 units: 0x1F600 becomes a surrogate pair, which a single
    // QChar could not hold. The length 1 counts code points. A negative number means that no
    // character was recorded and gives an empty string.
    const char32_t c = static_cast<char32_t>(codePoint);
    return codePoint < 0 ? QString() : QString::fromUcs4(&c, 1);
}

// What is wrong with a box, said after its name (and its value): "「@」がありません" ...
QString faultText(const Failure& failure) {
    // For an input fault, number is the code point of the offending character. NonAscii and
    // ForbiddenCharacter are the cases that print it; with a negative number their quotes would
    // stand empty, as "「」".
    const QString character = characterText(failure.number);
    // Read by OtherScheme alone, to list the schemes the box accepts. A box other than PopServer
    // gets the SMTP pair.
    const bool pop = failure.box == SettingBox::PopServer;
    // The sentences open with a particle (が, に, の), so they join directly to a quoted box name or
    // a quoted value. A new one must do the same, or both inputReason and inputFaultText will read
    // wrongly.
    switch (failure.input) {
    case InputFault::None:
        return {};
    case InputFault::Empty:
        return QStringLiteral("が入力されていません");
    case InputFault::LineBreak:
        return QStringLiteral("に改行または NUL 文字が含まれています");
    case InputFault::ControlCharacter:
        return QStringLiteral("に制御文字が含まれています");
    case InputFault::Blank:
        return QStringLiteral("に空白が含まれています");
    case InputFault::NonAscii:
        return QStringLiteral("に全角文字など半角以外の文字「%1」が含まれています").arg(character);
    case InputFault::ForbiddenCharacter:
        return QStringLiteral("に使えない文字「%1」が含まれています").arg(character);
    case InputFault::NoAt:
        return QStringLiteral("に「@」がありません");
    case InputFault::TwoAts:
        return QStringLiteral("に「@」が 2 つ以上あります");
    case InputFault::EmptyLocalPart:
        return QStringLiteral("の「@」の前が空です");
    case InputFault::EmptyDomain:
        return QStringLiteral("の「@」の後ろ (ドメイン) が空です");
    case InputFault::BadDomain:
        return QStringLiteral("の「@」の後ろ (ドメイン) が正しくありません");
    case InputFault::OtherScheme:
        return pop ? QStringLiteral("の形式は「pop3://」と「pop3s://」だけが使えます")
                   : QStringLiteral("の形式は「smtp://」と「smtps://」だけが使えます");
    case InputFault::UserInfo:
        return QStringLiteral("にはユーザー名やパスワードは含められません");
    case InputFault::PathOrQuery:
        return QStringLiteral("にはホスト名とポート番号のほかは指定できません");
    case InputFault::UnclosedBracket:
        return QStringLiteral("に IPv6 アドレスの「]」がありません");
    case InputFault::AfterBracket:
        return QStringLiteral("の「]」の後ろには「:ポート番号」だけが書けます");
    case InputFault::BadIpv6:
        return QStringLiteral("の IPv6 アドレスが正しくありません");
    case InputFault::UnbracketedIpv6:
        return QStringLiteral("の IPv6 アドレスは [ ] で囲んでください (例: [::1]:995)");
    case InputFault::NoHost:
        return QStringLiteral("にホスト名がありません");
    case InputFault::BadHost:
        return QStringLiteral("のホスト名が正しくありません");
    case InputFault::BadPort:
        return QStringLiteral("のポート番号は 1〜65535 の数字で指定してください");
    }
    return {};
}

// The kinds whose place is a typed value and not a server, printer or file. reasonText and
// failureWords both ask here and have to agree: otherwise the value could appear in the headline
// and again in the reason. PasswordTooLong is not among them, since its number is a length and it
// has a sentence of its own.
bool isInputKind(FailureKind kind) {
    return kind == FailureKind::BadServerField || kind == FailureKind::BadAddress ||
           kind == FailureKind::BadPassword;
}

// "「SMTP」の「x:0」のポート番号は ...": the box by its caption, the value as typed, what is
// wrong.
QString inputReason(const Failure& failure) {
    // For Account, "abc" and NoAt the parts add up to "「アカウント」の「abc」に「@」がありません". The value goes in
    // through its own arg() and is joined with +, so a "%1" typed by the user stays as it is.
    QString reason = QStringLiteral("「%1」").arg(boxCaption(failure.box));
    // Without a value the fault follows the box directly, as in "「POP」が入力されていません" for an empty
    // box; a quoted empty value would only confuse.
    if (!failure.place.isEmpty())
        reason += QStringLiteral("の「%1」").arg(failure.place);
    return reason + faultText(failure);
}

// The service of a step's server, for the headline: "SMTP サーバー host:port".
QString serverWord(FailureStep step) {
    // The word ends in a space because the host follows it at once in the headline. Steps that
    // concern printers, files or help fall to the default and show their place without a service
    // name.
    switch (step) {
    case FailureStep::SendRequest:
        return QStringLiteral("SMTP サーバー ");
    case FailureStep::ListMailbox:
    case FailureStep::PollMailbox:
        return QStringLiteral("POP3 サーバー ");
    default:
        return {};
    }
}

// What the user can do about it. The choice was made where the failure was recorded and does not
// depend on the kind here, so the same kind can carry different advice. The closing "。" is added
// by failureLine, and None adds no sentence at all.
QString remedyText(const Failure& failure) {
    switch (failure.remedy) {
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
    case Remedy::ReplaceWithGoodFile:
        return QStringLiteral("正しいファイルに置き換えてください");
    case Remedy::RemoveOrRename:
        return QStringLiteral("それを消すか名前を変えるか、別の場所で起動してください");
    case Remedy::RemoveKeyFile:
        return QStringLiteral("鍵ファイルを消してから、パスワードを入力し直してください");
    case Remedy::AllowWriting:
        return QStringLiteral("書き込みを許可してから、もう一度一時停止してください");
    case Remedy::StartElsewhere:
        return QStringLiteral("書き込める場所で起動し直してください");
    case Remedy::CheckPermissions:
        return QStringLiteral("アクセス権を確かめてください");
    case Remedy::CheckTypedValues:
        return QStringLiteral("入力した設定を確かめてください");
    case Remedy::CloseOtherProgram:
        return QStringLiteral("そのプログラムを閉じてから、もう一度試してください");
    case Remedy::SignInAgain:
        return QStringLiteral("Windows にサインインし直してから、もう一度試してください");
    case Remedy::CheckDisk:
        return QStringLiteral("ファイルとディスクを確かめてください");
    case Remedy::StartCups:
        // Unlike StartSpooler, which speaks of the print service in general, this one names CUPS
        // and a command, so it suits systems that run CUPS under systemd.
        return QStringLiteral("CUPS が動いているか確認してください (systemctl status cups)");
    case Remedy::JoinPrinterAdminGroup:
        // "$USER" is meant to reach the reader as written: the shell fills it in when the command
        // is run. Group membership is read at login, so the sentence also asks for a new login.
        return QStringLiteral("プリンタを管理できるグループ (Debian では lpadmin) にユーザーを追加"
                              "し、ログインし直してください (sudo usermod -aG lpadmin $USER)");
    case Remedy::GrantManagePrinter:
        return QStringLiteral("プリンタのプロパティの「セキュリティ」タブで、このユーザーに"
                              "「プリンターの管理」の許可を与えるよう管理者に頼んでください");
    case Remedy::OpenHelpByHand:
        // The words point to a file named after them. In failureText the part after the remedy is
        // detail, on its own line; failureLine leaves detail out, so there the sentence ends the
        // text.
        return QStringLiteral("次のファイルをブラウザで開いてください");
    case Remedy::Reinstall:
        return QStringLiteral("Vantrel をインストールし直してください");
    case Remedy::CheckSubmissionPort:
        return QStringLiteral("サーバー名とポート番号を確認してください (送信用のポートは通常 587 "
                              "番 (STARTTLS) か 465 番 (「smtps://」) です)");
    case Remedy::UseImplicitTlsForm:
        return QStringLiteral("465 番ポートは最初から暗号化するポートです。サーバー名の前に"
                              "「smtps://」を付けてください");
    case Remedy::DropImplicitTlsForm:
        return QStringLiteral("サーバー名とポート番号を確認してください (「smtps://」は 465 番の"
                              "ように最初から暗号化するポート用です。587 番などの STARTTLS 用の"
                              "ポートなら「smtps://」を付けずに指定してください)");
    case Remedy::UseImplicitTlsOrPlain:
        return QStringLiteral("最初から暗号化するサーバーなら「smtps://」を付けて指定してください "
                              "(暗号化なしで送るのは「smtp://」を付けたときだけです)");
    case Remedy::UseStartTls:
        return QStringLiteral("「smtp://」を外して STARTTLS で接続するか、ポート番号を確認して"
                              "ください");
    case Remedy::CheckAccountAddress:
        return QStringLiteral("アカウント (PC のメールアドレス) を確認してください");
    case Remedy::CheckPhoneInbox:
        return QStringLiteral("携帯で受信を確認してください");
    case Remedy::FixTheBox:
        // The one remedy that reads another field of the failure: box has to be set along with it,
        // since the caption is the whole point of the sentence.
        return QStringLiteral("「%1」を直してください").arg(boxCaption(failure.box));
    }
    return {};
}

// Why, in one sentence; `failure` gives the figure or the place a kind's words need.
QString reasonText(const Failure& failure) {
    // A recorded input fault is more exact than its kind and wins. BadAddress with NoAt names the
    // box, the value and the missing "@"; BadAddress with InputFault::None falls through to the
    // general sentence in the switch.
    if (isInputKind(failure.kind) && failure.input != InputFault::None)
        return inputReason(failure);
    // What number means depends on the kind: characters, seconds, bytes, a uid, a code page,
    // permission bits or an exit code. Code that records a failure has to store the figure its
    // kind's sentence prints. There is no default label, so the compiler can point out a kind
    // without words.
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
    case FailureKind::PasswordTooLong:
        return QStringLiteral("パスワードが長すぎて、サーバーへのログインの命令に入りません (%1 "
                              "文字)")
            .arg(failure.number);
    // -- reaching the peer, encryption, logging in, the peer's answers
    case FailureKind::Internal:
        return QStringLiteral("内部エラーが起きました");
    case FailureKind::HostNotFound:
        return QStringLiteral("サーバー名が見つかりません");
    case FailureKind::HostLookupTimedOut:
        return QStringLiteral("サーバー名を時間内に調べられませんでした");
    case FailureKind::ConnectRefused:
        return QStringLiteral("サーバーが接続を拒否しました");
    // number is the time allowed in seconds, so 30 reads as "30 秒以内に応答がありません".
    case FailureKind::ConnectTimedOut:
        return QStringLiteral("サーバーに接続できません (%1 秒以内に応答がありません)")
            .arg(failure.number);
    case FailureKind::NetworkUnreachable:
        return QStringLiteral("サーバーに届きません");
    case FailureKind::ConnectionCut:
        return QStringLiteral("応答の途中で接続が切れました");
    case FailureKind::TimedOut:
        return QStringLiteral("サーバーの応答が時間内に届きませんでした");
    case FailureKind::TransferFailed:
        return QStringLiteral("サーバーとの通信に失敗しました");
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
    case FailureKind::NoLoginMechanism:
        return QStringLiteral("サーバーが、このツールで使えるログイン方式 (PLAIN、LOGIN など) を"
                              "提供していません");
    case FailureKind::LoginNotOffered:
        return QStringLiteral("サーバーはログインを求めていますが、この接続ではログイン (AUTH) を"
                              "受け付けていません");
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
    case FailureKind::GreetingRefused:
        return QStringLiteral("サーバーがこのパソコンからの挨拶 (EHLO/HELO) を受け付けませんでし"
                              "た");
    case FailureKind::SenderRefused:
        return QStringLiteral("送信元のアドレスがサーバーに拒否されました");
    case FailureKind::RecipientRefused:
        return QStringLiteral("宛先のアドレスがサーバーに拒否されました");
    // Once the message has been handed over, a missing answer proves neither delivery nor loss.
    // The sentence therefore claims neither, unlike TimedOut, which speaks of the answer alone.
    case FailureKind::DeliveryUnknown:
        return QStringLiteral("メールを送った後、サーバーの応答が時間内に届きませんでした。届いた"
                              "かどうかは分かりません");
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
    case FailureKind::SpoolerRefused:
        return QStringLiteral("印刷サービスが要求を受け付けませんでした");
    case FailureKind::PauseNotRecorded:
        return QStringLiteral("一時停止を Vantrel のものとして記録できません");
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
    case FailureKind::NotRegularFile:
        // number must hold a FileType stored as an integer. The cast does not check it; a value
        // that names no type ends in the general "not a regular file" sentence.
        return notRegularText(static_cast<FileType>(failure.number));
    case FailureKind::NotOwnFile:
        return QStringLiteral("ほかのユーザー (uid %1) のファイルまたはリンクなので使いません")
            .arg(failure.number);
    case FailureKind::FileTooLarge:
        // A negative number means that the size is not known, so the sentence says no more than
        // that the limit is passed.
        if (failure.number < 0)
            return QStringLiteral("ファイルの大きさの上限を超えます");
        // The size is shown in bytes and the limit in whole KiB by integer division: a limit of
        // 65536 would print as 64. A limit that is not a multiple of 1024 would be shown rounded
        // down.
        return QStringLiteral("ファイルが大きすぎます (%1 バイト、上限 %2 KiB)")
            .arg(failure.number)
            .arg(kMaxSettingsFileBytes / 1024);
    case FailureKind::NotText:
        // A number of zero or more is the code page that was tried, for example 1252, and is named
        // to the user. A negative one means that no code page was involved, and the sentence below
        // speaks of UTF-8 instead.
        if (failure.number >= 0)
            return QStringLiteral("テキストとして読めません (この PC の文字コード (コードページ "
                                  "%1) でも Shift_JIS でもないか、制御文字があります)")
                .arg(failure.number);
        return QStringLiteral(
            "テキストとして読めません (UTF-8 でも Shift_JIS でもないか、制御文字があります)");
    case FailureKind::ReadOnlyFile:
        return QStringLiteral("ファイルが読み取り専用になっています");
    case FailureKind::ReadOnlyDisk:
#ifdef Q_OS_WIN
        return QStringLiteral("書き込み禁止のドライブにあります");
#else
        return QStringLiteral("読み取り専用のファイルシステムにあります");
#endif
    case FailureKind::WriteFailed:
        return QStringLiteral("ファイルに書き込めません");
    case FailureKind::BadValue:
        // The box is found from number through settingBoxName; failure.box is not read here. The
        // length limit is the same kMaxSettingChars that commonProblem applies before a pause, so
        // the two messages quote the same figure.
        return QStringLiteral("「%1」に改行があるか、%2 文字より長くなっています")
            .arg(settingBoxName(failure.number))
            .arg(kMaxSettingChars);
    case FailureKind::NotEncodable:
        // As with NotText, a negative number means that no code page is known, and the sentence
        // below then leaves it out.
        if (failure.number >= 0)
            return QStringLiteral("この PC の文字コード (コードページ %1) で書けない文字があります")
                .arg(failure.number);
        return QStringLiteral("この PC の文字コードで書けない文字があります");
    case FailureKind::KeyOpenToOthers:
        // The permission bits are printed in octal, four digits wide and padded with zeros, the
        // way chmod takes them: 420 becomes "0644" and 416 becomes "0640". In decimal the figure
        // would mean nothing to the reader.
        return QStringLiteral("鍵ファイルがグループやほかのユーザーにも開かれたアクセス権 (%1) "
                              "になっています")
            .arg(failure.number, 4, 8, QLatin1Char('0'));
    case FailureKind::SealedValueDamaged:
        return QStringLiteral("保存された値が壊れているか、別の鍵で保護されています");
    case FailureKind::UnknownSealedForm:
        return QStringLiteral("別の版の Vantrel か別の OS (Linux 版と Windows 版) で保護された"
                              "形式なので、この版では開けません");
    // -- the help page's browser
    case FailureKind::NoBrowser:
        return QStringLiteral("既定のブラウザが見つかりません");
    case FailureKind::BrowserFailed:
        // Zero counts as a code and is shown; a negative number means that there is none to
        // report.
        return failure.number >= 0 ? QStringLiteral("ブラウザを開く処理が失敗しました (コード %1)")
                                         .arg(failure.number)
                                   : QStringLiteral("ブラウザを開く処理が失敗しました");
    case FailureKind::BrowserNoAnswer:
        return QStringLiteral("ページが開いたか確かめられません (%1 秒たってもブラウザから応答が"
                              "ありません)")
            .arg(failure.number);
    }
    // Reached only by a value outside the enumeration. failureLine leaves an empty reason out,
    // together with its colon and "。".
    return {};
}

} // namespace

// Outside the unnamed namespace because settingCaption uses it as well: the checks before a pause
// and the failures reported later name a box by the same word, so a change here shows in both.
QString boxCaption(SettingBox box) {
    switch (box) {
    case SettingBox::None:
        return {};
    case SettingBox::PopServer:
        return QStringLiteral("POP");
    case SettingBox::SmtpServer:
        return QStringLiteral("SMTP");
    case SettingBox::Account:
        return QStringLiteral("アカウント");
    case SettingBox::Password:
        return QStringLiteral("パスワード");
    case SettingBox::MobileAddress:
        return QStringLiteral("携帯アドレス");
    }
    return {};
}

// Splits a failure into four parts that can be shown separately; failureLine and failureText join
// them. An absent part is an empty string, which the joining code tests for.
FailureWords failureWords(const Failure& failure) {
    FailureWords words;
    // For SendRequest at "mail.example:587" the headline becomes "メールを送信できませんでした (SMTP サーバー
    // mail.example:587)". The service word and the place are filled in by one arg() call with two
    // arguments, so a "%1" or "%2" inside a place is not replaced in turn.
    words.headline = stepText(failure.step);
    // An input kind's place is the value as typed: the reason shows it beside its box.
    if (!failure.place.isEmpty() && !isInputKind(failure.kind))
        words.headline += QStringLiteral(" (%1%2)").arg(serverWord(failure.step), failure.place);
    words.reason = reasonText(failure);
    words.remedy = remedyText(failure);
    // Passed on unchanged: it is not one of the sentences here and gets no "。" from the joining
    // functions.
    words.detail = failure.detail;
    return words;
}

QString inputFaultText(const Failure& failure) {
    // Leaves the box out, since boxProblem has already named it: place "x:0" with BadPort gives
    // "「x:0」のポート番号は…" after the caller's caption. The kind is not looked at, so a failure whose
    // input is None yields just the quoted value, or nothing.
    const QString value =
        failure.place.isEmpty() ? QString() : QStringLiteral("「%1」").arg(failure.place);
    return value + faultText(failure);
}

// One line without the detail, for places with no room for a second. Headline, reason and remedy
// come out as "headline: reason。remedy。".
QString failureLine(const Failure& failure) {
    const FailureWords words = failureWords(failure);
    QString line = words.headline;
    // The colon separates the reason from a headline and is dropped when there is none, so the
    // line does not begin with ": ".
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
    // The detail gets its own line below the sentences, which keeps its wording apart from the
    // tool's own. Without a detail the result equals failureLine, with no trailing line break.
    if (!words.detail.isEmpty())
        text += QChar(u'\n') + words.detail;
    return text;
}

} // namespace vantrel::texts
