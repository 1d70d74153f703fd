// Runs tests/support/hostile_smtp.py (an SMTP server that misbehaves in the mode it is given) as
// a child in a temporary directory, and reads what it reports about the client.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "child_process.h"

namespace vantrel {

// The server stops by itself after its lifetime, or when this object goes.
class HostileSmtp {
public:
    explicit HostileSmtp(const QString& mode, const QStringList& extra = {});
    ~HostileSmtp();
    HostileSmtp(const HostileSmtp&) = delete;
    HostileSmtp& operator=(const HostileSmtp&) = delete;

    int port() const { return port_; } // 0 when it did not start
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    // Whether the server took a whole message (it prints DELIVERED).
    bool delivered(int waitMs = 2000);
    // The names the client greeted with (EHLO/HELO), in order.
    QStringList greetings();

private:
    QTemporaryDir dir_;
    ChildProcess process_;
    QByteArray output_;
    int port_ = 0;
};

} // namespace vantrel
