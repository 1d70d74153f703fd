// The window's side of a press: the button hands the boxes to the controller, and the window
// takes no input while the press runs.
#include "form1.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

namespace vantrel {

void Form1::Command1_Click() {
    controller_->Command1_Click(boxTexts());
}

// The boxes keep what they hold at this moment until the press ends: no key or click reaches
// them, and the focus does not wander into one (disabling the focused button would move it to
// the POP box with its text selected, so the next key would replace the server).
void Form1::beginPress() {
    // focusWidget() rather than hasFocus(), which is false whenever the window is not active.
    restoreFocus_ = focusWidget() == Command1;
    if (restoreFocus_)
        setFocus(Qt::OtherFocusReason);
    Command1->setEnabled(false);
}

void Form1::finishPress() {
    Command1->setEnabled(true);
    if (restoreFocus_)
        Command1->setFocus(Qt::OtherFocusReason);
    restoreFocus_ = false;
    Q_EMIT pressFinished();
}

// Over the whole window, boxes included (a box's own I-beam would hide a cursor set on the
// window); the override is set and restored in pairs, so a second call changes nothing.
void Form1::showBusy(bool busy) {
    if (busy == busyCursorShown_)
        return;
    busyCursorShown_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (controller_ && controller_->isBusy()) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

SettingTexts Form1::boxTexts() const {
    SettingTexts texts;
    for (int i = 0; i < kSettingCount; ++i)
        texts[static_cast<std::size_t>(i)] = Text1[static_cast<std::size_t>(i)]->text();
    return texts;
}

} // namespace vantrel
