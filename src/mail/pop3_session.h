// One POP3 connection: TCP with its own connect limit, implicit TLS or STLS through OpenSSL
// (certificate and host name verified), and a line reader bounded in line length, in bytes and
// by the exchange deadline. Multi-line replies count only when their "." line was read.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include "tcp_connect.h"

#include <functional>
#include <memory>

#include <csignal>

namespace vantrel::pop3 {

// Why the connection cannot go on; the session is unusable after any of these but Refused.
enum class Fault {
    None,
    Resolve,            // the host name is unknown
    Connect,            // refused or unreachable
    ConnectTime,        // no TCP connection within the connect limit
    Timeout,            // greeting, handshake or a reply not in time
    Tls,                // the TLS handshake failed
    Certificate,        // the certificate was not trusted
    CertificateName,    // the certificate is another host's
    CertificateExpired, // the certificate is out of its validity period
    Closed,             // the server closed the connection (or cut TLS) before the reply ended
    LineTooLong,        // a line over the per-line cap
    TooLarge,           // a reply over what it may hold
    Protocol,           // a reply that is neither +OK nor -ERR, or otherwise unreadable
    Refused,            // -ERR: the connection itself is fine
};

struct Limits {
    int connectMs = 10000;     // the TCP connect alone
    int handshakeMs = 30000;   // greeting and TLS handshake, each
    qsizetype maxLine = 65536; // one line of any reply
};

struct Status {
    bool ok = false; // +OK
    QByteArray line; // the status line as the server wrote it (without CRLF)
};

// Holds SIGPIPE back on this thread while it lives: OpenSSL writes to the socket with write(),
// and a server that closed the connection must not end the tool. A SIGPIPE raised meanwhile is
// taken off the thread before the old mask returns.
// Windows has no SIGPIPE: a write to a closed socket only fails.
class SigpipeBlock {
public:
#ifdef _WIN32
    SigpipeBlock() = default;
#else
    SigpipeBlock();
    ~SigpipeBlock();
#endif
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

#ifndef _WIN32
private:
    sigset_t old_;
    bool wasBlocked_ = false;
#endif
};

class Session {
public:
    Session(const QDeadlineTimer& deadline, Limits limits);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // TCP to host:port; with `tls`, the handshake at once (pop3s). Then the greeting.
    bool open(const QString& host, const QByteArray& asciiHost, quint16 port, bool tls);
    // After "+OK" to STLS: the handshake on the open connection.
    bool startTls();
    bool tlsActive() const;

    bool sendLine(const QByteArray& line);
    // The next status line; false with fault() set when none could be read. A "-ERR" line is
    // returned with ok false and fault() Refused.
    bool readStatus(Status& status);
    // One line of a reply as it stands (a SASL "+ " continuation, say).
    bool readReplyLine(QByteArray& line) { return readLine(line, deadline_); }
    // A command and its status line.
    bool command(const QByteArray& line, Status& status);
    // The lines of a multi-line reply after its "+OK", dot-unstuffed, each handed to `onLine`,
    // until the "." line; false when the reply did not end properly (cut, too long, too late)
    // or when `onLine` returned false (then fault() stays as `onLine` set it via fail()).
    // At most `maxBytes` are read for the whole reply.
    bool readMultiLine(qint64 maxBytes, const std::function<bool(const QByteArray&)>& onLine);

    // A line of a reply that cannot be used: the session is out of step from here on.
    void fail(Fault fault, const QString& detail = {});

    Fault fault() const { return fault_; }
    QString detail() const { return detail_; } // library's or system's words for the failure
    QByteArray greeting() const { return greeting_; }
    qint64 bytesReceived() const { return bytesReceived_; }
    bool usable() const {
        return fd_ != kNoSocket && (fault_ == Fault::None || fault_ == Fault::Refused);
    }
    void close();
    // A later end for what follows (the header fetches get time of their own).
    void setDeadline(const QDeadlineTimer& deadline) { deadline_ = deadline; }

private:
    bool readLine(QByteArray& line, const QDeadlineTimer& until);
    bool fill(const QDeadlineTimer& until);
    bool handshake(const QDeadlineTimer& until);
    bool waitFor(short events, const QDeadlineTimer& until);
    bool writeAll(const QByteArray& data);
    QDeadlineTimer stepDeadline() const; // handshake limit within the exchange deadline

    QDeadlineTimer deadline_;
    Limits limits_;
    SocketHandle fd_ = kNoSocket;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    QString host_;
    QByteArray asciiHost_;
    QByteArray buffer_;
    qsizetype scanned_ = 0; // bytes of buffer_ already known to hold no line end
    QByteArray greeting_;
    qint64 bytesReceived_ = 0;
    Fault fault_ = Fault::None;
    QString detail_;
};

} // namespace vantrel::pop3
