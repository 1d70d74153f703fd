// The password box: a "*" mask per character, drawn by the box, and input methods switched off.
#include "app/password_line_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>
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
    // A style created outside the plugins can have a name the factory doesn't know. create() then
    // returns null, and Fusion, which is built into Qt Widgets, stands in so the proxy gets a
    // base.
    QStyle* copy = QStyleFactory::create(QApplication::style()->name());
    return copy ? copy : QStyleFactory::create(QStringLiteral("Fusion"));
}

// The bounds test comes first, so a high surrogate at the very end of the text is a character of
// its own and nothing past the end is read.
bool startsPair(const QString& text, int i) {
    return i + 1 < text.size() && text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate();
}

// Between the two halves of one character.
bool splitsPair(const QString& text, int position) {
    // In the units a, H, L, b, where H and L are one pair, position 2 is a split; 0, 1, 3 and 4
    // are not.
    return position > 0 && startsPair(text, position - 1);
}

// How many characters (code points) lie before a position in the UTF-16 text.
int charactersBefore(const QString& text, int position) {
    int count = 0;
    // The inner step skips the low half, so a pair adds one to the count. For a, H, L, b and
    // position 4 the result is 3. A position inside the pair counts the whole pair: 2 gives 2.
    for (int i = 0; i < position && i < text.size(); ++i, ++count)
        if (startsPair(text, i))
            ++i;
    return count;
}

// The UTF-16 position of the given character.
int positionOfCharacter(const QString& text, int character) {
    // The reverse of charactersBefore: for a, H, L, b, character 2 is at position 3. A number past
    // the last character stops at the end of the text, and a result never lies inside a pair.
    int i = 0;
    for (int count = 0; count < character && i < text.size(); ++count)
        i += startsPair(text, i) ? 2 : 1;
    return i;
}

// The margins QLineEdit keeps inside its contents rectangle.
constexpr int kHorizontalMargin = 2;

} // namespace

PasswordLineEdit::PasswordLineEdit(QWidget* parent) : QLineEdit(parent) {
    auto* style = new PasswordMaskStyle(copyOfApplicationStyle());
    // setStyle doesn't take ownership, so the parent link is what deletes the style along with the
    // box.
    style->setParent(this);
    setStyle(style);
    setEchoMode(QLineEdit::Password);
    // setEchoMode sets the attribute from its own rules; clear it afterwards.
    setAttribute(Qt::WA_InputMethodEnabled, false);

    connect(this, &QLineEdit::cursorPositionChanged, this,
            &PasswordLineEdit::keepCursorOffSurrogateHalves);
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartBlink(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restartBlink(); });
    connect(&blink_, &QTimer::timeout, this, [this] {
        cursorShown_ = !cursorShown_;
        update();
    });
}

QString PasswordLineEdit::maskedText() const {
    const auto mark =
        QChar(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this));
    // Mask index and character index are the same number. Painting and mouse handling rely on this
    // when they convert with charactersBefore and positionOfCharacter.
    return QString(charactersBefore(text(), int(text().size())), mark);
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
    // The base class goes first, since it may set the attribute again while handling the change.
    QLineEdit::changeEvent(event);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void PasswordLineEdit::focusInEvent(QFocusEvent* event) {
    setAttribute(Qt::WA_InputMethodEnabled, false);
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void PasswordLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A timer left running would turn cursorShown_ on again at its next timeout.
    blink_.stop();
    cursorShown_ = false;
    update();
}

// A step onto the middle of a character goes on in the same direction, so arrows, Home/End
// and deleting never split it; a selection keeps its anchor.
void PasswordLineEdit::keepCursorOffSurrogateHalves(int oldPosition, int newPosition) {
    const QString current = text();
    if (!splitsPair(current, newPosition))
        return;
    // With a, H, L, b, a step right from 1 to 2 goes on to 3, and a step left from 3 to 2 goes on
    // to 1. Moving the cursor emits cursorPositionChanged again, but the target is never inside a
    // pair, so the nested call returns at the check above.
    const int target = newPosition >= oldPosition ? newPosition + 1 : newPosition - 1;
    if (hasSelectedText()) {
        // The anchor is the end that the cursor is not on. With anchor 4 and the cursor stepping
        // from 3 to 2, the target is 1 and the call is setSelection(4, -3): a negative length
        // leaves the cursor at the left end.
        const int anchor = selectionStart() == newPosition ? selectionEnd() : selectionStart();
        setSelection(anchor, target - anchor);
    } else {
        setCursorPosition(target);
    }
}

QRect PasswordLineEdit::lineRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                               .marginsRemoved(textMargins());
    const int height = fontMetrics().height();
    return {contents.x() + kHorizontalMargin, contents.y() + (contents.height() - height + 1) / 2,
            contents.width() - 2 * kHorizontalMargin, height};
}

void PasswordLineEdit::restartBlink() {
    cursorShown_ = hasFocus();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers one on and one off phase, so 1000 ms gives a timeout every 500 ms.
    // With zero or less the cursor stays lit. Starting a running timer begins its interval anew,
    // which keeps the cursor visible while typing.
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2);
    else
        blink_.stop();
    update();
}

void PasswordLineEdit::paintEvent(QPaintEvent* event) {
    if (echoMode() != QLineEdit::Password) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect contents = style()
                               ->subElementRect(QStyle::SE_LineEditContents, &panel, this)
                               .marginsRemoved(textMargins());
    // A scrolled mask is wider than the box; without the clip it would paint over the frame.
    painter.setClipRect(contents);

    const QString current = text();
    QTextLayout layout(maskedText(), font());
    layout.beginLayout();
    // No width is set, so the whole mask stays on this one line.
    QTextLine line = layout.createLine();
    layout.endLayout();
    const QRect place = lineRect();
    const int cursorCharacter = charactersBefore(current, cursorPosition());

    // Scroll only as far as needed to keep the cursor inside the box.
    const qreal cursorX = line.cursorToX(cursorCharacter);
    const qreal textWidth = line.naturalTextWidth();
    // With a place 100 wide and a longer mask, a cursor at 130 and no scroll gives 31, which draws
    // the cursor at 99. Going back to 20 then scrolls to 20, the left edge. The last case closes
    // the gap after deleting: width 120 at scroll 50 becomes 21.
    if (textWidth <= place.width())
        scroll_ = 0;
    else if (cursorX - scroll_ >= place.width())
        scroll_ = cursorX - place.width() + 1;
    else if (cursorX - scroll_ < 0)
        scroll_ = cursorX;
    else if (textWidth - scroll_ < place.width())
        scroll_ = textWidth - place.width() + 1;
    const QPointF origin(place.x() - scroll_, place.y());

    QList<QTextLayout::FormatRange> selections;
    if (hasSelectedText()) {
        // Selection positions count UTF-16 units, the layout counts marks: units 1 to 3 of a, H,
        // L, b become the single mark at index 1.
        const int first = charactersBefore(current, selectionStart());
        const int last = charactersBefore(current, selectionEnd());
        QTextLayout::FormatRange selected;
        selected.start = first;
        selected.length = last - first;
        selected.format.setBackground(palette().brush(QPalette::Highlight));
        selected.format.setForeground(palette().brush(QPalette::HighlightedText));
        selections << selected;
    }
    painter.setPen(palette().color(QPalette::Text));
    layout.draw(&painter, origin, selections);
    if (hasFocus() && cursorShown_ && !isReadOnly())
        layout.drawCursor(&painter, origin, cursorCharacter,
                          style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
}

int PasswordLineEdit::positionAt(QPointF point) const {
    QTextLayout layout(maskedText(), font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    const QRect place = lineRect();
    // Undoes the origin used in paintEvent, including the scroll left by the last paint. The
    // result is a mark index, which is turned into a text position below.
    const int character = line.xToCursor(point.x() - place.x() + scroll_);
    return positionOfCharacter(text(), character);
}

void PasswordLineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || echoMode() != QLineEdit::Password) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    const int position = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier) {
        // Shift extends from the end opposite the cursor: with 2 to 5 selected and the cursor at
        // 5, a click at 8 selects 2 to 8. With nothing selected, the cursor itself is the anchor.
        const int anchor =
            hasSelectedText()
                ? (cursorPosition() == selectionStart() ? selectionEnd() : selectionStart())
                : cursorPosition();
        setSelection(anchor, position - anchor);
        dragAnchor_ = anchor;
    } else {
        deselect();
        setCursorPosition(position);
        dragAnchor_ = position;
    }
    event->accept();
}

void PasswordLineEdit::mouseMoveEvent(QMouseEvent* event) {
    // dragAnchor_ is -1 until a press handled above sets it, and it keeps its value after the
    // release, so the button test is what ends a drag.
    if (!(event->buttons() & Qt::LeftButton) || dragAnchor_ < 0 ||
        echoMode() != QLineEdit::Password) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    const int position = positionAt(event->position());
    // Dragging left of the anchor gives a negative length, so the cursor follows the mouse on
    // either side.
    setSelection(dragAnchor_, position - dragAnchor_);
    event->accept();
}

void PasswordLineEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || echoMode() != QLineEdit::Password) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    // The mask has no words: a double click takes the whole password.
    selectAll();
    event->accept();
}

} // namespace vantrel
