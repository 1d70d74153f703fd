// A small private file read with a size bound and replaced atomically, never through a link.
#pragma once

#include "failure/failure.h"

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
    Failure failure; // when Refused or Failed; the caller sets its step
};

// Opens without blocking (a FIFO or a device at the path never hangs the caller), follows a
// link only when the link and the file behind it are this user's, and reads at most maxBytes.
PrivateFileRead readPrivateFile(const QString& path, qint64 maxBytes);

struct PrivateFileWrite {
    Failure failure;           // the old file is then as it was; the caller sets its step
    bool oldFileKept = false;  // a failure left a regular file of ours at the path untouched
    bool linkReplaced = false; // a link of this user's at the path was replaced by the file
    QString linkTarget;        // that link's target, when it can be read
    bool ok() const { return !failure; }
};

// Writes a 0600 temporary file in the same directory, checks every write, syncs it, reads it
// back and compares, and only then renames it over the path. A link at the path is replaced by
// the new file (the link's target is never written) when the link is this user's, and refused
// otherwise; a directory, a FIFO, a device, a read-only file or another user's file is refused.
PrivateFileWrite replacePrivateFile(const QString& path, const QByteArray& bytes);

// The system's words for an errno value, for a failure's detail.
QString systemWords(int code);

// A refused write of `path` in `directory`: the kind and remedy for the errno, the system's words
// as the detail; a refused right to write names the directory.
Failure writeFailure(int code, const QString& path, const QString& directory);

} // namespace vantrel
