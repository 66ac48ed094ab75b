// Whether a USB memory stick is mounted (hal_cfg "usb_dir", "/mnt/usb/" on
// the instrument). The monitor polls nothing: whatever mounts the stick
// sends the process SIGUSR1 when it is there and SIGUSR2 when it has gone,
// and the process-signal service hands both to the main thread, where they
// set and clear the flag. The flag itself is atomic, so any thread may read
// it.
//
// At start (startUSBdevices) the flag file "usbflag" in the installation
// directory (hal_cfg "install_dir") is created or emptied, and a stick that
// the kernel already knows (the directory hal_cfg "usb_storage",
// "/proc/scsi/usb-storage" on the instrument, exists) raises SIGUSR1.
//
// usbChanged() announces, in the main thread, a mount that changed the flag
// and every removal: the widgets that depend on the stick refresh on it.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

namespace VNModel {

class VNUsbDevice : public QObject
{
    Q_OBJECT

public:
    static VNUsbDevice* getInstance();

    // The start-up check; called once by main.
    void startUSBdevices();
    // On the desktop the "USB" folder stands in for the stick: mounted while
    // the folder exists.
    bool isUsbMounted() const;
    // Sets the flag; false (nothing changed) when asked to set a flag that
    // is already set. Clearing always succeeds.
    bool setUsbFlag(bool mounted);
    // The flag file and the mount point, from the HAL configuration.
    static QString flagFilePath();
    static QString usbDirectory();

signals:
    void usbChanged(bool mounted);

private:
    VNUsbDevice();

    mutable std::atomic<bool> m_mounted{false};
};

} // namespace VNModel
