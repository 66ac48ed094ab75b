// Digital inputs and outputs of an auxiliary card (device letter "D", UID
// such as DB4.D1): a fixed number of input and output pins, each a two-state
// signal. The whole input word is read from the card file "input_state" and
// the whole output word written to "output_state" once per pass.
//
// Every pin has a nickname, which is also the name of its signal and so a
// name in equations: only letters, digits, "_" and inner blanks, not
// starting with a digit. Its unit text names the list format that shows its
// two states ("Switch" by default).
#pragma once

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNConstants.h"
#include "VNValue.h"

#include <QPointer>
#include <QStringList>
#include <QVector>

namespace VNModel {

class VNScpiParser;

enum IOSignalType_t { IO_INPUT = 0, IO_OUTPUT = 1 };

class VNIOController : public VNAbstractDevice
{
    Q_OBJECT

public:
    VNIOController(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index, const QString& file,
                   const QString& token = DIGIO_CONTROLLER_TOKEN, const QString& flag = DIGIO_CONTROLLER_FLAG,
                   int inputs = 4, int outputs = 4);
    ~VNIOController() override;

    static VNAbstractDevice* make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal, int index,
                                  const QString& type, const QString& file, const QString& directory);
    static QStringList defaultSubTreeTexts();
    // Whether text may name a pin: letters, digits, "_" and inner blanks,
    // not starting with a digit.
    static bool isValidPinName(const QString& text);

    int inputCount() const { return int(m_inputs.size()); }
    int outputCount() const { return int(m_outputs.size()); }
    QString getIONickname(IOSignalType_t type, int n);
    QString getIOType(IOSignalType_t type, int n);
    // False (nothing changed) for a refused name or a pin that does not exist.
    bool setIONickname(IOSignalType_t type, int n, const QString& text);
    bool setIOType(IOSignalType_t type, int n, const QString& text);
    QList<VNAbstractSignal*> getInputs() const;
    QList<VNAbstractSignal*> getOutputs() const;

    void configureSignals() override;
    bool loadFinalizer() override;
    bool AddDefaultDeviceSubTree(VNScpiParser* parser) override;

public slots:
    void executeAcquisition() override;
    void togglePin(int pin, bool on);
    void attributesChanged();

protected:
    // The instrument's node word of this device: "DIO", or "AUX" for a
    // valve card's pins.
    QString remoteWord() const;
    // A device of a remote unit: pins and attributes bound to the instrument.
    void initializeRemoteProperties();
    void initializeDefaultProperties() override;
    // One pass of the pin words (the stepper valve's pass calls it too).
    void transferPins();

    QVector<QPointer<VNAbstractSignal>> m_inputs;
    QVector<QPointer<VNAbstractSignal>> m_outputs;
    QPointer<VNValue> m_inputFlags;
    QPointer<VNValue> m_outputFlags;
};

} // namespace VNModel
