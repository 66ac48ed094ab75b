/*
 * Shows the unit's alarms in a fixed grid of text cells and copies the alarm log to a USB stick.
 * The constructor fills the grid with items once; after that updateTable only rewrites their texts
 * through showRow, on a timer tick, on a press of History and when the screen is shown. The
 * checked state of the History button alone decides between active alarms and log lines. A save
 * runs from the button handler through copyLogs to copyOne, and both of these return an empty text
 * for success or a message for the user.
 */
#include "VNAlarmLogsScreen.h"

#include "VNAlarmManager.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNLineEdit.h"
#include "VNUTFCodec.h"
#include "VNUsbDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTimer>

#include <cstdio>

namespace VNGui {

const QString ALARM_SCREEN_NAME = QStringLiteral("Alarm");
const QString ALARM_LOG_FOLDER = QStringLiteral("ALARM_LOG");

namespace {

// Copies one regular file through a temporary file beside the target and
// renames it into place (a link of that name is replaced, not followed).
QString copyOne(const QFileInfo& source, const QDir& target)
{
    // A failed copy leaves an older file of the same name untouched: out still removes itself on
    // destruction, so each early return below also deletes the partial copy.
    QFile in(source.absoluteFilePath());
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 could not be read.").arg(source.fileName());
    // The temporary file is made in the target folder because a rename works only within one file
    // system.
    QTemporaryFile out(target.filePath(QStringLiteral(".copy-XXXXXX")));
    if (!out.open())
        return QStringLiteral("%1 could not be written.").arg(source.fileName());
    // Reading in blocks of 65536 bytes keeps a long log out of memory: 150000 bytes go over in
    // three blocks. An empty block is a failure only if the file reports an error, and a short
    // write, as on a full stick, ends the copy.
    while (!in.atEnd()) {
        const QByteArray block = in.read(1 << 16);
        if (block.isEmpty() && in.error() != QFile::NoError)
            return QStringLiteral("%1 could not be read.").arg(source.fileName());
        if (out.write(block) != block.size())
            return QStringLiteral("%1 could not be written.").arg(source.fileName());
    }
    // Bytes accepted by write may still sit in the buffer, so a write error can first show here.
    // It has to be caught before the rename, or an incomplete file would replace a good one.
    if (!out.flush())
        return QStringLiteral("%1 could not be written.").arg(source.fileName());
    const QByteArray from = QFile::encodeName(out.fileName());
    const QByteArray to = QFile::encodeName(target.filePath(source.fileName()));
    // QFile::rename refuses a name that is already taken, while the POSIX rename replaces it in
    // one step. A second save therefore overwrites the first.
    if (std::rename(from.constData(), to.constData()) != 0)
        return QStringLiteral("%1 could not be written.").arg(source.fileName());
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // delete it.
    out.setAutoRemove(false);
    return QString();
}

} // namespace

// Lays out the title, the table and four buttons. The buttons are 112 wide and start 120 apart, so
// the last ends at 364 + 112 = 476, level with the table's right edge at 4 + 472.
void Ui_VNAlarmLogsScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNAlarmLogsScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(4, 222, 112, 46), 14);
    labelScreenTitle = new QLabel(QStringLiteral("Alarm Logs"), screen);
    labelScreenTitle->setObjectName(QStringLiteral("labelScreenTitle"));
    labelScreenTitle->setGeometry(0, 0, SCREEN_WIDTH, 28);
    labelScreenTitle->setAlignment(Qt::AlignCenter);
    labelScreenTitle->setIndent(0);
    labelScreenTitle->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont title = labelScreenTitle->font();
    title.setPointSize(14);
    title.setUnderline(true);
    labelScreenTitle->setFont(title);

    tableWidget = new QTableWidget(screen);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(4, 30, 472, 188);
    tableWidget->setColumnCount(3);
    tableWidget->setHorizontalHeaderLabels(
        {QStringLiteral("Date/Time"), QStringLiteral("Device UID"), QStringLiteral("Alarm")});
    QFont small = tableWidget->font();
    small.setPointSize(9);
    tableWidget->setFont(small);
    // The table is for reading only, so a refresh can replace its texts at any moment without
    // disturbing a selection or an edit.
    tableWidget->setFocusPolicy(Qt::NoFocus);
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setShowGrid(false);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->setDragDropMode(QAbstractItemView::NoDragDrop);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->horizontalHeader()->setDefaultSectionSize(80);
    tableWidget->horizontalHeader()->setMinimumSectionSize(70);
    tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    tableWidget->horizontalHeader()->setStretchLastSection(false);
    // Twenty rows of 45 pixels need 900 in a table 188 high, so the list scrolls.
    tableWidget->verticalHeader()->setDefaultSectionSize(45);
    tableWidget->verticalHeader()->setMinimumSectionSize(45);

    btnSaveAlarms = formButton(screen, "btnSaveAlarms", QStringLiteral("Save"), QRect(364, 222, 112, 46), 14);
    btnHistory = formButton(screen, "btnHistory", QStringLiteral("History"), QRect(124, 222, 112, 46), 14);
    btnHistory->setCheckable(true);
    btnSilence = formButton(screen, "btnSilence", QStringLiteral("Silence"), QRect(244, 222, 112, 46), 14);
}

VNAlarmLogsScreen::VNAlarmLogsScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, ALARM_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    ui.tableWidget->setRowCount(ALARM_ROWS);
    // Each cell needs its item before the first refresh, because showRow writes through item(row,
    // column), which is null for a cell that was never set. "None" stands until updateTable runs.
    for (int row = 0; row < ALARM_ROWS; ++row) {
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(QStringLiteral("None"));
            item->setTextAlignment(Qt::AlignCenter);
            ui.tableWidget->setItem(row, column, item);
        }
    }
    ui.tableWidget->setColumnWidth(0, 160);
    ui.tableWidget->setColumnWidth(1, 90);
    ui.tableWidget->setColumnWidth(2, 150);
    m_timer = new QTimer(this);
    m_timer->setInterval(ALARM_REFRESH_MS);
    connect(ui.btnSaveAlarms, &QPushButton::released, this, &VNAlarmLogsScreen::onBtnSaveAlarmsClicked);
    connect(ui.btnHome, &QPushButton::released, this, &VNAlarmLogsScreen::onBtnHomeScreenClicked);
    // A checkable button changes its state before it sends released, so the slot already finds the
    // new mode in isChecked.
    connect(ui.btnHistory, &QPushButton::released, this, &VNAlarmLogsScreen::onTimeout);
    connect(ui.btnSilence, &QPushButton::released, this, &VNAlarmLogsScreen::onBtnSilenceClicked);
    connect(m_timer, &QTimer::timeout, this, &VNAlarmLogsScreen::onTimeout);
    installEventFilter(this);
    ui.tableWidget->installEventFilter(this);
    // The timer runs from construction on, not just while the screen is in front.
    m_timer->start();
    markKestrixStyle(this);
    // Raised last to lie above the widgets made by setupUi; a sibling widget created after this
    // would be stacked over the cover.
    m_remoteCover->raise();
}

VNAlarmLogsScreen::~VNAlarmLogsScreen() = default;

// Splits a line at its tabs into the three cells. Missing fields come out blank and further ones
// are dropped: "a<tab>b" fills two cells and clears the third. An empty line clears the whole row.
void VNAlarmLogsScreen::showRow(int row, const QString& line)
{
    const QStringList fields = line.split(QLatin1Char('\t'));
    for (int column = 0; column < 3; ++column)
        ui.tableWidget->item(row, column)->setText(line.isEmpty() ? QString() : fields.value(column));
}

// Rewrites the whole grid on each call, so rows left from the other mode or from ended alarms are
// cleared. Without an alarm manager the table is blank.
void VNAlarmLogsScreen::updateTable()
{
    VNModel::VNAlarmManager* alarms = getAlarmsManager();
    if (ui.btnHistory->isChecked()) {
        ui.btnHistory->setText(QStringLiteral("Back"));
        ui.labelScreenTitle->setText(QStringLiteral("Historic Alarm Logs"));
        ui.btnSilence->hide();
        const QStringList lines = alarms ? alarms->getHistoricAlarms() : QStringList();
        const qsizetype n = lines.size();
        for (int row = 0; row < ALARM_ROWS; ++row)
            showRow(row, row < n ? lines.at(n - 1 - row) : QString());
        return;
    }
    // The keys of the active alarms are themselves the tab-separated lines. Past the end of the
    // list value(row) gives an empty text, which clears the row; keys after the twentieth are not
    // shown.
    const QStringList entries = alarms ? alarms->getActiveAlarms().keys() : QStringList();
    ui.btnHistory->setText(QStringLiteral("History"));
    ui.labelScreenTitle->setText(QStringLiteral("Current Alarms"));
    ui.btnSilence->show();
    for (int row = 0; row < ALARM_ROWS; ++row)
        showRow(row, entries.value(row));
}

void VNAlarmLogsScreen::onTimeout()
{
    updateTable();
}

void VNAlarmLogsScreen::onBtnHomeScreenClicked()
{
    // Leaves history mode, so the next opening starts with the current alarms. This sends no
    // released signal and the table keeps its texts until the next updateTable.
    ui.btnHistory->setChecked(false);
    if (m_selector)
        m_selector->displayHomeScreen(HOME_SCREEN_NAMES[0], false);
}

void VNAlarmLogsScreen::onBtnSilenceClicked()
{
    if (VNModel::VNAlarmManager* alarms = getAlarmsManager())
        alarms->silence();
}

void VNAlarmLogsScreen::onTableCellPressed(int row, int column)
{
    Q_UNUSED(column);
    VNModel::VNAlarmManager* alarms = getAlarmsManager();
    if (ui.btnHistory->isChecked() || !alarms)
        return;
    alarms->troubleshoot(this, ui.tableWidget->item(row, 1)->text(), ui.tableWidget->item(row, 2)->text(), false);
}

QString VNAlarmLogsScreen::copyLogs(const QString& logPath, const QString& stick)
{
    // Resolves links in the stick's own path, so that the comparison further down is between two
    // resolved paths. The result is empty if the folder does not exist.
    const QString stickRoot = QFileInfo(stick).canonicalFilePath();
    if (stickRoot.isEmpty())
        return QStringLiteral("The USB folder was not found.");
    const QString targetPath = QDir(stickRoot).filePath(ALARM_LOG_FOLDER);
    const QFileInfo target(targetPath);
    // The link test comes first because exists() follows links: a link to a missing target would
    // count as absent and be passed to mkdir.
    if (target.isSymLink())
        return QStringLiteral("%1 on the USB device is a link.").arg(ALARM_LOG_FOLDER);
    if (target.exists() && !target.isDir())
        return QStringLiteral("%1 on the USB device is not a folder.").arg(ALARM_LOG_FOLDER);
    if (!target.exists() && !QDir().mkdir(targetPath))
        return QStringLiteral("%1 could not be made on the USB device.").arg(ALARM_LOG_FOLDER);
    // Asked through a new QFileInfo, since the one above may hold cached facts from before mkdir.
    // For a stick at /media/usb the folder must resolve to exactly /media/usb/ALARM_LOG.
    const QString canonical = QFileInfo(targetPath).canonicalFilePath();
    if (canonical != QDir(stickRoot).filePath(ALARM_LOG_FOLDER))
        return QStringLiteral("%1 lies outside the USB device.").arg(ALARM_LOG_FOLDER);
    const QDir into(canonical);
    QStringList failed;
    // The alarm log and its backup only: the folder may be the unit's
    // working directory, with the mail password and the unit's settings.
    for (const QString& path : {logPath, logPath + QStringLiteral(".b")}) {
        // A missing backup is normal, so a path that is no regular file is passed over without a
        // message. A failed copy is noted and the loop goes on, so one bad file does not stop the
        // other.
        const QFileInfo file(path);
        if (file.isSymLink() || !file.isFile())
            continue;
        const QString error = copyOne(file, into);
        if (!error.isEmpty())
            failed << error;
    }
    return failed.join(QLatin1Char('\n'));
}

void VNAlarmLogsScreen::onBtnSaveAlarmsClicked()
{
    if (!VNModel::VNUsbDevice::getInstance()->isUsbMounted()) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("USB not detected"),
                                           QStringLiteral("Please insert USB device."));
        return;
    }
    VNModel::VNAlarmManager* alarms = getAlarmsManager();
    const QString logPath = alarms ? alarms->getFilePath() : QStringLiteral("/var/log/alarm");
    VN_DEBUG(DBG_GENERIC, "Copying Alarm log to USB");
    // The copy runs inside this handler, so the refresh timer cannot fire until it is done.
    ui.btnSaveAlarms->setEnabled(false);
    const QString error = copyLogs(logPath, VNModel::VNUsbDevice::usbDirectory());
    ui.btnSaveAlarms->setEnabled(true);
    if (!error.isEmpty())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Copy failed"), error);
}

} // namespace VNGui
