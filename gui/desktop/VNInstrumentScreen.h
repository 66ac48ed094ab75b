// The desktop window of one remote instrument: edits its connection
// definition, tests and connects, shows the instrument's own screens once it
// is connected, disconnects, closes or deletes it. A status menu in the menu
// bar follows the unit's connection state.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include "VNConnectionTest.h"

class Ui_VNInstrumentScreen;
class QLabel;
class QMenu;
class QTimer;

namespace VNGui {
class VNScreenManager;
}

namespace VNModel {
class VNAbstractUnit;
}

namespace VNGui {

class VNInstrumentScreen : public QMainWindow
{
    Q_OBJECT

public:
    VNInstrumentScreen(QWidget* parent, VNModel::VNAbstractUnit* unit, const QString& name);
    ~VNInstrumentScreen() override;

    void setStatusMessage(const QString& text);
    // Starts the connection test; its end continues the connection.
    void testConnection();
    VNModel::VNAbstractUnit* getUnit() const;
    void setName(const QString& name) { m_name = name; }
    QString name() const { return m_name; }
    QString statusText() const;
    bool testBeforeConnect() const { return m_testBeforeConnect; }
    bool isTesting() const { return m_test != nullptr; }
    Ui_VNInstrumentScreen* form() const { return ui; }
    // After a failed or lost connection that was asked for, the window tries
    // again: first after ms_firstRetryMs, each further wait doubled up to
    // ms_longestRetryMs, until the instrument connects or Disconnect.
    static int ms_firstRetryMs;
    static int ms_longestRetryMs;
    // The wait before the next try, 0 when none is due.
    int retryDelayMs() const;
    // What the window shows of the last failure (why, and the next try)
    // while tries go on; hidden otherwise.
    QLabel* failureLabel() const { return m_failureLabel; }
    // The definition file of the instrument, in the unit's "remote".
    QString definitionPath() const;
    static QString definitionDirectory();
    // The unit's screens while it is connected (at x 2, y 0 of the central
    // widget), else null.
    VNScreenManager* screens() const;

public slots:
    void unitAvailable(VNModel::VNAbstractUnit* pUnit, int state);
    void openCommManagerWindow();
    void openTerminalWindow();
    void connectToUnit();
    void disconnectFromUnit();
    void createNewInterface(QString name);
    void disableConnectAction();
    void disableDisconnectAction();
    void closeInstrumentScreen();
    void deleteInstrument();
    bool areConnectionParametersTested();

signals:
    // The connection test ended (answered or not); tests wait for it.
    void testFinished(bool answered);

private slots:
    void onTestDone(bool answered, bool legacy, QHash<QString, QString> settings);
    void onConnectionFailed(VNModel::VNAbstractUnit* unit, const QString& reason);
    void onAnsweringChanged(VNModel::VNAbstractUnit* unit, bool answering);
    void retryConnection();

private:
    void connectAfterTest();
    void removeScreens();
    // Stops the unit's thread and waits for its end (before its interface
    // is replaced or tested).
    void stopUnitThread();
    // The unit connects on its interface (the thread started first).
    void startConnection();
    // No further try; the failure text goes.
    void stopRetrying();

    QPointer<VNModel::VNAbstractUnit> m_unit;
    QString m_name;
    Ui_VNInstrumentScreen* ui;
    QMenu* m_spacerMenu = nullptr;
    QMenu* m_statusMenu = nullptr;
    bool m_testBeforeConnect = false;
    QPointer<VNConnectionTest> m_test;
    QString m_status;
    // A failure of a connection asked for (the unit reports only those) is
    // shown, logged and tried again until the instrument connects or
    // Disconnect.
    QTimer* m_retryTimer = nullptr;
    QLabel* m_failureLabel = nullptr;
    int m_nextRetryMs = 0;
    // The last failure's text, shown while tries go on; empty otherwise.
    QString m_failure;
};

} // namespace VNGui
