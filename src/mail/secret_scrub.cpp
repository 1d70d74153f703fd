// The password and its sent forms replaced, then the cut.
#include "secret_scrub.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

namespace vantrel {

namespace {

QStringList secretForms(const QString& password, const QString& user) {
    if (password.isEmpty())
        return {};
    const QByteArray secret = password.toUtf8();
    QStringList forms{password, QString::fromLatin1(secret.toBase64())};
    if (!user.isEmpty())
        forms << QString::fromLatin1(
                     (QByteArray(1, '\0') + user.toUtf8() + '\0' + secret).toBase64())
              << QString::fromLatin1(
                     (user.toUtf8() + '\0' + user.toUtf8() + '\0' + secret).toBase64());
    // The longest first: a form that holds another is replaced whole.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

// Drops a tail of `text` that is the beginning of one of `forms`.
bool dropSecretTail(QString& text, const QStringList& forms) {
    for (const QString& form : forms)
        for (qsizetype k = qMin(form.size() - 1, text.size()); k > 0; --k)
            if (text.endsWith(QStringView(form).left(k))) {
                text.chop(k);
                text += QStringLiteral("****");
                return true;
            }
    return false;
}

} // namespace

QString scrubbed(QString text, const QString& password, const QString& user, qsizetype maxChars,
                 bool cutBefore) {
    const QStringList forms = secretForms(password, user);
    for (const QString& form : forms)
        text.replace(form, QStringLiteral("****"));
    if (cutBefore)
        dropSecretTail(text, forms);
    if (maxChars >= 0 && text.size() > maxChars)
        text.truncate(maxChars);
    return text;
}

} // namespace vantrel
