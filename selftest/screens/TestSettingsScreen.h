// Self-test of the settings screen: its pick lists are swept chained (each
// entry of one list runs a whole sweep of the next, the last list's every
// entry runs a result slot), so that every combination of the remote
// interface and protocol, each brightness, every combination of the serial
// line settings with the Daxbus address and each GPIB address is applied as
// the Apply button applies it, and compared with what the unit then stores.
// The file-transfer sweep looks for each chosen file where the File
// Transfer tab copies it. After each combination pending events are
// processed, so that the signal clock and remote commands go on.
#pragma once

#include "VNSettingsScreen.h"

#include <QList>

namespace VNGui {
class VNComboBox;
}

class TestSettingsScreen : public VNGui::VNSettingsScreen
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit TestSettingsScreen(QObject* object = nullptr);

    // Reverts the unit to the restore point the restore-point list shows
    // (a plain name under "backups", nothing else is taken), the present
    // configuration kept as "model_cfg.old", and removes the restore point
    // once it was taken. A missing restore point changes nothing; a revert
    // that fails puts "model_cfg" back.
    void removeTestBackup();

private slots:
    void initTestCase();
    void startCalUpdateTest();
    void startGeneralTest();
    void startDisplayTabTest();
    void startSerialTabTest();
    void startGpibTabTest();

    void getCalUpdateTestResults(QString who);
    void getGeneralTestResults(QString who);
    void getDisplayTestResults(QString who);
    void getSerialTestResults(QString who);
    void getGpibTestResults(QString who);

private:
    using Result = void (TestSettingsScreen::*)(QString);
    // Sweeps the lists chained, outermost first, the last one's every entry
    // running result; the connections go when the sweep ends.
    void sweep(const QList<VNGui::VNComboBox*>& chain, Result result);
    bool gpibCardPresent() const;
    // One combination done: the events that waited for it are processed.
    static void combinationDone();
};
