// A small private file read with a size bound and replaced atomically, never through a link.
#pragma once

#include <QByteArray>
#include <QString>

namespace vantrel {

struct PrivateFileRead {
    enum class Status {
        Ok,
        Missing, // nothing at the path (a dangling link counts as refused, not missing)
        Refused, // something is there but it is not ours to read: not a regular file, too big,
                 // another user's, a link someone else made
        Failed,  // the system refused the open or the read
    };
    Status status = Status::Ok;
    QByteArray bytes;
    QString reason; // Japanese: why and what to do
    QString words;  // the system's words when the system refused, for a bracket at the end
};

// Opens without blocking (a FIFO or a device at the path never hangs the caller), follows a
// link only when the link and the file behind it are this user's, and reads at most maxBytes.
PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes);

struct PrivateFileWrite {
    bool ok = false;
    QString reason; // Japanese, when !ok: the old file is then as it was
    QString notice; // Japanese, when ok but something the user set up was changed
};

// Writes a 0600 temporary file in the same directory, checks every write, syncs it, reads it
// back and compares, and only then renames it over the path. A link at the path is replaced by
// the new file (the link's target is never written) when the link is this user's, and refused
// otherwise; a directory, a FIFO, a device, a read-only file or another user's file is refused.
PrivateFileWrite replacePrivateFile(const QString& path, const QByteArray& bytes);

// The system's words for an errno value, for the bracket at the end of a message.
QString systemWords(int code);

// What a refused write in `directory` is told: why and what to do, the system's words last.
QString writeReason(int code, const QString& directory);

} // namespace vantrel
