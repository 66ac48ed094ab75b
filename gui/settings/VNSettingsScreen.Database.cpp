// The settings screen's file tabs: File Transfer (data files from the stick
// into the database), Updates (board firmware and the application) and
// Factory (restore points and Auto Configure).
//
// Nothing here runs a shell: trees are removed in-process, the stick is
// unmounted through an argument vector, and every copy, restore point and
// reboot runs on a worker under the busy overlay. A restore point is filled
// in a hidden staging directory and renamed into place only when every copy
// succeeded; a revert stages what it takes and swaps it in with rollback.
#include "VNSettingsScreen.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNCommsHal.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDaughterCard.h"
#include "VNErrorDialog.h"
#include "VNFileManager.h"
#include "VNFirmwareUpdater.h"
#include "VNGlobals.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNRestorePoint.h"
#include "VNSensor.h"
#include "VNSystemInterface.h"
#include "VNUsbDevice.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QHBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>

namespace VNGui {

namespace {

// Copies data files into the unit's database or removes them, updates the application or a board,
// and saves, reverts or deletes restore points. Setup methods fill the pickers, selection handlers
// narrow the choices and switch the buttons, and the action methods check the choice again before
// they act. A local unit's files are changed directly, while a remote unit gets its files through
// sendFilesToUnit. m_calibrationFiles, m_firmwareFiles and m_restorePaths remember the last
// listings, and later steps compare with them or index into them, so they must be renewed together
// with the pickers.
const QString APPLICATION_TARGET = QStringLiteral("APPLICATION");
const QString PREVIOUS_VERSION_DIR = QStringLiteral("../calvane_old");
const QString UNPACK_DIR = QStringLiteral("../calvane_update");
const QString BACKUPS_DIR = QStringLiteral("backups");
const QString FIRMWARE_TITLE = QStringLiteral("Firmware Updates");
const QString UPDATE_FAILED_MSG = QStringLiteral("Failed to update device. Please try again.");
// Compared without regard to case. A restore point with one of these names can be reverted to but
// not deleted.
const QStringList FACTORY_POINTS = {QStringLiteral("FACTORY_VN"), QStringLiteral("FACTORY_P"),
                                    QStringLiteral("FACTORY_OEM")};
constexpr int MAX_RESTORE_POINTS = 12;
// Largest piece of a configuration file sent to a remote instrument at once.
constexpr int FILE_CHUNK = 100000;
const QString NOT_SENT_MSG = QStringLiteral("The instrument did not take the configuration files.\n"
                                            "It takes them only while connected and in engineering mode.");
// Five tries 100 ms apart: a mounted stick that shows no files is given up after about half a
// second.
constexpr int STICK_RELIST_TRIES = 5;
constexpr int STICK_RELIST_MS = 100;

// The order is fixed: getCalibrationDir and saveCalibrationFile go by the index in this list.
// HTT_STR is 5, PRESSURE_STR 6, the sweep tables 7, the PID tables 8, and engineering mode adds 9
// and 10. A new type put in the middle would send files to the wrong folders.
QStringList calibrationTypes(bool engineering)
{
    QStringList types = {DIODE_STR, DUMMY_STR, NTC_STR, PTC_STR, THERMOCOUPLE_STR, HTT_STR, PRESSURE_STR,
                         SWEEP_TABLES_STR, PID_TABLES_STR};
    if (engineering)
        types << VNModel::VNFileManager::TEMPLATE_STORAGE_DIR << VNModel::VNFileManager::COMMAND_STORAGE_DIR;
    return types;
}

// The plain files of a directory (hidden ones included, no links), by name.
QStringList plainFiles(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
}

// Both texts sit in the pickers as ordinary entries, so code that reads a picker has to rule them
// out before it takes the text for a file name.
bool isPlaceholder(const QString& text)
{
    return text == FILE_NOT_FOUND || text == DIR_NOT_FOUND;
}

// The desktop's file chooser gives a path on this computer (relative to the
// working directory); the listings give names in the USB folder.
bool isChosenPath(const QString& text, const QStringList& listed)
{
    // "data/a.txt" is a chosen path because of its slash; "a.txt" is one only if the listing lacks
    // it. Off the desktop the answer is false for any text.
    return isPcVersion && !text.isEmpty() && (text.contains(QLatin1Char('/')) || !listed.contains(text));
}

// A fixed tree outside the working directory ("../calvane_update",
// "../calvane_old") removed in-process: it becomes a data root for its own
// entries, which go first, then the emptied directory itself.
bool removeFixedTree(const QString& path)
{
    // isSymLink is asked as well because exists() follows a link and is false when its target is
    // gone; such a link still has to be removed. Nothing at the path counts as success.
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    // Only the link goes; the tree it points to is left alone.
    if (info.isSymLink())
        return QFile::remove(path);
    VNModel::VNFileManager::addDataRoot(path);
    QDir dir(path);
    bool ok = true;
    // removeDirectory stands before ok in the condition, so one failed entry does not keep the
    // others from being tried, and the failure is still remembered.
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = VNModel::VNFileManager::removeDirectory(QDir(dir.filePath(entry))) && ok;
    // rmdir takes only an empty directory, so an entry left over makes the result false.
    return QDir().rmdir(path) && ok;
}

} // namespace

// Callers append a name straight to the result, so it ends in a slash: "/media/stick" becomes
// "/media/stick/". An empty path stays empty and does not turn into the root directory.
QString VNSettingsScreen::stickDirectory() const
{
    QString dir = VNModel::VNUsbDevice::usbDirectory();
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

bool VNSettingsScreen::isStickMounted() const
{
    return VNModel::VNUsbDevice::getInstance()->isUsbMounted();
}

// ---- File Transfer -------------------------------------------------------------------------

void VNSettingsScreen::setupUpdatesSubScreen()
{
    // Starts with the list for ordinary users; loadLevelUserDependentWidgets replaces it by the
    // one for the current level.
    m_calibrationType->setSelectionList(calibrationTypes(false), G_NONE);
    m_calibrationType->setFixedSize(200, 35);
    m_calibrationType->move(165, 26);
    m_calibrationFiles = {FILE_NOT_FOUND};
    m_calibrationFile->setFixedSize(200, 35);
    loadCalibrationFileList();
    m_calibrationFile->move(165, 86);
}

// The engineering types come last in the list, so the indexes of the other types stay the same
// when the level changes.
void VNSettingsScreen::loadLevelUserDependentWidgets()
{
    m_calibrationType->setSelectionList(calibrationTypes(isEngModeEnabled()), G_NONE);
}

// Also records the list in m_calibrationFiles, which isChosenPath and the relist timer compare
// with later. The earlier choice survives only if keepChoice is set, it names a real file and the
// new list still holds it.
void VNSettingsScreen::showCalibrationFiles(const QStringList& files, bool keepChoice)
{
    const QString chosen = m_calibrationFile->currentText();
    const bool keep = keepChoice && m_calibrationFile->currentIndex() >= 0 && !isPlaceholder(chosen) &&
                      files.contains(chosen);
    m_calibrationFiles = files;
    m_calibrationFile->setSelectionList(files, keep ? chosen : G_NONE);
}

// In remove mode the destination folder is listed, otherwise the stick. No mounted stick shows
// DIR_NOT_FOUND; a mounted one without files shows FILE_NOT_FOUND and starts the relist timer.
void VNSettingsScreen::loadCalibrationFileList(bool keepChoice)
{
    // A relist still due would list the stick over what is shown now.
    if (m_stickRelist)
        m_stickRelist->deleteLater();
    m_stickRelist = nullptr;
    // The button's state counts only while it is visible; hidden, it means upload even if it was
    // left checked.
    const bool removing = ui.btnRemove->isVisible() && ui.btnRemove->isChecked();
    if (removing) {
        QStringList files = plainFiles(getCalibrationDir());
        if (files.isEmpty())
            files = {FILE_NOT_FOUND};
        showCalibrationFiles(files, keepChoice);
        return;
    }
    if (!isStickMounted()) {
        showCalibrationFiles({DIR_NOT_FOUND}, false);
        return;
    }
    const QStringList files = plainFiles(stickDirectory());
    if (!files.isEmpty()) {
        showCalibrationFiles(files, keepChoice);
        return;
    }
    showCalibrationFiles({FILE_NOT_FOUND}, false);
    // A stick that has just been mounted may show its files a little later:
    // listed again by timer, never by waiting. The relist only fills a list
    // that shows no file yet, so it never takes back a choice.
    auto tries = std::make_shared<int>(STICK_RELIST_TRIES);
    // The timer's lambda cannot change its own captured copies, so the count of tries lives in a
    // shared integer that each tick lowers.
    auto* timer = new QTimer(this);
    m_stickRelist = timer;
    timer->setInterval(STICK_RELIST_MS);
    connect(timer, &QTimer::timeout, this, [this, timer, tries] {
        // Stick and mode are read afresh on each tick, because the stick may be pulled out or the
        // user may switch to removal while the timer runs.
        const QStringList found = isStickMounted() ? plainFiles(stickDirectory()) : QStringList();
        const bool removing = ui.btnRemove->isVisible() && ui.btnRemove->isChecked();
        if (!found.isEmpty() && !removing && m_calibrationFiles == QStringList{FILE_NOT_FOUND})
            showCalibrationFiles(found, true);
        // Stops at the first tick that finds files, shown or not, or when the tries run out:
        // starting from 5, the fifth empty tick brings the count to 0.
        if (!found.isEmpty() || --*tries <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// Turns the type picker's index into the folder its files belong in. The case numbers are
// positions in calibrationTypes, so the two must be changed together.
QString VNSettingsScreen::getCalibrationDir()
{
    QString base = m_unit ? m_unit->getDBFilePath(QString()) : ROOT_DIRECTORY;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const int index = m_calibrationType->currentIndex();
    const QString type = m_calibrationType->currentText();
    const QString calib = VNModel::VNFileManager::CALIB_STORAGE_DIR + QLatin1Char('/');
    switch (index) {
    // With no type chosen the database folder itself comes back; the two picker handlers keep
    // Apply disabled in that state.
    case -1:
        return base;
    case 5:
        return base + calib + type + QLatin1Char('/');
    case 6:
        return base + calib + PRESSURE_STR + QLatin1Char('/') + GENERIC_DIR + QLatin1Char('/');
    case 7:
        return base + VNModel::VNFileManager::SWEEP_STORAGE_DIR + QLatin1Char('/');
    case 8:
        return base + VNModel::VNFileManager::PID_STORAGE_DIR + QLatin1Char('/');
    case 9:
        return base + VNModel::VNFileManager::TEMPLATE_STORAGE_DIR + QLatin1Char('/');
    case 10:
        return base + VNModel::VNFileManager::COMMAND_STORAGE_DIR + QLatin1Char('/');
    // Covers indexes 0 to 4, DIODE_STR to THERMOCOUPLE_STR. Index 0 gives the base followed by
    // CALIB_STORAGE_DIR, DIODE_STR and SPECIFIC_DIR.
    default:
        return base + calib + type + QLatin1Char('/') + SPECIFIC_DIR + QLatin1Char('/');
    }
}

// A new type means another destination folder, so the list is loaded again; in remove mode it
// shows that folder's files.
void VNSettingsScreen::onSelectCalibrationTypeIndexChanged(int index)
{
    loadCalibrationFileList();
    // The desktop copies any file of its own that the user chooses; what it
    // removes comes from the destination's list.
    const bool removing = ui.btnRemove->isVisible() && ui.btnRemove->isChecked();
    m_calibrationFile->setPickerType(isPcVersion && !removing ? COMBO_FILE : COMBO_LIST);
    const bool ready = index >= 0 && m_calibrationFile->currentIndex() >= 0;
    // The Apply button is shared with the Updates tab, so its state is changed only while this tab
    // is in front.
    if (ui.tabWidget->currentIndex() == TAB_FILE_TRANSFER)
        ui.btnApply->setEnabled(ready);
}

void VNSettingsScreen::onSelectCalibrationFileIndexChanged(int index)
{
    const bool current = ui.tabWidget->currentIndex() == TAB_FILE_TRANSFER;
    // A placeholder can be picked like a file and is cleared at once. Only a non-negative index is
    // cleared, so a call that reports no choice does not clear again.
    if (index < 0 || isPlaceholder(m_calibrationFile->currentText())) {
        if (index >= 0)
            m_calibrationFile->setCurrentValue(QString());
        if (current)
            ui.btnApply->setEnabled(false);
        return;
    }
    // A file is chosen: no relist replaces the list it came from.
    if (m_stickRelist)
        m_stickRelist->deleteLater();
    m_stickRelist = nullptr;
    if (current)
        ui.btnApply->setEnabled(m_calibrationType->currentIndex() >= 0);
}

// Checked means removal. The list is loaded again because its source changes with the mode, from
// the stick to the destination folder or back.
void VNSettingsScreen::onRemoveClicked()
{
    ui.btnRemove->setText(ui.btnRemove->isChecked() ? QStringLiteral("Remove") : QStringLiteral("Upload"));
    loadCalibrationFileList();
}

// Returns false for an unusable name, a failed file operation, or an instrument that did not take
// the file. In the last case the local copy is already in place and stays there.
bool VNSettingsScreen::saveCalibrationFile()
{
    QString name = m_calibrationFile->currentText();
    const bool removing = ui.btnRemove->isVisible() && ui.btnRemove->isChecked();
    QString source;
    // A file the desktop's chooser gave keeps its own name at the destination.
    if (!removing && isChosenPath(name, m_calibrationFiles)) {
        // For "/home/lab/d1.txt" the whole path becomes the source and name becomes "d1.txt",
        // which then passes the one-component check below.
        source = name;
        name = QFileInfo(name).fileName();
    }
    // Names from the listings are one path component, never a placeholder.
    if (name.isEmpty() || isPlaceholder(name) || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
        name == QLatin1String(".."))
        return false;
    if (source.isEmpty())
        source = stickDirectory() + name;
    const QString dir = getCalibrationDir();
    const QString destination = dir + name;
    if (removing) {
        const bool ok = runAside(QStringLiteral("Removing file"), [destination] {
            // A file that is already gone counts as removed, so only a deletion that fails brings
            // up the message.
            return !QFileInfo::exists(destination) || QFile::remove(destination);
        });
        VNModel::VNPIDSensor::loadCalibrationFileList(m_unit);
        loadCalibrationFileList();
        if (!ok)
            VNErrorDialog::displayErrorMessage(this, FILE_BAD_ACCESS_TITLE, FILE_BAD_ACCESS_MSG);
        return ok;
    }
    // Copied beside the destination under a temporary name, then renamed
    // over it: a failed copy keeps the earlier file.
    const bool ok = runAside(QStringLiteral("Copying file"), [source, destination, dir] {
        // The type's folder may not exist yet, and the temporary copy is made inside it, so it has
        // to be created first.
        QDir().mkpath(dir);
        return VNModel::copyFileAtomically(source, destination);
    });
    if (!ok) {
        VNErrorDialog::displayErrorMessage(this, FILE_BAD_ACCESS_TITLE, FILE_BAD_ACCESS_MSG);
        return false;
    }
    // With the database in /data/u1 and the destination /data/u1/sub/a.txt, the instrument is
    // given "sub/a.txt". Both paths are made absolute first, so the relative path does not depend
    // on how they were written.
    if (isRemoteUnit()) {
        // The instrument takes the file under its place in the unit's
        // database (its own working directory), not under the desktop's copy.
        const QString remote = QDir(QDir(m_unit->getDBFilePath(QString())).absolutePath())
                                   .relativeFilePath(QFileInfo(destination).absoluteFilePath());
        VNModel::VNCommsHal* hal = remoteHal();
        if (hal && !sendFilesToUnit(hal, {{remote, source}}, QStringLiteral("Copying file"))) {
            VNErrorDialog::displayErrorMessage(this, FILE_BAD_ACCESS_TITLE,
                                               QStringLiteral("The instrument did not take the file."));
            VNModel::VNPIDSensor::loadCalibrationFileList(m_unit);
            return false;
        }
    } else if (m_unit && m_calibrationType->currentIndex() == 9) {
        // Index 9 is the template entry of calibrationTypes. Only a template copied for a unit
        // that is not remote is stamped here with the unit's serial number.
        VNModel::stampTemplate(destination, m_unit->getAttribute(VNModel::SERIAL_NUMBER_KEY));
    }
    // The sensors' file list is loaded again once the folder has changed; the removal branch and
    // the failed send above do the same before they return.
    VNModel::VNPIDSensor::loadCalibrationFileList(m_unit);
    return true;
}

// ---- Updates -------------------------------------------------------------------------------

void VNSettingsScreen::setupFirmwareUpdatesSubScreen()
{
    QStringList targets = {APPLICATION_TARGET};
    if (m_unit)
        targets << VNModel::VNFirmwareUpdater::getInstance()->getBoardList(m_unit);
    if (isRemoteUnit()) {
        // A remote instrument's boards are known by its devices' cards.
        for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(m_unit, nullptr)) {
            const QString card = d ? d->getParentUID() : QString();
            if (!card.isEmpty() && !targets.contains(card))
                targets << card;
        }
        // The whole list is sorted, so for a remote unit APPLICATION takes its alphabetical place
        // and need not come first.
        targets.sort();
    }
    m_firmwareTarget->setSelectionList(targets, G_NONE);
    m_firmwareTarget->setFixedSize(200, 35);
    m_firmwareTarget->move(156, 26);
    loadFirmwareFileList();
    m_firmwareFile->setSelectionList({DIR_NOT_FOUND}, G_NONE);
    m_firmwareFile->setFixedSize(200, 35);
    m_firmwareFile->move(156, 86);
    // What an earlier update unpacked is cleared away each time the tab is set up.
    removeFixedTree(UNPACK_DIR);
    // The previous version's folder still on disk means an update waits to be accepted. Until
    // onApplyUpdate removes it, the target and file pickers stay hidden and the accept group is
    // shown instead.
    const bool pending = QFileInfo(PREVIOUS_VERSION_DIR).isDir();
    for (QWidget* w : std::initializer_list<QWidget*>{ui.labelTarget, ui.labelFile, m_firmwareTarget, m_firmwareFile})
        w->setVisible(!pending);
    if (pending) {
        ui.grpAcceptUpdate->resize(450, ui.grpAcceptUpdate->height());
        ui.grpAcceptUpdate->setEnabled(true);
        ui.grpAcceptUpdate->show();
        ui.grpAcceptUpdate->raise();
    } else {
        ui.grpAcceptUpdate->hide();
    }
}

// m_firmwareFiles keeps the stick's full list. The handler called at the end narrows it to the
// chosen target, or clears and disables the file picker if there is none.
void VNSettingsScreen::loadFirmwareFileList()
{
    if (isStickMounted()) {
        m_firmwareFiles = VNModel::VNFirmwareUpdater::getFirmwareFileList(QDir(stickDirectory()), true, 0, true);
        if (m_firmwareFiles.isEmpty())
            m_firmwareFiles = {FILE_NOT_FOUND};
    } else {
        m_firmwareFiles = {DIR_NOT_FOUND};
    }
    m_firmwareFile->setSelectionList(m_firmwareFiles, G_NONE);
    onSelectFirmwareTypeIndexChanged(m_firmwareTarget->currentIndex());
}

// Offers only the files that fit the target: application archives, or the boot file and firmware
// of the board's type. When that type is not known, all firmware files are offered.
void VNSettingsScreen::onSelectFirmwareTypeIndexChanged(int index)
{
    if (index < 0) {
        m_firmwareFile->setCurrentValue(QString());
        onSelectFirmwareFileIndexChanged(-1);
        m_firmwareFile->setEnabled(false);
        return;
    }
    const QString target = m_firmwareTarget->currentText();
    const bool mounted = isStickMounted();
    const QStringList names = mounted ? m_firmwareFiles : QStringList();
    QStringList matches;
    bool known = false;
    QString boardType;
    if (target == APPLICATION_TARGET) {
        matches = VNModel::VNFirmwareUpdater::getGlobMatches(names, VNModel::CALVANE_UPDATE_FILES_GLOB);
    } else {
        QString type = G_NONE;
        VNModel::VNDaughterCard* card = VNModel::VNDaughterCard::getCard(target);
        // A card without a type attribute is treated as G_NONE, which is ruled out as a known type
        // below.
        if (card)
            type = card->getAttribute(DAUGHTER_BOARD_TYPE).isEmpty() ? G_NONE : card->getAttribute(DAUGHTER_BOARD_TYPE);
        // A remote instrument's cards are not this computer's: its devices
        // tell the type.
        if (!card || isRemoteUnit())
            for (const QPointer<VNModel::VNAbstractDevice>& d : VNModel::VNAbstractDevice::getDeviceList(m_unit, nullptr))
                if (d && d->getDeviceUID().contains(target)) {
                    // The first device whose UID contains the target decides. For a remote unit
                    // this replaces the type read from a local card of the same name.
                    type = d->getTemplateName();
                    break;
                }
        const QStringList* tokens = VNModel::VNDaughterCard::VNBoardTypes::getInstance();
        // G_NONE is ruled out even if the token list contains it, so a boot file is looked up only
        // for a real board type.
        known = tokens->contains(type) && type != G_NONE;
        if (known) {
            boardType = type;
            matches = VNModel::VNFirmwareUpdater::getGlobMatches(names, VNModel::VNDaughterCard::getBootFile(type));
            // A boot file can fit the type's firmware pattern too; names already in the list are
            // skipped so that none is shown twice.
            for (const QString& m :
                 VNModel::VNFirmwareUpdater::getGlobMatches(names, type + VNModel::ALL_FIRMWARE_FILES_GLOB))
                if (!matches.contains(m))
                    matches << m;
        } else {
            matches = VNModel::VNFirmwareUpdater::getGlobMatches(names, VNModel::ALL_FIRMWARE_FILES_GLOB);
        }
        qInfo("[%s:%s] Files found", "gui/settings/VNSettingsScreen.Database", "onSelectFirmwareTypeIndexChanged");
    }
    m_firmwareFile->setSelectionList(matches.isEmpty() ? QStringList{FILE_NOT_FOUND} : matches, G_NONE);
    m_firmwareFile->setEnabled(mounted);
    if (isPcVersion) {
        // The desktop chooses the file among its own, by the target's kind.
        QString filter = QStringLiteral("Firmware (*.a43)");
        if (target == APPLICATION_TARGET) {
            filter = QStringLiteral("Application (*.tar)");
        } else if (known) {
            const QString own = boardType + VNModel::ALL_FIRMWARE_FILES_GLOB;
            const QString boot = VNModel::VNDaughterCard::getBootFile(boardType);
            // The boot pattern is added only if it differs from the type's own, so the filter
            // holds one pattern or two separated by a blank.
            filter = QStringLiteral("Firmware (") + own + (boot != own ? QLatin1Char(' ') + boot : QString()) +
                     QLatin1Char(')');
        }
        m_firmwareFile->setPickerType(COMBO_FILE);
        m_firmwareFile->setFileFilter(filter);
        // This overrides the state set above: the desktop picks from its own disk and needs no
        // stick.
        m_firmwareFile->setEnabled(true);
    }
}

// Clears a picked placeholder, and otherwise opens Apply while this tab is in front. The target is
// not looked at here; onApplyFWBtnClicked checks target and file once more.
void VNSettingsScreen::onSelectFirmwareFileIndexChanged(int index)
{
    if (index < 0)
        return;
    if (isPlaceholder(m_firmwareFile->currentText())) {
        m_firmwareFile->setCurrentValue(QString());
        return;
    }
    if (ui.tabWidget->currentIndex() == TAB_UPDATES)
        ui.btnApply->setEnabled(true);
}

void VNSettingsScreen::onApplyFWBtnClicked()
{
    if (m_firmwareTarget->currentIndex() < 0 || m_firmwareFile->currentIndex() < 0 ||
        isPlaceholder(m_firmwareFile->currentText())) {
        qWarning("[%s:%s] Invalid firmware or file selected", "gui/settings/VNSettingsScreen.Database",
                 "onApplyFWBtnClicked");
        return;
    }
    const QString target = m_firmwareTarget->currentText();
    QString file = m_firmwareFile->currentText();
    QString directory = stickDirectory();
    // "/home/lab/b.a43" is split into "/home/lab/" and "b.a43", the form a stick file already has,
    // so the code below handles both alike.
    if (isChosenPath(file, m_firmwareFiles)) {
        const QFileInfo chosen(file);
        directory = chosen.absolutePath() + QLatin1Char('/');
        file = chosen.fileName();
    }
    const QString path = directory + file;
    // Remembered once, so the timers are started again at the end only if they were stopped here.
    // The remote branch returns early and therefore restarts them itself.
    const bool timers = ui.btnHomeRevert->isChecked();
    if (timers)
        stopActivityTimers();
    if (target == APPLICATION_TARGET &&
        !VNModel::VNFirmwareUpdater::getGlobMatches({file}, VNModel::CALVANE_UPDATE_FILES_GLOB).isEmpty()) {
        if (VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Application Updates"),
                                                   QStringLiteral("Do you wish to continue?")))
            updateCalvane(directory, file, false);
    } else if (VNConfirmDialog::displayConfirmMessage(
                   this, QStringLiteral("Uploading file '") + file + QStringLiteral("' to ") + target,
                   QStringLiteral("This will take a few minutes.\nDo you wish to continue?"))) {
        VNModel::VNFirmwareUpdater* updater = VNModel::VNFirmwareUpdater::getInstance();
        if (m_selector) {
            m_selector->displayProgressLabelScreen(QStringLiteral("Starting Update Process"), true);
            // The updater is a shared instance and the connection outlives this call. Without
            // UniqueConnection a second update would refresh the label twice for each status.
            connect(updater, &VNModel::VNFirmwareUpdater::onStatusChange, m_selector.data(),
                    qOverload<const QString&>(&ScreenSelector::refreshProgressLabelScreen), Qt::UniqueConnection);
        }
        VNModel::VNAbstractUnit* unit = m_unit;
        if (VNModel::VNCommsHal* remote = remoteHal()) {
            // The instrument programs its board itself; the desktop sends the
            // file and waits (a limited time) for the new version.
            const bool ok = updater->sendBoardUpdate(unit, remote, target, path);
            if (m_selector)
                m_selector->displayProgressLabelScreen(QString(), false);
            if (!ok)
                VNErrorDialog::displayErrorMessage(this, FIRMWARE_TITLE, UPDATE_FAILED_MSG);
            if (timers)
                startActivityTimers();
            return;
        }
        // Runs before the board is programmed, and wrapUp follows on success and failure alike;
        // every local board update is framed by the two.
        updater->saveAllDeviceInfo(unit, target);
        // The board is taken as it is named: only the version check is
        // skipped, the board type is checked always.
        const bool ok = updater->runAside(
            [updater, unit, target, path] { return updater->updateBoardFirmware(unit, target, path, false); });
        updater->wrapUp();
        if (m_selector)
            m_selector->displayProgressLabelScreen(QString(), false);
        if (ok) {
            ui.btnApply->setEnabled(false);
            // After a success the target is cleared, so the next update starts from a new choice.
            // After a failure the choice stays and can be tried again.
            m_firmwareTarget->setCurrentIndex(-1);
            VNErrorDialog::displayWarningMessage(
                this, FIRMWARE_TITLE,
                QStringLiteral("A restart is required to finish firmware update process.\nIf you wish to update another "
                               "device please dismiss this message, otherwise please switch the instrument off for at "
                               "least 20 seconds."));
        } else {
            VNErrorDialog::displayErrorMessage(this, FIRMWARE_TITLE, UPDATE_FAILED_MSG);
        }
    }
    if (timers)
        startActivityTimers();
}

// For a local unit this returns right after the updater's call and shows no message itself;
// everything below it concerns a remote unit.
void VNSettingsScreen::updateCalvane(const QString& dir, const QString& file, bool removeArchive)
{
    const bool sent =
        VNModel::VNFirmwareUpdater::getInstance()->updateCalvane(m_unit, m_selector, dir, file, removeArchive, false);
    if (!remoteHal())
        return;
    if (!sent) {
        // A refusal names the instrument's answer; the connection stays.
        const QString reply = VNModel::VNFirmwareUpdater::getInstance()->remoteReply();
        VNErrorDialog::displayErrorMessage(
            this, FIRMWARE_TITLE,
            reply.isEmpty() ? UPDATE_FAILED_MSG
                            : QStringLiteral("The instrument refused the update: ") + reply + QLatin1Char('.'));
        return;
    }
    // The instrument restarts into its new version: this computer lets it go.
    VNErrorDialog::displayWarningMessage(this, QStringLiteral("Firmware Update"),
                                         QStringLiteral("The Kestix unit will now restart to proceede with the update "
                                                        "process.\nPlease tap 'Save Changes' button on the unit and "
                                                        "reconnect when update process is finished"));
    if (m_unit)
        m_unit->disconnectUnit();
}

// Accepting an update drops the previous version's folder. That comes before the setup call,
// because setup takes the folder's presence as an update still waiting.
void VNSettingsScreen::onApplyUpdate()
{
    removeFixedTree(PREVIOUS_VERSION_DIR);
    setupFirmwareUpdatesSubScreen();
    ui.grpAcceptUpdate->setEnabled(false);
    ui.grpAcceptUpdate->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{ui.labelTarget, ui.labelFile, m_firmwareTarget, m_firmwareFile})
        w->show();
}

// Restarts without touching PREVIOUS_VERSION_DIR, which only onApplyUpdate removes here.
void VNSettingsScreen::onIgnoreUpdate()
{
    runAside(QStringLiteral("Rebooting..."), [] { return VNModel::VNSystemInterface::getInstance()->resetSystem(); });
}

// ---- Factory -------------------------------------------------------------------------------

bool VNSettingsScreen::isValidRestorePointName(const QString& name)
{
    // The name becomes a folder name: "lab-1.a" passes, "lab/1" and "lab 1" do not. The pattern
    // itself allows dots, so a leading one is refused separately, which also rules out "." and
    // "..".
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_@.-]+$"));
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && valid.match(name).hasMatch() &&
           name != ENTER_NAME_STR;
}

void VNSettingsScreen::setupFactoryDefaultSubScreen()
{
    // This method runs again after every save and delete, so the widgets are sized and added to
    // their layouts only while the name field is not yet a child of frame6.
    if (m_restoreName->parentWidget() != ui.frame6) {
        m_restoreName->setFixedSize(180, 45);
        ui.hfactorySaveNameLayout->addWidget(m_restoreName);
        m_restorePoint->setFixedSize(180, 45);
        ui.factoryRevertVersion->addWidget(m_restorePoint);
    }
    QStringList names;
    // Filled in step with names: entry i of the picker belongs to path i here, and
    // selectedRestorePoint depends on it. Skipping or adding a name in one list alone would revert
    // or delete the wrong folder.
    m_restorePaths.clear();
    const auto subdirs = QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    for (const QString& name : QDir(BACKUPS_DIR).entryList(subdirs, QDir::Name)) {
        // A folder with the staging prefix is still being filled or was left by an unfinished
        // save, so it must not be offered for a revert.
        if (name.startsWith(QLatin1String(VNModel::RESTORE_STAGING_PREFIX)))
            continue;
        names << name;
        m_restorePaths << BACKUPS_DIR + QLatin1Char('/') + name;
    }
    if (isStickMounted()) {
        const QString stick = stickDirectory();
        // On the stick only folders marked as restore points by their name are listed, such as
        // "LAB_USB"; others there are left out.
        for (const QString& name :
             QDir(stick).entryList({QStringLiteral("*_USB*"), QStringLiteral("*_usb*")}, subdirs, QDir::Name)) {
            if (name.startsWith(QLatin1String(VNModel::RESTORE_STAGING_PREFIX)))
                continue;
            names << name;
            m_restorePaths << stick + name;
        }
    }
    m_restorePoint->setSelectionList(names, G_NONE);
    // The desktop also takes a restore point from any folder of its own.
    if (isPcVersion) {
        m_restorePoint->setPickerType(COMBO_FOLDER);
        m_restorePoint->setStartFolder(QDir(BACKUPS_DIR).absolutePath());
    }
    // Nothing is chosen after a rebuild, so Revert and Delete stay closed until the selection
    // handler opens them.
    m_restorePoint->setCurrentIndex(-1);
    ui.btnRevertSettings->setEnabled(false);
    ui.btnDeleteSettings->setEnabled(false);
}

// The result is empty when nothing is chosen, and the revert and delete handlers test for that
// before they act.
QString VNSettingsScreen::selectedRestorePoint() const
{
    const int index = m_restorePoint->currentIndex();
    if (index >= 0 && index < m_restorePaths.size())
        return m_restorePaths.at(index);
    // A folder the desktop's chooser added is its own path.
    return isPcVersion && index >= 0 ? m_restorePoint->currentText() : QString();
}

void VNSettingsScreen::onSelectFactoryDefaultVersionIndexChanged(int index)
{
    const QString text = m_restorePoint->currentText();
    const bool chosen = index >= 0 && !text.isEmpty();
    bool factory = false;
    for (const QString& f : FACTORY_POINTS)
        factory = factory || text.compare(f, Qt::CaseInsensitive) == 0;
    // Any chosen point can be reverted to, but factory points cannot be deleted; "factory_vn"
    // counts as one too, as case is ignored.
    ui.btnRevertSettings->setEnabled(chosen);
    ui.btnDeleteSettings->setEnabled(chosen && !factory);
}

void VNSettingsScreen::m_factorySaveLineEditClicked()
{
    m_restoreName->setFocus();
    // The desktop types with its own keyboard, so there the focus is enough and no keyboard widget
    // is opened.
    if (isPcVersion)
        return;
    VNKeyboardWidget::getAlphaNumericKeyboard(this, m_restoreName, m_restoreName->text() == ENTER_NAME_STR)->show();
}

void VNSettingsScreen::m_factorySaveLineEditChanged(QString text)
{
    // An emptied field gets the prompt back. Any other text opens Save; its characters are checked
    // only when Save is clicked.
    if (text.isEmpty()) {
        m_restoreName->setText(ENTER_NAME_STR);
        return;
    }
    ui.btnSaveSettings->setEnabled(text != ENTER_NAME_STR);
}

// Checks the name and decides where the restore point goes, then leaves the writing to
// saveRestorePointTo. Each refusal returns before anything is written.
void VNSettingsScreen::onSaveSettingsClicked()
{
    if (!VNConfirmDialog::displayConfirmMessage(this, FACTORY_TITLE, FACTORY_SAVE_MSG)) {
        setupFactoryDefaultSubScreen();
        return;
    }
    const QString name = m_restoreName->text();
    const auto exists = [this, &name] {
        VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE,
                                           QStringLiteral("Configuration ") + name +
                                               QStringLiteral(" already exists. Please enter a different name."));
    };
    // On the desktop the restore point is the folder its chooser picked
    // (made there, or an empty one); it never replaces a folder's contents.
    const QString chosenParent = isPcVersion ? m_restoreName->folder() : QString();
    if (!chosenParent.isEmpty()) {
        const QString target = chosenParent + name;
        // The character rule of isValidRestorePointName does not apply to a folder the user
        // picked, so a name with blanks is accepted here.
        if (name.isEmpty() || name == ENTER_NAME_STR || name.startsWith(QLatin1Char('.'))) {
            VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE, QStringLiteral("Invalid name."));
            return;
        }
        // An existing folder is accepted only if it is empty, hidden entries included. Otherwise
        // the path must not exist at all, so a plain file of that name is refused too.
        if (QFileInfo(target).isDir() ? !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                                      : QFileInfo::exists(target)) {
            exists();
            return;
        }
        saveRestorePointTo(target, false);
        return;
    }
    if (!isValidRestorePointName(name)) {
        VNErrorDialog::displayErrorMessage(
            this, FACTORY_TITLE,
            QStringLiteral("Invalid name. Use letters, digits, \"_\", \"-\", \".\" and \"@\" only."));
        return;
    }
    QString target = BACKUPS_DIR + QLatin1Char('/') + name;
    if (QFileInfo::exists(target)) {
        exists();
        return;
    }
    if (m_restorePoint->count() > MAX_RESTORE_POINTS) {
        qWarning("[%s:%s] No more restore points are available", "gui/settings/VNSettingsScreen.Database",
                 "onSaveSettingsClicked");
        VNErrorDialog::displayErrorMessage(
            this, FACTORY_TITLE,
            QStringLiteral("Maximum number of saved configurations exceeded. Please delete at least one saved data."));
        return;
    }
    const bool toStick = name.endsWith(QLatin1String("_USB"), Qt::CaseInsensitive) && isStickMounted();
    // With a stick mounted, "lab_usb" is saved there as "LAB_USB", a name the listing in
    // setupFactoryDefaultSubScreen picks up again. Without a stick it stays in the backups folder
    // as typed.
    if (toStick)
        target = stickDirectory() + name.toUpper();
    saveRestorePointTo(target, toStick);
}

// Saves the restore point, sends it to a remote unit if its name asks for that, unmounts the stick
// if it was used, and rebuilds the tab. The copy for the unit is read from target, so it must be
// sent before the stick goes.
void VNSettingsScreen::saveRestorePointTo(const QString& target, bool toStick)
{
    const QString database = m_unit ? m_unit->getDBFilePath(QString()) : QString();
    // The devices' own files that lie in the database itself.
    QStringList deviceFiles;
    // Collected before the worker starts, which then gets plain strings and does not touch the
    // device objects. "a.cfg" is taken; "sub/a.cfg" lies elsewhere and is left out.
    for (const QPointer<VNModel::VNAbstractDevice>& device : VNModel::VNAbstractDevice::getDeviceList(nullptr, nullptr))
        if (device && !device->getDeviceFile().isEmpty() && !device->getDeviceFile().contains(QLatin1Char('/')))
            deviceFiles << device->getDeviceFile();
    const bool saved = runAside(QStringLiteral("Saving Configuration Files"), [database, target, deviceFiles] {
        return VNModel::saveRestorePoint(database, target, deviceFiles);
    });
    // Only a saved point whose name ends in "_VN", in any case, goes on to the instrument:
    // "lab_vn" is sent, "lab" is not. Without a remote connection saveConfigurationToUnit returns
    // true, so no message appears.
    if (!saved)
        VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE, QStringLiteral("Configuration could not be saved."));
    else if (QFileInfo(target).absoluteFilePath().endsWith(QLatin1String("_VN"), Qt::CaseInsensitive) &&
             !saveConfigurationToUnit(QDir(target)))
        VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE, NOT_SENT_MSG);
    if (toStick) {
        // The stick goes after every stick save; the flag follows only when
        // it really was unmounted.
        const QString mount = QDir::cleanPath(stickDirectory());
        const bool unmounted = runAside(QStringLiteral("Removing USB device"), [mount] {
            return VNModel::VNSystemInterface::runSystemChange({QStringLiteral("umount"), mount});
        });
        if (unmounted) {
            VNModel::VNUsbDevice::getInstance()->setUsbFlag(false);
            updateUsbDependentWidgets();
        } else {
            VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE,
                                               QStringLiteral("The USB device could not be removed."));
        }
    }
    m_restoreName->clear();
    setupFactoryDefaultSubScreen();
}

// A point must be chosen, the user must agree and checkRestorePoint must accept it before anything
// is replaced. Erasing the saved values and the restart follow only a successful revert.
void VNSettingsScreen::onRevertSettingsClicked()
{
    const QString source = selectedRestorePoint();
    if (source.isEmpty() || !VNConfirmDialog::displayConfirmMessage(this, FACTORY_TITLE, FACTORY_REVERT_MSG))
        return;
    QString why;
    if (!VNModel::checkRestorePoint(source, &why)) {
        VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE, why);
        return;
    }
    VNModel::VNCommsHal* hal = remoteHal();
    if (!revertConfiguration(QDir(source))) {
        VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE,
                                           hal ? NOT_SENT_MSG : QStringLiteral("Configuration could not be restored."));
        return;
    }
    // The saved values belong to the old configuration.
    VNModel::VNAbstractSignal::eraseAll();
    if (hal) {
        // The instrument restarts on the files it now has; this computer
        // goes on (its copy of the unit is read again on reconnection).
        hal->setData(QStringLiteral("SYS:RST:1"));
        hal->pending(1000);
        return;
    }
    runAside(QStringLiteral("Rebooting..."), [] { return VNModel::VNSystemInterface::getInstance()->resetSystem(); });
}

bool VNSettingsScreen::revertConfiguration(QDir dir)
{
    if (!dir.exists())
        return false;
    // A remote instrument takes the restore point into its own working
    // directory.
    if (VNModel::VNCommsHal* hal = remoteHal())
        return copyDirectoryToUnit(dir, QString(), hal);
    const QString source = dir.path();
    // Without a unit the files in the working directory are the ones replaced.
    const QString database = m_unit ? m_unit->getDBDir().path() : QStringLiteral(".");
    return runAside(QStringLiteral("Reverting Configuration"),
                    [source, database] { return VNModel::replaceConfiguration(source, database, nullptr); });
}

bool VNSettingsScreen::saveConfigurationToUnit(QDir dir)
{
    // No remote connection counts as success, as there is nothing to send. Otherwise the folder
    // keeps its name: "LAB_VN" goes to "backups/LAB_VN" on the instrument.
    VNModel::VNCommsHal* hal = remoteHal();
    return !hal || copyDirectoryToUnit(dir, BACKUPS_DIR + QLatin1Char('/') + dir.dirName(), hal);
}

bool VNSettingsScreen::copyDirectoryToUnit(QDir source, const QString& target, VNModel::VNCommsHal* hal)
{
    if (!hal || !source.exists())
        return false;
    // With the target "backups/LAB_VN", the file "a.cfg" is sent as "backups/LAB_VN/a.cfg". A
    // revert passes an empty target, and the files then go out under their bare relative names.
    const QString prefix = target.isEmpty() ? QString() : target + QLatin1Char('/');
    QList<QPair<QString, QString>> files;
    for (const QString& file : VNModel::restorePointFiles(source.path()))
        files.append({prefix + file, source.filePath(file)});
    return sendFilesToUnit(hal, files, QStringLiteral("Transfering Config Files"));
}

bool VNSettingsScreen::sendFilesToUnit(VNModel::VNCommsHal* hal, const QList<QPair<QString, QString>>& files,
                                       const QString& label)
{
    if (!hal || !m_unit)
        return false;
    if (m_selector)
        m_selector->displayProgressLabelScreen(label, true);
    // Polling pauses while the files are queued; the wait is for them alone.
    m_unit->stop();
    hal->clearPending();
    // The count before sending is the baseline, and only a change during this transfer means a
    // refusal: if it was 2, it must still be 2 at the end.
    const int refused = hal->refusedFiles();
    bool queued = true;
    // A file over 100000 bytes goes out through setLargeFile, one of exactly 100000 through
    // setFile. queued stands last in the condition, so every file is tried even after one could
    // not be queued.
    for (const auto& [remote, local] : files)
        queued = (QFileInfo(local).size() > FILE_CHUNK ? hal->setLargeFile(remote, local, FILE_CHUNK)
                                                       : hal->setFile(remote, local, -1, -1)) &&
                 queued;
    m_unit->start();
    // The wait is skipped if a file could not be queued. While it lasts, the lambda shows how many
    // packets are left.
    const bool arrived = queued && hal->drain(VNModel::VNFirmwareUpdater::ms_transferTimeoutMs, [this, label](int left) {
        if (m_selector)
            m_selector->refreshProgressLabelScreen(label + QStringLiteral(" \n Packets in Queue: ") +
                                                   QString::number(left) + QStringLiteral(" \n "));
    });
    if (m_selector)
        m_selector->displayProgressLabelScreen(QString(), false);
    // Arrival alone is not enough: a file can reach the instrument and still be refused, which
    // shows only in the counter.
    const bool taken = arrived && hal->refusedFiles() == refused;
    if (!taken)
        qWarning("[%s:%s] %s did not take the files: %s", "gui/settings/VNSettingsScreen.Database", "sendFilesToUnit",
                 qPrintable(m_unit->objectName()), arrived ? "refused" : "not sent or stalled");
    return taken;
}

void VNSettingsScreen::onDeleteSettingsClicked()
{
    const QString path = selectedRestorePoint();
    const QString name = QFileInfo(path).fileName();
    bool factory = false;
    // Checked again by folder name, although the selection handler already closes Delete for
    // these, so this method itself does not remove a factory point.
    for (const QString& f : FACTORY_POINTS)
        factory = factory || name.compare(f, Qt::CaseInsensitive) == 0;
    if (!path.isEmpty() && !factory &&
        VNConfirmDialog::displayConfirmMessage(this, FACTORY_TITLE,
                                               QStringLiteral("Are you sure you want to delete this configuration? "))) {
        if (path.startsWith(stickDirectory()))
            VNModel::VNFileManager::addDataRoot(stickDirectory());
        if (!runAside(QStringLiteral("Removing"), [path] { return VNModel::VNFileManager::removeDirectory(QDir(path)); }))
            VNErrorDialog::displayErrorMessage(this, FACTORY_TITLE, QStringLiteral("Configuration could not be deleted."));
    }
    // The tab is rebuilt whether the deletion was declined, failed or done, which also clears the
    // choice.
    setupFactoryDefaultSubScreen();
}

bool VNSettingsScreen::autoConfigure()
{
    if (!m_unit ||
        !VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Auto Configure"),
                                                QStringLiteral("This will erase your current configuration.\n Do you "
                                                               "wish to continue?")))
        return false;
    // In engineering mode changeMode takes over and its result is returned; the search for a
    // stored system below is skipped.
    if (isEngModeEnabled())
        return m_unit->changeMode(this);
    // The system of the unit's mode: its first word, stored in "systems".
    const QString system = m_unit->getAttribute(VNModel::GUI_CFG_MODE).section(QLatin1Char(' '), 0, 0,
                                                                               QString::SectionSkipEmpty);
    const QDir systems(m_unit->getDBFilePath(VNModel::VNFileManager::SYSTEM_STORAGE_DIR));
    // For the mode "ALPHA two" the word is "ALPHA", with leading blanks ignored. It must match a
    // listed folder exactly, and a slash or a leading dot is refused, so the path stays inside the
    // systems folder.
    if (system.isEmpty() || system.contains(QLatin1Char('/')) || system.startsWith(QLatin1Char('.')) ||
        !systems.entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(system)) {
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Auto Configure"),
                                           QStringLiteral("No stored system matches the unit's mode."));
        return false;
    }
    // A system template is copied over the working folder whole (it may
    // hold "templates" or "hardware" beside the configuration), then every
    // device reads its configuration again.
    const bool copied = m_unit->revertConfiguration(QDir(systems.filePath(system)));
    if (!copied)
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Auto Configure"),
                                           QStringLiteral("Configuration could not be restored."));
    return copied;
}

} // namespace VNGui
