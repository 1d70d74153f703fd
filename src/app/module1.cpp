// Module1: the mail side of a pause as the window shows it; the work is the controller's.
#include "form1.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace vantrel {

// The request did not go out: the box waits for the user, and the press goes on once it is
// closed.
void Form1::showSendFailure(const QString& boxText) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), boxText,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("SendErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, controller_, &PauseController::sendFailureClosed);
    box->open();
}

} // namespace vantrel
