/*
 * Lets the user pick signals by moving names between a list of available signals and a list of
 * selected ones, then applies the choice to a graph. Choosing a device refills the available list.
 * The arrow buttons and the colour dialog change just the list items, and saveSignals turns the
 * selected list, in its order, into traces, legends or a log script, depending on the mode. An
 * item carries no more than the signal's full name and a colour, so signals are looked up by name
 * when the choice is applied. The graph may be null until the first save creates one.
 */
#include "VNSignalConfig.h"

#include "ui_VNSignalConfig.h"

#include "VNAbstractDevice.h"
#include "VNAbstractSignal.h"
#include "VNComboBox.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNFileWrite.h"
#include "VNGraph.h"
#include "VNLegend.h"
#include "VNLegendManager.h"
#include "VNPopupPolicy.h"
#include "VNProfileStructure.h"
#include "VNStartup.h"
#include "VNTrace.h"
#include "VNTraceManager.h"
#include "VNUTFCodec.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>

using namespace VNModel;

namespace {

const QString NO_SIGNALS = QStringLiteral("No Signals Selected");
const QString ALL_DEVICES = QStringLiteral("All ");

// Takes the current item out of the list, or returns null when no row is current. A taken item no
// longer belongs to the list, so the caller must add it to another list or delete it.
QListWidgetItem* takeCurrent(QListWidget* list)
{
    const int row = list->currentRow();
    return row >= 0 ? list->takeItem(row) : nullptr;
}

// One chooser shared by all selectors, created at the first call. While it is empty it tests
// false, and writeLogScript falls back to the file dialog.
std::function<QString(QWidget*)>& logFileChooser()
{
    static std::function<QString(QWidget*)> chooser;
    return chooser;
}

// Compares whole texts, but MatchFixedString ignores case, so "Temp" and "temp" count as the same
// entry.
bool holdsText(QListWidget* list, const QString& text)
{
    return !list->findItems(text, Qt::MatchFixedString).isEmpty();
}

} // namespace

// The order matters: findAvailableColor hands out the first entry that no selected item uses.
const QStringList VNSignalConfig::ms_colours = {
    QStringLiteral("red"),  QStringLiteral("palegreen"), QStringLiteral("lightblue"), QStringLiteral("yellow"),
    QStringLiteral("plum"), QStringLiteral("orange"),    QStringLiteral("magenta"),   QStringLiteral("green"),
    QStringLiteral("blue"), QStringLiteral("white")};

// The parent is taken as the graph only if it is a VNGraph; otherwise m_graph starts null and
// saveSignals makes one. reference, when given, is the owner's pointer to this widget; the
// destructor clears it, so it must stay valid for as long as the selector lives.
VNSignalConfig::VNSignalConfig(QWidget* parent, script_Modes_t mode, VNSignalConfig** reference, const char* relaySlot)
    : QWidget(parent), m_ui(new Ui_VNSignalConfig), m_graph(qobject_cast<VNGraph*>(parent)), m_mode(mode),
      m_reference(reference)
{
    m_ui->setupUi(this);

    // Kept hidden and at the bottom of the stacking order here; resizeEvent keeps it at the size
    // of the widget.
    m_background = new QLabel(this);
    m_background->setObjectName(QStringLiteral("background"));
    m_background->hide();
    m_background->lower();
    // A hidden button used as a signal source: click() emits pressed, which calls the owner's slot
    // connected below. Without a relay slot the click reaches nobody.
    m_relay = new QPushButton(this);
    m_relay->hide();

    if (mode == SCRIPT_MODE_PANEL)
        m_ui->labelRate->hide();

    // Arrows drawn by the symbol font where it is installed, else by their
    // own characters.
    if (!QFontDatabase::families().contains(QStringLiteral("Webdings"))) {
        const QList<QPair<QPushButton*, QString>> arrows = {{m_ui->moveElementUp, QStringLiteral("\u25B2")},
                                                            {m_ui->addElement, QStringLiteral("\u25B6")},
                                                            {m_ui->removeElement, QStringLiteral("\u25C0")},
                                                            {m_ui->moveElementDown, QStringLiteral("\u25BC")}};
        for (const auto& arrow : arrows) {
            // Starts from the button's own font, so the size and weight set in the form stay and
            // just the family changes.
            QFont font = arrow.first->font();
            font.setFamily(QFont().family());
            arrow.first->setFont(font);
            arrow.first->setText(arrow.second);
        }
    }

    connect(m_ui->moveElementUp, &QPushButton::pressed, this, &VNSignalConfig::onMoveElementUp);
    connect(m_ui->addElement, &QPushButton::pressed, this, &VNSignalConfig::onAddSignal);
    connect(m_ui->removeElement, &QPushButton::pressed, this, &VNSignalConfig::onRemoveSignal);
    connect(m_ui->moveElementDown, &QPushButton::pressed, this, &VNSignalConfig::onMoveElementDown);
    connect(m_ui->saveSignal, &QPushButton::released, this, &VNSignalConfig::saveSignals);
    connect(m_ui->cancelSignal, &QPushButton::released, this, &VNSignalConfig::cancelSignal);

    // The slot is looked up by name at run time, so relaySlot has to be made with SLOT() and a
    // misspelt one shows up only as the warning. It is sought in the parent's parent, or in the
    // parent itself when that has none.
    if (relaySlot && parent) {
        QObject* target = parent->parent() ? parent->parent() : parent;
        if (!connect(m_relay, SIGNAL(pressed()), target, relaySlot))
            VN_WARNING("Signal selection: the relay slot %s was not found", relaySlot);
    } else if (parent && parent->parentWidget()) {
        // Without a relay slot the selector moves up beside the graph instead of lying inside it.
        // setParent also hides the widget, so it has to be shown afterwards.
        setParent(parent->parentWidget());
    }

    m_ui->deviceName->hide();
    m_deviceBox = new VNGui::VNComboBox(this, QStringLiteral("Available Devices"), VNGui::COMBO_LIST);
    m_deviceBox->setGeometry(m_ui->deviceName->geometry());
    m_deviceBox->setFixedHeight(40);
    m_ui->verticalLayout_1->insertWidget(0, m_deviceBox);
    // An editable box can emit both signals for one change. changeDevice rebuilds its list from
    // nothing, so a second run ends with the same names.
    connect(m_deviceBox, &QComboBox::editTextChanged, this, &VNSignalConfig::changeDevice);
    connect(m_deviceBox, &QComboBox::currentTextChanged, this, &VNSignalConfig::changeDevice);
    connect(m_ui->selectedSignalsList, &QListWidget::itemDoubleClicked, this, &VNSignalConfig::changeColor);

    // Has to follow the connections above: the change of the box's text is what fills the
    // available list.
    loadConnectedDevices();
}

// The button and the box are children too; deleting them here takes them out of the child list, so
// QWidget does not delete them again. Clearing the owner's pointer keeps it from dangling after
// the selector deletes itself.
VNSignalConfig::~VNSignalConfig()
{
    delete m_relay;
    delete m_deviceBox;
    if (m_reference && *m_reference)
        *m_reference = nullptr;
}

QListWidget* VNSignalConfig::availableList() const
{
    return m_ui->availableSignalsList;
}

QListWidget* VNSignalConfig::selectedList() const
{
    return m_ui->selectedSignalsList;
}

// QWidget::show is not virtual, so a call through a QWidget pointer bypasses this and leaves the
// lists as they were.
void VNSignalConfig::show()
{
    showNormal();
}

// Reloading first drops choices that were not saved and starts again from the graph's traces.
// Since this empties the selected list, loadLegends has to be called after showing, not before.
void VNSignalConfig::showNormal()
{
    loadTraces();
    QWidget::showNormal();
}

// Handles pending events, so other slots can run inside this call. Its callers make it their last
// step, when their lists are already consistent.
void VNSignalConfig::repaintFrames()
{
    m_ui->availableSignalsList->repaint();
    m_ui->selectedSignalsList->repaint();
    QCoreApplication::processEvents();
}

// ---- Lists ---------------------------------------------------------------------------------------

void VNSignalConfig::loadConnectedDevices()
{
    // A remote instrument's device without a nickname of its own goes by
    // its whole UID, the instrument's name first, as its signals do.
    QStringList devices;
    for (const QPointer<VNAbstractDevice>& device : VNAbstractDevice::getDeviceList(VNDataManager::getInstance(), nullptr))
        if (device)
            devices << device->getNickname(true);
    if (devices.isEmpty())
        return;
    devices.append(ALL_DEVICES);
    // The entry for all devices is sorted along with the names, so index 0 is whichever text comes
    // first by character code.
    std::sort(devices.begin(), devices.end());
    m_deviceBox->setSelectionList(devices, G_NONE);
    m_deviceBox->setCurrentIndex(0);
    repaintFrames();
}

// Rebuilds the available list for one device. The entry for all devices and a name that finds no
// device both leave found null, which lists the signals of every device.
void VNSignalConfig::changeDevice(const QString& device)
{
    // Brings the box in line when the call did not come from it. Setting the box can call this
    // method again through its signals; by then the texts agree.
    if (m_deviceBox->currentText() != device)
        m_deviceBox->setCurrentValue(device);
    VNAbstractDevice* found =
        device.contains(ALL_DEVICES) ? nullptr : VNAbstractDevice::getDevice(VNDataManager::getInstance(), device);

    QListWidget* available = m_ui->availableSignalsList;
    available->clear();
    QStringList names;
    if (found) {
        const QList<QPointer<VNAbstractSignal>> list = found->getSignalList(false);
        for (const QPointer<VNAbstractSignal>& signal : list)
            if (signal)
                names << signal->getName(NF_FULL_NAME);
    } else {
        const QList<VNAbstractSignal*> all = VNAbstractSignal::getSignals();
        for (VNAbstractSignal* signal : all)
            names << signal->getName(NF_FULL_NAME);
    }
    // Sorting comes before the selected names are taken out, and removeOne keeps the order of the
    // rest. A signal is thus offered only while it is not selected.
    std::sort(names.begin(), names.end());
    for (int i = 0; i < m_ui->selectedSignalsList->count(); ++i)
        names.removeOne(m_ui->selectedSignalsList->item(i)->text());
    available->addItems(names);
    repaintFrames();
}

void VNSignalConfig::loadTraces()
{
    m_ui->selectedSignalsList->clear();
    if (m_graph) {
        for (VNTrace* trace : m_graph->getTraceManager()->getTraces()) {
            VNAbstractSignal* signal = trace->getSignal();
            if (!signal)
                continue;
            auto* item = new QListWidgetItem(signal->getName(NF_FULL_NAME));
            item->setForeground(trace->getPen().color());
            m_ui->selectedSignalsList->addItem(item);
        }
    }
    // Setting the same index again would emit nothing. Going through -1 forces a text change, so
    // changeDevice runs and removes the names just loaded from the available list.
    const int index = m_deviceBox->currentIndex();
    m_deviceBox->setCurrentIndex(-1);
    m_deviceBox->setCurrentIndex(index);
}

// Fills the selected list from legends instead of traces, skipping null entries and legends
// without a signal. The available list is not refreshed, so a name can stand in both lists;
// onAddSignal and onRemoveSignal check for that.
void VNSignalConfig::loadLegends(const QList<VNLegend*>& legends)
{
    m_ui->selectedSignalsList->clear();
    for (VNLegend* legend : legends) {
        VNAbstractSignal* signal = legend ? legend->getSignal() : nullptr;
        if (!signal)
            continue;
        auto* item = new QListWidgetItem(signal->getName(NF_FULL_NAME));
        item->setForeground(legend->getColor());
        m_ui->selectedSignalsList->addItem(item);
    }
}

// In the plot and graph modes, returns the first palette colour not in use: with red and palegreen
// taken, the next signal gets lightblue. Once all ten are taken, and in the other modes, it is the
// default foreground colour.
QColor VNSignalConfig::findAvailableColor() const
{
    if (m_mode == SCRIPT_MODE_PLOT || m_mode == SCRIPT_MODE_GRAPH) {
        // Colours compare by value: a palette name whose colour is taken
        // (under any of its names) is no longer free.
        QStringList free = ms_colours;
        for (int i = 0; i < m_ui->selectedSignalsList->count(); ++i) {
            const QColor taken = m_ui->selectedSignalsList->item(i)->foreground().color();
            free.erase(std::remove_if(free.begin(), free.end(),
                                      [&](const QString& name) { return QColor(name) == taken; }),
                       free.end());
        }
        if (!free.isEmpty())
            return QColor(free.first());
    }
    return defaultForegroundColor;
}

void VNSignalConfig::onAddSignal()
{
    QListWidgetItem* item = takeCurrent(m_ui->availableSignalsList);
    if (!item)
        return;
    // A name that is already selected is dropped rather than added twice; its item left the
    // available list above and has no owner now.
    if (holdsText(m_ui->selectedSignalsList, item->text())) {
        delete item;
        return;
    }
    // The colour is chosen before the item joins the list, so its own colour does not count as
    // taken.
    item->setForeground(findAvailableColor());
    m_ui->selectedSignalsList->addItem(item);
}

void VNSignalConfig::onRemoveSignal()
{
    QListWidgetItem* item = takeCurrent(m_ui->selectedSignalsList);
    if (item) {
        QListWidget* available = m_ui->availableSignalsList;
        if (holdsText(available, item->text())) {
            delete item;
        } else {
            // Removes the trace colour, so the name looks like its neighbours again. The item goes
            // back whichever device is chosen; the next changeDevice rebuilds the list for that
            // device.
            item->setForeground(available->palette().color(QPalette::WindowText));
            available->addItem(item);
            available->sortItems(Qt::AscendingOrder);
        }
    }
    repaintFrames();
}

// Moves the current item by step rows and does nothing at either end: row 0 with step -1 gives -1,
// and row 2 of 3 with step 1 gives 3, both out of range.
void VNSignalConfig::moveSelected(int step)
{
    QListWidget* list = m_ui->selectedSignalsList;
    const int row = list->currentRow();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= list->count())
        return;
    QListWidgetItem* item = list->takeItem(row);
    // After takeItem the list is one shorter, so to is the final row in both directions. From A,
    // B, C, moving A down leaves B, C, and inserting at 1 gives B, A, C.
    list->insertItem(to, item);
    // Keeps the moved item current, so pressing the arrow again moves the same one further.
    list->setCurrentRow(to);
    repaintFrames();
}

void VNSignalConfig::onMoveElementUp()
{
    moveSelected(-1);
}

void VNSignalConfig::onMoveElementDown()
{
    moveSelected(1);
}

// Changes the item alone; applyTraces copies the colour to the trace's pen on saving. A cancelled
// dialog returns an invalid colour, which leaves the item as it was.
void VNSignalConfig::changeColor(QListWidgetItem* item)
{
    if (!item || !VNGui::popupsAnswerable())
        return;
    const QColor colour = QColorDialog::getColor(Qt::white, this, QStringLiteral("Select Color"));
    if (colour.isValid())
        item->setForeground(colour);
}

// Acts on the graph at once, without waiting for a save. The trace is taken out of the graph
// before it is deleted, so the graph keeps no pointer to it.
void VNSignalConfig::deleteSignal()
{
    QListWidgetItem* item = m_ui->selectedSignalsList->currentItem();
    VNAbstractSignal* signal = item ? VNAbstractSignal::getSignal(item->text()) : nullptr;
    if (!signal || !m_graph)
        return;
    if (VNTrace* trace = m_graph->getTraceManager()->findTrace(signal)) {
        m_graph->removeTrace(trace);
        delete trace;
    }
}

// ---- Ok and Cancel -------------------------------------------------------------------------------

void VNSignalConfig::setLogFileChooser(std::function<QString(QWidget*)> chooser)
{
    // Applies to all selectors; passing an empty function brings back the file dialog.
    logFileChooser() = std::move(chooser);
}

void VNSignalConfig::writeLogScript()
{
    QString file;
    if (logFileChooser()) {
        file = logFileChooser()(this);
    } else if (VNGui::popupsAnswerable()) {
        // A save dialog: it asks before an existing file is replaced, and
        // nothing is deleted before the new script is complete.
        file = QFileDialog::getSaveFileName(this, QStringLiteral("Select File"), QString());
    }
    // Reached with an empty name after a cancelled choice, and also when no chooser is set and
    // popups cannot be answered. Nothing is written then.
    if (file.isEmpty())
        return;

    // Names without a signal are left out before numbering, so the numbers in the script have no
    // gaps.
    QStringList names;
    for (int i = 0; i < m_ui->selectedSignalsList->count(); ++i) {
        const QString name = m_ui->selectedSignalsList->item(i)->text();
        if (VNAbstractSignal::getSignal(name))
            names << name;
        else
            VN_WARNING("Signal selection: %s is no signal, left out of the log", VN_CSTR(name));
    }
    // The structure logs under the file's plain name into "logs", so that
    // its data never overwrites the script.
    const QString plain = QFileInfo(file).fileName();
    // The doubled backslashes put a backslash and an n into the script as two characters; the
    // single \n at the end is the real line break.
    QString text = plain + QStringLiteral("(structure|1000)@logs{*.log}=^#,#^\\n^\\n\n");
    text += QStringLiteral("+time<0>(Date_ms)=x\n");
    // The time line has number 0, so signals start at 1 and the end line follows the last. Signals
    // A and B give +A<1>=A, +B<2>=B and +end<3>=start.
    for (int i = 0; i < names.size(); ++i)
        text += QStringLiteral("+%1<%2>=%1\n").arg(names.at(i)).arg(i + 1);
    text += QStringLiteral("+end<%1>=start\n").arg(names.size() + 1);

    if (!VNModel::replaceFileContent(file, VNUTFCodec::toBytes(text))) {
        VNGui::VNErrorDialog::displayWarningMessage(this, QStringLiteral("Logging Error"),
                                                    QStringLiteral("The log script could not be written:\n") + file);
        return;
    }
    int position = 0;
    // Reads the text just written, not the file. A negative position afterwards means that reading
    // failed at that offset; the structure is deleted, while the script file stays.
    auto* structure = new VNProfileStructure(m_graph.data(), text, &position);
    if (position < 0) {
        VN_WARNING("Signal selection: the log script %s does not read at %d", VN_CSTR(file), -position);
        delete structure;
        return;
    }
    // The graph's menu can stop the new log, unless a log already runs there.
    if (m_graph && !m_graph->isLogging())
        m_graph->setStructure(structure);
}

// Makes the graph's legends match the selected list: reuses those found by name, creates the
// missing ones, puts them in order and deletes the rest. The item colours are not used here.
void VNSignalConfig::applyLegends()
{
    QList<VNLegend*> visited;
    for (int i = 0; i < m_ui->selectedSignalsList->count(); ++i) {
        const QString name = m_ui->selectedSignalsList->item(i)->text();
        VNLegend* legend = m_graph->findLegend(name);
        if (!legend) {
            VNAbstractSignal* signal = VNAbstractSignal::getSignal(name);
            if (!signal) {
                VN_WARNING("Signal selection: %s is no signal, no legend made", VN_CSTR(name));
                continue;
            }
            legend = new VNLegend(m_graph, signal, QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_FRAMED_BUTTON,
                                  QSizeF(0, 0), 1.0f);
            m_graph->addLegend(legend);
        }
        if (!visited.contains(legend))
            visited << legend;
    }
    // The visited legends, in selection order, then those that go.
    VNLegendManager* manager = m_graph->getLegendManager();
    for (VNLegend* legend : std::as_const(visited)) {
        // Taking each legend out and adding it again, in selection order, also reorders the
        // legends that were there before.
        manager->removeLegend(legend);
        manager->addLegend(legend);
    }
    // A copy of the list, because removeLegend changes the manager's own list during the loop.
    const QList<VNLegend*> all = manager->getLegends();
    for (VNLegend* legend : all) {
        if (visited.contains(legend))
            continue;
        m_graph->removeLegend(legend);
        delete legend;
    }
}

// Makes the graph's traces match the selected list. A trace that already exists keeps everything
// but its pen colour, and is scaled anew like the added ones.
void VNSignalConfig::applyTraces()
{
    VNTraceManager* manager = m_graph->getTraceManager();
    QList<VNTrace*> visited;
    for (int i = 0; i < m_ui->selectedSignalsList->count(); ++i) {
        const QListWidgetItem* item = m_ui->selectedSignalsList->item(i);
        const QColor colour = item->foreground().color();
        VNTrace* trace = m_graph->findTrace(item->text());
        if (trace) {
            QPen pen = trace->getPen();
            pen.setColor(colour);
            trace->setPen(pen);
        } else {
            VNAbstractSignal* signal = VNAbstractSignal::getSignal(item->text());
            if (!signal) {
                VN_WARNING("Signal selection: %s is no signal, no trace made", VN_CSTR(item->text()));
                continue;
            }
            // A trace of the same units shares that trace's axis.
            VNFormat* units = signal->getFormat();
            // Looked up before the new trace is built, so the search cannot find that trace
            // itself.
            VNTrace* same = units ? manager->traceExists(units) : nullptr;
            // The legend names the signal and shows its present value.
            trace = new VNTrace(signal, m_graph, QPen(colour), QStringLiteral("Monitor"), VNLegendOptions::LAYOUT_BAR,
                                PROFILE_DYNAMIC);
            if (same && same != trace)
                trace->setLayout(TRACE_LOCKED, same);
        }
        trace->autoScale(true);
        if (!visited.contains(trace))
            visited << trace;
    }
    // The visited traces in selection order; the others go.
    const QList<VNTrace*> old = manager->getTraces();
    for (VNTrace* trace : old) {
        if (!visited.contains(trace)) {
            m_graph->removeTrace(trace);
            delete trace;
        }
    }
    manager->rearrange(visited);
}

// Applies the selection, first creating a graph if there is none. m_graph is set before newWidget
// is emitted, so that a slot which calls back into the selector already finds the graph.
void VNSignalConfig::saveSignals()
{
    if (!m_graph) {
        auto* graph = new VNGraph(QString(), parentWidget(), {}, nullptr);
        graph->setScriptMode(m_mode);
        graph->setSignalSelector(this);
        // A window of its own goes with the graph it made.
        if (!parentWidget())
            connect(graph, &QObject::destroyed, this, &QObject::deleteLater);
        m_graph = graph;
        emit newWidget(graph);
    }
    bool cancelAtEnd = false;
    if (m_ui->selectedSignalsList->count() == 0) {
        // An empty graph has nothing to clear, so the user is just told to select something and
        // the selector stays open.
        if (m_graph->isEmpty()) {
            VNGui::VNErrorDialog::displayWarningMessage(this, NO_SIGNALS,
                                                        QStringLiteral("Please select one or more signals you wish to plot."));
            return;
        }
        // A true answer returns to the selection. Otherwise the save goes on with an empty list,
        // which in the trace and legend modes removes everything, and cancelSignal then finds the
        // graph empty and calls the owner's slot.
        if (VNGui::VNConfirmDialog::displayConfirmMessage(
                this, NO_SIGNALS,
                QStringLiteral("Please select one or more signals you wish to plot or tap 'Cancel' to clear all "
                               "signals and quit the plot.")))
            return;
        cancelAtEnd = true;
    }
    m_graph->setSampleRate(1000);

    // The log mode can open a dialog with its own event loop, in which this widget may be deleted.
    // The guard is checked before any member is used again.
    QPointer<VNSignalConfig> self(this);
    switch (m_mode) {
    case SCRIPT_MODE_LOG:
        writeLogScript();
        break;
    case SCRIPT_MODE_PANEL:
        applyLegends();
        break;
    default:
        applyTraces();
        break;
    }
    if (!self)
        return;

    // Called directly because the box's text has not changed and would emit nothing. It also
    // handles pending events, which is why m_graph is tested again below.
    changeDevice(m_deviceBox->currentText());
    if (m_graph)
        m_graph->resize();
    if (cancelAtEnd)
        cancelSignal();
    else
        hide();
    // The graph was destroyed in the meantime, so the selector goes too. deleteLater waits until
    // the button's signal that led here has returned.
    if (!m_graph)
        deleteLater();
}

// With a graph that shows something, this just hides the selector; the next showNormal discards
// the unsaved choices. An empty graph is left to the owner's slot instead.
void VNSignalConfig::cancelSignal()
{
    if (m_graph) {
        if (m_graph->isEmpty())
            m_relay->click();
        else
            hide();
        return;
    }
    // Deletion waits for the event loop, so m_relay still exists for the click that follows.
    deleteLater();
    m_relay->click();
}

void VNSignalConfig::resizeEvent(QResizeEvent* event)
{
    m_background->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// A plain QWidget subclass does not draw a style sheet's background by itself; drawing PE_Widget
// through the style does.
void VNSignalConfig::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
