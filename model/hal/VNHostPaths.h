// Places of the application services on the host, read from the HAL
// configuration file ("hal_cfg"), each with the instrument's path as
// default. A relative value is taken from the working directory (the
// unit's folder):
//
//   alarm_log     the alarm log ("/var/log/alarm")
//   install_dir   the installation directory (ROOT_DIRECTORY)
//   usb_dir       where the USB stick is mounted (USB_DIRECTORY)
//   usb_storage   the kernel's directory of USB storage hosts
//                 ("/proc/scsi/usb-storage")
//   driver_init   the daughter-board driver's init script
//                 ("/etc/init.d/S50vndbDrivers")
//   serial_device      the RS-232 (and Daxbus) line of the remote interface
//                      ("/dev/ttyS1")
//   usb_serial_device  the USB serial gadget of the remote interface
//                      ("/dev/ttyGS0")
//   update_root   where an application update is unpacked ("/"), and where
//                 the journal of one cut short is looked for at start
//
// With CALVANE_HOST_ROOT in the environment a key the file does not set
// takes its default below that directory instead, so that the programs the
// tests run never touch the host's own /var/log or /opt. In hardware
// simulation ("-sim") without it, the unit's folder (the working
// directory) stands for that directory: a simulated unit never writes the
// host's system folders, nor opens its serial lines unasked.
#pragma once

#include <QString>

namespace VNModel {

class VNHalManager;

namespace VNHostPaths {

// The setting of key, else the instrument's path (below CALVANE_HOST_ROOT
// when that is set).
QString hostPath(const VNHalManager& hal, const QString& key, const QString& instrumentPath);

// The places of the given manager; directories end with "/".
QString alarmLogPath(const VNHalManager& hal);
QString installDir(const VNHalManager& hal);
QString usbDir(const VNHalManager& hal);
QString usbStorageDir(const VNHalManager& hal);
QString driverInitScript(const VNHalManager& hal);
QString serialDevice(const VNHalManager& hal);
QString usbSerialDevice(const VNHalManager& hal);
QString updateRoot(const VNHalManager& hal);

// The same of the program's HAL manager (made from "hal_cfg" on first use).
QString alarmLogPath();
QString installDir();
QString usbDir();
QString usbStorageDir();
QString driverInitScript();
QString serialDevice();
QString usbSerialDevice();
QString updateRoot();

} // namespace VNHostPaths
} // namespace VNModel
