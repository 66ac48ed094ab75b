// Helpers of the desktop front end's tests: a copy of "sample-desktop" as the
// working directory, definition files, window grabs.
#pragma once

#include "../main/SampleUnitCopy.h"
#include "childprocess.h"
#include "scpiclient.h"
#include "testmain.h"

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNFileManager.h"
#include "VNInstrumentScreen.h"
#include "VNMainScreen.h"
#include "VNScreenManager.h"
#include "VNSignalFactory.h"

#include <QDir>
#include <QTest>
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

namespace desktoptest {

// The working directory is a fresh copy of "sample-desktop" (remote mode)
// for the life of the object.
struct DesktopDir {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();
    QString previousMode;
    DesktopDir()
    {
        VNModel::VNFileManager::copyDirectory(QDir(vntest::sourcePath(QStringLiteral("sample-desktop"))),
                                              QDir(dir.path()), false);
        // The unit's style sheet, as ./run --desktop copies it.
        QFile::copy(vntest::sourcePath(QStringLiteral("sample/vn_style.css")),
                    QDir(dir.path()).filePath(QStringLiteral("vn_style.css")));
        QDir(dir.path()).mkpath(QStringLiteral("remote"));
        QDir(dir.path()).mkpath(QStringLiteral("scripts"));
        QDir::setCurrent(dir.path());
        VNModel::VNSignalFactory::getInstance();
        VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
        previousMode = manager->getAttribute(VNModel::GUI_CFG_MODE);
        manager->getAttributes()->insert(VNModel::GUI_CFG_MODE, QStringLiteral("remote"));
    }
    ~DesktopDir()
    {
        VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
        for (VNModel::VNAbstractUnit* unit : manager->getUnits())
            manager->removeUnit(unit);
        manager->getAttributes()->insert(VNModel::GUI_CFG_MODE, previousMode);
        QDir::setCurrent(previous);
    }
    QString path(const QString& relative) const { return QDir(dir.path()).filePath(relative); }
};

// The desktop's main window gone, with its instrument, panel and device windows
// (windows of their own, which the program leaves to the user).
inline void deleteMainWindow()
{
    if (VNGui::VNMainScreen* main = VNGui::VNMainScreen::getInstance(false)) {
        for (const QPointer<QMainWindow>& window : main->windows())
            delete window.data();
        for (const QPointer<QWidget>& window : main->deviceWindows())
            delete window.data();
        delete main;
    }
}

// The instrument window of a unit made from "remote/<name>", in a main
// window made afresh.
inline VNGui::VNInstrumentScreen* windowFor(const QString& name)
{
    VNModel::VNDataManager* manager = VNModel::VNDataManager::getInstance();
    manager->loadInterfaces();
    manager->createRemoteUnits();
    VNModel::VNAbstractUnit* unit = manager->getUnit(name);
    if (!unit)
        return nullptr;
    deleteMainWindow();
    VNGui::VNInstrumentScreen* window = VNGui::VNMainScreen::getInstance(true)->getInstrumentWindow(unit);
    if (window)
        window->show();
    return window;
}

// The window shows the unit's own screens, as a connected instrument does.
inline bool showsScreens(VNGui::VNInstrumentScreen* window)
{
    VNGui::VNScreenManager* screens = window->screens();
    return screens && screens->parentWidget() == window->centralWidget() && screens->isVisible() &&
           screens->size() == QSize(482, 280) && screens->pos() == QPoint(2, 0);
}

inline bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TCP-client definition of name in "remote/" (the working directory's).
inline bool writeTcpDefinition(const QString& name, quint16 port, const QByteArray& extra = QByteArray())
{
    return writeFile(QStringLiteral("remote/") + name,
                     "interface,tcp client\naddress,127.0.0.1\nport," + QByteArray::number(port) +
                         "\neol,\\n\ntimeout,500\n" + extra);
}

// A second instrument: calvane -sim on a copy of the sample unit in dir (with
// the overlays of the source tree, "sample/magnet" for one), serving SCPI on
// a free port (returned in port), with its board simulator.
inline bool servePeer(const QString& dir, quint16 port, vntest::ChildProcess& sim, vntest::ChildProcess& peer);

inline bool startPeer(const QString& dir, quint16* port, vntest::ChildProcess& sim, vntest::ChildProcess& peer,
                      const QStringList& overlays = {})
{
    return vntest::copySampleUnit(dir, port, overlays) && servePeer(dir, *port, sim, peer);
}

// The same on a copy made before (copySampleUnit, which gave it port).
inline bool servePeer(const QString& dir, quint16 port, vntest::ChildProcess& sim, vntest::ChildProcess& peer)
{
    if (!sim.start(vntest::binPath(QStringLiteral("vn_psu_sim")),
                   {QStringLiteral("--link"), QDir(dir).filePath(QStringLiteral("psu_line")), QStringLiteral("--boards"),
                    QStringLiteral("1")},
                   dir))
        return false;
    for (int i = 0; i < 100 && !sim.standardOutput().contains("vn_psu_sim ready"); ++i)
        QTest::qWait(50);
    return peer.start(vntest::binPath(QStringLiteral("calvane")), {QStringLiteral("-sim")}, dir) &&
           vntest::waitServing(port, 40000);
}

// Saves the window as it shows to build/bin/test_output/<name>.png.
inline bool grab(const QString& name, QWidget* window)
{
    const QString dir = QStringLiteral(VN_BIN_DIR "/test_output");
    QDir().mkpath(dir);
    return window && window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace desktoptest
