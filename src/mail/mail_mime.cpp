// Request building and header reading with GMime 3.
#include "mail_mime.h"

#include "mail_address.h"
#include "mailbox_quoting.h"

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

struct ParserOptionsFree {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

std::unique_ptr<GMimeParserOptions, ParserOptionsFree> japaneseParserOptions() {
    std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(g_mime_parser_options_new());
    // Raw 8-bit headers from phones: EUC-JP before Shift_JIS, since EUC-JP text mostly also
    // decodes as (wrong) Shift_JIS half-width kana, but not the other way round.
    static const char* charsets[] = {"UTF-8", "EUC-JP", "Shift_JIS", nullptr};
    g_mime_parser_options_set_fallback_charsets(options.get(), charsets);
    return options;
}

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// A quoted local part ("a..b."@docomo.ne.jp) is the standard spelling of the same mailbox that
// the phone writes unquoted; compare them as one.
QString unquoteLocalPart(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 2 || !address.startsWith(u'"') || address.at(at - 1) != u'"')
        return address;
    QString local;
    const QString quoted = address.mid(1, at - 2);
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        if (quoted.at(i) == u'\\' && i + 1 < quoted.size())
            ++i;
        local += quoted.at(i);
    }
    return local + address.mid(at);
}

// For From headers GMime refuses: the first <addr>, or the first bare address, outside quoted
// strings and comments.
QString scanFirstAddress(const QString& value) {
    QString bare;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                quoted = false;
            continue;
        }
        if (depth > 0) {
            if (c == u'\\')
                ++i;
            else if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'(') {
            depth = 1;
        } else if (c == u'<') {
            const qsizetype close = value.indexOf(u'>', i + 1);
            return close < 0 ? QString() : value.mid(i + 1, close - i - 1).trimmed();
        } else if (c == u',') {
            break;
        } else if (!c.isSpace()) {
            bare += c;
        }
    }
    return bare;
}

QString senderAddress(GMimeMessage* message) {
    InternetAddressList* from = g_mime_message_get_from(message);
    for (int i = 0; from && i < internet_address_list_length(from); ++i) {
        InternetAddress* address = internet_address_list_get_address(from, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            InternetAddressList* members =
                internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
            if (members && internet_address_list_length(members) > 0)
                address = internet_address_list_get_address(members, 0);
        }
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const QString mailbox = unquoteLocalPart(
                fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
            return mailbox.contains(u'@') ? mailbox : QString();
        }
    }
    const char* raw = g_mime_object_get_header(GMIME_OBJECT(message), "From");
    if (!raw)
        return {};
    GCharPtr unfolded(g_mime_utils_header_unfold(raw));
    const QString address = unquoteLocalPart(scanFirstAddress(fromUtf8(unfolded.get())));
    return address.contains(u'@') ? address : QString();
}

QString decodedSubject(GMimeMessage* message, GMimeParserOptions* options) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    GMimeHeader* header = g_mime_header_list_get_header(headers, "Subject");
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    // Raw ISO-2022-JP is 7-bit, so GMime's 8-bit fallback never sees it: convert it first and
    // let the encoded words (if any) be decoded afterwards.
    if (raw && std::strchr(raw, '\x1b')) {
        GCharPtr unfolded(g_mime_utils_header_unfold(raw));
        GCharPtr utf8(
            g_convert(unfolded.get(), -1, "UTF-8", "ISO-2022-JP", nullptr, nullptr, nullptr));
        if (utf8) {
            GCharPtr decoded(g_mime_utils_header_decode_text(options, utf8.get()));
            return fromUtf8(decoded.get()).trimmed();
        }
    }
    return fromUtf8(g_mime_message_get_subject(message));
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
    auto options = japaneseParserOptions();
    // The memory stream copies the block, so it may be a temporary.
    GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(block.constData(), static_cast<size_t>(block.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GMimeMessage* parsed = g_mime_parser_construct_message(parser.get(), options.get());
    if (!parsed)
        return entry;
    GObjectPtr<GMimeMessage> message(parsed);
    entry.fromAddress = senderAddress(message.get());
    entry.subject = decodedSubject(message.get(), options.get());
    entry.date = toQDateTime(g_mime_message_get_date(message.get()));
    if (const char* inReplyTo =
            g_mime_object_get_header(GMIME_OBJECT(message.get()), "In-Reply-To")) {
        GCharPtr id(g_mime_utils_decode_message_id(inReplyTo));
        entry.inReplyTo = fromUtf8(id.get());
    }
    return entry;
}

} // namespace vantrel
