// Drives tests/support/hostile_pop3.py (a POP3 server that misbehaves on command) from a test:
// starts it in a temporary directory, sets the mailbox and faults, reads what clients sent.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "child_process.h"

namespace vantrel {

class HostilePop3Server {
public:
    HostilePop3Server() = default;
    ~HostilePop3Server();
    HostilePop3Server(const HostilePop3Server&) = delete;
    HostilePop3Server& operator=(const HostilePop3Server&) = delete;

    bool start(QString* error);
    // The mailbox and the faults for the next connections (the keys hostile_pop3.py lists).
    bool set(const QJsonObject& config);
    // What clients sent since the last set: {"tls": bool, "line": "USER x"} each.
    QJsonArray log();
    // The command verbs of log(), in order.
    QStringList verbs();

    int plainPort = 0;
    int tlsPort = 0;
    QString caFile;

private:
    QString readLine(int timeoutMs);

    QTemporaryDir dir_;
    ChildProcess proc_;
};

} // namespace vantrel
