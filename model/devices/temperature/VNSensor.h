// Sensors: devices that measure one quantity.
//
// VNSensor keeps two calibration points, each a reading taken from the
// sensor and the reference value the user gave, and derives a linear
// correction (scale and offset) from them. VNPIDSensor adds the card's
// calibration run and data rate, the shared lists of calibration curves per
// sensor type, and a correction computed on the quantity that enters the
// sensor's calibration curve.
//
// The lists of curve files are shared by every PID sensor and guarded by
// their own lock: screens, remote commands and unit threads rebuild them.
#pragma once

#include "VNAbstractDevice.h"

#include <QDir>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <initializer_list>
#include <utility>

namespace VNModel {

class VNAbstractSignal;
class VNAbstractUnit;
class VNControlLoopCfg;
class VNProfileStructure;

// Defaults of sensor attributes.
extern const QString DEFAULT_TS_SCALE;         // "1"
extern const QString DEFAULT_TS_OFFSET;        // "0"
extern const QString DEFAULT_TS_TYPE;          // "Dummy"
extern const QString DEFAULT_TS_EXCITATION_MAG; // "0"
const QString& DEFAULT_TS_CALIBRATION();       // "None"
const QString& DEFAULT_TS_EXCITATION();        // "Unipolar"
const QString& DEFAULT_TS_MEAS_TYPE();         // "None"

class VNSensor : public VNAbstractDevice
{
    Q_OBJECT

public:
    VNSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index, const QString& token,
             const QString& flag);

    virtual VNAbstractSignal* getUnfilteredSignal();
    // Records a point whose reading is taken from the sensor now; false
    // when there is nothing to read or the point is refused.
    virtual bool setCalibrationPoint(double value);
    virtual void clearCalibrationPoints();
    virtual double getCalibratedScale();
    virtual double getCalibratedOffset();
    // (reading, reference): the second point when it is set, else the first.
    virtual std::pair<double, double> getReferencePoint();
    virtual void getScaleAndOffset(double& scale, double& offset);

    // ---- Reading status --------------------------------------------------------------------
    // Bits the device sets in its status word from its own readings, beside
    // the card's bits: no usable reading came in the last pass (the card
    // file is missing or holds no finite number; the readings then show
    // NaN), or the reading lies outside its calibration curve (its value is
    // the curve's end).
    static constexpr unsigned int NoReadingBit = 0x01000000u;
    static constexpr unsigned int OutOfRangeBit = 0x02000000u;
    static const QString NoReadingName;   // "No Reading"
    static const QString OutOfRangeName;  // "Out of Range"
    unsigned int getReadingStatus() const { return m_readingStatus.load(); }
    // Whether the last reading is one a control loop may act on.
    bool isReadingValid() const { return m_readingStatus.load() == 0; }
    // The card's status word with the reading bits.
    unsigned int getStatus() override;

    // The unit has stopped reading the cards (a board update runs): every
    // reading of the sensor shows NaN, flagged No Reading, until a pass of
    // the running unit reads it again.
    virtual void markReadingsMissing();

    VNAbstractSignal* getMeasuredSignal() const { return m_measuredSignal.data(); }
    VNAbstractSignal* getCalibratedSignal() const { return m_calibratedSignal.data(); }
    VNAbstractSignal* getPrimarySignal() const { return m_primarySignal.data(); }

protected:
    // Records the reading bits of this pass into the status word; logs each
    // change once ("what" names the curve for the out-of-range bit).
    void setReadingStatus(unsigned int bits, const QString& what = QString());
    // A sensor made has no reading until its first pass reads the card: it
    // says so (No Reading) without a log line, and its first reading is
    // not announced as one valid again.
    void startWithoutReading();
    // Whether a value entering signal's calibration curve lies outside the
    // curve's inputs (what receives a text naming the curve and its span).
    static bool outsideCurve(VNAbstractSignal* signal, QString* what);
    // The readings of signals become NaN (a pass without a reading).
    static void markMissing(std::initializer_list<VNAbstractSignal*> list);

    // The points of Algorithms: the third point shifts the second into the
    // first place unless it lies within 20 % of the second.
    bool storePoint(double reading, double value);
    // Scale and offset of the two points after mapping each value.
    template <typename Map>
    void lineThrough(Map map, double& scale, double& offset) const;

    double m_reading1 = 0.0;
    double m_reference1 = 0.0;
    double m_reading2 = 0.0;
    double m_reference2 = 0.0;
    QPointer<VNAbstractSignal> m_measuredSignal;
    QPointer<VNAbstractSignal> m_calibratedSignal;
    QPointer<VNAbstractSignal> m_primarySignal;
    std::atomic<unsigned int> m_readingStatus{0};
    std::atomic<bool> m_hadReading{false};
};

class VNPIDSensor : public VNSensor
{
    Q_OBJECT

public:
    // The user's correction ("scale", "offset") accepted from any source.
    static constexpr double CORRECTION_SCALE_MIN = 0.5;
    static constexpr double CORRECTION_SCALE_MAX = 1.5;
    static constexpr double CORRECTION_OFFSET_LIMIT = 1.0;

    VNPIDSensor(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index, const QString& token,
                const QString& flag);
    ~VNPIDSensor() override;

    // ---- Control loop -------------------------------------------------------------------
    VNControlLoopCfg* getControlLoop() const;
    VNAbstractDevice* getHeater();
    VNAbstractDevice* getGasFlow();
    bool hasHeater();
    bool hasGasFlow();
    // Outputs off: heater to Manual at 0 %, a paired flow to 0 %.
    void runFailsafe() override;
    void logSignals(bool on, const QString& directory) override;

    static const QStringList ms_measureTypes;          // "None", "PTC", "NTC", "Voltage"
    static const QStringList ms_shortInterpolationTypes; // "NON", "LIN", "SPL", "LAGR"
    static const QStringList& interpolationTypes();     // "None", "Linear", "Spline", "Lagrangian"

    VNAbstractSignal* getUnfilteredSignal() override;
    bool setCalibrationPoint(double value) override;
    double getCalibratedScale() override;
    double getCalibratedOffset() override;
    void getScaleAndOffset(double& scale, double& offset) override;

    bool startCalibration() override;
    bool calibrationActive() override;
    bool endCalibration() override;
    bool loadFinalizer() override;
    void setDataRate(int rate);
    // Whether the last acquisition pass took a reading the control loop may
    // act on: a number came from the card, and the card's status carries
    // neither the driver's transfer-error nor its parse-error bit.
    bool hasProcessValue() const { return m_processValue.load(); }
    static constexpr unsigned int CardReadErrorBits = 0x20000000u | 0x80000000u;

    // ---- Calibration curve lists (shared) ---------------------------------------------
    // The curve types in list order: the temperature sensor types, then "Pressure".
    static QStringList curveTypes();
    static void loadSensorCalibrationFiles(const QString& type, const QString& dir);
    static void loadCalibrationFileList(VNAbstractUnit* unit);
    // "None" and then the curves of type (Generic, then Specific).
    static QStringList getCalibrationList(const QString& type, VNAbstractUnit* unit);
    // The unit's "calibration_tables" directory ("calibration_tables" without a unit).
    static QDir calibrationTablesDir(VNAbstractUnit* unit);

signals:
    void sensorTypeChanged();
    void signalsChanged();
    // hasProcessValue() changed (emitted by the pass that changed it, after
    // its readings): a reading that stayed the same announces nothing itself.
    void processValueChanged(bool taken);

public slots:
    void configureInterpolation(QString interpolation);
    void setHeater(VNAbstractDevice* heater);
    void setGasFlow(VNAbstractDevice* gasFlow);

protected:
    // Registers the list format name with items (once) and links it to its
    // short list for remote exchange.
    static void makeSensorList(const QString& name, const QStringList& items, const QString& shortName = QString(),
                               const QStringList& shortItems = QStringList());
    // The filtering equation of the measured signal: a median of five at
    // acquisition periods below one second, else the reading itself.
    QString measuredEquation();
    // The veto of the "calibration" attribute: "None" passes, else the curve
    // at path (empty: not found, error says why) must pass the curve check.
    // A curve name of a remote instrument: refused (cancel set, warned)
    // unless it is a plain file name.
    bool vetoName(const QString& name, bool* cancel);
    // A sensor of a remote unit: curve, interpolation (in its short
    // tokens), scale, offset and calibration mode bound to the instrument's
    // <word>:CAL nodes; calMode is the calibration mode's format.
    void addRemoteCalibrationAttributes(const QString& word, const QString& calMode);
    bool vetoCurve(const QString& name, const QString& path, QString error, VNProfileStructure* structure,
                   bool* cancel);
    // The signal the correction works on: the calibrated signal, else the
    // primary signal (which then becomes the calibrated signal).
    VNAbstractSignal* correctionSignal();
    // "scale" takes 0.5 to 1.5 and "offset" -1 to 1, from every source.
    void keepCorrectionFinite();
    // Whether card commands may be written (a HAL that is not a remote unit's).
    bool canWriteCard() const;
    // Records the outcome of a pass's reading for hasProcessValue.
    bool takeProcessValue(bool read);

    std::atomic<bool> m_processValue{false};

    // Loads the loop from the directory of the sensor's file, outside the
    // device registry (derived constructors call it after configure).
    void loadControlLoop(const QString& file);

    QPointer<VNControlLoopCfg> m_loop;

private:
    static QMutex ms_listLock;
    static QMap<QString, QStringList> m_calibrationList;
};

} // namespace VNModel
