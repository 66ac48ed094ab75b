// The common base of the board production tests. It drives the running
// instrument as a remote client would, through an SCPI parser of its own,
// and reads back what reached the hardware: the cards' attribute files under
// the SPI master directory, the supply boards' Modbus register cache and the
// devices' attributes. Every check ends in a verdict or a warning of the
// self-test runner, labelled with the requirement that makes it ("DR0024").
//
// A suite derives from QObject and this class, has an invokable constructor
// without arguments and one private slot, runTest(), which calls its
// requirement methods in a fixed order. Nothing is restored: settings, the
// clock and the user level carry from one check to the next.
#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "VNAbstractDevice.h"

namespace VNModel {
class VNAPI;
class VNModBusDriver;
class VNScpiParser;
} // namespace VNModel

// A card attribute that holds a single-precision value as the decimal
// integer of its bit pattern ("1065353216" is 1.0); 0 for any other text.
double fconv(QString text);
// The value rounded to single precision: the float whose bit pattern a card
// file holds for it.
float invertedFCONV(double value);

namespace VNVarnix {

// Reply tokens; a failure is whichever of the failure tokens a reply holds.
extern const QString ValidToken;          // "VALID"
extern const QStringList FailureTokens;   // "INVALID", "NOT_FOUND", "DENIED", "UNKNOWN", "N/A"

// "VALID" when the reply holds no failure token, else the last of the
// failure tokens (in their order) that it holds: a reply with "INVALID" and
// "N/A" ranks as "N/A".
QString replyStatus(const QString& reply);
// The entries of a catalogue reply: split at ":DEV:" (empty parts kept),
// the reply head dropped when it holds "STAT".
QStringList splitCatalogue(const QString& reply);
// The last entry that holds token, with every token removed ("DB5.L1:LVL"
// and ":LVL" give "DB5.L1"); a null text when none holds it.
QString lastEntryWith(const QStringList& entries, const QString& token);
// The daughter-board heater and sensor pair the first entry that names one
// of the heaters DB1.H1, DB2.H1, DB3.H1 offers: 0 (DB1.H1 with DB6.T1),
// 1 (DB2.H1, DB7.T1), 2 (DB3.H1, DB8.T1); -1 when none does.
int daughterPair(const QStringList& entries);
// The directory of the card a UID names below the SPI master directory
// halDir ("DB8.T1" gives halDir + "spi1.9/"); every key the UID holds
// ("MB0", "MB1", "DB1" ... "DB8") appends its card's directory.
QString cardDir(const QString& halDir, const QString& uid);
// A 32-bit register pair, high word first, read as a signed number.
qint32 signedPair(quint32 pair);
qint32 signedPair(quint16 high, quint16 low);
// A number as the checks write it: at most six significant digits.
QString number(double value);
// A number at the start of a reply's value field (units converted to the
// base unit); NaN when there is none.
double valueOf(const QString& text);
// The log-in command with its password shown as "****".
QString maskedCommand(const QString& command);

} // namespace VNVarnix

class VNVarnixTest
{
public:
    VNVarnixTest();
    ~VNVarnixTest();
    VNVarnixTest(const VNVarnixTest&) = delete;
    VNVarnixTest& operator=(const VNVarnixTest&) = delete;

    // The suites drive the boards they find: they switch heaters, ramp
    // supplies and rewrite a magnet's stored limits. They run only on a unit
    // whose calvane.cfg marks it as a production test station
    // ("production.station=ON"); elsewhere this reports the refusal as a
    // failed check (an error of the run) and is false, and the suite sends
    // nothing.
    bool onTestStation();
    // The magnet suites put back the settings they change:
    // keepMagnetConfiguration() takes the stored magnet configuration
    // ("magcfg_tables": the groups' and the supplies' files) as the suite
    // starts; restoreMagnetConfiguration() gives the groups and supplies
    // their stored settings again (the boards take them) and leaves each
    // stored file as it was, byte for byte. The magnets' currents and
    // switch heaters stay as the last check set them.
    void keepMagnetConfiguration();
    void restoreMagnetConfiguration();

    // Selection of the cards under test.
    void setMBDevices();
    void findDaughterCards();
    void returnDBHeaterTemperaturePair();
    QString getHalDir(QString uid);
    void setHalAddr(int address);
    bool deviceExists(QString& uid);

    QString getFileData(const QString& path);
    void send_READ_SYS_CAT(QString label);

    // Commands and log-in.
    void sendSetCommand(const QString& label, const QString& command);
    QString sendReadCommand(const QString& label, const QString& command, bool raw);
    void send_and_verify_SYS_USER_ENG_password(QString label);
    void send_and_verify_SYS_USER_NORM(QString label);
    void read_and_verify_MAN_HVER(QString label, QString uid);

    // Magnet supply: the group m_groupUID, the board at m_halAddr.
    void verify_SET_PSU_SIG_RCST(QString label, double rate);
    void verify_SET_PSU_SIG_CSET(QString label, double current);
    void send_SET_PSU_CLIM(QString label, QString limit);
    void verify_SET_PSU_CLIM(QString label, QString limit);
    void verify_SET_PSU_IND(QString label, QString inductance);
    void verify_SET_DEV_PSU_SHTC(QString label, double current);
    void send_and_verify_SET_DEV_PSU_SIG_SWHN_OFF(QString label);
    void send_and_verify_SET_DEV_PSU_SIG_SWHN_ON(QString label);
    void send_and_verify_SET_PSU_ACT_HOLD(QString label);
    void verify_ramp_has_started(QString label);
    void verify_ramp_current_has_been_reached(QString label, double target, double tolerance);
    void send_and_verify_SET_DEV_PSU_VTRT(QString label, double period);
    void send_and_verify_SET_DEV_PSU_VLIM(QString label, double limit);
    double read_PSU_SIG_VOLT(QString label);
    double read_PSU_SIG_CURR(QString label);

    // Heater and temperature sensor under test.
    void send_and_verify_SET_HTR_VLIM_and_RES(QString label, double limit, double resistance);
    void send_SET_HTR_SIG_VOLT(QString label, double volts);
    void verify_HSET(QString label, double percent, QString command);
    void set_and_verify_TEMP_TYPE_and_CAL_FILE(QString label, QString type, QString file);
    void set_and_verify_TEMP_TYPE_and_MAG(QString label, QString excitation, double magnitude);
    void read_and_verify_TEMP_SIG_CURR_for_NTC(QString label);
    void read_and_verify_TEMP_SIG_RES_for_PTC_and_NTC(QString label);
    double read_HTR_SIG_POWR(QString label);
    double read_HTR_SIG_VOLT(QString label);
    double read_HTR_SIG_CURR(QString label);

    // Shared by the suites: a calibration started on device (which must
    // exist), waited for and judged; the card's "mode" file must not read 4.
    void startCalibrationOf(VNModel::VNAbstractDevice* device);
    void verifyCalibration(const QString& label, VNModel::VNAbstractDevice* device, const QString& name,
                           bool heater, int periodMs, int limit);
    void verifyModeNot4(const QString& label, const QString& dir, const QString& name);
    void verifyLoopManual(const QString& label, const QString& separator, const QString& percent);

    const QStringList& deviceList() const { return m_deviceList; }

protected:
    // The parser's reply at access level 3, given in the parser's thread.
    QString ask(const QString& command);
    // Runs work in the parser's thread while the sensor's and the heater's
    // acquisition passes are held off.
    void underCardLocks(const std::function<void()>& work);
    // The verdicts of a reply that came back for a setting or a reading.
    void judgeSet(const QString& label, const QString& command, const QString& reply);
    QString judgeRead(const QString& label, const QString& command, const QString& reply, bool raw);
    // "SET:DEV:<group>:PSU" + suffix (or READ).
    QString groupCommand(const QString& verb, const QString& suffix) const;
    quint16 holding(int reg) const;
    qint32 holdingPair(int reg) const;
    quint16 mode() const;
    void switchHeaterChecked(const QString& label, bool on);
    void pollMode(quint16 wanted);

    QString m_heaterDir;
    QString m_sensorDir;
    VNModel::VNModBusDriver* m_modbus = nullptr;
    VNModel::VNAPI* m_api = nullptr;  // the parser's session
    VNModel::VNScpiParser* m_parser = nullptr;
    QPointer<VNModel::VNAbstractDevice> m_sensor;
    QPointer<VNModel::VNAbstractDevice> m_heater;
    QStringList m_deviceList;
    int m_halAddr = 1;
    int m_pollPeriod = 1000;
    int m_rampTimeout = 360;
    QString m_halDir;
    QString m_groupUID;
    QString m_heaterUID;
    QString m_sensorUID;
    QString m_levelUID;
    QString m_auxUID;
    // Whether the last group action sent was a ramp to zero that the group
    // took (the ramp-start check of a ramp with nothing to move needs it).
    bool m_zeroRampTaken = false;
    QString m_magnetDir;
    QMap<QString, QByteArray> m_storedMagnetFiles;  // see keepMagnetConfiguration()
};
