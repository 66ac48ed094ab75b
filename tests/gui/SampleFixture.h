// A copy of the sample unit (optionally one of its systems laid over it, as
// ./run does) in a working directory of its own, loaded in hardware
// simulation: the cards are the sample's card files, MB1.T1 measures the
// simulated stage that its loop's heater MB0.H1 warms. The unit is ticked by
// the test (model time) and has a screen manager of its own.
#pragma once

#include "../model/devices/UnitFixture.h"
#include "paneltestkit.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDataManager.h"
#include "VNDrovane.h"
#include "VNHelium3Units.h"
#include "VNFileManager.h"
#include "VNGlobals.h"
#include "VNHalManager.h"
#include "VNScreenManager.h"
#include "VNSensor.h"
#include "VNSignalFactory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <functional>
#include <memory>

namespace paneltest {

struct SampleBench {
    vntest::WorkDir dir;
    std::unique_ptr<VNModel::VNHalManager> previousHal;
    QString previousMode;
    bool previousSim = false;
    std::unique_ptr<VNModel::VNAbstractUnit> unit;
    VNGui::VNScreenManager* manager = nullptr;

    // system: "" (the plain sample), "Drovane", "Brisel" or "MorvelHe3";
    // mode: the unit's "mode" (empty: the system's name, or "temperature");
    // extra: lines added to the unit's configuration file; prepare: changes
    // the copy (its directory given) before the unit loads.
    explicit SampleBench(const QString& system = QString(), QString mode = QString(), const QString& extra = QString(),
                         const std::function<void(const QString&)>& prepare = {})
        : m_system(system)
    {
        VNModel::VNSignalFactory::getInstance();
        const QString source = QStringLiteral(VN_SOURCE_DIR "/sample");
        VNModel::VNFileManager::copyDirectory(QDir(source), QDir(dir.path()), false);
        if (!system.isEmpty())
            VNModel::VNFileManager::copyDirectory(QDir(source + QStringLiteral("/systems/") + system), QDir(dir.path()),
                                                  false);
        if (mode.isEmpty())
            mode = system.isEmpty() ? QStringLiteral("temperature") : system;
        QString config = dir.read(MANAGER_CONFIG_FILE);
        config.replace(QRegularExpression(QStringLiteral("(^|\\n)mode=[^\\n]*")), QStringLiteral("\\1mode=") + mode);
        dir.write(MANAGER_CONFIG_FILE, config + extra);
        if (prepare)
            prepare(dir.path());

        previousHal.reset(VNModel::VNHalManager::replaceInstance(
            new VNModel::VNHalManager(dir.filePath(QStringLiteral("hal_cfg")))));
        // A system's cards are read as the local unit's mode names them.
        if (!system.isEmpty()) {
            VNModel::VNDataManager* local = VNModel::VNDataManager::getInstance();
            previousMode = local->getAttribute(VNModel::GUI_CFG_MODE);
            local->setAttribute(VNModel::GUI_CFG_MODE, mode);
            modeSet = true;
        }
        previousSim = isHardwareSim;
        isHardwareSim = true;
        unit = std::make_unique<VNModel::VNAbstractUnit>(nullptr, QString(), MANAGER_CONFIG_FILE, nullptr);
        loaded = unit->load(nullptr);
        // Connected, ticked only by the test.
        unit->start();
        unit->stop();
        unit->quit();  // the thread ends for good
        unit->wait();
    }
    ~SampleBench()
    {
        closeManager();
        // The system's device lives apart from the unit: it goes first.
        if (m_system == QLatin1String("Drovane"))
            delete VNModel::VNDrovane::getInstance(unit.get());
        else if (m_system == QLatin1String("Brisel"))
            delete VNModel::VNBrisel::getInstance(unit.get());
        else if (m_system == QLatin1String("MorvelHe3"))
            delete VNModel::VNMorvelHe3::getInstance(unit.get());
        if (unit)
            unit->shutdown();
        unit.reset();
        isHardwareSim = previousSim;
        if (modeSet)
            VNModel::VNDataManager::getInstance()->setAttribute(VNModel::GUI_CFG_MODE, previousMode);
        delete VNModel::VNHalManager::replaceInstance(previousHal.release());
    }

    // The unit's touch window, shown at the screen's origin.
    VNGui::VNScreenManager* panel()
    {
        if (!manager) {
            manager = VNGui::VNScreenManager::getInstance(unit.get());
            manager->move(0, 0);
            manager->show();
            if (!QTest::qWaitForWindowExposed(manager))
                qWarning("the panel was not exposed");
            manager->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
        }
        return manager;
    }
    void closeManager()
    {
        if (manager)
            VNGui::VNScreenManager::removeInstance(unit.get());
        manager = nullptr;
    }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            unit->executeAcquisition();
        QCoreApplication::processEvents();
    }

    // Ticks (at most 200) until done() holds; whether it did.
    template <class Done>
    bool tickUntil(Done done)
    {
        for (int i = 0; i < 200; ++i) {
            if (done())
                return true;
            tick();
            QTest::qWait(1);
        }
        return done();
    }

    VNModel::VNAbstractDevice* device(const QString& uid) const
    {
        return VNModel::VNAbstractDevice::getDevice(nullptr, uid);
    }
    VNModel::VNControlLoopCfg* loopOf(const QString& uid) const
    {
        auto* sensor = qobject_cast<VNModel::VNPIDSensor*>(device(uid));
        return sensor ? sensor->getControlLoop() : nullptr;
    }

    // Every file of the unit's directory with a digest of its bytes (logs,
    // the alarm log and the HAL's card files left out).
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        const QDir root(dir.path());
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = root.relativeFilePath(path);
            if (name.startsWith(QLatin1String("logs/")) || name.startsWith(QLatin1String("hardware/")) ||
                name.startsWith(QLatin1String("alarm")))
                continue;
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                files.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
        }
        return files;
    }

    bool loaded = false;
    bool modeSet = false;
    QString m_system;
};

// Takes the stepper valve DB4.G1 out of a copy of the sample (its
// directory): the gas-flow card keeps no controller and DB1.T1 no second
// loop.
inline void removeValve(const QString& dir)
{
    const QDir root(dir);
    QFile config(root.filePath(QStringLiteral("model_cfg/dev_cfg/card_4/config")));
    QByteArray bytes = config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
    config.close();
    if (config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        config.write(bytes.replace("num_controller=1", "num_controller=0"));
    QFile::remove(root.filePath(QStringLiteral("model_cfg/dev_cfg/card_1/control_1")));
}

// Writes bytes to a file of a copy of the sample (its directory given),
// making the folders it needs.
inline void writeInCopy(const QString& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir + QLatin1Char('/') + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// The files whose bytes differ between two snapshots (or that one lacks).
inline QStringList changedFiles(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after)
{
    QStringList changed;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            changed << it.key();
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (!before.contains(it.key()))
            changed << it.key();
    return changed;
}

// The slug of a screen's registered name: lower case, each run of other
// characters one "-" ("Home #1": "home-1").
inline QString slug(const QString& name)
{
    QString s = name.toLower();
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    while (s.endsWith(QLatin1Char('-')))
        s.chop(1);
    while (s.startsWith(QLatin1Char('-')))
        s.remove(0, 1);
    return s;
}

// Saves the manager's grab as <slug of name>-<state>.png.
inline bool screenShot(QWidget* manager, const QString& name, const QString& state,
                       std::initializer_list<QWidget*> popups = {})
{
    QList<QWidget*> windows{manager};
    for (QWidget* w : popups)
        windows << w;
    return shot(slug(name) + QLatin1Char('-') + state, windows);
}

} // namespace paneltest
