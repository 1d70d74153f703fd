// Header text as phones and mail programs write it, decoded to Unicode from the raw bytes.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace vantrel {

// An unstructured header value (Subject), unfolded or not, to Unicode: RFC 2047 encoded words
// (B and Q; adjacent words of one charset decoded together, so a character split across two
// words survives; the blanks between adjacent words dropped), and raw text in ISO-2022-JP,
// UTF-8, EUC-JP or Shift_JIS/CP932. Mislabelled or unknown charsets are read by what the bytes
// are (JIS escapes, valid UTF-8, ...). Blanks at both ends are dropped.
QString decodeHeaderText(QByteArrayView value);

// Bytes in the named charset (as an encoded word or a MIME label names it) to Unicode; where
// the label does not fit the bytes, the bytes decide. Never fails: the last resort is UTF-8
// with replacement characters.
QString decodeCharsetText(QByteArrayView bytes, QByteArrayView charset);

} // namespace vantrel
