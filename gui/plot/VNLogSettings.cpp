/*
 * Carries a plot's logging settings from the form to the graph's log manager. Browsing keeps the
 * picked path in m_fileName; Ok settles on one path from it and the typed text, clears an old file
 * out of the way, hands over size, interval and name, and emits logProfile after that. The unit's
 * attributes supply the log folder and the default size. The graph may go before the window does,
 * so it is tested before it is used.
 */
#include "VNLogSettings.h"

#include "ui_VNLogSettings.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConfirmDialog.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNGraph.h"
#include "VNLogManager.h"
#include "VNPopupPolicy.h"
#include "VNUTFCodec.h"

#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

using VNModel::VNDataManager;

namespace {

QString unitAttribute(const QString& key)
{
    // Without a unit the answer is empty, which means no default size in the constructor and the
    // current directory in Ok.
    VNDataManager* unit = VNDataManager::existingInstance();
    return unit ? unit->getAttribute(key) : QString();
}

} // namespace

VNLogSettings::VNLogSettings(VNModel::VNGraph* graph)
    : QWidget(nullptr)
    , m_ui(new Ui_VNLogSettings)
    , m_graph(graph)
{
    m_ui->setupUi(this);
    m_saveSize = false;
    m_ui->signalRateSpinBox->setTime(QTime(0, 0, 1, 0));
    bool number = false;
    // The stored text can end in a blank (see sizeText), hence the trim. A missing, non-numeric or
    // non-positive value leaves the size the form came with.
    const int size = unitAttribute(VNModel::GUI_CFG_LOG_FILE_SIZE_MB).trimmed().toInt(&number);
    if (number && size > 0)
        m_ui->fileSizeSpinBox->setValue(size);
    if (graph)
        connect(this, &VNLogSettings::logProfile, graph, &VNModel::VNGraph::logProfile);
    move(QCursor::pos());
}

VNLogSettings::~VNLogSettings() = default;

QString VNLogSettings::sizeText() const
{
    return m_ui->fileSizeSpinBox->text().remove(QStringLiteral("(MB)"));
}

int VNLogSettings::interval() const
{
    const QTime t = m_ui->signalRateSpinBox->time();
    // 1 min 30.25 s gives 60000 + 30000 + 250 = 90250 ms.
    return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
}

void VNLogSettings::warn(const QString& message)
{
    if (VNGui::popupsAnswerable())
        QMessageBox::warning(this, QStringLiteral("Warning"), message, QMessageBox::Ok);
    else
        VN_WARNING("Warning: %s", VN_CSTR(message));
}

void VNLogSettings::on_btnBrowse_pressed()
{
    m_fileName = VNModel::VNGraph::chooseFile(this, QStringLiteral("Select File Name"), true,
                                              unitAttribute(VNModel::GUI_CFG_LOG_CFG_FILE));
    if (!m_fileName.isEmpty())
        m_ui->fileNameLineEdit->setText(m_fileName);
}

void VNLogSettings::on_signalRateSpinBox_timeChanged(const QTime&)
{
    if (interval() >= 100)
        return;
    warn(QStringLiteral("Minimum value is 100 ms ... "));
    // Setting the time raises this slot once more, now with 100 ms, which passes the test above.
    m_ui->signalRateSpinBox->setTime(QTime(0, 0, 0, 100));
}

void VNLogSettings::on_sizeCheckBox_toggled(bool checked)
{
    m_saveSize = checked;
    VNDataManager* unit = VNDataManager::existingInstance();
    // Ok stores the size again, since it may change after the tick, and writes the configuration
    // file then.
    if (checked && unit)
        unit->setAttribute(VNModel::GUI_CFG_LOG_FILE_SIZE_MB, sizeText());
}

void VNLogSettings::on_btnOk_pressed()
{
    QString name = m_ui->fileNameLineEdit->text();
    if (name.isEmpty()) {
        VNGui::VNErrorDialog::displayWarningMessage(
            this, QStringLiteral("Logging Error"),
            QStringLiteral("The log file name has not been specified.\nPlease enter the name of the log file."), true);
        return;
    }
    const QString folder = unitAttribute(VNModel::GUI_CFG_LOG_CFG_FILE);
    const QDir logs = folder.isEmpty() ? QDir::current() : QDir(folder);
    // A name typed without browsing lies in the log folder.
    if (m_fileName.isEmpty() || logs.relativeFilePath(m_fileName).isEmpty())
        name = logs.absolutePath() + QLatin1Char('/') + name;
    // The browsed name stays until a name is accepted: a declined overwrite
    // followed by Ok asks about the same file again.
    QString chosen = m_fileName;
    // Text edited after browsing wins over the browsed path. With the log folder /logs, a typed
    // "run1" arrives here as "/logs/run1" while m_fileName is still empty.
    if (chosen.trimmed() != name.trimmed())
        chosen = name.trimmed();
    // A browsed name that was replaced by blanks ends here.
    if (chosen.isEmpty()) {
        warn(QStringLiteral("Log file name not entered ... "));
        return;
    }
    if (QFileInfo::exists(chosen)) {
        if (!VNGui::VNConfirmDialog::displayYesNoMessage(this, QStringLiteral("File already exists"),
                                                         QStringLiteral("Would you like to overwrite the existing file?")))
            return;
        // The log replaces only its own old files: a file the user chose to
        // overwrite goes first, with its event file.
        QFile::remove(chosen);
        QFile::remove(chosen + QStringLiteral(".ev"));
    }
    m_fileName = chosen;
    VNDataManager* unit = VNDataManager::existingInstance();
    if (m_saveSize && unit) {
        unit->setAttribute(VNModel::GUI_CFG_LOG_FILE_SIZE_MB, sizeText());
        // A failed write costs only the stored default: logging still starts with the form's
        // values.
        if (!unit->getAttributes()->saveToFile(unit->getConfigFile(), false))
            VN_WARNING("Log settings: the default log size could not be saved");
    }
    if (m_graph) {
        // These calls must come before the signal: the graph's slot runs inside the emit and
        // starts logging with the settings made here.
        m_graph->getLogManager()->setLogFileSize(m_ui->fileSizeSpinBox->value());
        m_graph->setSampleRate(interval());
        m_graph->getLogManager()->setLogFileName(m_fileName);
    }
    emit logProfile();
    close();
}

void VNLogSettings::on_btnCancel_pressed()
{
    close();
    if (m_graph)
        m_graph->activateWindow();
}
