/*
 * Adds a gas flow reading to a heater whose power determines the flow. For a local card the flow
 * is an expression, the scale attribute times the heater's Power signal; for a remote unit it is
 * read from the instrument's FLOW node. The scale must be among the attributes before the
 * expression naming it is created, so the constructor configures first and creates the signal
 * afterwards.
 */
#include "VNHeaterControlledGasFlow.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNScpiParser.h"

#include <limits>

namespace VNModel {

// While the base constructor runs, virtual calls do not reach this class's
// initializeDefaultProperties. That is why configure is called a second time here, when the
// override is in effect.
VNHeaterControlledGasFlow::VNHeaterControlledGasFlow(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                                     int index, const QString& file)
    : VNHeaterController(unit, card, hal, index, file, HEATER_GASFLOW_CONTROLLER_FLAG)
{
    // Again with this class's attributes: the flow scale joins the heater's.
    configure(file);
    if (isRemote()) {
        m_flowSignal = createSignal(QStringLiteral("Gas flow"), QStringLiteral("Litres per minute"),
                                    QStringLiteral("x"), true, remoteNode(QStringLiteral(":FLW:SIG:FLOW")));
        if (m_flowSignal)
            m_flowSignal->setItemDescription(QStringLiteral("Calculated gas flow based on the Heater power output."));
        return;
    }
    // Both operands carry this device's UID, so each heater uses its own scale and power. With the
    // default scale, a Power of 300 gives a flow of about 1.33.
    m_flowSignal = createSignal(QStringLiteral("Gas flow"), QStringLiteral("Litres per minute"),
                                getUID(true) + QLatin1Char('.') + HEATER_GAS_FLOW_SCALE + QLatin1Char('*') +
                                    getUID(true) + QStringLiteral(".Power"),
                                true, QString());
    if (m_flowSignal) {
        m_flowSignal->setRange(0, std::numeric_limits<double>::infinity());
        m_flowSignal->makeInverse(QString());
        m_flowSignal->setItemDescription(QStringLiteral("Calculated gas flow based on the Heater power output."));
        m_flowSignal->Continue();
    }
}

VNAbstractDevice* VNHeaterControlledGasFlow::make(VNAbstractUnit* unit, const QString& card, VNHalInterface* hal,
                                                  int index, const QString&, const QString& file, const QString&)
{
    return new VNHeaterControlledGasFlow(unit, card, hal, index, file);
}

void VNHeaterControlledGasFlow::initializeDefaultProperties()
{
    VNHeaterController::initializeDefaultProperties();
    // The name comes from the same constant as in the flow expression, which keeps the two in
    // step.
    m_attributes.add(HEATER_GAS_FLOW_SCALE + QStringLiteral("(Float{0.001,.01})=.0044333333"), nullptr, true);
}

QStringList VNHeaterControlledGasFlow::defaultSubTreeTexts()
{
    QStringList texts = {
        QStringLiteral("DEV(Device){UID{FLW(_@F){MAN{HVER(DeviceAttribute|R@board_revision):FVER(DeviceAttribute|"
                       "R@firmware_revision):SERL(DeviceAttribute|R@serial_num)}}}}"),
        QStringLiteral("DEV{UID{FLW{NICK'Enter Name'(Nickname@nickname):VLIM'Float value 0.0 to 40.0'("
                       "DeviceAttribute@voltage_limit):RES'Enter value 20.0 to 100.0'(DeviceAttribute@resistance):"
                       "PMAX(HtrMaxPower)}}}}"),
        QStringLiteral("DEV{UID{FLW{SIG(Signal){VOLT'Enter Voltage'(SignalValue|R):CURR(SignalValue|R):POWR'Enter "
                       "Power'(SignalValue|R):FLOW'Enter Power'(SignalValue|R):UID{FILT(SignalFilter)}}}}}"),
    };
    // The FAST node depends on a FastCool signal existing at the moment of this call; one created
    // later does not add it to texts already returned.
    if (VNAbstractSignal::getSignal(QStringLiteral("FastCool")))
        texts << QStringLiteral("DEV{UID{FLW{FAST(FlwSpeed@List[OFF,ON])}}}");
    return texts;
}

bool VNHeaterControlledGasFlow::AddDefaultDeviceSubTree(VNScpiParser* parser)
{
    return addSubTreeTexts(parser, "FLW", defaultSubTreeTexts());
}

} // namespace VNModel
