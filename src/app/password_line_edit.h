// The password box: shows one "*" per character and never lets an input method in.
#pragma once

#include <QLineEdit>

namespace vantrel {

class PasswordLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit PasswordLineEdit(QWidget* parent = nullptr);

    // Qt 6's QLineEdit answers Qt::ImEnabled from its own state and ignores
    // Qt::WA_InputMethodEnabled, so the answer has to be overridden here.
    using QLineEdit::inputMethodQuery;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // The form QInputMethod calls through the meta-object; this one hides QLineEdit's.
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

protected:
    // QLineEdit turns the attribute back on after some changes (read-only, echo mode); it is
    // cleared again before input can reach the box.
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace vantrel
