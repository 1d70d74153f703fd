// Parses the command line with QCommandLineParser and sets the menu start's working directory.
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vantrel {

// Decides in a fixed order: a usage error first, then --help, then --version, each returning early
// with exitNow set. So a wrong option beside --help still ends with the error. Only when none of
// these applies are the remaining options copied into the result.
CommandLine parseCommandLine(int argc, char* argv[]) {
    // QCommandLineParser reads the program's name through a core application; one that opens
    // no display is enough and goes before QApplication does.
    QCoreApplication core(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "既定のプリンタの印刷を一時停止し、携帯電話からのメールの返信で再開します。\n"
        "Holds the default printer's jobs and releases them when your phone "
        "replies to a mail."));
    // "-platform xcb" as Qt's own options are written, not as the short options p, l, a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption menu(
        QStringLiteral("menu"),
        QStringLiteral("kovel.ini を %1 に置いて動きます (デスクトップのメニューからの起動)。\n"
                       "Work in %1 and keep kovel.ini there (the desktop menu's start).")
            .arg(QStringLiteral("~/.config/vantrel")));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"),
        QStringLiteral("ログ (%1) を標準エラー出力にも書きます。\nAlso write the log to stderr.")
            .arg(QStringLiteral("~/.local/state/vantrel/vantrel.log")));
    // Declared here so that the parser accepts Qt's own options instead of refusing them as
    // unknown. Each takes a value, and that value is handed back in the result.
    QCommandLineOption platform(QStringLiteral("platform"), QString(), QStringLiteral("name"));
    QCommandLineOption display(QStringLiteral("display"), QString(), QStringLiteral("name"));
    platform.setFlags(QCommandLineOption::HiddenFromHelp);
    display.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({menu, verbose, platform, display});

    CommandLine result;
    // parse() only reports a failure, where process() would print and end the program itself. The
    // tool takes no positional arguments, so a stray word counts as an error too.
    if (!parser.parse(QCoreApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        // A stray word wins over an unknown option: with both present, the message names the word.
        // errorText() serves only when there is no stray word.
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().constFirst());
        result.exitNow = true;
        result.exitCode = 2;
        result.output = QStringLiteral("vantrel: 起動オプションが正しくありません (%1)\n"
                                       "vantrel: wrong option (%1)\n"
                                       "vantrel --help で使い方を表示します / shows the usage.\n")
                            .arg(error);
        return result;
    }
    if (parser.isSet(help)) {
        // exitCode keeps its 0, which marks the text as an answer the user asked for and sends it
        // to stdout. The version branch relies on the same default.
        result.exitNow = true;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.exitNow = true;
        result.output = QCoreApplication::applicationName() + u' ' +
                        QCoreApplication::applicationVersion() + u'\n';
        return result;
    }
    result.menu = parser.isSet(menu);
    result.verbose = parser.isSet(verbose);
    result.platform = parser.value(platform);
    result.display = parser.value(display);
    return result;
}

QString menuDirectory() {
    // The generic location has no organisation or application name appended, so exactly one
    // "vantrel" level follows the configuration directory.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vantrel");
}

QString enterMenuDirectory() {
    const QString directory = menuDirectory();
#ifdef _WIN32
    // Under the user's profile, whose ACL keeps other users out.
    if (!QDir().mkpath(directory))
        return QStringLiteral("%1 を作れません").arg(directory);
#else
    // The parent (~/.config) is made 0700, as XDG base directories must be.
    for (const QString& path : {QFileInfo(directory).absolutePath(), directory}) {
        // mkdir() makes one level at a time, so the parent has to come first in the list. EEXIST
        // counts as success, which lets later starts pass; a directory that already exists keeps
        // the mode it has.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("%1 を作れません (%2)")
                .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
#endif
    // Also catches a plain file under this name, which the EEXIST case above lets through.
    if (!QDir::setCurrent(directory))
        return QStringLiteral("%1 に移れません").arg(directory);
    return {};
}

} // namespace vantrel
