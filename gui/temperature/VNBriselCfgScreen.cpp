/*
 * Edits the parameters of the unit's Brisel insert on a set of tabs. One table, ROWS, drives both
 * the layout in setupUi and the fields made by the constructor, and the two meet through the row
 * index. Each call of updateFields binds the fields to the insert's attributes and keeps a
 * snapshot of them. On leaving by Home or Control, updateModel compares the attributes with that
 * snapshot and saves the insert to its file if they differ. Without an insert the screen still
 * opens, but its fields stay unbound.
 */
#include "VNBriselCfgScreen.h"

#include "VNAbstractUnit.h"
#include "VNAttributes.h"
#include "VNConstants.h"
#include "VNErrorDialog.h"
#include "VNFormKit.h"
#include "VNFormat.h"
#include "VNHelium3Units.h"
#include "VNLineEditWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <iterator>

namespace VNGui {


namespace {

const QString CONDENSE_SUFFIX = QStringLiteral("\nCondense");
const QString AUTO_TEXT = QStringLiteral("Auto");
const QString MANUAL_TEXT = QStringLiteral("Manual");
// Index of the "Gas" tab, counted from 0 in the order of ROWS; it must follow any change to the
// tabs before it. Removing the tab does not delete its page, so the gas fields stay valid in the
// field list and updateFields goes on filling them.
constexpr int GAS_TAB = 5;

// One line of a tab. Rows of the same tab must stand together, since setupUi opens a new page
// whenever the tab name changes. The attribute is held by address, so building the table does not
// read name strings that another source file may not have constructed yet.
struct Row {
    const char* tab;
    const char* caption;
    // Null: the row has no field (its caption is hidden).
    const QString* attribute;
    // A temperature held as a plain number: shown as its Kelvin neighbours.
    bool kelvin = false;
};

// The rows of the tabs, in tab order.
const Row ROWS[] = {
    {"Stability", "He3PTar (K)", &VNModel::BRISEL_POT_TARGET, true},
    {"Stability", "Stablity Threshold (K)", &VNModel::BRISEL_STABILITY_THRES, true},
    {"Stability", "Sampling Period (s)", &VNModel::BRISEL_SAMPLING_PERIOD},
    {"Temperature", "Low mode <", &VNModel::BRISEL_USE_HE3_BELOW_THRES},
    {"Temperature", "Low Sensor<", &VNModel::BRISEL_LOW_TEMP_THRES},
    {"Temperature", "Hysteresis", &VNModel::BRISEL_LOW_TEMP_HYST, true},
    {"Temperature", "Sorb Set point", &VNModel::BRISEL_SORB_HIGH_MODE_TEMP},
    {"Maximums", "Max Brisel Temp (K)", &VNModel::BRISEL_MAX_TEMP},
    {"Maximums", "Max Sorb Temp (K)", &VNModel::BRISEL_MAX_SORB_TEMP},
    {"Condense 1", "Sorb Below (K)", &VNModel::BRISEL_TEMP_SORB_BELOW},
    {"Condense 1", "He3 Pot Above (K)", &VNModel::BRISEL_TEMP_POT_ABOVE},
    {"Condense 1", "He3 Pot Error (K)", &VNModel::BRISEL_POT_TEMP_POS_ERROR, true},
    {"Condense 1", "Pot Rate Below (K/m)", nullptr},
    {"Condense 2", "Dead Time (s)", &VNModel::BRISEL_DEAD_TIME},
    {"Condense 2", "Time Out (s)", &VNModel::BRISEL_TIMEOUT},
    {"Condense 2", "Retries", &VNModel::BRISEL_RETRIES},
    {"Condense 2", "Final Sorb Temp", &VNModel::BRISEL_FINAL_SORB_TEMP},
    {"Condense 2", "Sorb Target Temp", &VNModel::BRISEL_SORB_CON_TAR_TEMP, true},
    {"Gas", "Sorb Gas - Low (%)", &VNModel::BRISEL_SORB_GAS_LOW_SETPOINT},
    {"Gas", "Sorb Gas - High (%)", &VNModel::BRISEL_SORB_GAS_HIGH_SETPOINT},
    {"Gas", "Gas Increment (%)", &VNModel::BRISEL_SORB_GAS_INC},
};

// The order in which the fields are made (by caption).
const char* const FIELD_ORDER[] = {
    "He3PTar (K)",       "Low Sensor<",        "Sorb Set point",   "Max Brisel Temp (K)",
    "Max Sorb Temp (K)", "Low mode <",         "Sorb Gas - Low (%)", "Sorb Gas - High (%)",
    "Stablity Threshold (K)", "Sampling Period (s)", "Sorb Below (K)", "He3 Pot Above (K)",
    "He3 Pot Error (K)", "Dead Time (s)",      "Time Out (s)",     "Sorb Target Temp",
    "Retries",           "Final Sorb Temp",    "Gas Increment (%)", "Hysteresis",
};

// Finds a row by its exact caption, so captions must be unique across the tabs. Callers use the
// result as an index at once: a caption changed in ROWS must be changed in the same way in
// FIELD_ORDER and in the constructor.
int rowOf(const char* caption)
{
    for (int i = 0; i < int(std::size(ROWS)); ++i)
        if (qstrcmp(ROWS[i].caption, caption) == 0)
            return i;
    return -1;
}

} // namespace

// The title and the tab widget above a row of three buttons; each tab
// holds up to five rows of a caption and the frame of its field.
void Ui_VNBriselCfgScreen::setupUi(QWidget* screen)
{
    if (screen->objectName().isEmpty())
        screen->setObjectName(QStringLiteral("VNBriselCfgScreen"));
    screen->resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    screen->setWindowTitle(QStringLiteral("Form"));
    labelTitle = formLabel(screen, "labelTitle", QStringLiteral("Brisel Configuration"), QRect(0, 0, 480, 28), 16,
                           Qt::AlignCenter);
    QFont underlined = labelTitle->font();
    underlined.setUnderline(true);
    labelTitle->setFont(underlined);

    tabWidgetBrisel = new QTabWidget(screen);
    tabWidgetBrisel->setObjectName(QStringLiteral("tabWidgetBrisel"));
    tabWidgetBrisel->setGeometry(0, 28, 480, 194);
    // Six tabs side by side on the screen's width: small captions, narrow
    // padding, no scroll arrows.
    QFont tabFont = tabWidgetBrisel->font();
    tabFont.setPointSize(9);
    tabWidgetBrisel->setFont(tabFont);
    tabWidgetBrisel->setUsesScrollButtons(false);
    tabWidgetBrisel->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 2px 4px; min-height: 26px; }"));
    QWidget* page = nullptr;
    QString tab;
    int rowOnTab = 0;
    // Walks the table once and adds one caption and one layout for each row, with or without a
    // field. This keeps the positions in captions and layouts equal to those in ROWS, which the
    // constructor depends on.
    for (const Row& row : ROWS) {
        if (tab != QLatin1String(row.tab)) {
            tab = QLatin1String(row.tab);
            page = new QWidget();
            page->setObjectName(QStringLiteral("tab") + QString(tab).remove(QLatin1Char(' ')));
            tabWidgetBrisel->addTab(page, tab);
            rowOnTab = 0;
        }
        // Rows are 30 pixels apart: the third on a tab has y = 4 + 2 * 30 = 64, and its frame
        // starts one pixel higher.
        const int y = 4 + rowOnTab * 30;
        // The number runs on across the tabs, so object names do not repeat: the first row of
        // "Temperature" is the fourth overall and gets "label4".
        const QByteArray index = QByteArray::number(captions.size() + 1);
        captions << formLabel(page, ("label" + index).constData(), QLatin1String(row.caption), QRect(20, y, 250, 28),
                              12);
        QHBoxLayout* layout = nullptr;
        formFrame(page, ("frame" + index).constData(), ("hLayout" + index).constData(), QRect(300, y - 1, 80, 30),
                  &layout);
        layouts << layout;
        ++rowOnTab;
    }

    btnAutoCondense = formButton(screen, "btnAutoCondense", MANUAL_TEXT, QRect(5, 224, 150, 45), 12);
    btnAutoCondense->setCheckable(true);
    // Takes the same place as the condense button and, being made later, would cover it; the
    // constructor hides it.
    btnOptimize = formButton(screen, "btnOptimize", QStringLiteral("Optimize"), QRect(5, 224, 150, 45), 12);
    btnControl = formButton(screen, "btnControl", QStringLiteral("Control"), QRect(165, 224, 150, 45), 13);
    btnHome = formButton(screen, "btnHome", QStringLiteral("Home"), QRect(325, 224, 150, 45), 13);
}

VNBriselCfgScreen::VNBriselCfgScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, BRISEL_SCREEN_NAME, INVALID_SCREEN_INDEX, DEFAULT_SCREEN_TIMEOUT)
{
    ui.setupUi(this);
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    ui.tabWidgetBrisel->setCurrentIndex(0);
    VNModel::VNAbstractUnit* u = unit();
    // Fetched once and kept for the life of the screen. It stays null without a unit, and the
    // methods that use it test for that.
    m_insert = u ? VNModel::VNBrisel::getInstance(u) : nullptr;

    // Each number shows in one way whatever text it was given: the plain
    // temperatures as "1.2000K", the others as the number ("3600", not
    // "3600.0").
    VNModel::VNFormat* kelvin = VNModel::VNFormat::getFormat(QStringLiteral("Kelvin"), nullptr);
    // Fields are made in the order of FIELD_ORDER but placed by row index. "Low Sensor<" is made
    // second, yet it has index 4 in ROWS and so lands on the second line of the "Temperature" tab.
    for (const char* caption : FIELD_ORDER) {
        const int row = rowOf(caption);
        VNLineEditWidget* f = createLineEdit();
        f->showNumberAs(ROWS[row].kelvin ? kelvin : nullptr);
        ui.layouts.at(row)->addWidget(f);
        // The attribute pointer is followed without a test, so a row with a null attribute must
        // not be listed in FIELD_ORDER.
        m_fields.append({*ROWS[row].attribute, f});
    }
    // This row is the last on its tab, so hiding its caption leaves no gap between the others.
    const int potRate = rowOf("Pot Rate Below (K/m)");
    ui.captions.at(potRate)->hide();
    ui.btnOptimize->hide();

    if (m_insert)
        updateFields();
    else
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Invalid Controller"),
                                           QStringLiteral("No Brisel associated with selected device."));

    connect(ui.btnHome, &QPushButton::released, this, &VNBriselCfgScreen::onBtnHomeScreenClicked);
    connect(ui.btnControl, &QPushButton::released, this, &VNBriselCfgScreen::onBtnControlScreenClicked);
    connect(ui.btnOptimize, &QPushButton::released, this, &VNBriselCfgScreen::optimizeBriselControl);
    // Connected to toggled, which also fires when code changes the state, not just on a press.
    // That is why updateFields blocks the button's signals.
    connect(ui.btnAutoCondense, &QPushButton::toggled, this, &VNBriselCfgScreen::onAutoCondenseChecked);
    installEventFilter(this);
    ui.btnAutoCondense->installEventFilter(this);
    ui.tabWidgetBrisel->tabBar()->installEventFilter(this);

    // The dump-valve insert has no gas tab.
    if (u && u->getAttributes()->value(VNModel::GUI_CFG_MODE, QString()).contains(QLatin1String("LPX")))
        ui.tabWidgetBrisel->removeTab(GAS_TAB);
    markKestrixStyle(this);
    m_remoteCover->raise();
}

VNBriselCfgScreen::~VNBriselCfgScreen() = default;

// Makes a field of the size of a row's frame. The screen is its parent only at first: adding it to
// a row's layout moves it into that frame.
VNLineEditWidget* VNBriselCfgScreen::createLineEdit()
{
    auto* f = new VNLineEditWidget(this, nullptr, LINE_EDIT_TEXT);
    f->setFixedSize(80, 30);
    f->installEventFilter(this);
    return f;
}

// Searches the fields by attribute name and gives null for a name that has none.
VNLineEditWidget* VNBriselCfgScreen::field(const QString& attribute) const
{
    for (const auto& [key, f] : m_fields)
        if (key == attribute)
            return f;
    return nullptr;
}

// Binds the fields to the insert's current attributes and takes a new baseline for updateModel.
// The constructor calls it once and the screen table again at each showing, so it must be able to
// run repeatedly.
void VNBriselCfgScreen::updateFields()
{
    if (!m_insert) {
        ui.btnAutoCondense->setText(QStringLiteral("Disabled"));
        return;
    }
    VNModel::VNAttributes* a = m_insert->getAttributes();
    for (const auto& [key, f] : m_fields) {
        // An attribute the insert does not have gives a null value; the field then gets no range.
        VNModel::VNValue* value = a->getAttribute(key);
        f->setAttribute(value);
        // A typed number is clamped into the parameter's range.
        if (value)
            f->setRange(displayRange(value));
    }
    // The mode is read as text. Only "Auto" checks the button; any other text, also an empty one,
    // leaves it unchecked and appears above "Condense" as it is.
    const QString mode = a->value(VNModel::BRISEL_CONDENSE_MODE, QString());
    // Showing the mode writes nothing back.
    const bool blocked = ui.btnAutoCondense->blockSignals(true);
    ui.btnAutoCondense->setChecked(mode == AUTO_TEXT);
    // Puts back the earlier blocking state instead of plain false, so a caller that had already
    // blocked the button keeps it blocked.
    ui.btnAutoCondense->blockSignals(blocked);
    ui.btnAutoCondense->setText(mode + CONDENSE_SUFFIX);
    // Taken last, so that whatever binding the fields may do to the attributes belongs to the
    // baseline and does not count as an edit.
    m_shownState = attributeSnapshot(a);
}

// Writes the mode to the insert at once, as 1 for automatic and 0 for manual; the file follows
// when the screen is left. The caption changes even without an insert.
void VNBriselCfgScreen::onAutoCondenseChecked(bool checked)
{
    ui.btnAutoCondense->setText((checked ? AUTO_TEXT : MANUAL_TEXT) + CONDENSE_SUFFIX);
    if (m_insert)
        m_insert->setAttributeValue(VNModel::BRISEL_CONDENSE_MODE, checked ? 1 : 0);
}

void VNBriselCfgScreen::optimizeBriselControl()
{
    if (VNModel::VNBrisel* insert = VNModel::VNBrisel::getInstance(unit()))
        insert->optimisePressed();
}

void VNBriselCfgScreen::updateModel()
{
    // Written only when a parameter changed since the screen was filled: a
    // visit leaves the file alone.
    if (!m_insert)
        return;
    // Nothing is copied out of the fields here: the bound fields must already have put their edits
    // into the attributes. If the two texts are equal, saveToFile is not called at all.
    const QString state = attributeSnapshot(m_insert->getAttributes());
    if (state != m_shownState && !m_insert->saveToFile())
        VNErrorDialog::displayErrorMessage(this, QStringLiteral("Error"), QStringLiteral("Failed to save updates"));
    // The present state becomes the new baseline, so leaving again without further edits does not
    // write.
    m_shownState = state;
}

void VNBriselCfgScreen::onBtnHomeScreenClicked()
{
    // Saving comes before the change of screen, so an error message appears while this screen is
    // still in front. The Control button keeps the same order.
    updateModel();
    if (m_selector)
        m_selector->displayCurrentHomeScreen();
}

void VNBriselCfgScreen::onBtnControlScreenClicked()
{
    updateModel();
    if (m_selector)
        m_selector->displayControlLoopCfgScreen();
}

} // namespace VNGui
