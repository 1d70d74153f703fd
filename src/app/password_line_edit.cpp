// The password box: a "*" mask through a style hint, and input methods switched off.
#include "app/password_line_edit.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>
#include <utility>

namespace vantrel {

namespace {

// Only this box's mask character and mask delay differ from the application's style.
class PasswordMaskStyle final : public QProxyStyle {
public:
    explicit PasswordMaskStyle(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0; // never show the last typed character, not even for a moment
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A proxy owns its base style, so it gets a fresh copy of the application's style, not the
// application's own instance.
QStyle* copyOfApplicationStyle() {
    QStyle* copy = QStyleFactory::create(QApplication::style()->name());
    return copy ? copy : QStyleFactory::create(QStringLiteral("Fusion"));
}

} // namespace

PasswordLineEdit::PasswordLineEdit(QWidget* parent) : QLineEdit(parent) {
    auto* style = new PasswordMaskStyle(copyOfApplicationStyle());
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
    // setEchoMode sets the attribute from its own rules; clear it afterwards.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

QVariant PasswordLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    return inputMethodQuery(query, QVariant());
}

QVariant PasswordLineEdit::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const {
    if (query == Qt::ImEnabled)
        return false;
    return QLineEdit::inputMethodQuery(query, std::move(argument));
}

void PasswordLineEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void PasswordLineEdit::focusInEvent(QFocusEvent* event) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    QLineEdit::focusInEvent(event);
}

} // namespace vantrel
