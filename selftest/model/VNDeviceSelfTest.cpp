/*
 * Supplies the steps that the device tests are built from. A card test constructs PassesHeld,
 * calls bindToCard() for the directory and gives that to runFileCases(), which sets or reads and
 * compares one file per case. Work on the device goes through inThreadOf() where it must happen in
 * the device's thread and be finished before the caller goes on.
 */
#include "VNDeviceSelfTest.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNDataManager.h"
#include "VNHalManager.h"
#include "VNSignalHal.h"
#include "VNStatus.h"
#include "VNTestMaster.h"

#include <QFile>
#include <QThread>
#include <QDir>
#include <QTextStream>

#include <cmath>

using namespace VNModel;

double convertDampVoltToInd(unsigned short value)
{
    const double d = value * 0.01;
    // The two branches meet at 99, where both give 10 H. Examples: 5000 is 50 and gives 10^(98/49)
    // = 100 H; 9950 is 99.5 and gives 1 H.
    if (d >= 99)
        return std::pow(10.0, 2 * (99.5 - d));
    return std::pow(10.0, (148 - d) / 49);
}

namespace VNDeviceSelfTest {

void inThreadOf(QObject* owner, const std::function<void()>& work)
{
    // A blocking queued call to the current thread would deadlock, so the work runs directly
    // there, as it does without an owner. Otherwise the owner's thread must be running its event
    // loop, or the caller waits for ever.
    if (!owner || owner->thread() == QThread::currentThread())
        work();
    else
        QMetaObject::invokeMethod(owner, work, Qt::BlockingQueuedConnection);
}

QString fileData(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&file);
    QString word;
    stream >> word;
    return word;
}

QString setAndRead(VNAbstractDevice* device, const QString& attribute, const QString& value, const QString& path)
{
    // Set where the device lives, so that what it does in answer to the
    // setting (writing its other files again) is done when the file is read.
    inThreadOf(device, [&] { device->setAttribute(attribute, value, false); });
    return fileData(path);
}

void runAttributeTest(const QString& shortName, VNAbstractDevice* device)
{
    VNTestMaster::getInstance()->runChildTest(shortName, device->getAttributes(), nullptr);
}

void runStatusTest(const QString& shortName, VNAbstractDevice* device)
{
    VNTestMaster::getInstance()->runChildTest(shortName, device, &VNStatus::staticMetaObject);
}

PassesHeld::PassesHeld()
{
    VNAbstractUnit* unit = VNDataManager::existingInstance();
    if (!unit || !unit->isAcquiring())
        return;
    unit->stop();
    // stop() alone is not enough: a pass already under way could still write card files.
    unit->waitForPass();
    m_unit = unit;
}

PassesHeld::~PassesHeld()
{
    // Null when the unit was not acquiring or has been destroyed since, so a unit that stood still
    // is not started.
    if (m_unit)
        m_unit->start();
}

QString bindToCard(VNAbstractDevice* device, const QString& halName)
{
    VNSignalHal* hal = VNSignalHal::getHal(halName);
    // A HAL that answers under another name counts as none, which keeps the test off another
    // board's files.
    if (!hal || hal->objectName() != halName) {
        VNTestMaster::getInstance()->reportWarning(QStringLiteral("No hal found: ") + halName);
        return QString();
    }
    const QString dir = VNHalManager::getInstance(QStringLiteral("hal_cfg"))->spiMasterDir().absolutePath()
                        + QLatin1Char('/') + hal->objectName() + QLatin1Char('/');
    device->getAttributes()->setHal(hal);
    device->getAttributes()->download();
    return dir;
}

void runFileCases(VNAbstractDevice* device, const QString& dir, const QList<FileCase>& cases, const QString& prefix)
{
    VNTestMaster* master = VNTestMaster::getInstance();
    for (const FileCase& c : cases) {
        const QString path = dir + c.file;
        // A file that cannot be opened reads as an empty text and so fails a case that expects a
        // value.
        const QString text = c.kind == FileCase::Read ? fileData(path) : setAndRead(device, c.attribute, c.value, path);
        QString message = prefix + c.attribute + c.literal;
        if (c.fileInMessage)
            message += c.file + QLatin1Char('=');
        master->verifyTest(text == c.expected, message + text);
    }
}

QString configFile(const QString& name)
{
    // The working devices' files go as the run ends: the next run makes its
    // devices afresh (a nickname a sweep gave one would be taken).
    VNTestMaster::getInstance()->keepWorkingDirectory(QStringLiteral("TEST"));
    QDir().mkpath(QStringLiteral("TEST"));
    return QStringLiteral("TEST/") + name;
}

void saveAndConfigure(VNAbstractDevice* device)
{
    VNTestMaster::getInstance()->keepWorkingFile(QStringLiteral("test"));
    // Saving and configuring form one piece of work in the device's thread, and the caller resumes
    // after both.
    inThreadOf(device, [device] {
        device->saveToFile(QStringLiteral("test"));
        device->configure(QStringLiteral("test"));
    });
}

} // namespace VNDeviceSelfTest
