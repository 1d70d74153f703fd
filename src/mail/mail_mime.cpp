// Request building and header reading with GMime 3.
#include "mail_mime.h"

#include "header_text.h"
#include "mail_address.h"
#include "mailbox_quoting.h"
#include "sender_address.h"

#include <QRandomGenerator>

#include <gmime/gmime.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace vantrel {

namespace {

void ensureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GDateTimeUnref {
    void operator()(GDateTime* date) const { g_date_time_unref(date); }
};
using GDateTimePtr = std::unique_ptr<GDateTime, GDateTimeUnref>;

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

struct HeaderField {
    QByteArray name;  // lower case
    QByteArray value; // unfolded: the line breaks of continuation lines removed
};

// Bounds what one header block can make us keep; a real reply has a handful of each.
constexpr qsizetype kMaxAuthenticationResults = 16;

// The fields of a header block, up to the first empty line. Read here rather than by GMime so
// that every byte reaches the readers below: GMime's C strings end at a NUL, and its header
// decoding is what loses text. A line that is neither a field nor a continuation is skipped.
QList<HeaderField> readHeaderFields(QByteArrayView block) {
    QList<HeaderField> fields;
    bool inField = false;
    qsizetype start = 0;
    while (start < block.size()) {
        qsizetype end = block.indexOf('\n', start);
        if (end < 0)
            end = block.size();
        QByteArrayView line = block.sliced(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (inField)
                fields.last().value += line.toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        QByteArrayView name = colon > 0 ? line.first(colon) : QByteArrayView();
        while (!name.isEmpty() && (name.back() == ' ' || name.back() == '\t'))
            name.chop(1);
        bool nameOk = !name.isEmpty();
        for (char c : name)
            nameOk = nameOk && c > 0x20 && c < 0x7f;
        inField = nameOk;
        if (!nameOk)
            continue;
        QByteArrayView value = line.sliced(colon + 1);
        while (!value.isEmpty() && (value.front() == ' ' || value.front() == '\t'))
            value = value.sliced(1);
        fields.append({name.toByteArray().toLower(), value.toByteArray()});
    }
    return fields;
}

// GMime's date and message-id readers take C strings: they get the text before any NUL.
QByteArray cString(const QByteArray& value) {
    const qsizetype nul = value.indexOf('\0');
    return nul < 0 ? value : value.left(nul);
}

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

QDateTime toQDateTime(GDateTime* date) {
    if (!date)
        return {};
    const auto offset = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_SECOND);
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::OffsetFromUTC, offset);
}

} // namespace

QByteArray buildRequestMessage(const SmtpRequest& request, const QDateTime& date,
                               const QString& messageId) {
    ensureGMime();
    GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    // A carrier's "taro..yamada.@docomo.ne.jp" is written quoted, so that strict readers
    // see one address; the phone's mailer shows and answers the same mailbox.
    const QByteArray from = quotedMailbox(request.from);
    const QByteArray to = quotedMailbox(request.to);
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr, from.constData());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, nullptr, to.constData());
    g_mime_message_set_subject(message.get(), request.subject.toUtf8().constData(), "UTF-8");

    GTimeZone* zone = g_time_zone_new_offset(date.offsetFromUtc());
    GDateTime* utc = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    GDateTime* local = g_date_time_to_timezone(utc, zone);
    g_mime_message_set_date(message.get(), local);
    g_date_time_unref(local);
    g_date_time_unref(utc);
    g_time_zone_unref(zone);

    // Set as a header (not g_mime_message_set_message_id) to get the usual "Message-ID" spelling.
    const QByteArray id = "<" + messageId.toUtf8() + ">";
    g_mime_object_set_header(GMIME_OBJECT(message.get()), "Message-ID", id.constData(), nullptr);

    GObjectPtr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    QByteArray text = request.body.toUtf8();
    if (!text.endsWith('\n'))
        text += '\n';
    g_mime_text_part_set_text(body.get(), text.constData());
    g_mime_text_part_set_charset(body.get(), "UTF-8");
    GMimePart* part = GMIME_PART(body.get());
    g_mime_part_set_content_encoding(
        part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));

    std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format.get(), stream.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data),
                      static_cast<qsizetype>(bytes->len));
}

QString newMessageId(const QString& account) {
    std::array<quint32, 4> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    QString id;
    for (quint32 word : random)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    QString domain = mailAddressDomain(account);
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    return id + u'@' + domain;
}

MailboxEntry parseHeaderBlock(const QByteArray& block) {
    ensureGMime();
    MailboxEntry entry;
    const QList<HeaderField> fields = readHeaderFields(block);
    bool haveSubject = false;
    bool haveDate = false;
    bool haveInReplyTo = false;
    int fromCount = 0;
    for (const HeaderField& field : fields) {
        if (field.name == "from") {
            // Two From fields are two senders, as two mailboxes in one field are.
            entry.fromAddress = ++fromCount == 1 ? singleMailboxAddress(field.value) : QString();
        } else if (field.name == "subject" && !haveSubject) {
            haveSubject = true;
            entry.subject = decodeHeaderText(field.value);
        } else if (field.name == "date" && !haveDate) {
            haveDate = true;
            entry.date = toQDateTime(
                GDateTimePtr(g_mime_utils_header_decode_date(cString(field.value).constData()))
                    .get());
        } else if (field.name == "in-reply-to" && !haveInReplyTo) {
            haveInReplyTo = true;
            GCharPtr id(g_mime_utils_decode_message_id(cString(field.value).constData()));
            entry.inReplyTo = fromUtf8(id.get());
        } else if (field.name == "authentication-results" &&
                   entry.authenticationResults.size() < kMaxAuthenticationResults) {
            entry.authenticationResults.append(field.value);
        }
    }
    return entry;
}

} // namespace vantrel
