/*
 * Turns messages into lines on standard error, listed lines and boxes that do not block. The first
 * error opens a box and restarts the count; errors that come while it is visible are counted and
 * listed instead. Boxes delete themselves when closed, so they are held through QPointer, which
 * then becomes null.
 */
#include "desktop/DesktopMessages.h"

#include "text/Printable.h"

#include <QString>
#include <cstdio>

namespace kestrano::desktop {

QMessageBox* DesktopMessages::MakeBox(QMessageBox::Icon icon, const std::string& text) {
    auto* box = new QMessageBox(icon, QStringLiteral("Kestrano"), QString::fromStdString(text),
                                QMessageBox::Ok, parent_.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown without a nested event loop: the error came from an event
    // handler that must return, and the records keep coming meanwhile.
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void DesktopMessages::ReportWarning(const std::string& text) {
    std::fprintf(stderr, "kestrano: warning: %s\n", text::Printable(text, 4000).c_str());
    std::fflush(stderr);
    if (onListed)
        onListed("Warning: " + text);
}

void DesktopMessages::ReportError(const std::string& text) {
    if (errorBox_ && errorBox_->isVisible()) {
        ++listed_;
        // The count includes this error: the first error opens the box, the second is listed with
        // 1 and the third with 2.
        if (onListed)
            onListed("Error (" + std::to_string(listed_) +
                     " more while a message was open): " + text);
        return;
    }
    listed_ = 0;
    errorBox_ = MakeBox(QMessageBox::Critical, text);
    errorBox_->show();
}

void DesktopMessages::ShowMessage(const std::string& text) {
    QMessageBox* box = MakeBox(QMessageBox::Information, text);
    // Entries of boxes that have deleted themselves are dropped here, so the list does not grow
    // with every message.
    std::erase_if(messageBoxes_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    messageBoxes_.emplace_back(box);
    box->show();
}

std::vector<QMessageBox*> DesktopMessages::MessageBoxes() const {
    std::vector<QMessageBox*> out;
    for (const auto& b : messageBoxes_)
        if (b && b->isVisible())
            out.push_back(b.data());
    return out;
}

} // namespace kestrano::desktop
