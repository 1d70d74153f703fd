// One POP3 connection on a non-blocking socket, with OpenSSL for implicit TLS and STLS.
#include "pop3_session.h"

#include "pop3_session_tls.h"
#include "tcp_connect.h"

#include <cerrno>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace vantrel::pop3 {

namespace {

int remainingMs(const QDeadlineTimer& until) {
    const qint64 left = until.remainingTime();
    // Capped at 2^30 ms, about 12 days, so that the cast to int cannot overflow.
    return left < 0 ? 0 : static_cast<int>(qMin<qint64>(left, 1 << 30));
}

QDeadlineTimer earlier(const QDeadlineTimer& a, const QDeadlineTimer& b) {
    return a.deadline() <= b.deadline() ? a : b;
}

} // namespace

#ifndef _WIN32
// Writing to a connection the peer has closed raises SIGPIPE, which by default ends the process.
// The mask is changed for the calling thread alone, so the object must be destroyed on the thread
// that made it.
SigpipeBlock::SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    wasBlocked_ = sigismember(&old_, SIGPIPE) == 1;
}

// Where the caller had SIGPIPE blocked already, its mask and any pending signal are left to it.
// Otherwise a pending SIGPIPE is taken off first, since unblocking would deliver it.
SigpipeBlock::~SigpipeBlock() {
    if (wasBlocked_)
        return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec zero{};
        // With a zero timeout this only polls: it goes round again when interrupted and ends once
        // a signal is taken or none is there.
        while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}
#endif

Session::Session(const QDeadlineTimer& deadline, Limits limits)
    : deadline_(deadline), limits_(limits) {
}

Session::~Session() {
    close();
}

// May be called repeatedly, as the destructor does after an explicit close. Resetting fd_ matters
// because the system can hand the same descriptor to another socket, which a second close would
// then hit.
void Session::close() {
    tls_.reset();
    if (fd_ != kNoSocket) {
        closeSocket(fd_);
        fd_ = kNoSocket;
    }
}

// The first fault stays, so a later consequence cannot hide the cause. Refused is the exception,
// as the session goes on after an -ERR: if the connection then drops, the fault becomes Closed.
void Session::fail(Fault fault, const QString& detail) {
    if (fault_ == Fault::None || fault_ == Fault::Refused) {
        fault_ = fault;
        detail_ = detail;
    }
}

// Each call starts a new handshakeMs allowance, but never one that runs past the session's
// deadline.
QDeadlineTimer Session::stepDeadline() const {
    return earlier(QDeadlineTimer(limits_.handshakeMs), deadline_);
}

// A wait that ends with nothing ready goes round again, and the remaining time, now 0, turns it
// into Timeout. The wait is worked out anew from the same deadline each round, so retries do not
// extend it.
bool Session::waitFor(short events, const QDeadlineTimer& until) {
    for (;;) {
        const int wait = remainingMs(until);
        if (wait <= 0) {
            fail(Fault::Timeout);
            return false;
        }
        const int ready = waitSocket(fd_, events, wait);
        if (ready > 0)
            return true;
        if (const int error = lastSocketError(); ready < 0 && !socketWouldBlock(error)) {
            fail(Fault::Closed, socketErrorText(error));
            return false;
        }
    }
}

bool Session::open(const QString& host, const QByteArray& asciiHost, quint16 port, bool tls) {
    host_ = host;
    asciiHost_ = asciiHost;
    if (!startSockets()) {
        fail(Fault::Connect, socketErrorText(lastSocketError()));
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (const int code = ::getaddrinfo(asciiHost.constData(), service.constData(), &hints, &found);
        code != 0) {
        fail(Fault::Resolve, resolveErrorText(code));
        return false;
    }
    // One allowance is shared by all addresses of the host: time spent on the first is gone for
    // the next.
    const QDeadlineTimer connectBy = earlier(QDeadlineTimer(limits_.connectMs), deadline_);
    QString lastError;
    bool timedOut = false;
    for (addrinfo* a = found; a && fd_ == kNoSocket; a = a->ai_next) {
        const TcpConnectResult connected = connectBefore(
            a->ai_family, a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), connectBy);
        timedOut = timedOut || connected.timedOut;
        if (connected.fd == kNoSocket) {
            lastError = socketErrorText(connected.error);
            continue;
        }
        // Commands are short and often sent back to back (pipelining): no Nagle delay.
        disableNagle(connected.fd);
        fd_ = connected.fd;
    }
    ::freeaddrinfo(found);
    if (fd_ == kNoSocket) {
        // One timed-out address is enough for ConnectTime, even if a later one failed otherwise;
        // the text comes from the last address tried.
        fail(timedOut ? Fault::ConnectTime : Fault::Connect, lastError);
        return false;
    }
    // With implicit TLS the server greets inside the encrypted channel, so the handshake has to
    // come before the first read.
    if (tls && !handshake(stepDeadline()))
        return false;
    Status status;
    // The greeting gets the handshake's time of its own: some servers are slow to greet.
    if (!readLine(greeting_, stepDeadline()))
        return false;
    if (!greeting_.startsWith("+OK")) {
        fail(greeting_.startsWith("-ERR") ? Fault::Refused : Fault::Protocol,
             QString::fromUtf8(greeting_));
        return false;
    }
    return true;
}

bool Session::writeAll(const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        if (tlsActive()) {
            // SSL_get_error also looks at the thread's error queue, where an old entry would make
            // a mere retry look like a failure.
            ERR_clear_error();
            const int n =
                SSL_write(tls_->ssl, data.constData() + done, static_cast<int>(data.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            const int error = SSL_get_error(tls_->ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // TLS may need to read before it can write. done is unchanged here, so the retry
                // passes the same pointer and length, as OpenSSL requires.
                if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline_))
                    return false;
                continue;
            }
            fail(Fault::Closed, openSslErrors());
            return false;
        }
        const long long n =
            sendSocket(fd_, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += static_cast<qsizetype>(n);
            continue;
        }
        const int error = lastSocketError();
        if (n < 0 && socketWouldBlock(error)) {
            if (!waitFor(POLLOUT, deadline_))
                return false;
            continue;
        }
        fail(Fault::Closed, socketErrorText(error));
        return false;
    }
    return true;
}

// The line must hold no line break of its own: the server would take what follows it as another
// command.
bool Session::sendLine(const QByteArray& line) {
    if (!usable()) {
        fail(Fault::Closed);
        return false;
    }
    return writeAll(line + "\r\n");
}

// Reads what is there (at least one byte) into buffer_.
bool Session::fill(const QDeadlineTimer& until) {
    char chunk[16384];
    for (;;) {
        if (until.hasExpired()) {
            fail(Fault::Timeout);
            return false;
        }
        if (tlsActive()) {
            ERR_clear_error();
            // The read is tried before any waiting, because OpenSSL may hold decrypted bytes that
            // a wait on the socket would not show.
            const int n = SSL_read(tls_->ssl, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, n);
                bytesReceived_ += n;
                return true;
            }
            const int error = SSL_get_error(tls_->ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, until))
                    return false;
                continue;
            }
            // A clean close_notify and a cut without one end the same way: whatever reply was
            // being read is incomplete.
            const QString errors = openSslErrors();
            fail(Fault::Closed, error == SSL_ERROR_ZERO_RETURN
                                    ? QStringLiteral("TLS close_notify")
                                    : (errors.isEmpty() ? QStringLiteral("TLS cut") : errors));
            return false;
        }
        const long long n = recvSocket(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<qsizetype>(n));
            bytesReceived_ += n;
            return true;
        }
        if (n == 0) {
            fail(Fault::Closed, QStringLiteral("EOF"));
            return false;
        }
        const int error = lastSocketError();
        if (socketWouldBlock(error)) {
            if (!waitFor(POLLIN, until))
                return false;
            continue;
        }
        fail(Fault::Closed, socketErrorText(error));
        return false;
    }
}

bool Session::readLine(QByteArray& line, const QDeadlineTimer& until) {
    if (fd_ == kNoSocket) {
        fail(Fault::Closed);
        return false;
    }
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', scanned_);
        if (end >= 0) {
            // The limit counts a CR but not the LF. From "+OK\r\n-ERR" end is 4 and length 3, so
            // line becomes "+OK" and "-ERR" stays buffered. A bare LF ends a line as well.
            if (end > limits_.maxLine) {
                fail(Fault::LineTooLong);
                return false;
            }
            qsizetype length = end;
            if (length > 0 && buffer_.at(length - 1) == '\r')
                --length;
            line = buffer_.left(length);
            buffer_.remove(0, end + 1);
            scanned_ = 0;
            return true;
        }
        // The next search starts at the new bytes, so a long line arriving in pieces is not
        // scanned from its start each time.
        scanned_ = buffer_.size();
        if (buffer_.size() > limits_.maxLine) {
            fail(Fault::LineTooLong);
            return false;
        }
        if (!fill(until))
            return false;
    }
}

// True means a reply was read, be it +OK or -ERR; callers must look at status.ok. An +OK clears an
// earlier refusal here too, since pipelined replies are read without going through command().
bool Session::readStatus(Status& status) {
    if (!readLine(status.line, deadline_))
        return false;
    if (status.line.startsWith("+OK")) {
        status.ok = true;
        if (fault_ == Fault::Refused) {
            fault_ = Fault::None;
            detail_.clear();
        }
        return true;
    }
    status.ok = false;
    if (status.line.startsWith("-ERR")) {
        fail(Fault::Refused);
        return true;
    }
    fail(Fault::Protocol, QString::fromUtf8(status.line));
    return false;
}

// Only a refusal is forgotten before sending; any other fault stays for the caller to report.
bool Session::command(const QByteArray& line, Status& status) {
    if (fault_ == Fault::Refused) {
        fault_ = Fault::None;
        detail_.clear();
    }
    return sendLine(line) && readStatus(status);
}

bool Session::readMultiLine(qint64 maxBytes, const std::function<bool(const QByteArray&)>& onLine) {
    // Position in the stream of the first unread byte: with 5000 received and 1200 still buffered
    // it is 3800. At 9000 received and 200 buffered, 8800 - 3800 = 5000 bytes of this reply have
    // been used.
    const qint64 start = bytesReceived_ - buffer_.size();
    QByteArray line;
    for (quint32 count = 1;; ++count) {
        // Lines already buffered need no read, so the deadline is checked here as well.
        if ((count & 0x3ff) == 0 && deadline_.hasExpired()) {
            fail(Fault::Timeout);
            return false;
        }
        if (!readLine(line, deadline_))
            return false;
        // What was read of this reply, counting what is already buffered beyond it.
        if (bytesReceived_ - buffer_.size() - start > maxBytes) {
            fail(Fault::TooLarge);
            return false;
        }
        // The end is tested before the stuffed dot is removed, so a message line sent as ".."
        // reaches onLine as "." and does not end the reply.
        if (line == ".")
            return true;
        if (line.startsWith('.'))
            line.remove(0, 1);
        // Stopping here sets no fault and leaves the rest of the reply unread, where the next
        // readStatus would take it for a status line.
        if (!onLine(line))
            return false;
    }
}

} // namespace vantrel::pop3
