// What the window draws: no glyph cut in the text boxes, every frame's four edges, the button's
// flat face, and the password box's mask, under the offscreen platform.
#include "app/japanese_fonts.h"
#include "app/system_colors.h"
#include "fake_backends.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <memory>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Rows and columns [first, last] of the pixels that differ between two pictures of one widget.
struct Extent {
    int top = -1;
    int bottom = -1;
    int left = -1;
    int right = -1;
    bool empty() const { return top < 0; }
    int height() const { return bottom - top + 1; }
};

Extent differingPixels(const QImage& a, const QImage& b) {
    Extent e;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (e.top < 0)
                    e.top = y;
                e.bottom = y;
                e.left = e.left < 0 ? x : std::min(e.left, x);
                e.right = std::max(e.right, x);
            }
    return e;
}

// The ink of a text drawn with nothing to clip it: the height every glyph really needs.
Extent freeInk(const QString& text, const QFont& font) {
    QImage blank(400, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage inked = blank;
    QPainter painter(&inked);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(20, 60), text);
    painter.end();
    return differingPixels(blank, inked);
}

QImage picture(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Share of the pixels on a line of the picture that are drawn darker than the background.
double darkShare(const QImage& image, QPoint from, QPoint to) {
    int dark = 0;
    int all = 0;
    const QPoint step((to.x() > from.x()) - (to.x() < from.x()),
                      (to.y() > from.y()) - (to.y() < from.y()));
    for (QPoint p = from;; p += step) {
        ++all;
        if (qGray(image.pixel(p)) < 230)
            ++dark;
        if (p == to)
            break;
    }
    return double(dark) / all;
}

// Types text as a keyboard would deliver it, also characters no key code stands for.
void type(QWidget* widget, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

} // namespace

class Form1RenderingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSet> set_;
    std::unique_ptr<Form1> form_;

private Q_SLOTS:
    void initTestCase() {
        QApplication::setStyle(QStringLiteral("Fusion"));
        installJapaneseFontSubstitutions();
        applyApplicationFont(*qApp);
    }

    void init() {
        set_ = std::make_unique<FakeSet>();
        form_ = std::make_unique<Form1>(set_->backends());
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void cleanup() {
        form_.reset();
        set_.reset();
    }

    void defaultFontIsTheProportionalGothic() {
        QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("IPAPGothic"));
        QCOMPARE(QFontInfo(form_->Text1[0]->font()).family(), QStringLiteral("IPAPGothic"));
    }

    // The tops of l, A and 漢 and the descenders of g, j, p, q, y stay inside each box's frame,
    // and the box shows as many rows of ink as the text has when nothing clips it.
    void noGlyphIsCutInTheBoxes_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        for (int i = 0; i < 5; ++i) {
            QTest::addRow("Text1_%d latin", i) << i << QStringLiteral("gjpqy_Ag");
            QTest::addRow("Text1_%d kanji", i) << i << QStringLiteral("漢字");
            QTest::addRow("Text1_%d both", i) << i << QStringLiteral("l|gjpqy_Ag 漢字");
        }
    }
    void noGlyphIsCutInTheBoxes() {
        QFETCH(int, index);
        QFETCH(QString, text);
        QLineEdit* box = form_->Text1[static_cast<std::size_t>(index)];
        QCOMPARE(box->size(), QSize(209, 18));
        // The password box's font and margins are the other boxes'; its characters show only
        // with the mask lifted.
        box->setEchoMode(QLineEdit::Normal);
        box->clear();
        const QImage empty = picture(box);
        box->setText(text);
        const QImage filled = picture(box);

        // The frame's top and bottom lines, found in the empty box's middle column.
        const int middle = empty.width() / 2;
        const QRgb inside = empty.pixel(middle, empty.height() / 2);
        int frameTop = 0;
        while (frameTop < empty.height() && empty.pixel(middle, frameTop) == inside)
            ++frameTop;
        int frameBottom = empty.height() - 1;
        while (frameBottom >= 0 && empty.pixel(middle, frameBottom) == inside)
            --frameBottom;
        QVERIFY(frameTop < empty.height() / 2 && frameBottom > empty.height() / 2);

        const Extent ink = differingPixels(empty, filled);
        QVERIFY(!ink.empty());
        QVERIFY2(
            ink.top > frameTop,
            qPrintable(QStringLiteral("ink from row %1, frame at %2").arg(ink.top).arg(frameTop)));
        QVERIFY2(
            ink.bottom < frameBottom,
            qPrintable(
                QStringLiteral("ink to row %1, frame at %2").arg(ink.bottom).arg(frameBottom)));
        QVERIFY(ink.left > 0 && ink.right < filled.width() - 1);
        QCOMPARE(ink.height(), freeInk(text, box->font()).height());
    }

    // Each frame's line shows on all four sides, also where two frames touch: Frame1's bottom
    // edge lies on Frame2's top row.
    void everyFrameShowsFourEdges_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Frame1") << "Frame1";
        QTest::newRow("Frame2") << "Frame2";
        QTest::newRow("Frame3") << "Frame3";
    }
    void everyFrameShowsFourEdges() {
        QFETCH(QString, name);
        auto* frame = form_->findChild<QGroupBox*>(name);
        QVERIFY(frame);
        QWidget* client = form_->centralWidget();
        const QImage image = picture(client);
        const QRect r = frame->geometry(); // in the client area
        const int lineY = r.top() + QFontMetrics(frame->font()).height() / 2;
        const int captionRight =
            r.left() + 6 + QFontMetrics(frame->font()).horizontalAdvance(frame->title()) + 4;
        struct Edge {
            const char* side;
            QPoint from;
            QPoint to;
        };
        const Edge edges[] = {
            {"top", {captionRight + 1, lineY}, {r.right() - 1, lineY}},
            {"bottom", {r.left() + 1, r.bottom()}, {r.right() - 1, r.bottom()}},
            {"left", {r.left(), lineY + 1}, {r.left(), r.bottom() - 1}},
            {"right", {r.right(), lineY + 1}, {r.right(), r.bottom() - 1}},
        };
        for (const Edge& edge : edges)
            QVERIFY2(darkShare(image, edge.from, edge.to) == 1.0,
                     qPrintable(name + QStringLiteral(" ") + QLatin1String(edge.side)));
        // Just outside the bottom edge: the client's white, or the next frame's inside.
        QCOMPARE(image.pixelColor(r.center().x(), r.bottom() + 1), QColor(255, 255, 255));
    }

    // The face is RGB(192, 255, 192) itself, flat, not a shading of it: every pixel between the
    // raised edge and the caption, with and without the focus.
    void buttonFaceIsFlatGreen_data() {
        QTest::addColumn<bool>("focused");
        QTest::newRow("without focus") << false;
        QTest::newRow("with focus") << true;
    }
    void buttonFaceIsFlatGreen() {
        QFETCH(bool, focused);
        QPushButton* button = form_->Command1;
        if (focused) {
            QApplication::setActiveWindow(form_.get());
            button->setFocus();
            QTRY_VERIFY(button->hasFocus());
        } else {
            form_->Text1[0]->setFocus();
            QTRY_VERIFY(!button->hasFocus());
        }
        const QImage face = picture(button);
        const QColor green(192, 255, 192);
        const int w = face.width();
        const int h = face.height();
        QCOMPARE(QSize(w, h), QSize(113, 25));
        // Rows 2..3 and the two rows above the bottom edge, columns 2..3 and the two beside the
        // right edge: inside the edge, outside the focus rectangle.
        for (int x = 2; x < w - 2; ++x)
            for (const int y : {2, 3, h - 4, h - 3})
                QVERIFY2(face.pixelColor(x, y) == green,
                         qPrintable(QStringLiteral("(%1, %2) is %3")
                                        .arg(x)
                                        .arg(y)
                                        .arg(face.pixelColor(x, y).name())));
        for (int y = 2; y < h - 2; ++y)
            for (const int x : {2, 3, w - 4, w - 3})
                QVERIFY2(face.pixelColor(x, y) == green,
                         qPrintable(QStringLiteral("(%1, %2) is %3")
                                        .arg(x)
                                        .arg(y)
                                        .arg(face.pixelColor(x, y).name())));
        // Most of the inside is the face colour; the rest is the caption (and the focus).
        int flat = 0;
        for (int y = 5; y < h - 5; ++y)
            for (int x = 5; x < w - 5; ++x)
                flat += face.pixelColor(x, y) == green;
        QVERIFY(flat > (w - 10) * (h - 10) * 7 / 10);
        // The focus shows as a dotted rectangle inside the face, in the caption's colour.
        const QColor onFocusLine = face.pixelColor(4, h / 2);
        QCOMPARE(onFocusLine != green, focused);
    }

    // One "*" per character, also for characters outside the Basic Multilingual Plane, which
    // take two UTF-16 units: the box looks exactly as for as many plain letters.
    void passwordShowsOneMarkPerCharacter_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("sameLength");
        QTest::newRow("emoji between letters") << QStringLiteral("a😀b") << QStringLiteral("abc");
        QTest::newRow("emoji alone") << QStringLiteral("😀") << QStringLiteral("x");
        QTest::newRow("kanji outside the BMP") << QStringLiteral("𠮷野家") << QStringLiteral("abc");
        QTest::newRow("mixed") << QStringLiteral("漢😀字😀") << QStringLiteral("abcd");
        QTest::newRow("plain") << QStringLiteral("pass") << QStringLiteral("word");
    }
    void passwordShowsOneMarkPerCharacter() {
        QFETCH(QString, password);
        QFETCH(QString, sameLength);
        QLineEdit* box = form_->Text1[3];
        box->clear();
        const QImage empty = picture(box);
        box->setText(password);
        const QImage masked = picture(box);
        QCOMPARE(box->text(), password); // what the other parts read is the typed text
        box->setText(sameLength);
        const QImage reference = picture(box);
        box->setText(sameLength + u'x');
        const QImage oneMore = picture(box);
        QVERIFY(masked == reference);
        QVERIFY(masked != oneMore); // the picture tells the number of marks apart
        QVERIFY(masked != empty);
        // The marks stay inside the frame too.
        const Extent ink = differingPixels(empty, masked);
        QVERIFY(ink.top > 0 && ink.bottom < masked.height() - 1);
    }

    // Arrows, deleting, selecting and clicking never stop between the halves of a character,
    // so the typed password is never broken into a lone half.
    void passwordCursorNeverSplitsACharacter() {
        QLineEdit* box = form_->Text1[3];
        QApplication::setActiveWindow(form_.get());
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        box->clear();
        for (const QString& character :
             {QStringLiteral("a"), QStringLiteral("😀"), QStringLiteral("b")})
            type(box, character);
        QCOMPARE(box->text(), QStringLiteral("a😀b"));
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(box->cursorPosition(), 3);
        QTest::keyClick(box, Qt::Key_Left);
        QCOMPARE(box->cursorPosition(), 1);
        QTest::keyClick(box, Qt::Key_Right);
        QCOMPARE(box->cursorPosition(), 3);
        QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(box->selectedText(), QStringLiteral("😀"));
        QTest::keyClick(box, Qt::Key_Left);
        QTest::keyClick(box, Qt::Key_Right);
        QTest::keyClick(box, Qt::Key_Right);
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->text(), QStringLiteral("ab"));
        QVERIFY(box->text().isValidUtf16());

        // A click just right of the first mark puts the cursor after the first character.
        box->setText(QStringLiteral("😀😀😀"));
        box->deselect();
        box->clearFocus();
        const QImage withMarks = picture(box);
        box->clear();
        const Extent ink = differingPixels(picture(box), withMarks);
        box->setText(QStringLiteral("😀😀😀"));
        const int advance = QFontMetrics(box->font()).horizontalAdvance(u'*');
        QVERIFY(advance > 2);
        const int between = ink.left + advance; // the boundary after the first mark
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(between, box->height() / 2));
        QCOMPARE(box->cursorPosition(), 2);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(ink.right + 20, box->height() / 2));
        QCOMPARE(box->cursorPosition(), 6);
        QTest::mouseClick(box, Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(between, box->height() / 2));
        QCOMPARE(box->selectedText(), QStringLiteral("😀😀"));
    }

    // A password longer than the box scrolls so that the cursor's end stays in view.
    void longPasswordScrollsWithTheCursor() {
        QLineEdit* box = form_->Text1[3];
        QApplication::setActiveWindow(form_.get());
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        box->clear();
        const QImage empty = picture(box);
        box->setText(QString(80, u'a') + QStringLiteral("😀😀"));
        box->end(false);
        const Extent atEnd = differingPixels(empty, picture(box));
        box->home(false);
        const Extent atHome = differingPixels(empty, picture(box));
        QVERIFY(!atEnd.empty() && !atHome.empty());
        // Marks fill the box either way; at the end the first ones have gone off the left.
        QVERIFY2(atEnd.right >= box->width() - 6, qPrintable(QString::number(atEnd.right)));
        QVERIFY2(atHome.left <= 5, qPrintable(QString::number(atHome.left)));
        // The cursor reaches below the marks: at the end it stands near the right edge, in view.
        box->end(false);
        const QImage end = picture(box);
        const int belowMarks = box->height() / 2 + 4;
        int cursorX = -1;
        for (int x = 3; x < end.width() - 3; ++x) // inside the frame
            if (qGray(end.pixel(x, belowMarks)) < 100)
                cursorX = x;
        QVERIFY2(cursorX > end.width() - 20, qPrintable(QString::number(cursorX)));
    }
};

QTEST_MAIN(Form1RenderingTest)
#include "test_form1_rendering.moc"
