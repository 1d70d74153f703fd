// Request building and header reading with GMime 3.
#include "mail_mime.h"

#include "header_text.h"
#include "mail_address.h"
#include "mailbox_quoting.h"
#include "sender_address.h"

#include <QRandomGenerator>

#include <gmime/gmime.h>

#include <algorithm>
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

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};

struct HeaderField {
    QByteArray name; // lower case
    // The continuation lines joined with their CRLF kept, so that a reader can tell a fold
    // from a blank the sender wrote (an encoded word folded inside its text).
    QByteArray value;
};

// Bounds what one header block can make us keep; a real reply has a handful of each.
constexpr qsizetype kMaxAuthenticationResults = 16;
constexpr qsizetype kMaxThreadIds = 32;
constexpr qsizetype kMaxMessageIdChars = 998; // RFC 5322's line length

// Our requests' Message-IDs: this prefix, 32 hex digits, "@" and the account's domain.
constexpr QLatin1StringView kRequestIdPrefix("vantrel-request.");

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
                fields.last().value += "\r\n" + line.toByteArray();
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
    QString id = kRequestIdPrefix;
    for (quint32 word : random)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    QString domain = mailAddressDomain(account);
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    return id + u'@' + domain;
}

bool isRequestMessageId(QStringView id) {
    if (!id.startsWith(kRequestIdPrefix))
        return false;
    const QStringView hex = id.sliced(kRequestIdPrefix.size());
    if (hex.size() < 33 || hex[32] != u'@')
        return false;
    for (qsizetype i = 0; i < 32; ++i)
        if (!((hex[i] >= u'0' && hex[i] <= u'9') || (hex[i] >= u'a' && hex[i] <= u'f')))
            return false;
    return true;
}

namespace {

// Comments removed and the text cut into words, numbers and single specials; false on an
// unclosed comment.
bool dateTokens(QByteArrayView value, QList<QByteArray>& tokens) {
    for (qsizetype i = 0; i < value.size();) {
        const char c = value[i];
        if (c == '(') {
            int depth = 0;
            for (; i < value.size(); ++i) {
                if (value[i] == '\\')
                    ++i;
                else if (value[i] == '(')
                    ++depth;
                else if (value[i] == ')' && --depth == 0)
                    break;
            }
            if (i >= value.size())
                return false;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        auto isAlpha = [](char x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); };
        auto isDigit = [](char x) { return x >= '0' && x <= '9'; };
        qsizetype end = i + 1;
        if (isAlpha(c))
            while (end < value.size() && isAlpha(value[end]))
                ++end;
        else if (isDigit(c))
            while (end < value.size() && isDigit(value[end]))
                ++end;
        tokens.append(value.sliced(i, end - i).toByteArray());
        i = end;
    }
    return true;
}

bool isNumber(const QByteArray& token, int minDigits, int maxDigits) {
    if (token.size() < minDigits || token.size() > maxDigits)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QDateTime readMailDate(QByteArrayView value) {
    QList<QByteArray> t;
    if (!dateTokens(value, t))
        return {};
    qsizetype i = 0;
    auto next = [&]() -> QByteArray { return i < t.size() ? t.at(i) : QByteArray(); };
    // [day-of-week ","]
    if (!next().isEmpty() && !isNumber(next(), 1, 9)) {
        ++i;
        if (next() == ",")
            ++i;
    }
    const QByteArray day = next();
    ++i;
    const QByteArray monthName = next().toLower();
    ++i;
    const QByteArray year = next();
    ++i;
    if (!isNumber(day, 1, 2) || !isNumber(year, 2, 4))
        return {};
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (monthName == months[m])
            month = m + 1;
    if (month == 0)
        return {};
    int y = year.toInt();
    if (year.size() == 2)
        y += y < 50 ? 2000 : 1900; // RFC 5322 4.3: the obsolete two-digit year
    else if (year.size() == 3)
        y += 1900; // and the three-digit one
    // hour ":" minute [":" second], with CFWS around the colons (the obsolete form).
    QList<int> clock;
    while (clock.size() < 3 && isNumber(next(), 1, 2)) {
        clock.append(next().toInt());
        ++i;
        if (clock.size() < 3 && next() == ":")
            ++i;
        else
            break;
    }
    if (clock.size() < 2)
        return {};
    const QDate date(y, month, day.toInt());
    const int second = clock.size() > 2 ? std::min(clock.at(2), 59) : 0; // 60: a leap second
    const QTime time(clock.at(0), clock.at(1), second);
    if (!date.isValid() || !time.isValid())
        return {};
    // The zone. One not defined by RFC 5322 (or none) is judged at its worst: the wall-clock
    // time read at UTC+14, the earliest instant it can mean. "JST" has one meaning for this
    // tool's users.
    constexpr int kEarliestOffset = 14 * 3600;
    int offset = kEarliestOffset;
    QByteArray zone = next();
    if ((zone == "+" || zone == "-") && i + 1 < t.size() && isNumber(t.at(i + 1), 4, 4)) {
        const int hhmm = t.at(i + 1).toInt();
        const int minutes = (hhmm / 100) * 60 + hhmm % 100;
        if (hhmm % 100 < 60 && minutes <= 24 * 60)
            offset = (zone == "-" ? -minutes : minutes) * 60; // "-0000": the time is UTC
    } else {
        zone = zone.toUpper();
        static const struct {
            const char* name;
            int hours;
        } named[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                     {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"JST", 9}};
        for (const auto& entry : named)
            if (zone == entry.name)
                offset = entry.hours * 3600;
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

namespace {

// The ids of In-Reply-To or References: each "<...>" with its blanks and folds removed; a
// value without angle brackets is one id as written.
QStringList messageIds(QByteArrayView value) {
    QStringList ids;
    auto clean = [](QByteArrayView raw) {
        QByteArray id;
        for (char c : raw)
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                id += c;
        return QString::fromUtf8(id.left(kMaxMessageIdChars));
    };
    for (qsizetype open = value.indexOf('<'); open >= 0; open = value.indexOf('<', open + 1)) {
        const qsizetype close = value.indexOf('>', open + 1);
        if (close < 0)
            break;
        if (const QString id = clean(value.sliced(open + 1, close - open - 1)); !id.isEmpty())
            ids.append(id);
        open = close;
    }
    if (ids.isEmpty() && !value.contains('<'))
        if (const QString id = clean(value); !id.isEmpty())
            ids.append(id);
    return ids;
}

} // namespace

MailboxEntry parseHeaderBlock(const QByteArray& block) {
    ensureGMime();
    MailboxEntry entry;
    const QList<HeaderField> fields = readHeaderFields(block);
    bool haveSubject = false;
    bool haveDate = false;
    int fromCount = 0;
    QStringList inReplyTo;
    QStringList references;
    QList<QByteArray> authenticationResults;
    for (const HeaderField& field : fields) {
        if (field.name == "from") {
            // Two From fields are two senders, as two mailboxes in one field are.
            entry.fromAddress = ++fromCount == 1 ? singleMailboxAddress(field.value) : QString();
        } else if (field.name == "subject" && !haveSubject) {
            haveSubject = true;
            entry.subject = decodeHeaderText(field.value);
        } else if (field.name == "date") {
            // Two Date fields: the message's time cannot be told.
            entry.date = haveDate ? QDateTime() : readMailDate(field.value);
            haveDate = true;
        } else if (field.name == "message-id") {
            // Any id of ours, in any Message-ID field, makes the message ours.
            for (const QString& id : messageIds(field.value))
                entry.ownRequest = entry.ownRequest || isRequestMessageId(id);
        } else if (field.name == "in-reply-to") {
            inReplyTo += messageIds(field.value);
        } else if (field.name == "references") {
            references += messageIds(field.value);
        } else if (field.name == "authentication-results" &&
                   authenticationResults.size() < kMaxAuthenticationResults) {
            authenticationResults.append(field.value);
        }
    }
    // The request a reply answers is In-Reply-To's, and the last of References.
    entry.threadIds = inReplyTo.mid(0, kMaxThreadIds);
    const qsizetype room = kMaxThreadIds - entry.threadIds.size();
    entry.threadIds += references.mid(std::max<qsizetype>(0, references.size() - room));
    const QString fromDomain = entry.fromAddress.mid(entry.fromAddress.lastIndexOf(u'@') + 1);
    for (const QByteArray& value : authenticationResults)
        entry.authStamps.append(readAuthStamp(value, fromDomain));
    return entry;
}

} // namespace vantrel
