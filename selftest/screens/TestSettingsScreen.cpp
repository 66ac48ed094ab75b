/*
 * Runs the settings screen's own pick lists through their entries and compares the text each list
 * showed before applying with the attribute the unit holds afterwards. A start slot links its
 * lists by signal, and the last list's testReady runs a result slot, which calls the Apply
 * handler, verifies and ends in combinationDone(). The file-transfer slot applies nothing and only
 * looks for the copied file. The links are direct connections, so a result slot runs inside the
 * emitting list's call, while the lists still show the combination under test. removeTestBackup()
 * stands apart from the sweeps and works on the unit's configuration directory.
 */
#include "TestSettingsScreen.h"

#include "VNAbstractUnit.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNFileManager.h"
#include "VNHostPaths.h"
#include "VNScreenSelfTest.h"
#include "VNTestMaster.h"
#include "VNUsbDevice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTabWidget>

#include <algorithm>

VN_REGISTER_SELF_TEST(TestSettingsScreen, 5)

using namespace VNScreenSelfTest;

namespace {

// How long each brightness stays on the display with its label.
constexpr qint64 BrightnessShownMs = 750;
// The pause after the GPIB sweep.
constexpr qint64 GpibSettleMs = 100;

// Compared with the text the remote access list shows, so it must match that entry's spelling
// exactly.
const QString GpibInterface = QStringLiteral("GPIB");

// Keeps the event loop going for ms of the runner's wait.
void holdFor(qint64 ms)
{
    // The wait is cut into slices so that events are handled between them: 750 ms makes 15 rounds
    // of 50, while 120 ms would make 50, 50 and 20. Zero or a negative time returns at once.
    constexpr qint64 Step = 50;
    for (qint64 left = ms; left > 0; left -= Step) {
        VNTestMaster::wait(std::min(Step, left));
        QCoreApplication::processEvents();
    }
}

} // namespace

TestSettingsScreen::TestSettingsScreen(QObject* object) : VNSettingsScreen(selector())
{
    // The base screen is built on the selector alone; the argument is there for the invokable
    // constructor's signature.
    Q_UNUSED(object);
    // As the panel's own settings screen: the local unit's GPIB card decides
    // whether the GPIB tab can be used.
    VNModel::VNAbstractUnit* u = unit();
    if (u && !u->getInterface())
        probeGpibCard();
}

void TestSettingsScreen::initTestCase()
{
    warnHeadless();
}

bool TestSettingsScreen::gpibCardPresent() const
{
    // The tab's enabled state serves as the record of whether a card was found. The cast only
    // gives access to form(); nothing is changed through it.
    return const_cast<TestSettingsScreen*>(this)->form().tabWidget->isTabEnabled(VNGui::TAB_GPIB);
}

void TestSettingsScreen::combinationDone()
{
    QCoreApplication::processEvents();
}

void TestSettingsScreen::sweep(const QList<VNGui::VNComboBox*>& chain, Result result)
{
    // first() and last() below need at least one list.
    if (chain.isEmpty())
        return;
    QList<QMetaObject::Connection> made;
    // Each list's testReady starts the next list's sweep, so lists of 3 and 2 entries run the
    // result slot 6 times. A chain of one makes no link here and gets only the result connection.
    for (int i = 0; i + 1 < chain.size(); ++i)
        made << connect(chain.at(i), &VNGui::VNComboBox::testReady, chain.at(i + 1), &VNGui::VNComboBox::startTest,
                        Qt::DirectConnection);
    made << connect(chain.last(), &VNGui::VNComboBox::testReady, this, result, Qt::DirectConnection);
    chain.first()->startTest();
    // The lists outlive the sweep. A connection left behind would run the result slot twice for
    // each combination when the same chain is swept again.
    for (const QMetaObject::Connection& c : std::as_const(made))
        disconnect(c);
}

// ---- Start slots ------------------------------------------------------------------------------

void TestSettingsScreen::startCalUpdateTest()
{
    if (headless())
        return;
    sweep({calibrationTypePicker(), calibrationFilePicker()}, &TestSettingsScreen::getCalUpdateTestResults);
    // Neither list keeps a selection from the sweep, whose last entries would otherwise stay
    // chosen.
    calibrationTypePicker()->setCurrentIndex(-1);
    calibrationFilePicker()->setCurrentIndex(-1);
}

void TestSettingsScreen::startGeneralTest()
{
    if (headless())
        return;
    form().tabWidget->setCurrentIndex(VNGui::TAB_GENERAL);
    sweep({remoteAccessPicker(), remoteProtocolPicker()}, &TestSettingsScreen::getGeneralTestResults);
    // Entry 1 is the one getGeneralTestResults() treats as local, so the list does not stay on the
    // last remote interface swept.
    remoteAccessPicker()->setCurrentValue(REMOTE_COMM_TYPES.at(1));
}

void TestSettingsScreen::startDisplayTabTest()
{
    if (headless())
        return;
    form().tabWidget->setCurrentIndex(VNGui::TAB_DISPLAY);
    sweep({brightnessPicker()}, &TestSettingsScreen::getDisplayTestResults);
}

void TestSettingsScreen::startSerialTabTest()
{
    if (headless())
        return;
    form().tabWidget->setCurrentIndex(VNGui::TAB_RS232);
    sweep({baudPicker(), dataPicker(), parityPicker(), stopPicker(), flowPicker(), daxBusPicker()},
          &TestSettingsScreen::getSerialTestResults);
}

void TestSettingsScreen::startGpibTabTest()
{
    if (headless())
        return;
    form().tabWidget->setCurrentIndex(VNGui::TAB_GPIB);
    if (!gpibCardPresent()) {
        warn(QStringLiteral("No GPIB card present"));
        return;
    }
    // Connected by hand because the connection has to last through the wait below; sweep() would
    // drop it as soon as startTest() returned.
    QList<QMetaObject::Connection> made;
    made << connect(gpibPicker(), &VNGui::VNComboBox::testReady, this, &TestSettingsScreen::getGpibTestResults,
                    Qt::DirectConnection);
    gpibPicker()->startTest();
    VNTestMaster::wait(GpibSettleMs);
    for (const QMetaObject::Connection& c : std::as_const(made))
        disconnect(c);
}

// ---- Result slots -----------------------------------------------------------------------------
// Each reads what the lists show before applying: a setting the screen
// refuses puts the stored value back into its list, which must not make the
// check pass.

void TestSettingsScreen::getGeneralTestResults(QString who)
{
    const QString mode = remoteAccessPicker()->currentText();
    const QString protocol = remoteProtocolPicker()->currentText();
    if (mode == GpibInterface && !gpibCardPresent()) {
        // Without the card the interface cannot open: nothing to check.
        warn(QStringLiteral("No GPIB card present"));
        combinationDone();
        return;
    }
    onApplyBtnClicked();
    VNModel::VNAbstractUnit* u = unit();
    // Without a unit the stored texts are empty, so the checks below fail for any list that shows
    // an entry.
    const QString storedMode = u ? u->getAttribute(VNModel::COMMS_MODE) : QString();
    const QString storedProtocol = u ? u->getAttribute(VNModel::COMMS_PROTOCOL) : QString();
    // An interface the unit cannot open (no serial line or USB port here)
    // leaves it local, as it should: nothing else to check.
    const QString local = REMOTE_COMM_TYPES.at(1);
    // Only entries after the local one are excused. A mode at index 2 that ends up local gives a
    // warning and leaves the protocol unchecked too; entry 0, or a text not in the list (index
    // -1), goes on to the checks and fails if the unit stored something else.
    if (storedMode == local && mode != local && REMOTE_COMM_TYPES.indexOf(mode) > 1) {
        warn(who + QStringLiteral(": interface ") + mode + QStringLiteral(" cannot open on this unit, it stays ") +
             local);
        combinationDone();
        return;
    }
    verify(mode == storedMode, who + QLatin1Char('.') + VNModel::COMMS_MODE + QLatin1Char('=') + mode +
                                   QStringLiteral(" -> ") + storedMode);
    verify(protocol == storedProtocol, who + QLatin1Char('.') + VNModel::COMMS_PROTOCOL + QLatin1Char('=') +
                                           protocol + QStringLiteral(" -> ") + storedProtocol);
    combinationDone();
}

void TestSettingsScreen::getDisplayTestResults(QString who)
{
    const QString brightness = brightnessPicker()->currentText();
    onApplyBtnClicked();
    VNModel::VNAbstractUnit* u = unit();
    const QString stored = u ? u->getAttribute(VNModel::GUI_CFG_BRIGHTNESS) : QString();

    // Opened with show() instead of exec(), which would block with no button to end it. holdFor()
    // then processes the events that paint the box, and its modality keeps input from the screen
    // underneath meanwhile.
    QMessageBox box(nullptr);
    box.setText(QStringLiteral("Brightness = ") + brightness + QLatin1Char('%'));
    box.setWindowTitle(QStringLiteral("Brightness Test:"));
    box.setStandardButtons(QMessageBox::NoButton);
    box.setGeometry(5, 5, 120, 30);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    holdFor(BrightnessShownMs);
    box.hide();

    const QString shown = who + QStringLiteral("Brightness = ") + brightness + QLatin1Char('%');
    const bool same = brightness.compare(stored, Qt::CaseInsensitive) == 0;
    verify(same, shown + QStringLiteral(" -> ") + stored);
    // A mismatch also leaves a line of its own in testErrors, besides the result given to
    // verify().
    if (!same)
        testErrors << shown + QStringLiteral(" -> Failed");
    combinationDone();
}

void TestSettingsScreen::getSerialTestResults(QString who)
{
    Q_UNUSED(who);
    // Pairs each attribute with its list, so that the texts collected in chosen line up by index
    // with the attributes read back after the one apply.
    const QList<QPair<QString, VNGui::VNComboBox*>> rows = {
        {VNModel::COMMS_RS232_BAUD, baudPicker()},     {VNModel::COMMS_RS232_DATA, dataPicker()},
        {VNModel::COMMS_RS232_PARITY, parityPicker()}, {VNModel::COMMS_RS232_STOP_BIT, stopPicker()},
        {VNModel::COMMS_RS232_FLOW, flowPicker()},     {VNModel::COMMS_DAXBUS_ADDR, daxBusPicker()}};
    QStringList chosen;
    for (const auto& row : rows)
        chosen << row.second->currentText();
    onApplyBtnClicked();
    VNModel::VNAbstractUnit* u = unit();
    for (int i = 0; i < rows.size(); ++i) {
        const QString stored = u ? u->getAttribute(rows.at(i).first) : QString();
        verify(chosen.at(i) == stored,
               rows.at(i).first + QLatin1Char('=') + chosen.at(i) + QStringLiteral(" -> ") + stored);
    }
    combinationDone();
}

void TestSettingsScreen::getGpibTestResults(QString who)
{
    const QString address = gpibPicker()->currentText();
    onApplyBtnClicked();
    VNModel::VNAbstractUnit* u = unit();
    const QString stored = u ? u->getAttribute(VNModel::COMMS_GPIB_ADDR) : QString();
    verify(address == stored, who + QStringLiteral("::GPIB address = ") + address + QStringLiteral(" -> ") + stored);
    combinationDone();
}

void TestSettingsScreen::getCalUpdateTestResults(QString who)
{
    Q_UNUSED(who);
    const QString destination = calibrationTypePicker()->currentText();
    const QString file = calibrationFilePicker()->currentText();
    if (!VNModel::VNUsbDevice::getInstance()->isUsbMounted()) {
        warn(destination + QStringLiteral(":\tUSB Drive not found -> Test aborted"));
        combinationDone();
        return;
    }
    // The directory and the file name are joined without a separator, so usbDir() has to end in
    // one, as does installDir() below.
    const QString source = VNModel::VNHostPaths::usbDir() + file;
    QString target = VNModel::VNHostPaths::installDir();
    const QString calibration = VNModel::VNFileManager::CALIB_STORAGE_DIR + QLatin1Char('/');
    // Three layouts, each below the install directory: HTT_STR files lie in the calibration
    // directory under their type, sweep and PID tables directly under their type, and any other
    // type has SPECIFIC_DIR as one more level before the file name.
    if (destination == HTT_STR)
        target += calibration + destination + QLatin1Char('/') + file;
    else if (destination == SWEEP_TABLES_STR || destination == PID_TABLES_STR)
        target += destination + QLatin1Char('/') + file;
    else
        target += calibration + destination + QLatin1Char('/') + SPECIFIC_DIR + QLatin1Char('/') + file;
    verify(QFileInfo::exists(target), QStringLiteral("Copy ") + source + QStringLiteral("   To   ") + target);
    combinationDone();
}

// ---- Restore point ----------------------------------------------------------------------------

void TestSettingsScreen::removeTestBackup()
{
    VNModel::VNAbstractUnit* u = unit();
    const QString name = restorePointPicker()->currentText();
    // Only a restore point of "backups" itself.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return;
    // A relative path, resolved against the process's working directory.
    const QDir point(QStringLiteral("backups/") + name);
    // Without the restore point the configuration in force stays where it
    // is (it is not moved aside for nothing).
    if (!u || !point.exists())
        return;
    const QString model = VNModel::VNFileManager::MODEL_STORAGE_DIR;
    const QString kept = model + QStringLiteral(".old");
    QDir database = u->getDBDir(QString());
    VNModel::VNFileManager::backupDirectory(database, model);
    // The restore point is deleted only after the revert has succeeded, so a failed one can be
    // tried again.
    if (u->revertConfiguration(point)) {
        VNModel::VNFileManager::removeDirectory(point);
        return;
    }
    // A revert that failed puts the configuration back.
    if (!database.exists(model) && database.exists(kept))
        database.rename(kept, model);
}
