/*
 * Puts each temperature or pressure sensor on the details screen and works through its type,
 * calibration, interpolation, nickname and excitation entries. init collects the sensors into
 * m_sensors, which all three test methods read, so it has to run before them. Each method calls
 * setSensor first, so that the widgets belong to the sensor whose options are swept. sweepList
 * does the common work for combo boxes: select, read back, verify. Selecting an entry can have
 * effects on the device, so the guarded sensor pointers are tested again between steps.
 */
#include "TestSensorDetailsScreen.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNComboBox.h"
#include "VNConstants.h"
#include "VNLineEditWidget.h"
#include "VNScreenSelfTest.h"
#include "VNTemperatureSensor.h"
#include "VNTestMaster.h"

VN_REGISTER_SELF_TEST(TestSensorDetailsScreen, 1)

using namespace VNScreenSelfTest;

namespace {

// These labels appear only in the warnings about an empty option list, where they tell which
// widget had nothing to try.
const QString TypeLabel = QStringLiteral("sensorTypeCombo::");
const QString CalibrationLabel = QStringLiteral("calibrationCombo::");
const QString InterpolationLabel = QStringLiteral("interpolationCombo::");
const QString ExcitationLabel = QStringLiteral("exciteMagLineEdit::");
const QString NicknameLabel = QStringLiteral("nickNameLineEdit::");

// The nickname field takes as many characters as its mask has.
QString nicknameCut(const QString& text)
{
    // left returns the whole text when it is shorter than the mask. With a mask of 8 characters, a
    // 10-character option would be cut to 8 and a 5-character one kept.
    return text.left(VNGui::NICKNAME_MASK.length());
}

} // namespace

TestSensorDetailsScreen::TestSensorDetailsScreen(QObject* object) : VNSensorDetailsScreen(selector())
{
    Q_UNUSED(object);
}

void TestSensorDetailsScreen::initTestCase()
{
    warnHeadless();
}

void TestSensorDetailsScreen::init()
{
    // Without a selector the list is emptied and unit() is not asked, so the loops of the test
    // methods have nothing to do.
    m_sensors = m_selector ? devices(unit(), QStringLiteral("TP")) : QList<QPointer<VNModel::VNAbstractDevice>>();
}

// Selects every option of the attribute in the list and checks that the list then shows it. An
// empty option list gives one warning and no checks. The guard is local because the caller passes
// a plain pointer: if a selection destroys the sensor, the next round returns quietly.
void TestSensorDetailsScreen::sweepList(VNModel::VNAbstractDevice* sensor, VNGui::VNComboBox* list,
                                        const QString& attribute, const QString& label)
{
    QPointer<VNModel::VNAbstractDevice> guard(sensor);
    const QStringList values = options(sensor, attribute);
    if (values.isEmpty())
        warn(noOptions(label, attribute));
    for (const QString& option : values) {
        if (!guard)
            return;
        list->setCurrentValue(option);
        const QString shown = list->currentText();
        verify(shown == option, guard->getUID(true) + QLatin1Char('.') + attribute + QLatin1Char('=') + option +
                                    QStringLiteral(" -> ") + shown);
    }
}

void TestSensorDetailsScreen::testAll()
{
    if (headless())
        return;
    const QString calibration = QStringLiteral("calibration");
    // as_const keeps the range loop from detaching, and so perhaps copying, the shared Qt list.
    for (const QPointer<VNModel::VNAbstractDevice>& sensor : std::as_const(m_sensors)) {
        if (!sensor)
            continue;
        setSensor(sensor.data());
        sweepList(sensor.data(), typeList(), QStringLiteral("sensor_type"), TypeLabel);

        // The curves: every entry of the list after "None", loaded by the
        // sensor (a pressure sensor's are left out).
        if (!sensor)
            continue;
        if (options(sensor.data(), calibration).isEmpty())
            warn(noOptions(CalibrationLabel, calibration));
        if (auto* temperature = qobject_cast<VNModel::VNTemperatureSensor*>(sensor.data())) {
            // Index 0 is "None", so a list of 4 entries tries indexes 1, 2 and 3, and a list with
            // only "None" tries nothing. The entries come from the widget, not from the options
            // asked for above, which serve only for the warning.
            for (int i = 1; sensor && i < calibrationList()->count(); ++i) {
                calibrationList()->setCurrentIndex(i);
                const QString curve = calibrationList()->currentText();
                // The sensor is tested first because temperature is a plain pointer to the same
                // object and dangles once the sensor is gone. The check rests on the return value
                // of configureCalibration, not on the text shown.
                const bool loaded = sensor && temperature->configureCalibration(curve);
                if (sensor)
                    verify(loaded, sensor->getUID(true) + QLatin1Char('.') + calibration + QLatin1Char('=') + curve);
            }
        }

        if (sensor)
            sweepList(sensor.data(), interpolationList(), QStringLiteral("interpolation"), InterpolationLabel);
    }
}

void TestSensorDetailsScreen::testNicknames()
{
    if (headless())
        return;
    const QString nickname = QStringLiteral("nickname");
    for (const QPointer<VNModel::VNAbstractDevice>& sensor : std::as_const(m_sensors)) {
        if (!sensor)
            continue;
        setSensor(sensor.data());
        // Taken before any name is typed, since it labels all the checks and becomes the nickname
        // at the end.
        const QString uid = sensor->getUID(true);
        const QStringList values = options(sensor.data(), nickname);
        if (values.isEmpty())
            warn(noOptions(NicknameLabel, nickname));
        for (const QString& option : values) {
            if (!sensor)
                break;
            // Cutting the option first keeps a long name from failing merely because the field
            // cannot hold all of it.
            const QString applied = nicknameCut(option);
            nicknameField()->setText(applied);
            const QString shown = nicknameCut(nicknameField()->text());
            // Containment is enough, so extra characters around the name are accepted: "AB" passes
            // when the field shows "AB" followed by blanks.
            verify(shown.contains(applied),
                   uid + QLatin1Char('.') + nickname + QStringLiteral(" = ") + applied + QStringLiteral(" -> ") + shown);
            VNTestMaster::getInstance()->testDebug(QStringLiteral("nameAt = ") + applied +
                                                   QStringLiteral(" m_nickNameLineEdit= ") + shown);
        }
        // The sensor ends up with its UID as nickname, whatever it was called before the test.
        if (sensor)
            sensor->setNickname(uid);
    }
}

void TestSensorDetailsScreen::testExcitation()
{
    if (headless())
        return;
    const QString magnitude = QStringLiteral("excitation_mag");
    for (const QPointer<VNModel::VNAbstractDevice>& sensor : std::as_const(m_sensors)) {
        if (!sensor)
            continue;
        setSensor(sensor.data());
        // A thermocouple's list holds its reference junction: that is what
        // the list sets there.
        auto* temperature = qobject_cast<VNModel::VNTemperatureSensor*>(sensor.data());
        // The cast is null for a pressure sensor, which therefore takes the "excitation" branch
        // below without its type being read.
        const bool thermocouple =
            temperature && sensor->getAttributes()->value(QStringLiteral("sensor_type"), QString()) == THERMOCOUPLE_STR;
        // Both cases drive the same combo box; only the attribute that supplies the options
        // changes. The attribute name in the message tells them apart, as the label is the same.
        sweepList(sensor.data(), excitationList(),
                  thermocouple ? QStringLiteral("reference_type") : QStringLiteral("excitation"), ExcitationLabel);

        const QStringList values = options(sensor.data(), magnitude);
        if (values.isEmpty())
            warn(noOptions(ExcitationLabel, magnitude));
        // The magnitude sweep covers thermocouples too. It repeats the select-and-compare pattern
        // of sweepList by hand because the target is an entry field, not a combo box.
        for (const QString& option : values) {
            if (!sensor)
                break;
            magnitudeField()->setCurrentValue(option);
            const QString shown = magnitudeField()->text();
            verify(shown == option, sensor->getUID(true) + QLatin1Char('.') + magnitude + QLatin1Char('=') + option +
                                        QStringLiteral(" -> ") + shown);
        }
    }
}
