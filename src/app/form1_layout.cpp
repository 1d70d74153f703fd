// Builds the window's controls at their drawn places, with their fonts, colours and focus order.
#include "app/form1.h"
#include "app/japanese_fonts.h"
#include "app/password_line_edit.h"
#include "app/press_check.h"
#include "app/system_colors.h"
#include "app/twips.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <array>
#include <initializer_list>
#include <limits>
#include <qdrawutil.h>
#include <utility>

// The resources live in a static library, whose initialiser the linker would drop unless it is
// called by name; Q_INIT_RESOURCE must be used outside any namespace.
static void initVantrelResources() {
    Q_INIT_RESOURCE(vantrel);
}

namespace vantrel {

namespace {

// The client area (below the menu bar): 4680 x 6120 twips.
constexpr int kClientWidthTwips = 4680;
constexpr int kClientHeightTwips = 6120;

constexpr qreal kNinePoint = 9.0;
constexpr qreal kSmallPoint = 8.25;

// A place in twips, relative to the container's top-left corner.
struct Twips {
    int left;
    int top;
    int width;
    int height;
};

void place(QWidget* widget, Twips at) {
    widget->setGeometry(twipsToPixels(at.left), twipsToPixels(at.top), twipsToPixels(at.width),
                        twipsToPixels(at.height));
}

// Colours are set for the active and inactive window; a disabled control keeps the style's
// greyed-out look, so a disabled button still looks disabled.
void setColors(QWidget* widget,
               std::initializer_list<std::pair<QPalette::ColorRole, QColor>> roles) {
    QPalette palette = widget->palette();
    for (const auto& [role, color] : roles) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
    }
    widget->setPalette(palette);
}

void setOpaqueBackground(QWidget* widget, const QColor& color) {
    setColors(widget, {{QPalette::Window, color}});
    widget->setAutoFillBackground(true);
}

// A frame drawn the Windows way: the line runs through the middle of the caption, which sits on
// the frame's background near the left. Fusion puts the caption above a lower line instead,
// where it runs into the controls placed 240 twips below the frame's top, and tints the inside.
class CaptionFrame final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int lineY = metrics.height() / 2;
        painter.setPen(palette().color(QPalette::Window).darker(140));
        painter.drawRect(QRect(0, lineY, width() - 1, height() - 1 - lineY));
        if (title().isEmpty())
            return;
        constexpr int kCaptionLeft = 6;
        constexpr int kCaptionPadding = 2;
        const QRect caption(kCaptionLeft, 0,
                            metrics.horizontalAdvance(title()) + 2 * kCaptionPadding,
                            metrics.height());
        painter.fillRect(caption, palette().window());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter | Qt::TextSingleLine, title());
    }
};

// The pause/resume button's face is one flat colour, RGB(192, 255, 192), inside the raised
// Windows edge; Fusion would shade it into a pale gradient. Pressed, the edge is sunken; the
// focus is the dotted rectangle inside the face.
class FlatFaceButtonStyle final : public QProxyStyle {
public:
    explicit FlatFaceButtonStyle(QStyle* base) : QProxyStyle(base) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element != CE_PushButtonBevel) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const bool sunken = option->state & (State_Sunken | State_On);
        const QBrush face = option->palette.brush(QPalette::Button);
        qDrawWinButton(painter, option->rect, option->palette, sunken, &face);
        if (option->state & State_HasFocus) {
            painter->save();
            painter->setPen(QPen(option->palette.color(QPalette::ButtonText), 1, Qt::DotLine));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(option->rect.adjusted(kFocusInset, kFocusInset, -kFocusInset - 1,
                                                    -kFocusInset - 1));
            painter->restore();
        }
    }

    // The focus is drawn with the face; Fusion's own focus frame would go round it.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    static constexpr int kFocusInset = 4;
};

// A proxy owns its base style, so it gets a fresh copy of the application's style.
QStyle* copyOfApplicationStyle() {
    QStyle* copy = QStyleFactory::create(QApplication::style()->name());
    return copy ? copy : QStyleFactory::create(QStringLiteral("Fusion"));
}

QGroupBox* newFrame(QWidget* parent, const QString& name, const QString& caption, Twips at) {
    auto* frame = new CaptionFrame(caption, parent);
    frame->setObjectName(name);
    place(frame, at);
    frame->setFocusPolicy(Qt::NoFocus);
    setColors(frame, {{QPalette::WindowText, systemColor(SystemColor::BtnText)}});
    setOpaqueBackground(frame, systemColor(SystemColor::CaptionText));
    return frame;
}

// A plain-text label (a printer name or a server's reason must never be read as HTML), opaque
// in BTNFACE, text at the top left as the layout's labels draw it.
QLabel* newLabel(QWidget* parent, const QString& name, const QString& text, Twips at) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    place(label, at);
    setColors(label, {{QPalette::WindowText, systemColor(SystemColor::BtnText)}});
    setOpaqueBackground(label, systemColor(SystemColor::BtnFace));
    return label;
}

void makeTransparent(QLabel* label) {
    label->setAutoFillBackground(false);
}

void setupTextBox(QLineEdit* box, const QString& name, Twips at) {
    box->setObjectName(name);
    place(box, at);
    box->setFrame(true);
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setReadOnly(false);
    box->setFocusPolicy(Qt::StrongFocus);
    setColors(box, {{QPalette::Base, systemColor(SystemColor::Window)},
                    {QPalette::Text, systemColor(SystemColor::WindowText)}});
}

// Menus: ファイル > 終了, and ヘルプ as a top-level entry without a drop-down.
void addMenus(Form1& form) {
    QMenuBar* bar = form.menuBar();
    form.f = bar->addMenu(QStringLiteral("ファイル"));
    form.f->setObjectName(QStringLiteral("f"));
    form.fend = form.f->addAction(QStringLiteral("終了"));
    form.fend->setObjectName(QStringLiteral("fend"));
    form.help = bar->addAction(QStringLiteral("ヘルプ"));
    form.help->setObjectName(QStringLiteral("help"));
    bar->setFocusPolicy(Qt::NoFocus);
}

// Every control sits at a fixed place on the client area: no layouts, so a larger window only
// shows more background and a smaller one cuts the controls off.
QWidget* addClientArea(Form1& form) {
    auto* client = new QWidget(&form);
    client->setObjectName(QStringLiteral("client"));
    client->setFocusPolicy(Qt::NoFocus);
    setOpaqueBackground(client, systemColor(SystemColor::CaptionText));
    form.setCentralWidget(client);
    return client;
}

QPushButton* newPauseButton(QWidget* parent, Twips at) {
    auto* button = new QPushButton(QStringLiteral("Command1"), parent);
    button->setObjectName(QStringLiteral("Command1"));
    place(button, at);
    button->setFont(gothicFont(kNinePoint));
    button->setFocusPolicy(Qt::StrongFocus);
    setColors(button, {{QPalette::Button, kButtonGreen},
                       {QPalette::ButtonText, systemColor(SystemColor::BtnText)}});
    auto* buttonStyle = new FlatFaceButtonStyle(copyOfApplicationStyle());
    buttonStyle->setParent(button);
    button->setStyle(buttonStyle);
    return button;
}

// Frame1: the printer and the pause/resume button.
void addPrinterFrame(Form1& form, QWidget* client) {
    form.Frame1 = newFrame(client, QStringLiteral("Frame1"), QStringLiteral("プリンタ"),
                           {120, 120, 4455, 1335});
    QLabel* label1 = newLabel(form.Frame1, QStringLiteral("Label1"), QStringLiteral("Label1"),
                              {120, 240, 1215, 375});
    label1->setFont(gothicFont(kNinePoint));
    label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    makeTransparent(label1);
    form.Label1 = label1;

    QLabel* label3 =
        newLabel(form.Frame1, QStringLiteral("Label3"), QString(), {1440, 240, 2895, 375});
    label3->setFont(gothicFont(kNinePoint));
    label3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label3->setLineWidth(1);
    label3->setWordWrap(true);
    setOpaqueBackground(label3, systemColor(SystemColor::CaptionText));
    form.Label3 = label3;

    QLabel* label2 = newLabel(form.Frame1, QStringLiteral("Label2"), QStringLiteral("Label2"),
                              {120, 720, 1215, 375});
    label2->setFont(gothicFont(kNinePoint));
    label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    makeTransparent(label2);
    form.Label2 = label2;

    form.Command1 = newPauseButton(form.Frame1, {1440, 720, 1695, 375});

    // Holds the controller's state for the code; never shown.
    form.Label5 = newLabel(form.Frame1, QStringLiteral("Label5"), QStringLiteral("Label5"),
                           {2640, 960, 1455, 255});
    form.Label5->setVisible(false);
}

// Frame2: the message area.
void addMessageFrame(Form1& form, QWidget* client) {
    form.Frame2 = newFrame(client, QStringLiteral("Frame2"), QStringLiteral("メッセージ"),
                           {120, 1440, 4455, 1335});
    form.Frame2->setFont(gothicFont(kNinePoint));
    form.Label7 = newLabel(form.Frame2, QStringLiteral("Label7"), QString(), {120, 240, 4215, 975});
    form.Label7->setFont(gothicFont(kSmallPoint));
    form.Label7->setWordWrap(true);

    // Frame1's bottom edge (1455 twips) lies on Frame2's top row (1440 twips): drawn below
    // Frame2, it would be covered by Frame2's background. Frame2's own line runs lower, through
    // its caption, so nothing of Frame2 is lost when Frame1 lies on top.
    form.Frame2->stackUnder(form.Frame1);
}

QLabel* newHeading(QWidget* parent, const QString& name, const QString& text, Twips at) {
    QLabel* heading = newLabel(parent, name, text, at);
    heading->setFont(gothicFont(kNinePoint));
    setOpaqueBackground(heading, kHeadingBlue);
    return heading;
}

// The five rows of Frame3, each a caption and its box on the same top.
void addMailRows(Form1& form) {
    struct Row {
        int top;
        int captionWidth;
    };
    // In the boxes' order; each caption is the name every message gives its box.
    constexpr std::array<Row, kSettingCount> rows{{
        {720, 1095},
        {1080, 1095},
        {1440, 1095},
        {1800, 975},
        {2640, 1095},
    }};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QString index = QString::number(i);
        form.Label4[i] =
            newLabel(form.Frame3, QStringLiteral("Label4_") + index,
                     settingCaption(static_cast<int>(i)), {120, row.top, row.captionWidth, 255});
        form.Label4[i]->setFont(gothicFont(kSmallPoint));
        form.Text1[i] = i == 3 ? new PasswordLineEdit(form.Frame3) : new QLineEdit(form.Frame3);
        setupTextBox(form.Text1[i], QStringLiteral("Text1_") + index, {1200, row.top, 3135, 270});
    }
}

// The line joining the password row to the mobile heading: 10 px wide, centred on x = 2280
// twips (152 px), so it covers 147..156 px. It lies below the password box, which hides its
// upper 150 twips.
void addPasswordLine(Form1& form) {
    form.Line1 = new QFrame(form.Frame3);
    form.Line1->setObjectName(QStringLiteral("Line1"));
    form.Line1->setFrameShape(QFrame::NoFrame);
    form.Line1->setFocusPolicy(Qt::NoFocus);
    constexpr int kLineWidthPixels = 10;
    form.Line1->setGeometry(twipsToPixels(2280) - kLineWidthPixels / 2, twipsToPixels(1920),
                            kLineWidthPixels, twipsToPixels(2400 - 1920));
    setOpaqueBackground(form.Line1, systemColor(SystemColor::WindowText));
    form.Line1->stackUnder(form.Text1[3]);
}

// Frame3: the mail settings.
void addMailFrame(Form1& form, QWidget* client) {
    form.Frame3 = newFrame(client, QStringLiteral("Frame3"), QStringLiteral("メールアドレス"),
                           {120, 2880, 4455, 3135});
    form.Label6 = newHeading(form.Frame3, QStringLiteral("Label6"),
                             QStringLiteral("パソコンのメールアドレス"), {1080, 480, 2295, 255});
    addMailRows(form);
    addPasswordLine(form);
    form.Label8 = newHeading(form.Frame3, QStringLiteral("Label8"),
                             QStringLiteral("携帯のメールアドレス"), {1080, 2400, 2295, 255});
}

// Only the button and the five boxes take the focus, in this ring.
void setFocusRing(Form1& form) {
    QWidget::setTabOrder(form.Command1, form.Text1[0]);
    for (std::size_t i = 0; i + 1 < form.Text1.size(); ++i)
        QWidget::setTabOrder(form.Text1[i], form.Text1[i + 1]);
    form.Command1->setFocus(); // takes effect when the window first becomes active
}

// The client area is 312 x 408 pixels; the menu bar comes on top of it. The window stays
// sizable: only its starting size is set.
void setStartingSize(Form1& form) {
    QMenuBar* bar = form.menuBar();
    const int clientWidth = twipsToPixels(kClientWidthTwips);
    int menuHeight = bar->heightForWidth(qMax(clientWidth, bar->minimumWidth()));
    if (menuHeight < 0)
        menuHeight = bar->sizeHint().height();
    form.resize(clientWidth, twipsToPixels(kClientHeightTwips) + menuHeight);
}

} // namespace

void Form1::createControls() {
    initVantrelResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantrel"));
    setWindowIcon(QIcon(QStringLiteral(":/vantrel/vantrel.png")));

    addMenus(*this);
    QWidget* client = addClientArea(*this);
    addPrinterFrame(*this, client);
    addMessageFrame(*this, client);
    addMailFrame(*this, client);
    setFocusRing(*this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));

    setStartingSize(*this);
}

} // namespace vantrel
