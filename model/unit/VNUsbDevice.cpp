#include "VNUsbDevice.h"

#include "VNGlobals.h"
#include "VNHostPaths.h"
#include "VNProcessSignals.h"
#include "VNSystemInterface.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace VNModel {

VNUsbDevice* VNUsbDevice::getInstance()
{
    static VNUsbDevice* instance = new VNUsbDevice;
    return instance;
}

VNUsbDevice::VNUsbDevice()
{
    // The process-signal service calls both hooks in the main thread.
    VNProcessSignals::setUsbHooks([](bool inserted) { return getInstance()->setUsbFlag(inserted); },
                                  [] {
                                      VNUsbDevice* usb = getInstance();
                                      emit usb->usbChanged(usb->isUsbMounted());
                                  });
}

QString VNUsbDevice::flagFilePath()
{
    return VNHostPaths::installDir() + QStringLiteral("usbflag");
}

QString VNUsbDevice::usbDirectory()
{
    return VNHostPaths::usbDir();
}

bool VNUsbDevice::isUsbMounted() const
{
    if (isPcVersion)
        m_mounted.store(QDir(usbDirectory()).exists());
    return m_mounted.load();
}

bool VNUsbDevice::setUsbFlag(bool mounted)
{
    if (mounted) {
        bool expected = false;
        return m_mounted.compare_exchange_strong(expected, true);
    }
    m_mounted.store(false);
    return true;
}

void VNUsbDevice::startUSBdevices()
{
    const QString flag = flagFilePath();
    QFile file(flag);
    // What the program cannot make itself is left to "touch": a system
    // command, only logged in hardware simulation.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.close();
    else
        VNSystemInterface::runSystemChange({QStringLiteral("touch"), flag});

    if (!QDir(VNHostPaths::usbStorageDir()).exists())
        return;
    // A stick inserted before the program started: as if it had just been
    // mounted. Without the program's handler the signal would end the
    // process, so then the flag is set here.
    struct sigaction current;
    if (::sigaction(SIGUSR1, nullptr, &current) == 0 && current.sa_handler == vnSignalHandler)
        ::raise(SIGUSR1);
    else if (setUsbFlag(true))
        emit usbChanged(true);
}

} // namespace VNModel
