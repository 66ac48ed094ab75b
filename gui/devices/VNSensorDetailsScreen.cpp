/*
 * Shows one sensor's settings and live readings, lets the user change them, and runs the sensor's
 * card calibration. setSensor() binds a device, fills the controls from its attributes and starts
 * the one-second reading refresh; clearSensor() saves what changed and lets the device go. The
 * sensor's attributes are the single source: an edit goes to the sensor first, and a refused one
 * makes showValues() put the stored values back. Controls are refilled with their signals blocked,
 * so that a refill is not taken for an edit. saveSettings() compares the attributes with the
 * snapshot in m_shownAttributes and writes the file only when they differ. Calibration is a small
 * state machine (idle, trigger, run) that a single-shot timer steps until finishCalibration()
 * reports the outcome.
 */
#include "VNSensorDetailsScreen.h"

#include "VNAbstractSignal.h"
#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNBasicTerm.h"
#include "VNCalibrationCurve.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNEngModeGate.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNFormat.h"
#include "VNKeyboardWidget.h"
#include "VNLineEditWidget.h"
#include "VNNicknameEntry.h"
#include "VNPressureSensor.h"
#include "VNProfileStructure.h"
#include "VNProfileTable.h"
#include "VNReadingText.h"
#include "VNSensor.h"
#include "VNSignalFactory.h"
#include "VNTemperatureSensor.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>

#include <cmath>

namespace VNGui {

const QString SENSOR_DETAILS_SCREEN_NAME = QStringLiteral("Sensor Details");
const QString SENSOR_DETAILS_SENSOR_TYPE_TITLE = QStringLiteral("Choose sensor type");
const QString SENSOR_DETAILS_CALIBRATION_TITLE = QStringLiteral("Choose calibration curve");
const QString SENSOR_DETAILS_INTERPOLATION_TITLE = QStringLiteral("Choose interpolation");
const QString SENSOR_DETAILS_EXCITATION_TITLE = QStringLiteral("Choose excitation");
const QString ERROR_GUI = QStringLiteral("GUI Error");
const QString ERROR_DATA = QStringLiteral("Data Error");
// Handed to the numeric keyboard that edits the excitation magnitude; the limits of the value come
// from setRange() in configureControls().
const QString EXCITE_MAG_INPUT_MASK = QStringLiteral("0000.00;_");
// This screen uses only its length, as the ordinary limit of the nickname field.
const QString NICKNAME_MASK = QStringLiteral("xxxxxxxxxxxxxxx");

namespace {

// The wait between two calibration steps in milliseconds, one value for all instances of the
// screen.
int s_calStepMs = 1000;

// The attribute names below must match those of the sensor classes: the screen reads, writes and
// reports settings by these keys alone.
const QString KEY_TYPE = QStringLiteral("sensor_type");
const QString KEY_REFERENCE = QStringLiteral("reference_type");
const QString KEY_EXCITATION = QStringLiteral("excitation");
const QString KEY_MAGNITUDE = QStringLiteral("excitation_mag");
const QString KEY_CALIBRATION = QStringLiteral("calibration");
const QString KEY_INTERPOLATION = QStringLiteral("interpolation");
const QString KEY_SCALE = QStringLiteral("scale");
const QString KEY_OFFSET = QStringLiteral("offset");
const QString PRESSURE_CURVES = QStringLiteral("Pressure");
// Bit 2 of the sensor's status word after a card calibration: it failed.
constexpr unsigned int CAL_FAILED_BIT = 0x4u;

// A list filled with entries, the stored text selected; a stored text the
// entries lack is added as it stands, so that the list shows what is in
// force.
void fillList(VNComboBoxWidget* list, QStringList entries, const QString& stored)
{
    // currentTextChanged of these lists is connected to the edit slots. Without the blocker,
    // clearing and refilling a list would write passing selections back to the sensor. It lasts
    // until the function returns.
    const QSignalBlocker quiet(list);
    if (!stored.isEmpty() && !entries.contains(stored))
        entries << stored;
    list->setSelectionList(entries, QString());
    list->setCurrentValue(stored);
}

// Why the curve check refuses name for the sensor ("file:line: reason"):
// the curves of the sensor's type (a pressure sensor's, then the
// thermocouples'), Specific before Generic.
QString curveRefusal(VNModel::VNAbstractUnit* unit, const QString& type, bool pressure, const QString& name)
{
    // The sensor itself reports only that it refused a curve. This repeats the search and the
    // check on the file to obtain a reason for the error box, and changes nothing in the sensor.
    const QDir tables = VNModel::VNPIDSensor::calibrationTablesDir(unit);
    const QStringList types = pressure ? QStringList{PRESSURE_CURVES, QStringLiteral("Thermocouple")} : QStringList{type};
    QString error;
    for (const QString& t : types) {
        QString missing;
        const QString path = VNModel::VNCalibrationCurve::resolve(tables, t, name, &missing);
        if (path.isEmpty()) {
            // Only the first type's message is kept. For a pressure sensor whose curve is found in
            // neither place, the user reads the message of the Pressure search, not of the
            // thermocouple one.
            if (error.isEmpty())
                error = missing;
            continue;
        }
        // The thermocouple structure goes to the check only for a temperature sensor of that type;
        // a pressure sensor that falls back on a thermocouple curve is checked without it.
        VNModel::VNProfileStructure* structure =
            unit && !pressure && type == QLatin1String("Thermocouple") ? unit->getStructure(THERM_STRUCT) : nullptr;
        // The file itself passes, so the refusal had another cause, and only the general sentence
        // can be given.
        if (VNModel::VNCalibrationCurve::checkFile(path, structure, &error))
            return QStringLiteral("%1 was refused.").arg(name);
        // The first file found decides; the types after it are not tried.
        return error;
    }
    // Reached when no type had a file of that name.
    return error.isEmpty() ? QStringLiteral("%1 was refused.").arg(name) : error;
}

} // namespace

// A column of captions and their controls on the left (the nickname under
// the title), the six readings and the buttons on the right.
void Ui_VNSensorDetailsScreen::setupUi(QWidget* screen)
{
    // A name given before setupUi() is kept.
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNSensorDetailsScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Sensor Details"), QRect(5, 0, 230, 26), 14);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);
    frame6 = formFrame(screen, "frame6", "hNickNameLayout", QRect(5, 28, 150, 30), &hNickNameLayout);

    const int captionX = 5;
    const int captionW = 83;
    const int controlX = 88;
    labelSensorType = formLabel(screen, "labelSensorType", QStringLiteral("Sensor Type"), QRect(captionX, 62, captionW, 35), 10);
    frame1 = formFrame(screen, "frame1", "hSensorLayout", QRect(controlX, 62, 150, 35), &hSensorLayout);
    labelCalibration = formLabel(screen, "labelCalibration", QStringLiteral("Calibration"), QRect(captionX, 100, captionW, 35), 10);
    frame2 = formFrame(screen, "frame2", "hCalibLayout", QRect(controlX, 100, 150, 35), &hCalibLayout);
    labelInterpolation =
        formLabel(screen, "labelInterpolation", QStringLiteral("Interpolation"), QRect(captionX, 138, captionW, 35), 10);
    frame3 = formFrame(screen, "frame3", "hInterpolationLayout", QRect(controlX, 138, 150, 35), &hInterpolationLayout);
    labelExcitation = formLabel(screen, "labelExcitation", QStringLiteral("Excitation"), QRect(captionX, 176, captionW, 35), 10);
    frame4 = formFrame(screen, "frame4", "hExcitationLayout", QRect(controlX, 176, 150, 35), &hExcitationLayout);
    labelExcitationMag = formLabel(screen, "labelExcitationMag", QStringLiteral("Excitation\nMagnitude"),
                                   QRect(captionX, 214, captionW, 36), 9);
    frame5 = formFrame(screen, "frame5", "hExciteMagLayout", QRect(controlX, 217, 150, 30), &hExciteMagLayout);

    labelSensorReadings = new QRadioButton(QStringLiteral("Sensor Readings"), screen);
    labelSensorReadings->setObjectName(QStringLiteral("labelSensorReadings"));
    labelSensorReadings->setGeometry(248, 2, 227, 24);
    labelSensorReadings->setCheckable(true);
    // The radio button serves as a lamp for "acquiring": without focus and transparent to the
    // mouse, it changes only when the code calls setChecked().
    labelSensorReadings->setFocusPolicy(Qt::NoFocus);
    labelSensorReadings->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rows are 22 pixels apart. With six rows the last one starts at 28 + 5 * 22 = 138 and ends at
    // 160, just above the buttons at 166; another row would run into them.
    for (int i = 0; i < SENSOR_READING_ROWS; ++i) {
        const QByteArray title = "labelTitleReading_" + QByteArray::number(i + 1);
        const QByteArray value = "labelReading_" + QByteArray::number(i + 1);
        // The caption and value texts set here are placeholders until initializeSenseReadings()
        // replaces or clears them.
        labelTitleReading[i] = formLabel(screen, title.constData(), QStringLiteral("Sense_%1:").arg(i + 1),
                                         QRect(248, 28 + i * 22, 125, 22), 9);
        labelReading[i] = formLabel(screen, value.constData(), QStringLiteral("Value_%1").arg(i + 1),
                                    QRect(373, 28 + i * 22, 102, 22), 10, Qt::AlignRight | Qt::AlignVCenter);
    }

    btnCalibrate = formButton(screen, "btnCalibrate", QStringLiteral("Calibrate"), QRect(248, 166, 110, 48), 12);
    btnCalTable = formButton(screen, "btnCalTable", QStringLiteral("View Cal\n Table"), QRect(365, 166, 110, 48), 11);
    btnSensorAdj = formButton(screen, "btnSensorAdj", QStringLiteral("Cal Adj"), QRect(248, 220, 110, 48), 12);
    // Disabled while the form is built; the constructor enables it after the edit fields are in
    // place.
    btnSensorAdj->setEnabled(false);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(365, 220, 110, 48), 12);
}

// Builds the form, puts the custom widgets into its frames and connects them last, so that setting
// them up calls no edit slot. The screen has no sensor yet; setSensor() must follow before it
// shows values.
VNSensorDetailsScreen::VNSensorDetailsScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, SENSOR_DETAILS_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);

    auto list = [this](QHBoxLayout* layout, const QString& title) {
        auto* l = new VNComboBoxWidget(this, title, COMBO_LIST);
        l->setFixedSize(SENSOR_DETAILS_COMBO_WIDTH, SENSOR_DETAILS_COMBO_HEIGHT);
        layout->addWidget(l);
        return l;
    };
    m_typeList = list(ui.hSensorLayout, SENSOR_DETAILS_SENSOR_TYPE_TITLE);
    m_calibrationList = list(ui.hCalibLayout, SENSOR_DETAILS_CALIBRATION_TITLE);
    m_interpolationList = list(ui.hInterpolationLayout, SENSOR_DETAILS_INTERPOLATION_TITLE);
    // The interpolation is display only: the list stays disabled, and interpolationChanged()
    // ignores its signal.
    m_interpolationList->setEnabled(false);
    m_excitationList = list(ui.hExcitationLayout, SENSOR_DETAILS_EXCITATION_TITLE);

    m_magnitude = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_magnitude->setObjectName(QStringLiteral("exciteMagLineEdit"));
    m_magnitude->setFixedSize(EXCITE_MAG_LINE_WIDTH, SENSOR_DETAILS_LINE_HEIGHT);
    ui.hExciteMagLayout->addWidget(m_magnitude);
    m_nickname = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    m_nickname->setObjectName(QStringLiteral("nickNameLineEdit"));
    m_nickname->setFixedSize(SENSOR_DETAILS_LINE_WIDTH, SENSOR_DETAILS_LINE_HEIGHT);
    m_nickname->setMaxLength(NICKNAME_MASK.length());
    // The keys of the operator table are passed as the characters a nickname may not hold.
    m_nickname->setInvalidCharacters(VNModel::VNBasicTerm::ms_operatorEnums.keys());
    ui.hNickNameLayout->addWidget(m_nickname);
    ui.btnSensorAdj->setEnabled(true);

    // A child as large as the screen that lies hidden over the controls until loadCal() fills and
    // raises it.
    m_calTable = new VNModel::VNProfileTable(this, nullptr, QStringLiteral("Cal Table"));
    m_calTable->hideButtons();
    m_calTable->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    m_calTable->hide();
    connect(m_calTable, &VNModel::VNProfileTable::closing, this, &VNSensorDetailsScreen::saveCal);

    m_updateTimer = new QTimer(this);
    m_updateTimer->setInterval(1000);
    connect(m_updateTimer, &QTimer::timeout, this, &VNSensorDetailsScreen::signalUpdateTimer);
    m_calTimer = new QTimer(this);
    // Each calibration step starts the timer again itself, so a slow step delays the next one
    // instead of piling up time-outs.
    m_calTimer->setSingleShot(true);
    connect(m_calTimer, &QTimer::timeout, this, &VNSensorDetailsScreen::calibrationStep);

    connect(ui.btnHome, &QPushButton::released, this, &VNSensorDetailsScreen::onBtnHomeScreenClicked);
    connect(ui.btnSensorAdj, &QPushButton::released, this, &VNSensorDetailsScreen::onBtnSensorAdjScreenClicked);
    connect(ui.btnCalibrate, &QPushButton::released, this, &VNSensorDetailsScreen::onBtnCalibClicked);
    connect(ui.btnCalTable, &QPushButton::released, this, &VNSensorDetailsScreen::loadCal);
    connect(m_nickname, &VNLineEdit::lineEditClicked, this, &VNSensorDetailsScreen::nickNameClicked);
    connect(m_nickname, &QLineEdit::textChanged, this, &VNSensorDetailsScreen::nickNameChanged);
    connect(m_magnitude, &VNLineEdit::lineEditClicked, this, &VNSensorDetailsScreen::exciteMagClicked);
    connect(m_magnitude, &QLineEdit::textChanged, this, &VNSensorDetailsScreen::exciteMagChanged);
    connect(m_typeList, &QComboBox::currentTextChanged, this, &VNSensorDetailsScreen::sensorTypeChanged);
    connect(m_calibrationList, &QComboBox::currentTextChanged, this, &VNSensorDetailsScreen::calibrationChanged);
    connect(m_interpolationList, &QComboBox::currentTextChanged, this, &VNSensorDetailsScreen::interpolationChanged);
    connect(m_excitationList, &QComboBox::currentTextChanged, this, &VNSensorDetailsScreen::excitationChanged);

    // Qt gives an event filter only the events of objects it is installed on, so the screen
    // registers itself and also each edit control and the table.
    installEventFilter(this);
    for (QWidget* w : std::initializer_list<QWidget*>{m_calTable, m_nickname, m_magnitude, m_typeList,
                                                     m_calibrationList, m_interpolationList, m_excitationList})
        w->installEventFilter(this);
    markKestrixStyle(this);
    // Raised after the other children exist, so that the cover is stacked above them.
    m_remoteCover->raise();
}

VNSensorDetailsScreen::~VNSensorDetailsScreen() = default;

// Zero or a negative value restores the default of 1000 ms. A wait already running keeps its
// length; the new one counts from the next start of the timer.
void VNSensorDetailsScreen::setCalibrationStepMs(int ms)
{
    s_calStepMs = ms > 0 ? ms : 1000;
}

// ---- The sensor -----------------------------------------------------------------------------

bool VNSensorDetailsScreen::isTemperatureSensor() const
{
    // The cast of a null pointer gives null, so the answer is also false without a sensor. Callers
    // treat a false answer as "pressure sensor" and must check m_sensor first.
    return qobject_cast<VNModel::VNTemperatureSensor*>(m_sensor.data()) != nullptr;
}

// The position of the stored type in getSensorTypes(), or -1 without a sensor or for a text the
// list lacks. isThermocouple() and the switch in configureControls() depend on the order of that
// list: a type inserted in the middle would shift their numbers.
int VNSensorDetailsScreen::sensorTypeIndex() const
{
    if (!m_sensor)
        return -1;
    return int(VNModel::VNTemperatureSensor::getSensorTypes().indexOf(
        m_sensor->getAttributes()->value(KEY_TYPE, QString())));
}

bool VNSensorDetailsScreen::isThermocouple() const
{
    return isTemperatureSensor() && sensorTypeIndex() == 1;
}

// Binds the screen to a device and shows it. The order matters: the old connections go first, the
// pointer is set before showValues() reads it, and the snapshot is taken last as the state from
// which saveSettings() detects changes.
void VNSensorDetailsScreen::setSensor(VNModel::VNAbstractDevice* device)
{
    // Drops every connection from the old sensor to this screen. It also keeps the slots from
    // being connected twice when the same sensor is set again.
    if (m_sensor)
        disconnect(m_sensor.data(), nullptr, this, nullptr);
    m_sensor = device;
    if (!device) {
        VNErrorDialog::displayErrorMessage(this, ERROR_DATA, QStringLiteral("Non-Temperature sensor"));
        return;
    }
    // Off until the new device emits acquiring.
    ui.labelSensorReadings->setChecked(false);
    // The curve lists as the folder holds them now.
    VNModel::VNPIDSensor::loadCalibrationFileList(unit());
    connect(device, &VNModel::VNAbstractDevice::acquiring, this, &VNSensorDetailsScreen::acquiring);
    // A new set of signals (another sensor type) renames the rows.
    if (auto* pid = qobject_cast<VNModel::VNPIDSensor*>(device))
        connect(pid, &VNModel::VNPIDSensor::signalsChanged, this, &VNSensorDetailsScreen::initializeSenseReadings);
    showValues();
    initializeSenseReadings();
    m_shownAttributes = attributeSnapshot(device->getAttributes());
    if (!m_updateTimer->isActive())
        m_updateTimer->start(1000);
}

// Puts the stored values into all controls. It serves both the first display and the way back
// after a refused edit, when the control still holds the text the sensor did not take.
void VNSensorDetailsScreen::showValues()
{
    {
        // Both text fields write to the sensor on textChanged, so their signals are blocked while
        // they are filled. The lists are filled after this block, each under its own blocker in
        // fillList().
        const QSignalBlocker q1(m_nickname);
        const QSignalBlocker q2(m_magnitude);
        const QString nickname = m_sensor ? m_sensor->getNickname(false).trimmed() : QString();
        // A stored name longer than the field takes is shown whole.
        m_nickname->setMaxLength(qMax(int(NICKNAME_MASK.length()), int(nickname.length())));
        // The limit must be widened before this call, because QLineEdit cuts a text longer than
        // its maximum length.
        m_nickname->setText(nickname);
        m_magnitude->setText(m_sensor ? m_sensor->getAttributes()->value(KEY_MAGNITUDE, QString()) : QString());
    }
    updateComboBoxes(QString());
}

// Refills the four lists from the sensor's attributes. The choices of curve and excitation depend
// on the sensor type, so a change of type needs the whole refill and not just a new selection.
void VNSensorDetailsScreen::updateComboBoxes(const QString& text)
{
    Q_UNUSED(text);
    if (!m_sensor) {
        configureControls();
        return;
    }
    VNModel::VNAttributes* a = m_sensor->getAttributes();
    VNModel::VNAbstractUnit* u = unit();
    const bool pressure = !isTemperatureSensor();
    const QString type = a->value(KEY_TYPE, QString());
    fillList(m_typeList,
             pressure ? VNModel::VNPressureSensor::getSensorTypes() : VNModel::VNTemperatureSensor::getSensorTypes(),
             type);
    // A missing and an empty calibration both appear as G_NONE, the same text calibrationChanged()
    // stores for an empty choice.
    QString curve = a->value(KEY_CALIBRATION, G_NONE);
    if (curve.isEmpty())
        curve = G_NONE;
    // A stored curve the folder lacks stays in force, listed as it stands.
    fillList(m_calibrationList, VNModel::VNPIDSensor::getCalibrationList(pressure ? PRESSURE_CURVES : type, u), curve);
    fillList(m_interpolationList, VNModel::VNPIDSensor::interpolationTypes(), a->value(KEY_INTERPOLATION, QString()));
    // One list serves three purposes: the excitation of a pressure sensor, the reference junction
    // of a thermocouple, and the excitation of other temperature sensors. excitationChanged() must
    // choose its attribute key by the same rule.
    if (pressure)
        fillList(m_excitationList, VNModel::VNPressureSensor::getExcitationTypes(), a->value(KEY_EXCITATION, QString()));
    else if (isThermocouple())
        fillList(m_excitationList, VNModel::VNTemperatureSensor::getReferenceTypes(), a->value(KEY_REFERENCE, QString()));
    else
        fillList(m_excitationList, VNModel::VNTemperatureSensor::getExcitationTypes(),
                 a->value(KEY_EXCITATION, QString()));
    configureControls();
}

void VNSensorDetailsScreen::configureControls()
{
    // Set before the sensor test, so the button follows the engineering mode even when no sensor
    // is bound.
    ui.btnCalTable->setVisible(engineeringModeOn());
    if (!m_sensor)
        return;
    // Back to the common state before the type is looked at, since an earlier type may have left
    // its marks: going from a diode to a PTC must enable the excitation list again and going from
    // a thermocouple must restore the caption "Excitation".
    ui.labelExcitation->setText(QStringLiteral("Excitation"));
    ui.labelExcitation->show();
    m_excitationList->show();
    m_excitationList->setEnabled(true);
    m_typeList->show();

    auto hideMagnitude = [this] {
        ui.labelExcitationMag->hide();
        m_magnitude->hide();
        m_magnitude->setEnabled(false);
    };
    // A pressure sensor has an excitation type but no magnitude.
    if (!isTemperatureSensor()) {
        hideMagnitude();
        return;
    }
    ui.labelExcitationMag->show();
    m_magnitude->show();
    m_magnitude->setEnabled(true);
    const QString microAmps = QStringLiteral("Magnitude\n(\u03bcA)");
    // The numbers are positions in VNTemperatureSensor::getSensorTypes(). The unit in the caption
    // and the range belong together: 0 to 1000 for microamperes, 0 to 20 for the NTC's millivolts.
    switch (sensorTypeIndex()) {
    case 1: // Thermocouple: the row holds the reference junction
        ui.labelExcitation->setText(QStringLiteral("Reference"));
        m_magnitude->setRange(0, 1000);
        // Undoes the showing of the magnitude row just above, since a thermocouple is not excited.
        hideMagnitude();
        break;
    case 2: // PTC
        ui.labelExcitationMag->setText(microAmps);
        m_magnitude->setRange(0, 1000);
        break;
    case 3: // Diode: always unipolar (set when the type is chosen)
        m_excitationList->setEnabled(false);
        ui.labelExcitationMag->setText(microAmps);
        m_magnitude->setRange(0, 1000);
        break;
    case 4: // NTC
        ui.labelExcitationMag->setText(QStringLiteral("Magnitude\n(mV)"));
        m_magnitude->setRange(0, 20);
        break;
    // Also taken for a stored type the list does not know, where the index is -1.
    default: // Dummy
        hideMagnitude();
        break;
    }
}

// ---- Readings -------------------------------------------------------------------------------

QList<VNModel::VNAbstractSignal*> VNSensorDetailsScreen::readingSignals() const
{
    QList<VNModel::VNAbstractSignal*> list;
    // The list returned is empty without a sensor. Otherwise it holds the first live signals in
    // the sensor's order.
    if (!m_sensor)
        return list;
    for (const QPointer<VNModel::VNAbstractSignal>& s : m_sensor->getSignalList(false)) {
        // A signal deleted in the meantime is left out, and those behind it move up a row. With
        // the second of four gone, the third and fourth fill rows 2 and 3.
        if (!s)
            continue;
        list << s.data();
        // The cap keeps the list within the label arrays; signalUpdateTimer() indexes labelReading
        // by it without a check of its own.
        if (list.size() == SENSOR_READING_ROWS)
            break;
    }
    return list;
}

// Sets captions and values of all rows and clears those without a signal, so nothing of a former
// sensor or type stays behind. It must run whenever the set of signals changes, because the timer
// refreshes only the values.
void VNSensorDetailsScreen::initializeSenseReadings()
{
    const QList<VNModel::VNAbstractSignal*> list = readingSignals();
    for (int i = 0; i < SENSOR_READING_ROWS; ++i) {
        // QList::value() gives a null pointer past the end of the list, which marks the unused
        // rows.
        VNModel::VNAbstractSignal* s = list.value(i);
        if (!s) {
            ui.labelTitleReading[i]->clear();
            ui.labelReading[i]->clear();
            continue;
        }
        // Each reading by its name and unit: two of one kind (a
        // thermocouple's junction and its reference) read apart.
        ui.labelTitleReading[i]->setText(captionOf(s->getName(VNModel::NF_SIGNAL_NAME), s->getFormat()));
        ui.labelReading[i]->setText(readingShown(s));
    }
}

QString VNSensorDetailsScreen::readingShown(VNModel::VNAbstractSignal* s)
{
    // In the unit of its title (scaled), with four decimals and at least
    // five significant digits: a power of a few microwatts keeps its digits.
    const double x = s ? s->getScaledValue() : 0.0;
    // A missing signal, one without a sample and a value that is infinite or not a number all show
    // the same placeholder text.
    if (!s || hasNoSample(s) || !std::isfinite(x))
        return NO_READING_TEXT;
    int decimals = 4;
    // Decimals are 4 minus the decimal exponent, held between 4 and 9. For 123.4 the exponent is
    // 2, giving 2, raised to 4: "123.4000". For 0.00001234 it is -5, giving 9: "0.000012340".
    // Smaller values lose digits at the cap. Zero is excluded because its logarithm is minus
    // infinity, which cannot be converted to int.
    if (x != 0)
        decimals = qBound(4, 4 - int(std::floor(std::log10(std::fabs(x)))), 9);
    return QString::number(x, 'f', decimals);
}

// The one-second refresh. It replaces only the values of the rows in use; captions and empty rows
// stay as initializeSenseReadings() left them.
void VNSensorDetailsScreen::signalUpdateTimer()
{
    const QList<VNModel::VNAbstractSignal*> list = readingSignals();
    for (int i = 0; i < list.size(); ++i) {
        VNModel::VNAbstractSignal* s = list.at(i);
        ui.labelReading[i]->setText(readingShown(s));
    }
}

void VNSensorDetailsScreen::acquiring(bool on)
{
    ui.labelSensorReadings->setChecked(on);
}

// ---- Edits ----------------------------------------------------------------------------------

void VNSensorDetailsScreen::saveSettings()
{
    if (!m_sensor)
        return;
    // The comparison covers all attributes in the snapshot, not one edit, so callers may call this
    // freely: with nothing changed since the last save or setSensor(), no file is written.
    const QString now = attributeSnapshot(m_sensor->getAttributes());
    if (now == m_shownAttributes)
        return;
    if (!m_sensor->saveToFile())
        VN_WARNING("Unable to save sensor");
    m_shownAttributes = now;
}

// Stores one attribute, true when the sensor takes it. A negative result means refused: the user
// sees the given reason, or the attribute's valid range if none is given, and the controls return
// to the stored values. Saving to the file is left to the caller.
bool VNSensorDetailsScreen::write(const QString& key, const QString& text, const QString& reason)
{
    if (!m_sensor)
        return false;
    if (m_sensor->setAttribute(key, text, false) >= 0)
        return true;
    QString why = reason;
    if (why.isEmpty()) {
        VNModel::VNValue* value = m_sensor->getAttributes()->getAttribute(key);
        why = value ? value->getValidRange() : QString();
    }
    VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"),
                                       QStringLiteral("%1 refused %2 \"%3\": %4")
                                           .arg(m_sensor->getUID(true), key, text, why));
    showValues();
    return false;
}

// Stores the new type and then resets the settings that belonged to the old one, because a curve,
// scale or excitation of another kind of sensor would falsify the reading.
void VNSensorDetailsScreen::sensorTypeChanged(const QString& text)
{
    if (!m_sensor || text.isEmpty())
        return;
    const int result = m_sensor->setAttribute(KEY_TYPE, text, false);
    // Zero means the type is already in force. Leaving here keeps the reset below from wiping the
    // calibration and scale of a sensor whose type did not change.
    if (result == 0)
        return;
    if (result < 0) {
        // Goes through write() for its error box and for the return of the list to the stored
        // type.
        write(KEY_TYPE, text);
        return;
    }
    // A new kind of sensor starts from a plain reading.
    m_sensor->setAttributeValue(KEY_SCALE, 1.0);
    // With scale 1 and offset 0 the measured quantity passes unaltered.
    m_sensor->setAttributeValue(KEY_OFFSET, 0.0);
    m_sensor->setAttribute(KEY_INTERPOLATION, QStringLiteral("Linear"), false);
    m_sensor->setAttribute(KEY_CALIBRATION, G_NONE, false);
    // The reference junction and the magnitude exist only for temperature sensors; a pressure
    // sensor keeps its excitation.
    if (auto* t = qobject_cast<VNModel::VNTemperatureSensor*>(m_sensor.data())) {
        m_sensor->setAttribute(KEY_EXCITATION, G_UNIPOLAR, false);
        // The new type is already stored at this point, so the test answers for it and not for the
        // old one.
        if (isThermocouple())
            m_sensor->setAttribute(KEY_REFERENCE, G_INTERNAL, false);
        t->setExcitationMag(QStringLiteral("0.0"));
    }
    showValues();
    // Called here as well as on signalsChanged, so captions and units agree with the new type
    // before the settings are saved.
    initializeSenseReadings();
    saveSettings();
}

void VNSensorDetailsScreen::calibrationChanged(const QString& text)
{
    if (!m_sensor)
        return;
    const QString curve = text.isEmpty() ? G_NONE : text;
    // Choosing the curve already in force ends here, without storing it again or running its
    // check.
    if (curve == m_sensor->getAttributes()->value(KEY_CALIBRATION, G_NONE))
        return;
    if (m_sensor->setAttribute(KEY_CALIBRATION, curve, false) < 0) {
        // The sensor keeps the curve in force; the check says why.
        VNErrorDialog::displayErrorMessage(
            this, QStringLiteral("Calibration Refused"),
            curveRefusal(unit(), m_sensor->getAttributes()->value(KEY_TYPE, QString()), !isTemperatureSensor(), curve));
        // Puts the list back on the curve in force, since it still shows the refused one.
        showValues();
        return;
    }
    saveSettings();
}

void VNSensorDetailsScreen::interpolationChanged(const QString& text)
{
    // The list only shows the interpolation in force.
    Q_UNUSED(text);
}

void VNSensorDetailsScreen::excitationChanged(const QString& text)
{
    if (!m_sensor || text.isEmpty())
        return;
    // The same list holds references for a thermocouple and excitations otherwise, so the key must
    // follow the type as in updateComboBoxes().
    const QString key = isThermocouple() ? KEY_REFERENCE : KEY_EXCITATION;
    if (write(key, text))
        saveSettings();
}

void VNSensorDetailsScreen::exciteMagClicked()
{
    if (!m_sensor || !m_magnitude->isEnabled())
        return;
    m_magnitude->setFocus(Qt::OtherFocusReason);
    VNKeyboardWidget::getNumericKeyboard(this, m_magnitude, EXCITE_MAG_INPUT_MASK, EXCITE_MAG_PRECISION, false)
        ->setVisible(true);
}

// Runs on every change of the text. Pressure sensors have no magnitude and are passed over.
void VNSensorDetailsScreen::exciteMagChanged(const QString& text)
{
    auto* t = qobject_cast<VNModel::VNTemperatureSensor*>(m_sensor.data());
    if (!t)
        return;
    // A text equal to the stored one needs no write.
    if (text.trimmed() == t->getAttributes()->value(KEY_MAGNITUDE, QString()))
        return;
    if (!t->setExcitationMag(text)) {
        VNModel::VNValue* value = t->getAttributes()->getAttribute(KEY_MAGNITUDE);
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Value Entered"),
                                           QStringLiteral("%1 refused %2 \"%3\": %4")
                                               .arg(t->getUID(true), KEY_MAGNITUDE, text,
                                                    value ? value->getValidRange() : QString()));
        // showValues() restores the stored magnitude with the field's signals blocked, so this
        // slot is not called again by its own correction.
        showValues();
        return;
    }
    saveSettings();
}

void VNSensorDetailsScreen::nickNameClicked()
{
    if (!m_sensor)
        return;
    // showValues() may have widened the field for a long stored name. Editing goes by the ordinary
    // limit again, and QLineEdit cuts a longer text to it.
    m_nickname->setMaxLength(NICKNAME_MASK.length());
    m_nickname->setFocus(Qt::OtherFocusReason);
    VNKeyboardWidget::getAlphaNumericKeyboard(this, m_nickname, false)->setVisible(true);
}

void VNSensorDetailsScreen::nickNameChanged(const QString& text)
{
    // The settings are saved only when the helper reports the typed name as stored.
    if (storeTypedNickname(this, m_nickname, m_sensor.data(), text))
        saveSettings();
}

// ---- Calibration table ----------------------------------------------------------------------

void VNSensorDetailsScreen::loadCal()
{
    if (!m_sensor)
        return;
    // The name to look for depends on the kind of sensor: "Raw " plus the temperature name, or the
    // plain pressure name.
    const QString name = isTemperatureSensor() ? QStringLiteral("Raw ") + VNModel::SIGNAL_NAME_TEMPERATURE
                                               : VNModel::SIGNAL_NAME_PRESSURE;
    VNModel::VNAbstractSignal* signal = m_sensor->getSignalByName(name);
    // The temperature curve sits on a hidden signal: the sensor's calibrated one.
    auto* pid = qobject_cast<VNModel::VNPIDSensor*>(m_sensor.data());
    if (!signal && pid)
        signal = pid->getCalibratedSignal();
    // A curve file names no columns: the measured value (x) and the
    // calibrated one (y), each with its unit.
    VNModel::VNAbstractSignal* measured = pid ? pid->getMeasuredSignal() : nullptr;
    m_calTable->setColumnCaptions(
        {measured ? captionOf(measured->getName(VNModel::NF_SIGNAL_NAME), measured->getFormat()) : QString(),
         signal ? captionOf(isTemperatureSensor() ? VNModel::SIGNAL_NAME_TEMPERATURE : VNModel::SIGNAL_NAME_PRESSURE,
                            signal->getFormat())
                : QString()});
    m_calTable->load(signal, false);
    m_calTable->setGeometry(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
    m_calTable->show();
    // The table is a sibling of the controls, so it must be raised to cover them.
    m_calTable->raise();
}

void VNSensorDetailsScreen::saveCal()
{
    // The editor only shows the curve in force (its Load and Save are
    // hidden): closing it changes nothing.
    startActivityTimers();
}

// ---- Card calibration -----------------------------------------------------------------------

void VNSensorDetailsScreen::onBtnCalibClicked()
{
    // A run in progress ignores further presses; a second start would reset the step count and the
    // phase under the running timer.
    if (m_calPhase != CAL_IDLE)
        return;
    if (!VNConfirmDialog::displayConfirmMessage(this, QStringLiteral("Calibrating Temperature Sensor"),
                                                QStringLiteral("This will take a few minutes.\nDo you wish to continue?")))
        return;
    // The pointer clears itself when the sensor is deleted, so it is tested after the dialog has
    // been answered, right before its use.
    if (!m_sensor)
        return;
    // Kept as text, so that the closing messages can still name the sensor if it is deleted during
    // the run.
    m_calUid = m_sensor->getUID(true);
    VN_WARNING("Started Calibrating %s", VN_CSTR(m_calUid));
    // The screen must not time out during a calibration of several minutes without input.
    // finishCalibration() starts the timers again, so every way out of the run has to go through
    // it.
    stopActivityTimers();
    if (m_selector)
        m_selector->displayProgressLabelScreen(CALIBRATING_TEXT + m_sensor->getNickname(false), true);
    m_sensor->startCalibration();
    m_calTriggerTimedOut = false;
    m_calSteps = 0;
    // A sensor that reports itself active at once skips the trigger phase, and its first run step
    // is made directly.
    if (m_sensor->calibrationActive()) {
        m_calPhase = CAL_RUN;
        calibrationStep();
        return;
    }
    m_calPhase = CAL_TRIGGER;
    m_calTimer->start(s_calStepMs);
}

// One step of the calibration. In the trigger phase it waits for the sensor to report active; in
// the run phase it waits for that report to end. Each path either starts the timer for another
// step or calls finishCalibration(), never both.
void VNSensorDetailsScreen::calibrationStep()
{
    // The sensor was deleted during the run: the progress display is still closed and the activity
    // timers start again.
    if (!m_sensor) {
        m_calPhase = CAL_IDLE;
        finishCalibration();
        return;
    }
    if (m_selector)
        m_selector->refreshProgressLabelScreen(QString());
    if (m_calPhase == CAL_TRIGGER) {
        ++m_calSteps;
        if (m_sensor->calibrationActive()) {
            m_calPhase = CAL_RUN;
            // The count starts afresh so that waits for the trigger are not charged to the run's
            // limit. Control then falls through to the run check below in the same step.
            m_calSteps = 0;
        } else if (m_calSteps >= CARD_CAL_TRIGGER_WAITS) {
            // Remembered for finishCalibration(), where an inactive sensor would otherwise look
            // like a completed run.
            m_calTriggerTimedOut = true;
            finishCalibration();
            return;
        } else {
            m_calTimer->start(s_calStepMs);
            return;
        }
    }
    // The run: counted while the card reports it runs.
    if (!m_sensor->calibrationActive()) {
        finishCalibration();
        return;
    }
    // At the limit the sensor still reports active, and finishCalibration() recognises the
    // time-out by that.
    if (++m_calSteps >= CARD_CAL_RUN_LIMIT) {
        finishCalibration();
        return;
    }
    m_calTimer->start(s_calStepMs);
}

// Ends the run on every path: back to idle, progress display closed and activity timers started,
// all before a message appears. Then it reports one outcome, in this order: trigger timed out, run
// timed out, failed by the status word. Success shows no message.
void VNSensorDetailsScreen::finishCalibration()
{
    m_calPhase = CAL_IDLE;
    m_calTimer->stop();
    const bool active = m_sensor && m_sensor->calibrationActive();
    // endCalibration() is called only for a sensor that no longer reports active; after a run
    // time-out it is left out.
    if (m_sensor && !active)
        m_sensor->endCalibration();
    if (m_selector)
        m_selector->displayProgressLabelScreen(QString(), false);
    startActivityTimers();
    VN_WARNING("Finished Calibrating %s", VN_CSTR(m_calUid));
    const QString title = QStringLiteral("Calibration Error");
    if (m_calTriggerTimedOut) {
        VNErrorDialog::displayErrorMessage(this, title,
                                           QStringLiteral("Trigerring calibration timed out (") + m_calUid +
                                               QLatin1Char(')'));
        return;
    }
    if (active) {
        VNErrorDialog::displayErrorMessage(this, title,
                                           QStringLiteral("Calibration timed out (") + m_calUid + QLatin1Char(')'));
        return;
    }
    if (!m_sensor)
        return;
    // The stored status word is refreshed from the sensor first, so that the test below judges
    // this run and not an older state. A word of 0x5 has the bit of 0x4 set and counts as failed;
    // 0x3 does not.
    m_sensor->setStatusWord(m_sensor->getStatus());
    if (m_sensor->getStatusWord() & CAL_FAILED_BIT)
        VNErrorDialog::displayErrorMessage(this, title,
                                           QStringLiteral("Failed to calibrate sensor (") + m_calUid + QLatin1Char(')'));
}

// ---- Leaving --------------------------------------------------------------------------------

void VNSensorDetailsScreen::clearSensor()
{
    // Stopping the timer and saving come before the pointer is cleared, since saveSettings() does
    // nothing without a sensor. setSensor() starts the timer again for the next one.
    m_updateTimer->stop();
    saveSettings();
    if (m_sensor)
        disconnect(m_sensor.data(), nullptr, this, nullptr);
    m_sensor = nullptr;
}

void VNSensorDetailsScreen::onBtnHomeScreenClicked()
{
    if (!m_selector) {
        VN_WARNING("Pointer to Screen Selector is NULL");
        return;
    }
    // The calibration run keeps the screen until it ends.
    if (m_calPhase != CAL_IDLE)
        return;
    // Saves pending changes and lets the sensor go before the home screen appears.
    clearSensor();
    m_selector->displayCurrentHomeScreen();
}

void VNSensorDetailsScreen::onBtnSensorAdjScreenClicked()
{
    if (!m_selector) {
        VN_WARNING("Pointer to Screen Selector is NULL");
        return;
    }
    if (!m_sensor)
        return;
    // Settings are saved before the other screen works on the same sensor. The sensor stays bound
    // here, unlike on the way home.
    saveSettings();
    m_selector->displaySensorAdjScreen(m_sensor.data());
}

} // namespace VNGui
