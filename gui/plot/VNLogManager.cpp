#include "VNLogManager.h"

#include "VNAbstractSignal.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNFormat.h"
#include "VNGraph.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNTrace.h"
#include "VNUTFCodec.h"
#include "VNUnits.h"

#include <QFileInfo>
#include <QTimer>

#include <memory>

namespace VNModel {

namespace {

// Header "=", no line start, "," between cells, no line end, a line feed
// after each line and at the end of the file.
const QString PLOT_FORMAT = QStringLiteral("=^#,#^\n^\n");

// Where a reloaded log script writes its data: a folder of its own, so that
// a script kept in the working directory is never taken for the old log of
// its structure and replaced by data.
const QString LOG_SCRIPT_DIRECTORY = QStringLiteral("@logs{*.log}");

} // namespace

VNLogManager::VNLogManager(QObject* parent, const QList<VNTrace*>* traces, QDir directory)
    : QObject(parent)
    , m_traces(traces)
    , m_directory(std::move(directory))
{
}

void VNLogManager::setSampleRate(int milliseconds)
{
    m_sampleRate = milliseconds;
    if (m_structure)
        m_structure->setInterval(milliseconds);
}

bool VNLogManager::isLogging() const
{
    return m_structure && m_structure->isLogging();
}

VNProfileStructure* VNLogManager::build(const QString& name)
{
    auto* structure = new VNProfileStructure(this, name.isEmpty() ? QStringLiteral("plot") : name, PLOT_FORMAT,
                                             m_sampleRate, QString(), QStringLiteral(","), QStringLiteral("\n"));
    const QString time = VNUnits::fullTimeUnits ? VNUnits::fullTimeUnits->objectName() : QString();
    structure->addColumn(QStringLiteral("time<0>(%1)=x").arg(time), 0);
    int number = 0;
    for (VNTrace* trace : *m_traces) {
        if (!trace || trace->getLayout() == TRACE_INVISIBLE)
            continue;
        // A trace without a signal has nothing to log.
        VNAbstractSignal* signal = trace->getSignal();
        if (!signal)
            continue;
        const QString name = signal->getName(NF_FULL_NAME);
        ++number;
        QString column;
        if (VNProfile* profile = trace->getProfile()) {
            VNFormat* format = profile->getValueFormatObject();
            column = QStringLiteral("%1<%2>(%3[%4])=%1")
                         .arg(name)
                         .arg(number)
                         .arg(format ? format->objectName() : QString(), profile->getFormat());
        } else {
            column = QStringLiteral("%1<%2>=%1").arg(name).arg(number);
        }
        if (structure->addColumn(column, 0) < 0)
            VN_WARNING("Plot log: the column of %s is refused", VN_CSTR(name));
    }
    return structure;
}

VNProfileStructure* VNLogManager::createStructure(const QString& name)
{
    if (isLogging()) {
        delete m_apart.data();
        m_apart = build(name);
        return m_apart.data();
    }
    if (m_structure && m_structure->parent() == this) {
        VNProfileStructure* old = m_structure.data();
        disconnect(old, nullptr, this, nullptr);
        m_structure = nullptr;
        delete old;
    }
    VNProfileStructure* structure = build(name);
    m_structure = structure;
    connect(structure, &QObject::destroyed, this, qOverload<>(&VNLogManager::setStructure));
    return structure;
}

bool VNLogManager::logProfile()
{
    if (m_logFileName.isEmpty())
        return false;
    emit nameChanged(m_directory.relativeFilePath(m_logFileName), false);
    if (m_sampleRate < 100)
        m_sampleRate = 100;
    // A log of the manager's own structure ends here: the new one replaces it.
    if (m_structure && m_structure->parent() == this)
        m_structure->stopLogging();
    if (m_structure && m_structure->isLogging()) {
        // An adopted structure logs on to its own file; the graph now logs
        // to this one.
        disconnect(m_structure.data(), nullptr, this, nullptr);
        m_structure = nullptr;
    }
    VNProfileStructure* structure = createStructure(QString());
    const QFileInfo file(m_logFileName);
    structure->setDirectory(file.absoluteDir(), QString());
    return structure->startLogging(file.fileName(), m_sampleRate, m_sizeLimit);
}

bool VNLogManager::stopLogging()
{
    if (!isLogging())
        return false;
    m_structure->stopLogging();
    return true;
}

bool VNLogManager::saveLogStructure(const QString& filename)
{
    if (filename.isEmpty())
        return false;
    // Built apart and gone once written: a structure left registered under
    // the script's name would be the one the script addresses when it is
    // read again, and would log over the script.
    std::unique_ptr<VNProfileStructure> structure(build(QString()));
    structure->setObjectName(filename.section(QLatin1Char('/'), -1));
    QString text = structure->getDescription(false);
    const int head = text.indexOf(QLatin1String(")="));
    if (head >= 0)
        text.insert(head + 1, LOG_SCRIPT_DIRECTORY);
    text += QStringLiteral("+end<%1>=start\n").arg(structure->getColumnCount());
    structure.reset();
    if (!VNModel::replaceFileContent(filename, VNUTFCodec::toBytes(text))) {
        VN_WARNING("Plot log: the log script %s could not be written", VN_CSTR(filename));
        return false;
    }
    return true;
}

bool VNLogManager::toFile(const QString& name)
{
    if (m_structure)
        return m_structure->toFile(name);
    VNProfileStructure* structure = build(QString());
    const bool written = structure->toFile(name);
    delete structure;
    return written;
}

void VNLogManager::setStructure(VNProfileStructure* structure)
{
    if (structure == m_structure.data())
        return;
    if (m_structure && m_structure->parent() == this) {
        VNProfileStructure* old = m_structure.data();
        disconnect(old, nullptr, this, nullptr);
        m_structure = nullptr;
        delete old;
    }
    m_structure = structure;
    if (!structure)
        return;
    if (structure->isLog())
        emit nameChanged(structure->objectName(), true);
    connect(structure, &QObject::destroyed, this, qOverload<>(&VNLogManager::setStructure), Qt::UniqueConnection);
}

void VNLogManager::setStructure()
{
    // Reached from destroyed(): the guarded pointer has already let go of a
    // current structure that is going.
    if (!m_structure)
        setStructure(nullptr);
}

} // namespace VNModel
