/*
 * Opens a window that manages its own lifetime: the constructor fills the form, places the window,
 * marks it for deletion on close and shows it, so a returned pointer is good only until the user
 * closes the window.
 */
#include "VNAbout.h"
#include "VNAboutForm.h"

#include <QGuiApplication>
#include <QScreen>

namespace VNGui {

const char* const SUPPORT_SITE = "www.example.com/support";

VNAbout* VNAbout::createInstance(QWidget* parent)
{
    return new VNAbout(parent);
}

VNAbout::VNAbout(QWidget* parent)
    : QMainWindow(parent, Qt::WindowFlags()), ui(new Ui_VNAbout)
{
    ui->setupUi(this, QString::fromLatin1(SUPPORT_SITE));
    if (parent) {
        // Offset from the opener by half the window's size, then a window of
        // its own.
        const QPoint at = parent->pos() + QPoint(width() / 2, height() / 2);
        // Reparenting hides the window and resets its position, so the target point is worked out
        // before this call and applied after it.
        setParent(nullptr, windowFlags() | Qt::Window);
        move(at);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
    setAttribute(Qt::WA_DeleteOnClose);
    show();
}

VNAbout::~VNAbout()
{
    delete ui;
}

void VNAbout::displayVersion(const QString& text)
{
    ui->labelVersion->setText(QStringLiteral("Version: ") + text);
}

void VNAbout::on_btnClose_clicked()
{
    close();
}

} // namespace VNGui
