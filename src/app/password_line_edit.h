// The password box: shows one "*" per character and never lets an input method in.
#pragma once

#include <QLineEdit>
#include <QTimer>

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

    // What the box shows: one mask character for each character (code point) of the text.
    QString maskedText() const;

protected:
    // QLineEdit turns the attribute back on after some changes (read-only, echo mode); it is
    // cleared again before input can reach the box.
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    // QLineEdit masks each UTF-16 unit, so a character outside the Basic Multilingual Plane
    // would show two marks and the cursor could stop between its halves. The box draws its
    // own mask, and places the cursor by it.
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void keepCursorOffSurrogateHalves(int oldPosition, int newPosition);
    int positionAt(QPointF point) const; // a position in the text (UTF-16), never mid-character
    QRect lineRect() const;
    void restartBlink();

    qreal scroll_ = 0; // how far the mask is scrolled left to keep the cursor in view
    int dragAnchor_ = -1;
    bool cursorShown_ = false;
    QTimer blink_;
};

} // namespace vantrel
