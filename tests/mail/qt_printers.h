// Lets GoogleTest print Qt strings in failure messages instead of raw bytes.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

#include "failure/failure.h"
#include "mail/mail_notice.h"

namespace vantrel {

// A failure's parts as a test's message shows them.
inline std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << "{step " << int(f.step) << ", kind " << int(f.kind) << ", place \""
               << f.place.toStdString() << "\", detail \"" << f.detail.toStdString()
               << "\", remedy " << int(f.remedy) << ", number " << f.number << ", box "
               << int(f.box) << ", input " << int(f.input) << '}';
}

inline void PrintTo(const Failure& f, std::ostream* out) {
    *out << f;
}

inline void PrintTo(const MailNotice& n, std::ostream* out) {
    *out << "{kind " << int(n.kind) << ", place \"" << n.place.toStdString() << "\", message "
         << n.message << ", count " << n.count << ", seconds " << n.seconds << ", skip "
         << int(n.skip) << ", detail \"" << n.detail.toStdString() << "\"}";
}

} // namespace vantrel
