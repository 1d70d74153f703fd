// Talks hostile_pop3.py's one-line JSON protocol over its stdin and stdout.
#include "hostile_pop3_server.h"

#include "test_env.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace vantrel {

// Succeeds once the script has announced itself and both ports are above 0. The error pointer is
// written without a check, so callers must pass a valid one.
bool HostilePop3Server::start(QString* error) {
    proc_.setProgram(TestEnv::python());
    proc_.setArguments({TestEnv::supportDir() + QStringLiteral("/hostile_pop3.py"),
                        QStringLiteral("--dir"), dir_.path(), QStringLiteral("--lifetime"),
                        QStringLiteral("900")});
    proc_.forwardStandardError();
    if (!proc_.start()) {
        *error = proc_.errorString();
        return false;
    }
    const QString ready = readLine(20000);
    if (!ready.startsWith(QStringLiteral("ready "))) {
        *error = QStringLiteral("hostile_pop3.py: ") + ready;
        return false;
    }
    // mid(6) drops the "ready " prefix and leaves the JSON object with the ports and the CA file.
    const QJsonObject info = QJsonDocument::fromJson(ready.mid(6).toUtf8()).object();
    plainPort = info.value(QStringLiteral("plain_port")).toInt();
    tlsPort = info.value(QStringLiteral("tls_port")).toInt();
    caFile = info.value(QStringLiteral("ca_file")).toString();
    return plainPort > 0 && tlsPort > 0;
}

HostilePop3Server::~HostilePop3Server() {
    proc_.stopByClosingInput(5000); // the server stops at the end of its input
}

// Each command takes one answer line, so the answer must be read before the next command is
// written, or later replies would be matched to the wrong request.
bool HostilePop3Server::set(const QJsonObject& config) {
    proc_.write(QJsonDocument(QJsonObject{{"set", config}}).toJson(QJsonDocument::Compact) + '\n');
    return readLine(10000) == QStringLiteral("ok");
}

QJsonArray HostilePop3Server::log() {
    proc_.write("{\"log\": true}\n");
    const QString line = readLine(10000);
    // The first four characters of the answer are skipped before parsing. Text that does not
    // parse, including a missing answer, gives an empty array.
    return QJsonDocument::fromJson(line.mid(4).toUtf8()).array();
}

QStringList HostilePop3Server::verbs() {
    QStringList result;
    for (const QJsonValue& entry : log())
        result << entry.toObject().value(QStringLiteral("line")).toString().section(u' ', 0, 0);
    return result;
}

QString HostilePop3Server::readLine(int timeoutMs) {
    return proc_.readLine(timeoutMs);
}

} // namespace vantrel
