// The window's layout, fonts, colours, focus order, menus and icon, under the offscreen platform.
#include "app/japanese_fonts.h"
#include "app/system_colors.h"
#include "app/twips.h"
#include "fake_backends.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegion>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Compile-time checks that twipsToPixels() is constexpr and exact on whole pixels: 4680 / 15 =
// 312, the client area's width. Rounding is covered by the twipsConvertRoundingToNearest rows.
static_assert(twipsToPixels(0) == 0);
static_assert(twipsToPixels(15) == 1);
static_assert(twipsToPixels(4680) == 312);

// Compared for exact equality with rendered pixels, so they fit only where a widget paints a flat
// fill. Anti-aliased text and shaded borders are judged by grey level instead.
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kFace(240, 240, 240);

// "ＭＳ ゴシック" spelt by code points, so a look-alike (half-width ＭＳ, a full-width space)
// in the code cannot pass.
const QString kGothicByCodePoints =
    QString::fromUtf16(u"\uFF2D\uFF33\u0020\u30B4\u30B7\u30C3\u30AF");

// Takes the name of the family Qt really picked, so the substitutes count as well as the asked-for
// family. The match is exact: on a machine with none of these four families the font cases fail.
bool isJapaneseFamily(const QString& family) {
    return family == QStringLiteral("IPAGothic") || family == QStringLiteral("IPAPGothic") ||
           family == QStringLiteral("Noto Sans CJK JP") || family == kGothicByCodePoints;
}

// Goes through the program's own conversion, each figure by itself: (120, 1440, 4455, 1335)
// becomes x 8, y 96, 297 wide, 89 high.
QRect twipsRect(int left, int top, int width, int height) {
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

// qGray() runs from 0 to 255. Black text gives 0, while the backgrounds it stands on, 240 and 255,
// stay well above the limit and never count as ink.
bool isDark(QRgb pixel) {
    return qGray(pixel) < 128;
}

// Rows [first, last] of the image that hold dark (text) pixels; {-1, -1} if none.
std::pair<int, int> inkRows(const QImage& image) {
    // Both marks are set together at the first dark row, so they are either both -1 or both valid.
    // With no ink the difference last - first is 0, which fails the span checks of the callers
    // too.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isDark(image.pixel(x, y))) {
                // One dark pixel settles the row: the first such row is kept, the last is
                // overwritten each time, and the break goes on to the next row.
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

// Collects every named widget at any depth, keyed by name, with its place relative to its own
// parent. The window() test leaves out pop-up menus, which are windows of their own. Widgets
// without a name are passed over, so the cases built on this say nothing about them.
std::map<QString, QRect> namedGeometries(const QWidget& window) {
    std::map<QString, QRect> result;
    for (const QWidget* widget : window.findChildren<QWidget*>())
        if (!widget->objectName().isEmpty() && widget->window() == &window)
            result[widget->objectName()] = widget->geometry();
    return result;
}

// One row of the window's table (tests/app/data/form1_controls.csv), in twips.
struct TableRow {
    // The widget's object name; the cases find the control in the window by it.
    QString name;
    QString kind;
    QString container;
    // Measured from the container's corner, not the client area's; onClientArea() adds the
    // container's place. For a line, left is its centre, not its edge.
    int left = 0;
    int top = 0;
    int width = 0; // none for the line
    int height = 0;
};

// Reads the table in file order. A file that does not open, or one row with the wrong number of
// cells, gives an empty list instead of a partial one, so each caller must check the size before
// trusting a loop over it.
std::vector<TableRow> windowTable() {
    std::vector<TableRow> rows;
    QFile file(QStringLiteral(VANTREL_FORM1_TABLE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return rows;
    bool header = true;
    while (!file.atEnd()) {
        // readLine() keeps the line end; trimmed() removes it, so a blank line is really empty and
        // the last cell is a clean number.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // True only the first time: the first line that is neither blank nor a comment holds the
        // column titles and is dropped, and every later line is data.
        if (std::exchange(header, false))
            continue;
        // split() keeps empty cells, so a line's row, which has no width, still counts seven cells
        // and its width reads as 0.
        const QStringList cells = line.split(u',');
        if (cells.size() != 7)
            return {}; // a row that does not read whole fails the size check
        TableRow row{cells[0], cells[1], cells[2]};
        row.left = cells[3].toInt();
        row.top = cells[4].toInt();
        row.width = cells[5].toInt();
        row.height = cells[6].toInt();
        rows.push_back(row);
    }
    return rows;
}

// 15 twips to a pixel at 96 dpi; the table's figures are whole pixels.
int pixels(int twips) {
    // Worked out here and not through twipsToPixels(), so an error in the program's conversion
    // cannot cancel itself out when the window is compared with the table.
    return qRound(twips / 15.0);
}

// A row's rectangle on the client area: its place in its container plus the container's.
QRect onClientArea(const std::vector<TableRow>& rows, const TableRow& row) {
    // A container without a row of its own leaves the origin at (0, 0), which is right for the
    // client area. Only one level is added, so a container named in the table has to stand
    // directly on the client area.
    QPoint origin;
    for (const TableRow& other : rows)
        if (other.name == row.container)
            origin = QPoint(pixels(other.left), pixels(other.top));
    // The table gives a line no width, so the general rectangle below would be empty for it.
    if (row.kind == QStringLiteral("line")) {
        // Ten pixels thick, centred on the line's x.
        constexpr int kThickness = 10;
        // With x = 2280 twips the centre is 152 px and the left edge 152 - 5 = 147, so the line
        // fills columns 147 to 156 of its container.
        return {origin + QPoint(pixels(row.left) - kThickness / 2, pixels(row.top)),
                QSize(kThickness, pixels(row.height))};
    }
    return {origin + QPoint(pixels(row.left), pixels(row.top)),
            QSize(pixels(row.width), pixels(row.height))};
}

// What kind of control a user meets, in the table's words.
QString kindOf(const QWidget* widget) {
    // The order of the tests matters: QLabel derives from QFrame, so the QFrame test has to come
    // last, or every label would be reported as a line.
    if (qobject_cast<const QGroupBox*>(widget))
        return QStringLiteral("frame");
    if (qobject_cast<const QPushButton*>(widget))
        return QStringLiteral("button");
    if (const auto* box = qobject_cast<const QLineEdit*>(widget))
        return box->echoMode() == QLineEdit::Password ? QStringLiteral("masked text box")
                                                      : QStringLiteral("text box");
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // Asked before the colour, so a hidden label is reported as hidden whatever its palette
        // holds.
        if (label->isHidden())
            return QStringLiteral("hidden label");
        const QColor back = label->palette().color(QPalette::Window);
        // The colour alone is not enough: without autoFillBackground() the palette's colour is set
        // but not painted, and the user sees a plain label.
        return label->autoFillBackground() && back == QColor(192, 192, 255)
                   ? QStringLiteral("heading")
                   : QStringLiteral("label");
    }
    if (qobject_cast<const QFrame*>(widget))
        return QStringLiteral("line");
    return QStringLiteral("other");
}

} // namespace

// Builds a fresh window on fake backends for every case and every data row, then measures, paints
// or drives it. Qt Test runs initTestCase() once, then for each row init(), the case and
// cleanup(), so a case may resize the window or change its texts without disturbing the next.
// Placement is checked against the table read by windowTable(); colours are checked twice, in the
// palettes and in pixels taken from clientImage(). The style and application font are process-wide
// and stay as initTestCase() set them.
class Form1LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeSet> set_;
    // Null while a _data function runs, because Qt Test calls those before init(). They therefore
    // work from the table and constants alone and must not touch the window.
    std::unique_ptr<Form1> form_;

    // Searches the whole tree under the window. The result is null when the name is missing or
    // belongs to a widget of another type, so callers verify it before use.
    template <typename T = QWidget> T* child(const QString& name) const {
        return form_->findChild<T*>(name);
    }

    // The window's own rendering, in the central widget's coordinates.
    QImage clientImage() const {
        // grab() renders the widget with its children, so overlaps show as a user sees them. RGB32
        // has no alpha, which lets pixels compare equal to opaque colours. Image positions match
        // widget positions only at a device pixel ratio of 1.
        QWidget* client = form_->centralWidget();
        return client->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The widget has to lie inside the central widget, as mapTo() needs an ancestor. The window is
    // rendered anew on each call, so the pixel shows the state at that moment; loops over many
    // pixels take one clientImage() instead.
    QColor clientPixel(const QWidget* widget, QPoint inWidget) const {
        const QPoint at = widget->mapTo(form_->centralWidget(), inWidget);
        return clientImage().pixelColor(at);
    }

private Q_SLOTS:
    void initTestCase() {
        // The pixel checks count on Fusion's drawing, such as its shading of the button face, so
        // the platform's default style must not come into play. It is set before the first window
        // exists.
        QApplication::setStyle(QStringLiteral("Fusion"));
        installJapaneseFontSubstitutions();
        applyApplicationFont(*qApp);
    }

    void init() {
        // The fakes come first, since the window is built from their backends.
        set_ = std::make_unique<FakeSet>();
        form_ = std::make_unique<Form1>(set_->backends());
        // The default printer is looked up in the background; its answer must not land in the
        // middle of a case that writes Label3 itself.
        QSignalSpy printerShown(form_.get(), &Form1::defaultPrinterShown);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // The signal may already have come while the line above ran the event loop. wait() reports
        // only a new emission, so without the count() test such a case would sit out five seconds
        // and fail.
        QVERIFY(printerShown.count() > 0 || printerShown.wait(5000));
    }

    void cleanup() {
        // The window goes before the fakes it was built on; the other order would leave it with
        // backends whose set is gone. This also runs after a failed case.
        form_.reset();
        set_.reset();
    }

    // Half a pixel is 7.5 twips, so a whole number of twips never hits a tie: 7 / 15 = 0.47 gives
    // 0 and 8 / 15 = 0.53 gives 1. The negative rows catch rounding by adding 7 before an integer
    // division, which would turn -8 into (-8 + 7) / 15 = 0 instead of -1.
    void twipsConvertRoundingToNearest_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("pixels");
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("one pixel") << 15 << 1;
        QTest::newRow("just under half") << 7 << 0;
        QTest::newRow("half rounds up") << 8 << 1;
        QTest::newRow("client width") << 4680 << 312;
        QTest::newRow("client height") << 6120 << 408;
        QTest::newRow("negative") << -15 << -1;
        QTest::newRow("negative half") << -8 << -1;
    }
    void twipsConvertRoundingToNearest() {
        QFETCH(int, twips);
        QFETCH(int, pixels);
        QCOMPARE(twipsToPixels(twips), pixels);
    }

    // Each control where the window's table puts it, measured on the shown window: its kind,
    // its container, and its rectangle on the client area, the container's place added.
    void controlsStandWhereTheTableSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QRect>("expected"); // on the client area, in pixels
        const std::vector<TableRow> rows = windowTable();
        // Turns an unreadable table into a failure here instead of a case that passes with no
        // rows. The number has to change together with the table.
        QVERIFY2(rows.size() == 22, "the window's table did not read whole");
        for (const TableRow& row : rows)
            QTest::newRow(qPrintable(row.name))
                << row.name << row.kind << row.container << onClientArea(rows, row);
    }
    void controlsStandWhereTheTableSays() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, container);
        QFETCH(QRect, expected);
        QWidget* widget = child(name);
        QVERIFY2(widget, qPrintable(name));
        QWidget* client = form_->centralWidget();
        // The table's word "client" means the central widget; any other container is looked up by
        // its object name.
        QWidget* holder = container == QStringLiteral("client") ? client : child(container);
        QVERIFY(holder);
        // The rectangle alone could not tell a control inside a frame from one laid over the frame
        // on the client area.
        QCOMPARE(widget->parentWidget(), holder);
        QCOMPARE(QRect(widget->mapTo(client, QPoint(0, 0)), widget->size()), expected);
        QCOMPARE(kindOf(widget), kind);
        // isVisible() also needs every parent to be shown, which init() has seen to.
        QCOMPARE(widget->isVisible(), kind != QStringLiteral("hidden label"));
    }

    // The painted backgrounds as a user sees them: a label's colour stays inside the table's
    // rectangle and reaches every edge of the part no other control of the table shares (which
    // control lies on top where two overlap is not the table's to say).
    void paintedLabelsCoverTheirPlaces_data() {
        // place is the label's full rectangle and the paint may not leave it; unshared is the part
        // the paint has to fill.
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QRect>("unshared");
        QTest::addColumn<QColor>("colour");
        const std::vector<TableRow> rows = windowTable();
        QVERIFY(!rows.empty());
        for (const TableRow& row : rows) {
            QColor colour;
            // Only fills that differ from the white around them can be found by colour. Rows
            // without such a fill are skipped below.
            if (row.kind == QStringLiteral("heading"))
                colour = QColor(192, 192, 255);
            else if (row.name.startsWith(QStringLiteral("Label4_")) ||
                     row.name == QStringLiteral("Label7"))
                colour = kFace;
            else
                continue;
            const QRect place = onClientArea(rows, row);
            // Siblings are cut away because they may cover the label. One that hides a whole side
            // shrinks the bounding rectangle; one that hides only a corner leaves it at full size,
            // and the painted area, also taken as a bounding rectangle, stays at full size with
            // it.
            QRegion unshared(place);
            for (const TableRow& other : rows)
                if (other.name != row.name && other.container == row.container)
                    unshared -= onClientArea(rows, other);
            QTest::newRow(qPrintable(row.name)) << place << unshared.boundingRect() << colour;
        }
    }
    void paintedLabelsCoverTheirPlaces() {
        QFETCH(QRect, place);
        QFETCH(QRect, unshared);
        QFETCH(QColor, colour);
        const QImage image = clientImage();
        // Four pixels beyond the place on each side, so that paint spilling over the edge is seen.
        // The intersection keeps the loops inside the image.
        const QRect around = place.adjusted(-4, -4, 4, 4).intersected(image.rect());
        // Grows to the bounding rectangle of all matching pixels, so text drawn over the fill does
        // no harm. If nothing matches it stays null, and contains() is false for a null rectangle,
        // so both checks below fail.
        QRect painted;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                if (image.pixelColor(x, y) == colour)
                    painted |= QRect(x, y, 1, 1);
        const QByteArray seen = QStringLiteral("painted %1,%2 %3x%4")
                                    .arg(painted.x())
                                    .arg(painted.y())
                                    .arg(painted.width())
                                    .arg(painted.height())
                                    .toUtf8();
        QVERIFY(!unshared.isEmpty());
        QVERIFY2(place.contains(painted), seen.constData());
        QVERIFY2(painted.contains(unshared), seen.constData());
    }

    // The window holds the table's controls and no other named one.
    void theWindowHoldsTheTablesControls() {
        QStringList table;
        for (const TableRow& row : windowTable())
            table << row.name;
        QVERIFY(!table.isEmpty());
        QStringList shown;
        // Besides the client area, the names starting with qt_ are left out: Qt gives them to
        // helper widgets of its own, such as the menu bar's extension button.
        for (const auto& [name, geometry] : namedGeometries(*form_))
            if (name != QStringLiteral("client") && !name.startsWith(QStringLiteral("qt_")))
                shown << name;
        // The map is ordered by name and the table by its rows, so both lists are sorted before
        // they are compared.
        table.sort();
        shown.sort();
        QCOMPARE(shown, table);
        QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
    }

    // Centred on x = 2280 twips (152 px): 10 px wide from 147 px, 1920..2400 twips high.
    void lineJoinsPasswordRowToMobileHeading() {
        QFrame* line = form_->Line1;
        QCOMPARE(line->parentWidget(), form_->Frame3);
        QCOMPARE(line->geometry(), QRect(147, 128, 10, 32));
        QCOMPARE(line->x() + line->width() / 2, twipsToPixels(2280));
        // QRect::bottom() is the last row inside, hence the + 1: 128 + 32 = 160, so the line
        // touches the heading without a gap.
        QCOMPARE(line->geometry().bottom() + 1, form_->Label8->geometry().top());
        // Below the password box in the stacking order: the box hides its upper 10 px.
        const QObjectList& siblings = form_->Frame3->children();
        // Qt paints child widgets in the order of children(), the later ones on top.
        QVERIFY(siblings.indexOf(line) < siblings.indexOf(form_->Text1[3]));
        QCOMPARE(form_->Text1[3]->geometry().intersected(line->geometry()).height(), 10);

        const QColor hidden = clientPixel(form_->Frame3, {152, 130}); // inside the password box
        QCOMPARE(hidden, kWhite);
        // The line covers rows 128 to 159 and the box hides 128 to 137, so 139 lies just below the
        // box and 159 is the line's last row.
        for (const int y : {139, 145, 159})
            QCOMPARE(clientPixel(form_->Frame3, {152, y}), kBlack);
        // The outermost columns are black and their neighbours, 146 and 157, are white, which pins
        // the painted thickness to exactly ten pixels.
        for (const int x : {147, 156})
            QCOMPARE(clientPixel(form_->Frame3, {x, 150}), kBlack);
        for (const int x : {146, 157})
            QCOMPARE(clientPixel(form_->Frame3, {x, 150}), kWhite);
    }

    void clientAreaIsSizableAndFixedInPlace() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Vantrel"));
        QCOMPARE(form_->centralWidget()->size(), QSize(312, 408));
        QCOMPARE(form_->centralWidget()->y(), form_->menuBar()->geometry().bottom() + 1);
        // The maximum is still Qt's default, so nothing has fixed the window's size.
        QCOMPARE(form_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        // A larger minimum would keep resizingMovesNothing() from reaching its 200 px row.
        QVERIFY(form_->minimumSizeHint().width() < 200);
    }

    void resizingMovesNothing_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(800, 800);
        QTest::newRow("smaller") << QSize(200, 200);
    }
    void resizingMovesNothing() {
        QFETCH(QSize, size);
        const auto before = namedGeometries(*form_);
        // 22 controls from the table and the client area. Qt's own qt_ widgets may add to the map,
        // so this is a lower bound; it keeps the loop below from passing on an almost empty map.
        QVERIFY(before.size() >= 23); // every named control and the client area
        form_->resize(size);
        // The window system may carry out a resize later, so the size is polled.
        QTRY_COMPARE(form_->size(), size);
        QCOMPARE(form_->centralWidget()->width(), size.width());
        auto after = namedGeometries(*form_);
        // The client area follows the window's size and is the one named place here that is meant
        // to change.
        after.erase(QStringLiteral("client"));
        for (const auto& [name, geometry] : after)
            QCOMPARE(geometry, before.at(name));
        // A window smaller than its contents cuts them off and does not scroll.
        QVERIFY(form_->findChildren<QScrollBar*>().isEmpty());
        // The probed points lie beyond the 312 px of the original client area and would fall
        // outside the image of the small window.
        if (size.width() > 312) {
            // Beside and below the frames: the window's background.
            const QImage image = clientImage();
            QCOMPARE(image.pixelColor(image.width() - 5, image.height() - 5), kWhite);
            QCOMPARE(image.pixelColor(400, 100), kWhite);
        }
    }

    void maximisingMovesNothing() {
        const auto before = namedGeometries(*form_);
        form_->showMaximized();
        QTRY_VERIFY(form_->isMaximized());
        // Offscreen, the window takes the whole screen; on X it is the window manager's to do.
        if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
            QTRY_VERIFY(form_->width() > 312);
        auto after = namedGeometries(*form_);
        after.erase(QStringLiteral("client"));
        for (const auto& [name, geometry] : after)
            QCOMPARE(geometry, before.at(name));
    }

    void textsAfterStartUp_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Frame1") << "Frame1" << QStringLiteral("プリンタ");
        QTest::newRow("Frame2") << "Frame2" << QStringLiteral("メッセージ");
        QTest::newRow("Frame3") << "Frame3" << QStringLiteral("メールアドレス");
        QTest::newRow("Label1") << "Label1" << QStringLiteral("プリンタ名");
        QTest::newRow("Label2") << "Label2" << QStringLiteral("操作");
        // The printer name arrives from a background lookup. It can be compared here because
        // init() has waited for defaultPrinterShown.
        QTest::newRow("Label3") << "Label3" << QStringLiteral("FakePrinter");
        // Ideographic spaces (U+3000) between the characters.
        QTest::newRow("Command1") << "Command1"
                                  << QString::fromUtf16(u"一\u3000時\u3000停\u3000止");
        QTest::newRow("Label6") << "Label6" << QStringLiteral("パソコンのメールアドレス");
        QTest::newRow("Label8") << "Label8" << QStringLiteral("携帯のメールアドレス");
        QTest::newRow("Label4_0") << "Label4_0" << QStringLiteral("POP");
        QTest::newRow("Label4_1") << "Label4_1" << QStringLiteral("SMTP");
        QTest::newRow("Label4_2") << "Label4_2" << QStringLiteral("アカウント");
        QTest::newRow("Label4_3") << "Label4_3" << QStringLiteral("パスワード");
        QTest::newRow("Label4_4") << "Label4_4" << QStringLiteral("携帯アドレス");
        QTest::newRow("Text1_3") << "Text1_3" << QString();
    }
    void textsAfterStartUp() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QWidget* widget = child(name);
        QVERIFY(widget);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            // With Qt's default, AutoText, a text that looks like HTML would be shown as markup
            // and not as written.
            QCOMPARE(label->textFormat(), Qt::PlainText);
        } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            QCOMPARE(frame->title(), text);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), text);
        } else if (auto* box = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(box->text(), text);
        } else {
            // Keeps a row that names some other control from passing without any comparison.
            QFAIL("unexpected kind of control");
        }
    }

    void labelAlignmentAndWrapping_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("Label1") << "Label1" << int(Qt::AlignRight) << false;
        QTest::newRow("Label2") << "Label2" << int(Qt::AlignRight) << false;
        QTest::newRow("Label3") << "Label3" << int(Qt::AlignLeft) << true;
        QTest::newRow("Label7") << "Label7" << int(Qt::AlignLeft) << true;
        QTest::newRow("Label4_3") << "Label4_3" << int(Qt::AlignLeft) << false;
    }
    void labelAlignmentAndWrapping() {
        QFETCH(QString, name);
        QFETCH(int, horizontal);
        QFETCH(bool, wraps);
        auto* label = child<QLabel>(name);
        QVERIFY(label);
        // alignment() also carries the vertical flag; the mask drops it, so left with vertical
        // centring, 0x81, compares as 0x01.
        QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), horizontal);
        QCOMPARE(label->wordWrap(), wraps);
    }

    void fonts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qreal>("points"); // 0: the window's default font
        QTest::newRow("Frame1 caption") << "Frame1" << 0.0;
        QTest::newRow("Label1") << "Label1" << 9.0;
        QTest::newRow("Label3") << "Label3" << 9.0;
        QTest::newRow("Label2") << "Label2" << 9.0;
        QTest::newRow("Command1") << "Command1" << 9.0;
        QTest::newRow("Label5") << "Label5" << 0.0;
        QTest::newRow("Frame2 caption") << "Frame2" << 9.0;
        QTest::newRow("Label7") << "Label7" << 8.25;
        QTest::newRow("Frame3 caption") << "Frame3" << 0.0;
        QTest::newRow("Label6") << "Label6" << 9.0;
        QTest::newRow("Label8") << "Label8" << 9.0;
        for (int i = 0; i < 5; ++i) {
            const QByteArray label = "Label4_" + QByteArray::number(i);
            const QByteArray box = "Text1_" + QByteArray::number(i);
            QTest::newRow(label.constData()) << QString::fromLatin1(label) << 8.25;
            QTest::newRow(box.constData()) << QString::fromLatin1(box) << 0.0;
        }
    }
    void fonts() {
        QFETCH(QString, name);
        QFETCH(qreal, points);
        QWidget* widget = child(name);
        QVERIFY(widget);
        const QFont font = widget->font();
        // font() is what was asked for; QFontInfo tells what the font system found for it. Both
        // are needed, because a substituted family changes only the second.
        const QFontInfo resolved(font);
        QVERIFY2(isJapaneseFamily(resolved.family()), qPrintable(resolved.family()));
        // A family name alone does not prove that Japanese can be drawn, so one katakana glyph is
        // looked up as well.
        QVERIFY(QFontMetrics(font).inFontUcs4(U'ゴ'));
        if (points == 0) {
            QCOMPARE(font, QApplication::font());
            QCOMPARE(font, form_->font());
            QCOMPARE(font.pointSizeF(), 9.0);
        } else {
            // The request still names the original family even where a substitute is drawn.
            QCOMPARE(font.family(), kGothicByCodePoints);
            QCOMPARE(font.pointSizeF(), points);
            // No rounding comes between the two sizes at 96 dpi: 8.25 points are 8.25 * 96 / 72 =
            // 11 px and 9 points are 12 px.
            QCOMPARE(resolved.pointSizeF(), points);
            QCOMPARE(font.weight(), QFont::Normal);
            QVERIFY(!font.italic());
            QVERIFY(!font.underline());
            QVERIFY(!font.strikeOut());
        }
    }

    void menusFollowTheApplicationFont() {
        // Menus are checked apart from the controls because Qt can give menu classes a font of
        // their own, which would win over the application font.
        QVERIFY(isJapaneseFamily(QFontInfo(form_->menuBar()->font()).family()));
        QVERIFY(isJapaneseFamily(QFontInfo(form_->f->font()).family()));
    }

    void colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("opaque"); // the widget fills its background
        const int window = QPalette::Window;
        const int text = QPalette::WindowText;
        const QColor blue(192, 192, 255);
        QTest::newRow("client") << "client" << window << kWhite << true;
        QTest::newRow("Frame1") << "Frame1" << window << kWhite << true;
        QTest::newRow("Frame2") << "Frame2" << window << kWhite << true;
        QTest::newRow("Frame3") << "Frame3" << window << kWhite << true;
        QTest::newRow("Frame1 caption") << "Frame1" << text << kBlack << true;
        QTest::newRow("Label1") << "Label1" << text << kBlack << false;
        QTest::newRow("Label3") << "Label3" << window << kWhite << true;
        QTest::newRow("Label7") << "Label7" << window << kFace << true;
        QTest::newRow("Label7 text") << "Label7" << text << kBlack << true;
        QTest::newRow("Label6") << "Label6" << window << blue << true;
        QTest::newRow("Label8") << "Label8" << window << blue << true;
        QTest::newRow("Label4_0") << "Label4_0" << window << kFace << true;
        QTest::newRow("Label4_3") << "Label4_3" << window << kFace << true;
        QTest::newRow("Command1 face")
            << "Command1" << int(QPalette::Button) << QColor(192, 255, 192) << false;
        QTest::newRow("Command1 text")
            << "Command1" << int(QPalette::ButtonText) << kBlack << false;
        QTest::newRow("Text1_0 base") << "Text1_0" << int(QPalette::Base) << kWhite << false;
        QTest::newRow("Text1_3 text") << "Text1_3" << int(QPalette::Text) << kBlack << false;
        QTest::newRow("Line1") << "Line1" << window << kBlack << true;
    }
    void colours() {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QColor, colour);
        QFETCH(bool, opaque);
        QWidget* widget = child(name);
        QVERIFY(widget);
        QCOMPARE(widget->palette().color(QPalette::Active, QPalette::ColorRole(role)), colour);
        // The opaque column is read only for rows about the Window role; in the others it has no
        // effect. That Label1 lets the frame show through is checked in renderedColours().
        if (role == QPalette::Window)
            QCOMPARE(widget->autoFillBackground(), opaque);
    }

    // The five system colours map to the standard Windows scheme.
    void systemColourMapping() {
        QCOMPARE(systemColor(SystemColor::CaptionText), kWhite);
        QCOMPARE(systemColor(SystemColor::BtnFace), kFace);
        QCOMPARE(systemColor(SystemColor::BtnText), kBlack);
        QCOMPARE(systemColor(SystemColor::Window), kWhite);
        QCOMPARE(systemColor(SystemColor::WindowText), kBlack);
    }

    // What is drawn, not only what is set: backgrounds at places where no text lies.
    void renderedColours() {
        // Two pixels in from the corner: these labels' texts start at the left and leave that spot
        // free.
        const auto bottomRight = [](const QWidget* w) {
            return QPoint(w->width() - 2, w->height() - 2);
        };
        QCOMPARE(clientPixel(form_->Label6, bottomRight(form_->Label6)), QColor(192, 192, 255));
        QCOMPARE(clientPixel(form_->Label8, bottomRight(form_->Label8)), QColor(192, 192, 255));
        QCOMPARE(clientPixel(form_->Label4[3], bottomRight(form_->Label4[3])), kFace);
        // Right-aligned and transparent: the frame's white shows left of the text.
        QCOMPARE(clientPixel(form_->Label1, {2, form_->Label1->height() - 2}), kWhite);
        // Moved in by two more pixels to clear the sunken border.
        QCOMPARE(clientPixel(form_->Label3, bottomRight(form_->Label3) - QPoint(2, 2)), kWhite);
        // The frame's line runs through the middle of its caption, as on Windows, and the inside
        // is the plain background (Fusion would put the line lower and tint the inside).
        const int lineY = QFontMetrics(form_->Frame3->font()).height() / 2;
        // The frame's side is found by grey level: the white background would give 255, a drawn
        // line less than 220.
        QVERIFY(qGray(clientPixel(form_->Frame3, {0, lineY + 20}).rgb()) < 220);
        // Only two pixels below the caption's middle, so this holds only if the side begins at
        // that height and not further down.
        QVERIFY(qGray(clientPixel(form_->Frame3, {form_->Frame3->width() - 1, lineY + 2}).rgb()) <
                220);
        // Three pixels in from the side, exact white shows that the inside is not tinted.
        QCOMPARE(clientPixel(form_->Frame3, {3, lineY + 20}), kWhite);
        QCOMPARE(clientPixel(form_->Frame3, {form_->Frame3->width() - 4, lineY + 3}), kWhite);
        // Beside the frames, on the client area.
        QCOMPARE(clientImage().pixelColor(310, 405), kWhite);
        // Fusion shades the face from the Button colour; green must dominate.
        const QColor face = clientPixel(form_->Command1, {6, form_->Command1->height() / 2});
        QVERIFY2(face.green() >= face.red() + 15 && face.green() >= face.blue() + 15,
                 qPrintable(face.name()));
        // Label3's sunken border is darker than its inside.
        QVERIFY(qGray(clientPixel(form_->Label3, {0, 10}).rgb()) < 200);
        QCOMPARE(form_->Label3->frameStyle(), int(QFrame::Panel | QFrame::Sunken));
        QCOMPARE(form_->Label7->frameShape(), QFrame::NoFrame);
    }

    void label5NeverShows() {
        // isVisible() would also be false for a label in a hidden frame; isHidden() shows that the
        // label itself is hidden.
        QVERIFY(form_->Label5->isHidden());
        QVERIFY(!form_->Label5->isVisible());
    }

    void tabRingAndFirstFocus() {
        form_->activateWindow();
        // focusWidget() follows the active window, so the window is made active explicitly instead
        // of leaving it to a window manager, which the offscreen platform lacks.
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(QApplication::focusWidget(), form_->Command1);

        // The order after Command1, which has the focus at the start. Six Tab presses walk the
        // five boxes and end on Command1 again, so the ring closes.
        const std::vector<QWidget*> ring{form_->Text1[0], form_->Text1[1], form_->Text1[2],
                                         form_->Text1[3], form_->Text1[4], form_->Command1};
        for (QWidget* expected : ring) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), form_->Text1[4]);

        // Nothing else in the window can take the focus.
        for (QWidget* widget : form_->findChildren<QWidget*>()) {
            if (widget->window() != form_.get())
                continue;
            // Compared in both directions: a ring member that cannot take the focus fails as well
            // as an outsider that can. Pop-up menus, being other windows, were skipped above.
            const bool focusable = std::find(ring.begin(), ring.end(), widget) != ring.end();
            QCOMPARE(widget->focusPolicy() != Qt::NoFocus, focusable);
        }
        QCOMPARE(form_->focusPolicy(), Qt::NoFocus);
    }

    void passwordShowsStars() {
        QLineEdit* box = form_->Text1[3];
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        // Asked through the box's own style, since that is where the star comes from; the last
        // check of this case shows that the application's style gives something else.
        QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box),
                 int(u'*'));
        // A delay of 0 means a typed character is masked at once and never shown in clear for a
        // moment.
        QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordMaskDelay, nullptr, box), 0);
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("pass"));
        QCOMPARE(box->text(), QStringLiteral("pass"));
        QCOMPARE(box->displayText(), QStringLiteral("****"));
        // Other boxes keep the ordinary echo.
        QTest::keyClicks(form_->Text1[2], QStringLiteral("abc"));
        QCOMPARE(form_->Text1[2]->displayText(), QStringLiteral("abc"));
        // The application's style is untouched by the box's own.
        QVERIFY(QApplication::style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter) != u'*');
    }

    void passwordRefusesInputMethods() {
        auto* box = form_->Text1[3];
        // Asks by event. The direct call, the widget attribute and this event are separate ways to
        // the same answer, and each of them has to refuse.
        const auto enabled = [](QWidget* widget) {
            QInputMethodQueryEvent query(Qt::ImEnabled);
            QApplication::sendEvent(widget, &query);
            return query.value(Qt::ImEnabled).toBool();
        };
        QVERIFY(enabled(form_->Text1[0])); // the check can tell an ordinary box
        QVERIFY(!box->inputMethodQuery(Qt::ImEnabled).toBool());
        QVERIFY(!box->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(!enabled(box));
        // QLineEdit turns the attribute back on after these; it must not stay on.
        box->setReadOnly(true);
        box->setReadOnly(false);
        box->setEchoMode(QLineEdit::Normal);
        box->setEchoMode(QLineEdit::Password);
        box->setFocus();
        form_->activateWindow();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // queryFocusObject() below asks whichever object has the focus, so it says something about
        // this box only once the box holds it.
        QTRY_VERIFY(box->hasFocus());
        QVERIFY(!box->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(!enabled(box));
        // What platform input contexts ask: through QInputMethod and through the meta-object.
        QVERIFY(!QInputMethod::queryFocusObject(Qt::ImEnabled, QVariant()).toBool());
        QVariant invoked;
        QVERIFY(QMetaObject::invokeMethod(box, "inputMethodQuery", Q_RETURN_ARG(QVariant, invoked),
                                          Q_ARG(Qt::InputMethodQuery, Qt::ImEnabled),
                                          Q_ARG(QVariant, QVariant())));
        // An invalid QVariant also converts to false, so the answer has to be shown to exist
        // before its value counts.
        QVERIFY(invoked.isValid());
        QVERIFY(!invoked.toBool());
    }

    void textBoxes_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < 5; ++i)
            QTest::newRow(qPrintable(QStringLiteral("Text1_%1").arg(i))) << i;
    }
    void textBoxes() {
        QFETCH(int, index);
        QLineEdit* box = form_->Text1[static_cast<std::size_t>(index)];
        QVERIFY(box->hasFrame());
        QVERIFY(!box->isReadOnly());
        // QLineEdit's own default is 32767 characters; the text of 40000 below would be cut if
        // that limit were still in force.
        QCOMPARE(box->maxLength(), std::numeric_limits<int>::max());
        const QString longText(40000, u'x');
        box->setText(longText);
        QCOMPARE(box->text(), longText);
    }

    void messageAreaWrapsAndCuts() {
        QLabel* label = form_->Label7;
        const QRect place = label->geometry();
        const int lineHeight = QFontMetrics(label->font()).height();

        // Japanese has no spaces; it still breaks between characters.
        label->setText(QString(60, u'印'));
        const QImage wrapped = label->grab().toImage();
        const auto [top, bottom] = inkRows(wrapped);
        QVERIFY(top >= 0);
        // The ink of a single line is no taller than the line height, so a larger span means that
        // a second line was drawn.
        QVERIFY2(bottom - top > lineHeight, "a long Japanese line did not wrap");
        QCOMPARE(label->geometry(), place);

        // A line feed starts a new line even for a short text.
        label->setText(QStringLiteral("あ\nい"));
        const auto [first, last] = inkRows(label->grab().toImage());
        QVERIFY(last - first > lineHeight);

        // More text than fits is cut at the lower edge; the label neither grows nor scrolls.
        QStringList lines;
        for (int i = 0; i < 20; ++i)
            lines << QStringLiteral("行 %1").arg(i);
        label->setText(lines.join(u'\n'));
        // Lets posted layout and update events run first; a label that grew with its text would
        // show it only after them.
        QCoreApplication::processEvents();
        QCOMPARE(label->geometry(), place);
        QCOMPARE(form_->Frame2->geometry(), twipsRect(120, 1440, 4455, 1335));
        QVERIFY(label->findChildren<QScrollBar*>().isEmpty());
    }

    void longPrinterNameStaysInItsBox() {
        QLabel* label = form_->Label3;
        const QRect place = label->geometry();
        label->setText(QStringLiteral("共有プリンタ 事務所二階 カラーレーザー 複合機 予備"));
        QCoreApplication::processEvents();
        QCOMPARE(label->geometry(), place);
        const auto [top, bottom] =
            inkRows(label->grab().toImage().copy(2, 2, place.width() - 4, place.height() - 4));
        QVERIFY(top >= 0);
        // The limit is the ascent, lower than the line height used for the message area: it is
        // enough that a second line starts to show inside the box.
        QVERIFY(bottom - top > QFontMetrics(label->font()).ascent()); // a second line began
    }

    void menus() {
        QMenuBar* bar = form_->menuBar();
        // The whole list is compared, so an extra entry or another order fails as well.
        QCOMPARE(bar->actions(), (QList<QAction*>{form_->f->menuAction(), form_->help}));
        QCOMPARE(form_->f->title(), QStringLiteral("ファイル"));
        QCOMPARE(form_->f->actions(), QList<QAction*>{form_->fend});
        QCOMPARE(form_->fend->text(), QStringLiteral("終了"));
        QCOMPARE(form_->help->text(), QStringLiteral("ヘルプ"));
        // ヘルプ is a plain action on the bar; with a menu of its own a click would open that menu
        // instead of triggering it.
        QVERIFY(!form_->help->menu());
        for (QAction* action : {form_->fend, form_->help, form_->f->menuAction()}) {
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(action->isEnabled());
            QVERIFY(action->isVisible());
            QVERIFY(!action->isCheckable());
        }

        QSignalSpy triggered(form_->help, &QAction::triggered);
        // A real click in the bar's coordinates, not trigger(), so the path from the mouse to the
        // action is covered too. The window's own handling of the action runs as well, against the
        // fake backends.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(form_->help).center());
        QCOMPARE(triggered.count(), 1);
        QVERIFY(!form_->f->isVisible()); // the click on ヘルプ opened no drop-down
    }

    void noAccessKeysAnywhere() {
        QStringList texts;
        for (const QLabel* label : form_->findChildren<QLabel*>())
            texts << label->text();
        for (const QGroupBox* frame : form_->findChildren<QGroupBox*>())
            texts << frame->title();
        for (const QAction* action : form_->findChildren<QAction*>()) {
            texts << action->text();
            QVERIFY(action->shortcut().isEmpty());
        }
        texts << form_->Command1->text() << form_->f->title();
        // Makes sure the loop below has texts to look at. In menus, group boxes and buttons Qt
        // takes an & as the mark of an access key.
        QVERIFY(texts.size() >= 20);
        for (const QString& text : texts)
            QVERIFY2(!text.contains(u'&'), qPrintable(text));
        QVERIFY(form_->Command1->shortcut().isEmpty());
    }

    void timerIsCreatedStopped() {
        // As a child of the window the timer is deleted with it.
        QCOMPARE(form_->Timer1->parent(), form_.get());
        QVERIFY(!form_->Timer1->isActive());
    }

    void iconHasBothColourDepths() {
        QVERIFY(!form_->windowIcon().isNull());
        QCOMPARE(form_->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
        const QImage png(QStringLiteral(":/vantrel/vantrel.png"));
        QCOMPARE(png.size(), QSize(32, 32));
        QVERIFY(png.hasAlphaChannel());
        // A fully transparent corner shows that the alpha channel is used, not merely present.
        QCOMPARE(png.pixelColor(0, 0).alpha(), 0);

        // The ICO directory: two 32x32 entries, 4 and 8 bits per pixel.
        QFile ico(QStringLiteral(":/vantrel/vantrel.ico"));
        QVERIFY(ico.open(QIODevice::ReadOnly));
        const QByteArray bytes = ico.readAll();
        // The header takes 6 bytes and each directory entry 16. The size is checked first because
        // the reads below go straight into the bytes.
        QVERIFY(bytes.size() > 6 + 2 * 16);
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        QCOMPARE(qFromLittleEndian<quint16>(data + 2), quint16(1)); // an icon, not a cursor
        QCOMPARE(qFromLittleEndian<quint16>(data + 4), quint16(2));
        QList<int> depths;
        for (int i = 0; i < 2; ++i) {
            // The second entry starts at 6 + 16 = 22. Width and height are single bytes at offsets
            // 0 and 1, the bits per pixel a 16-bit value at offset 6.
            const uchar* entry = data + 6 + 16 * i;
            QCOMPARE(int(entry[0]), 32);
            QCOMPARE(int(entry[1]), 32);
            depths << qFromLittleEndian<quint16>(entry + 6);
        }
        QCOMPARE(depths, (QList<int>{4, 8}));
        // The checks above read only the directory; this one decodes the file, so the image data
        // has to be valid too.
        QImageReader reader(QStringLiteral(":/vantrel/vantrel.ico"));
        QCOMPARE(reader.imageCount(), 2);
        QCOMPARE(reader.read().size(), QSize(32, 32));
    }

    // A picture of the window for a person to look at; the checks above hold the facts.
    void screenshot() {
        form_->Text1[0]->setText(QStringLiteral("pop.example.jp"));
        form_->Text1[1]->setText(QStringLiteral("smtp.example.jp"));
        form_->Text1[2]->setText(QStringLiteral("taro@example.jp"));
        form_->Text1[3]->setText(QStringLiteral("secret"));
        form_->Text1[4]->setText(QStringLiteral("taro..yamada.@docomo.ne.jp"));
        const QString dir = QStringLiteral(VANTREL_SCREENSHOT_DIR);
        // mkpath() also succeeds when the directory is already there, so repeated runs overwrite
        // the same picture.
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/form1-offscreen.png");
        QVERIFY(form_->grab().save(path));
        // Reading the file back shows that a whole image was written. The sizes agree at a device
        // pixel ratio of 1.
        QCOMPARE(QImage(path).size(), form_->size());
    }
};

// Creates the QApplication and runs the private slots. The class is declared in a .cpp file, so
// its generated meta-object code has to be included here for the program to link.
QTEST_MAIN(Form1LayoutTest)
#include "test_form1_layout.moc"
