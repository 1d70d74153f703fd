// The body of a POP3 "UIDL" answer, read into message numbers and their unique ids.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

struct UidlItem {
    quint32 number = 0; // the message number of this session, as TOP wants it
    QString uidl;       // opaque, compared as it stands
};

// Lines "n uid" (the terminating "." already removed by libcurl, tolerated if present).
// nullopt when a line is not of that form: TOP must never be built from a malformed number.
std::optional<QList<UidlItem>> parseUidlListing(const QByteArray& body);

} // namespace vantrel
