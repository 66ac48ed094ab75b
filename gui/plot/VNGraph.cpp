/*
 * Draws a live plot of signal traces and their legends in a Qt widget, and turns mouse, menu and
 * script input into changes of that plot. Traces and legends are held by two managers reached
 * through pointers, so a detached legends window, itself a graph, can work on its owner's managers
 * and log manager. Layout runs through resizeEvent, which is also called directly with a null
 * event; it closes the value editors and drops the active trace, so code that needs that trace
 * must use it first. Timers and elapsed time sort presses and releases into taps, double taps,
 * holds and drags. Saving writes window lines followed by item lines, and decodeDimensions reads
 * the window lines back.
 */
#include "VNGraph.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNCodeEditor.h"
#include "VNComboBoxDialog.h"
#include "VNConfirmDialog.h"
#include "VNConstants.h"
#include "VNDataManager.h"
#include "VNDebug.h"
#include "VNDoubleComboSpinBox.h"
#include "VNErrorDialog.h"
#include "VNFileWrite.h"
#include "VNGlobals.h"
#include "VNLegend.h"
#include "VNLegendPainter.h"
#include "VNLogManager.h"
#include "VNLogSettings.h"
#include "VNMenu.h"
#include "VNPopupPolicy.h"
#include "VNProfile.h"
#include "VNProfileStructure.h"
#include "VNProfileTable.h"
#include "VNScript.h"
#include "VNSignalConfig.h"
#include "VNSignalFactory.h"
#include "VNStartup.h"
#include "VNTrace.h"
#include "VNUTFCodec.h"
#include "VNUsbDevice.h"

#include <QAction>
#include <QCoreApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileDialog>
#include <QThread>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTableWidget>

#include <cmath>
#include <exception>
#include <memory>
#include <limits>

namespace VNModel {

// Two unsigned decimals with a comma between them, as in 10,20. A minus sign does not match, so a
// position left of or above the screen's origin leaves the present position in force.
const QRegularExpression VNGraph::ms_positionDecoder(QStringLiteral(R"(^(?:\s*)([.\d]+)(?:\s*,\s*)([.\d]+)(?:\s*))"));
// Width and height as in 480x272 with the closing bracket behind them. The bracket is part of the
// match, so its captured length carries the reader past the whole bracketed group.
const QRegularExpression VNGraph::ms_dimensionDecoder(QStringLiteral(R"(^(?:\s*)([.\d]+)(?:\s*x\s*)([.\d]+)(?:\s*\]))"));
// Foreground, background and an optional picture name in parentheses, as in (#ffffff,#000000
// paper). The third capture takes what is left before the closing parenthesis and is empty when no
// picture is named.
const QRegularExpression VNGraph::ms_contrastDecoder(
    QStringLiteral(R"(^(?:\(\s*)([^,\)]+)(?:\s*,\s*)([^\)\s]+)(?:\s*)([^\)]*)(?:\s*\)))"));

namespace {

// A window position or size a widget can take (the decoders read digits
// only, so never below 0): a larger one is refused like an unreadable one,
// as no int holds it.
bool onScreenScale(double v)
{
    return v <= QWIDGETSIZE_MAX;
}

// The index of the bracket that closes the one at open, nesting counted; -1
// when there is none.
int closing(const QString& text, int open, QChar opening, QChar close)
{
    // The character at open must be the opening one, so that depth starts at 1. In ((a)b) from
    // index 0 the depth goes 1, 2, 1, 0 and the result is 5. Brackets of another kind are not
    // counted.
    int depth = 0;
    for (int i = open; i < text.size(); ++i) {
        if (text.at(i) == opening)
            ++depth;
        else if (text.at(i) == close && --depth == 0)
            return i;
    }
    return -1;
}

// Decides between a direct call and a blocking queued one. A blocking queued call made from the
// object's own thread would wait for itself forever, so this test has to come before it.
bool inGuiThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

VNGraph::FileChooser& fileChooser()
{
    // A function-local static, made on first use, so it does not depend on the order in which
    // globals are set up. One chooser serves the whole program, and it stays empty until
    // setFileChooser stores one.
    static VNGraph::FileChooser chooser;
    return chooser;
}

// The local unit's log folder ("dir.log"), empty without a unit.
QString logDirectory()
{
    VNDataManager* unit = VNDataManager::existingInstance();
    return unit ? unit->getAttribute(GUI_CFG_LOG_CFG_FILE) : QString();
}

const QString LOGGING_TITLE = QStringLiteral("Logging Process");

// The instrument's screen, where a double tap centres the graph's menu.
constexpr int MENU_SCREEN_WIDTH = 480;
constexpr int MENU_SCREEN_HEIGHT = 272;

} // namespace

// Both manager pointers start at the graph's own managers. detachLegends later points those of a
// legends window at its owner's, which is why the other methods go through the pointers and not
// the members.
VNGraph::VNGraph(const QString& name, QWidget* parent, Qt::WindowFlags flags, const char* homeSlot)
    : QWidget(parent, flags)
    , m_pTraceManager(&m_traceManager)
    , m_pLegendManager(&m_legendManager)
    , m_homeSlot(homeSlot)
{
    m_menu = new VNMenu(this, homeSlot != nullptr);
    // The log manager gets the address of the trace list, not a copy, so traces added or removed
    // later are seen without telling it.
    m_logManager = new VNLogManager(this, &m_traceManager.getTraces(), QDir(logDirectory()));
    setObjectName(name, true);
    connect(m_logManager.data(), &VNLogManager::nameChanged, this,
            [this](const QString& logName, bool base) { setObjectName(logName, base); });
    if (useBackgroundImage)
        setPixmap(defaultBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Qt does not erase the widget before a paint, so paintEvent has to fill the background
    // itself, with the picture or the background colour.
    setAttribute(Qt::WA_NoSystemBackground, true);
    m_clickTimer.setSingleShot(true);
    connect(&m_clickTimer, &QTimer::timeout, this, &VNGraph::checkClick);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &VNGraph::holdOn);
    // New samples cause no widget event, so a timer repaints the plot once a second. The same beat
    // refreshes monitored values in the code editor, as paintEvent does that too.
    m_repaintTimer.setInterval(1000);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    m_repaintTimer.start();
    m_background = defaultBackgroundColor;
    m_foreground = defaultForegroundColor;
    setWindowOpacity(1.0);
    // The panel's size (480 x 280 reached below the 272-pixel screen).
    setGeometry(0, 0, MENU_SCREEN_WIDTH, MENU_SCREEN_HEIGHT);
    // Laid out from the start: traces made before the first show fit their
    // scales to a real plot.
    resizeEvent(nullptr);
}

VNGraph* VNGraph::getInstance(const QString& name, QWidget* parent, const char* homeSlot)
{
    auto* graph = new VNGraph(name, parent, {}, homeSlot);
    // The slot is known only as a string at run time, so the string form of connect is needed
    // here. Without a parent there is no receiver and the signal stays unconnected.
    if (homeSlot && parent)
        connect(graph, SIGNAL(triggerHomeMethod()), parent, homeSlot);
    // On the instrument a new graph starts with its signal selection open.
    if (!isPcVersion)
        graph->editSignal(nullptr);
    graph->show();
    return graph;
}

// The order matters: script, editors and tables, items, picture, then the link to a legends window
// or an owner. Each step can still rely on the parts that are taken down after it.
VNGraph::~VNGraph()
{
    // A script still loading into this graph stops.
    if (VNScript* source = m_source.data())
        source->stopWaiting();
    // The editors go before the items they show (the tables clear their
    // pointers here while the graph is whole).
    delete m_codeEditor.data();
    delete m_profileTable;
    delete m_calibrationTable;
    // The traces and legends remove themselves from the managers as they go.
    if (m_pTraceManager == &m_traceManager)
        m_traceManager.deleteAll();
    // A legends window points at its owner's managers, so the test fails there and the owner keeps
    // its items.
    if (m_pLegendManager == &m_legendManager)
        m_legendManager.deleteAll();
    delete m_pixmap;
    m_pixmap = nullptr;
    // The legends window has no parent widget, so Qt would not delete it along with this graph.
    // Both links are cut before the delete; otherwise its destructor would call resize on an owner
    // that is half destroyed.
    if (m_legendsWindow) {
        VNGraph* window = m_legendsWindow.data();
        window->m_owner = nullptr;
        m_legendsWindow = nullptr;
        delete window;
    }
    // The case of a legends window going first. The owner's pointer is cleared before the owner is
    // laid out again, because resize would otherwise pass on to this dying window.
    if (VNGraph* owner = m_owner.data()) {
        owner->m_legendsWindow = nullptr;
        m_owner = nullptr;
        owner->resize();
    }
    // Legends that are children of the graph without being in its manager
    // go with the widget; by then this is no longer a graph, so they must
    // not reach back to it.
    for (VNLegendPainter* legend : findChildren<VNLegendPainter*>(Qt::FindDirectChildrenOnly))
        legend->setGraph(nullptr);
}

// ---- Queries ------------------------------------------------------------------------

bool VNGraph::isEmpty() const
{
    return m_pTraceManager->numTraces() == 0 && m_pLegendManager->getLegends().isEmpty();
}

int VNGraph::numTraces() const
{
    return m_pTraceManager->numTraces();
}

int VNGraph::numLegends() const
{
    return m_pLegendManager->getLegends().size();
}

VNLegend* VNGraph::findLegend(const QString& name) const
{
    // The name is turned into a signal first and the legends are then compared by signal. An
    // unknown signal gives null, and of several legends showing the same signal the first in the
    // list wins.
    VNAbstractSignal* signal = VNAbstractSignal::getSignal(name);
    if (!signal)
        return nullptr;
    for (VNLegend* legend : m_pLegendManager->getLegends()) {
        if (legend->getSignal() == signal)
            return legend;
    }
    return nullptr;
}

VNLegend* VNGraph::findLegend(QPointF point) const
{
    // While the legends are detached they lie in the other window, so a point in the owner cannot
    // hit one. The legends window itself has an owner and goes on to the search.
    if (m_pTraceManager->getLegendsDetached() && !m_owner)
        return nullptr;
    return m_pLegendManager->findLegend(point);
}

VNTrace* VNGraph::findLegendTrace(QPointF point)
{
    VNLegend* legend = m_pLegendManager->findLegend(point);
    if (!legend)
        return nullptr;
    // Not a plain query: the legend that was hit becomes the current one, even if it turns out to
    // have no trace. Callers that need the earlier current legend must read it before.
    m_pLegendManager->setCurrentLegend(legend);
    return m_pTraceManager->findTrace(legend);
}

VNTrace* VNGraph::findTrace(const QString& name) const
{
    VNAbstractSignal* signal = nullptr;
    // A column of the log's structure takes precedence over a global signal of the same name. The
    // global lookup runs only when the structure is absent or has no signal of that name.
    if (VNProfileStructure* structure = getStructure())
        signal = qobject_cast<VNAbstractSignal*>(structure->find(name));
    if (!signal)
        signal = VNAbstractSignal::getSignal(name);
    return signal ? m_pTraceManager->findTrace(signal) : nullptr;
}

VNTrace* VNGraph::findTrace(QPointF& point) const
{
    // The point goes on as a non-const reference, so a caller that still needs its own value hands
    // in a copy, as insertComment does.
    return m_pTraceManager->findTrace(point);
}

VNLegend* VNGraph::getLegend(const QString& name) const
{
    return m_pLegendManager->getLegend(name);
}

QColor VNGraph::getShade(int percentage, const QColor& tone) const
{
    // Integer mix of two channels: 0 gives the background and 100 the foreground. With 25, a
    // background of 200 and a foreground of 100 the result is (75 * 200 + 25 * 100) / 100 = 175;
    // fractions are cut off.
    auto blend = [percentage](int background, int foreground) {
        return ((100 - percentage) * background + percentage * foreground) / 100;
    };
    // The tone works as a mask. A channel that is 0 in it keeps the full foreground value, and the
    // others are blended, so the size of a non-zero tone channel makes no difference.
    QColor shade = m_foreground;
    if (tone.red() != 0)
        shade.setRed(blend(m_background.red(), m_foreground.red()));
    if (tone.green() != 0)
        shade.setGreen(blend(m_background.green(), m_foreground.green()));
    if (tone.blue() != 0)
        shade.setBlue(blend(m_background.blue(), m_foreground.blue()));
    return shade;
}

void VNGraph::legendSelected(VNLegend* legend, bool enabled)
{
    m_pLegendManager->legendSelected(legend, enabled);
}

// ---- Warnings ---------------------------------------------------------------------

void VNGraph::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    if (m_statusMenu)
        m_statusMenu->setTitle(message);
}

void VNGraph::displayWarning(const QString& warning)
{
    // Warnings queue in order of arrival and the oldest is the status message. The same text may
    // be queued twice, but removeWarning takes out every copy at once, so calls need not be
    // paired.
    m_warnings.append(warning);
    setStatusMessage(m_warnings.first());
}

void VNGraph::removeWarning(const QString& warning)
{
    m_warnings.removeAll(warning);
    setStatusMessage(m_warnings.isEmpty() ? QString() : m_warnings.first());
}

void VNGraph::reportStatus(bool add, const QString& message)
{
    if (add)
        displayWarning(message);
    else
        removeWarning(message);
}

QString VNGraph::getWindowDescription() const
{
    auto describe = [](const VNGraph* graph, const QString& word) {
        // A graph inside another widget reports the position and size of its parent, in screen
        // coordinates. Without a parent it reports its own.
        const QWidget* measured = graph->parentWidget() ? graph->parentWidget() : graph;
        // The line has the form Window[(10,20),480x272](#ffffff,#000000 paper), foreground before
        // background. decodeDimensions reads this layout, so a change here needs the matching
        // change in its three patterns.
        const QPoint at = measured->mapToGlobal(QPoint(0, 0));
        QString line = word + QStringLiteral("[(%1,%2),%3x%4](%5,%6")
                                  .arg(at.x())
                                  .arg(at.y())
                                  .arg(measured->width())
                                  .arg(measured->height())
                                  .arg(graph->m_foreground.name(), graph->m_background.name());
        if (graph->m_pixmap)
            line += QLatin1Char(' ') + graph->m_pixmapName;
        return line + QLatin1Char(')');
    };
    QString text = describe(this, QStringLiteral("Window"));
    if (m_legendsWindow)
        text += QLatin1Char('\n') + describe(m_legendsWindow.data(), QStringLiteral("Legends"));
    return text;
}

// Reads a window description from index p and returns the index behind what it used. Text that
// does not start a description gives p back, and a value that cannot be used gives a negated index
// near the error. For [(10,20),480x272](#ffffff,#000000) at 0 the position ends at 9, the size at
// 17 and the colours at 34.
int VNGraph::decodeDimensions(const QString& text, int p)
{
    if (p < 0 || p > text.size())
        return p;
    if (text.mid(p).startsWith(QLatin1String("Legends"))) {
        // A script that describes a legends window needs one to exist, so it is opened here unless
        // this graph already has one or is one itself.
        if (!m_legendsWindow && !m_owner) {
            // From another thread the call blocks until the window has been made, because the
            // pointer is read right after it. The method is found by name, so it must stay known
            // to Qt's meta-object system.
            if (inGuiThread(this))
                detachLegends();
            else
                QMetaObject::invokeMethod(this, "detachLegends", Qt::BlockingQueuedConnection);
        }
        // The 7 letters of the word are skipped and the window reads the rest. What follows is
        // then a bracket, so the recursion goes one level deep.
        VNGraph* window = m_owner ? this : m_legendsWindow.data();
        return window ? window->decodeDimensions(text, p + 7) : p + 7;
    }
    if (p >= text.size() || text.at(p) != QLatin1Char('[') || closing(text, p, QLatin1Char('['), QLatin1Char(']')) < 0)
        return p;
    // Starting from the present geometry means that a missing position or size keeps its old
    // value.
    QRect r = geometry();
    int pos = p + 1;
    if (pos < text.size() && text.at(pos) == QLatin1Char('(')) {
        const int close = closing(text, pos, QLatin1Char('('), QLatin1Char(')'));
        if (close >= 0) {
            // A closed position must be followed by a comma and the size. Otherwise the negated
            // index of the first character inside the parenthesis is returned.
            if (close + 1 >= text.size() || text.at(close + 1) != QLatin1Char(','))
                return -(p + 2);
            const QRegularExpressionMatch m = ms_positionDecoder.match(text.mid(p + 2));
            if (m.hasMatch()) {
                const double x = m.captured(1).toDouble();
                const double y = m.captured(2).toDouble();
                if (!onScreenScale(x) || !onScreenScale(y))
                    return -(p + 2);
                r.moveTo(int(x), int(y));
            }
            // Steps over the closing parenthesis and the comma. This also happens when the numbers
            // did not match, for example because of a minus sign; the size is then still read.
            pos = close + 2;
        }
    }
    const QRegularExpressionMatch size = ms_dimensionDecoder.match(text.mid(pos));
    if (size.hasMatch()) {
        const double width = size.captured(1).toDouble();
        const double height = size.captured(2).toDouble();
        if (!onScreenScale(width) || !onScreenScale(height))
            return -pos;
        r.setWidth(int(width));
        r.setHeight(int(height));
        pos += int(size.capturedLength(0));
    }
    const QRegularExpressionMatch contrast = ms_contrastDecoder.match(text.mid(pos));
    if (contrast.hasMatch()) {
        // Until here nothing has been applied. Position and size are only collected in r and take
        // effect together with the colours and the picture.
        const QString picture = contrast.captured(3).trimmed();
        if (inGuiThread(this)) {
            // The text names the foreground first while setAppearance takes the background first,
            // so captures 2 and 1 are passed in swapped order. The queued call below does the
            // same.
            setAppearance(r, contrast.captured(2), contrast.captured(1), picture);
        } else {
            QMetaObject::invokeMethod(this, "setAppearance", Qt::BlockingQueuedConnection, Q_ARG(QRect, r),
                                      Q_ARG(QString, contrast.captured(2)), Q_ARG(QString, contrast.captured(1)),
                                      Q_ARG(QString, picture));
        }
        emit onResize(this);
        pos += int(contrast.capturedLength(0));
    }
    return pos;
}

bool VNGraph::toFile(const QString& name, bool withEquations, bool append)
{
    // While the script is still waiting, the graph holds only a part of its items, and saving now
    // would write that part as if it were the whole.
    if (m_source && m_source->isWaiting())
        return false;
    QString text = getWindowDescription() + QLatin1Char('\n');
    // The equation goes on the line before the item that shows the signal, so a reader going from
    // top to bottom meets the definition first.
    auto definitions = [&](VNAbstractSignal* signal) {
        if (withEquations && signal)
            text += signal->getEquation(true, false, false) + QLatin1Char('\n');
    };
    for (VNTrace* trace : m_pTraceManager->getTraces()) {
        definitions(trace->getSignal());
        text += trace->getDescription(false) + QLatin1Char('\n');
    }
    for (VNLegend* legend : m_pLegendManager->getLegends()) {
        // A legend that belongs to a trace gets no line of its own; the trace's line has been
        // written above.
        if (m_pTraceManager->findTrace(legend))
            continue;
        definitions(legend->getSignal());
        text += legend->getDescription(false) + QLatin1Char('\n');
    }
    const QByteArray bytes = VNUTFCodec::toBytes(text);
    // Appending adds the graph's text to a file that already has content, which logProfile needs
    // for its log. Being unbuffered, a short write shows in the count that is compared here.
    if (append) {
        QFile file(name);
        return file.open(QIODevice::Append | QIODevice::Unbuffered) && file.write(bytes) == bytes.size();
    }
    // The whole file, written beside and renamed over: a failed save (a
    // full disk) leaves the old one.
    return VNModel::replaceFileContent(name, bytes);
}

void VNGraph::defineSource(VNScript* source)
{
    m_source = source;
}

VNScript* VNGraph::getSource() const
{
    return m_source.data();
}

VNProfileStructure* VNGraph::getStructure() const
{
    // Null once the log manager is gone, so callers test the result. A legends window shares its
    // owner's log manager and gets the owner's structure.
    return m_logManager ? m_logManager->getStructure() : nullptr;
}

void VNGraph::setStructure(VNProfileStructure* structure)
{
    if (m_logManager)
        m_logManager->setStructure(structure);
}

void VNGraph::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

QString VNGraph::chooseFile(QWidget* parent, const QString& title, bool save, const QString& start)
{
    // An installed chooser is asked first, even where no dialog could be answered. It does not
    // receive the start path.
    if (fileChooser())
        return fileChooser()(parent, title, save);
    // An empty name is what a cancelled dialog gives too, so callers need only one test for both
    // cases.
    if (!VNGui::popupsAnswerable())
        return QString();
    // No overwrite question: the callers ask or replace through a new file.
    return save ? QFileDialog::getSaveFileName(parent, title, start, QString(), nullptr,
                                               QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(parent, title, start.isEmpty() ? QStringLiteral("*.*") : start);
}

// ---- Items -----------------------------------------------------------------------

void VNGraph::addTrace(VNTrace* trace)
{
    if (!trace)
        return;
    // The legend goes in before its trace. addLegend ignores one it already holds, so a trace
    // whose legend was added earlier causes no duplicate.
    if (VNLegend* legend = trace->getLegend())
        addLegend(legend);
    // The unique connection keeps a trace that is added twice from reporting each scale change
    // twice.
    connect(trace, &VNTrace::xScaleChanged, this, &VNGraph::changeXScale, Qt::UniqueConnection);
    trace->setGraph(this);
    m_pTraceManager->addTrace(trace, m_homeSlot == nullptr);
    trace->setContrast(m_background, m_foreground);
    hideConfiguration();
    m_modified = true;
    resizeEvent(nullptr);
}

// Takes the trace and its legend out of the graph but deletes neither. The caller decides what
// becomes of them; clear, for instance, schedules the delete itself.
void VNGraph::removeTrace(VNTrace* trace)
{
    if (!trace)
        return;
    if (VNLegend* legend = trace->getLegend())
        removeLegend(legend);
    disconnect(trace, nullptr, this, nullptr);
    m_pTraceManager->removeOne(trace);
    m_modified = true;
    resizeEvent(nullptr);
}

void VNGraph::addLegend(VNLegend* legend)
{
    if (!legend || m_pLegendManager->getLegends().contains(legend))
        return;
    m_pLegendManager->addLegend(legend);
    m_modified = true;
    legend->setContrast(legend->getPenColor(), m_background, m_foreground);
    connect(legend, &VNLegend::selected, this, &VNGraph::legendSelected, Qt::UniqueConnection);
    connect(legend, &VNLegend::changeConfig, this, &VNGraph::changeConfig, Qt::UniqueConnection);
    connect(legend, &VNLegend::changeContents, this, &VNGraph::editSignal, Qt::UniqueConnection);
    connect(legend, &VNLegend::changeColor, this, &VNGraph::editColor, Qt::UniqueConnection);
    // The signal has more than one overload, and qOverload picks the one that carries the legend,
    // which editValue needs to know whose value to edit.
    connect(legend, qOverload<VNLegend*>(&VNLegend::changeValue), this, &VNGraph::editValue, Qt::UniqueConnection);
    connect(legend, &VNLegend::moveLegend, this, &VNGraph::moveTrace, Qt::UniqueConnection);
    resize();
}

void VNGraph::removeLegend(VNLegend* legend)
{
    // Links are cut only if the legend really was in the manager. The layout below runs either
    // way.
    if (m_pLegendManager->removeLegend(legend)) {
        disconnect(legend, nullptr, this, nullptr);
        disconnect(this, nullptr, legend, nullptr);
        m_modified = true;
    }
    resize();
}

void VNGraph::clear()
{
    // Each turn takes the first trace anew, as removing one changes the list. The loop ends only
    // because removeTrace takes the trace out of the manager.
    while (m_pTraceManager->numTraces() > 0) {
        VNTrace* trace = m_pTraceManager->getTraces().first();
        removeTrace(trace);
        // The delete waits for the event loop, since a call may still be running in the trace. A
        // caller that needs the old items gone at once flushes the deferred deletes, as
        // loadConfiguration does.
        trace->deleteLater();
    }
    // The legends of traces left with them above, so what remains here are legends of no trace.
    while (!m_pLegendManager->getLegends().isEmpty()) {
        VNLegend* legend = m_pLegendManager->getLegends().first();
        removeLegend(legend);
        // A removed legend is no longer shown; it goes with its last
        // connections.
        legend->deleteLater();
    }
    if (m_codeEditor)
        m_codeEditor->clear();
    m_modified = true;
}

void VNGraph::resize()
{
    resizeEvent(nullptr);
    // A legends window has no legends window of its own, so this ends after one step.
    if (m_legendsWindow)
        m_legendsWindow->resize();
}

void VNGraph::autoSizeButtons()
{
    if (m_autoSizeButtons)
        m_pLegendManager->autoSizeButtons();
}

void VNGraph::arrangeButtons()
{
    if (m_pTraceManager->getLegendsDetached() && !m_owner)
        return;
    // The list is copied because a list of legends does not convert to a list of their base class,
    // which the arranging function takes.
    QList<VNLegendPainter*> legends;
    for (VNLegend* legend : m_pLegendManager->getLegends())
        legends.append(legend);
    QRectF frame = m_pTraceManager->getPlotArea();
    VNLegendPainter::arrangeButtons(&legends, nullptr, frame, m_pTraceManager->getLegendArea(), 0,
                                    m_pTraceManager->getLineHeight(), -1);
}

// ---- Appearance ------------------------------------------------------------------

void VNGraph::setObjectName(const QString& name, bool base)
{
    // A base name is the lasting one; a name set without the flag covers it for a while. With base
    // a and a.log shown, a new base b leaves a.log on display until stopLogging puts the base name
    // back. Without such a cover both change together.
    if (base) {
        if (objectName() == m_baseName)
            QWidget::setObjectName(name);
        m_baseName = name;
    } else {
        QWidget::setObjectName(name);
    }
    setWindowTitle(objectName());
    if (m_legendsWindow)
        m_legendsWindow->setObjectName(objectName() + QStringLiteral("-Legends"), true);
    // Listeners get the name that was passed in. For a base name that is covered at the moment,
    // this differs from the one in the title.
    emit nameChanged(name);
}

QString VNGraph::stylePath(const QString& name)
{
    // Only the plain name of a file listed in the styles directory: a path,
    // "..", or a link that leaves the directory gives none.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name == QLatin1String("..") || name == QLatin1String("."))
        return QString();
    const QFileInfo info(QDir(STYLES_DIR).filePath(name));
    if (!info.isFile())
        return QString();
    const QString styles = QFileInfo(QString(STYLES_DIR)).canonicalFilePath();
    // Both paths are compared with links resolved. The added slash keeps a neighbour whose name
    // merely begins like the styles directory from counting as inside it.
    if (styles.isEmpty() || !info.canonicalFilePath().startsWith(styles + QLatin1Char('/')))
        return QString();
    return info.filePath();
}

void VNGraph::setPixmap(const QString& name)
{
    // The old picture goes first, so an empty or refused name leaves the graph with its plain
    // background colour.
    delete m_pixmap;
    m_pixmap = nullptr;
    m_pixmapName.clear();
    const QString path = stylePath(name);
    if (path.isEmpty())
        return;
    m_pixmap = new QPixmap(path);
    // Only the plain name is kept, since that is what getWindowDescription writes and stylePath
    // accepts again.
    m_pixmapName = name;
}

void VNGraph::setContrast(const QColor& background, const QColor& foreground)
{
    if (background.isValid())
        m_background = background;
    if (foreground.isValid())
        m_foreground = foreground;
    // The items get the colours as passed, invalid ones included, and not the graph's stored pair.
    // An invalid colour changes nothing in the graph itself.
    for (VNTrace* trace : m_pTraceManager->getTraces())
        trace->setContrast(background, foreground);
    m_pLegendManager->setContrast(background, foreground);
    for (VNDoubleComboSpinBox* box : {m_highBox, m_lowBox}) {
        if (box)
            box->setColor(foreground);
    }
}

void VNGraph::setAppearance(const QRect& geometry, const QString& background, const QString& foreground,
                            const QString& pixmap)
{
    setGeometry(geometry);
    // A text that is no colour gives an invalid QColor, which setContrast skips, so a misspelt
    // name keeps the present colour.
    setContrast(QColor(background), QColor(foreground));
    // An empty name means no change; it does not take a present picture away.
    if (!pixmap.isEmpty())
        setPixmap(pixmap.trimmed());
}

void VNGraph::displayValues()
{
    m_pLegendManager->swapDisplayFlags(0x4);
    m_menu->setLegendVisibility(m_pLegendManager, m_pTraceManager->getLegendsDetached());
}

void VNGraph::displayLegends()
{
    m_pLegendManager->swapDisplayFlags(0x1);
    m_menu->setLegendVisibility(m_pLegendManager, m_pTraceManager->getLegendsDetached());
}

void VNGraph::moveTrace(VNLegend* sender)
{
    m_pLegendManager->setCurrentLegend(sender);
    // The legend's trace becomes active and selected for the move. A legend without a trace leaves
    // no active trace, and the release then moves the legend alone.
    m_pTraceManager->setActive(sender ? m_pTraceManager->findTrace(sender) : nullptr, sender != nullptr);
    if (sender) {
        // paintEvent now draws a frame at the place of the drop, and mouseReleaseEvent carries out
        // the move.
        m_moving = true;
        m_modified = true;
    }
}

// Works as a switch: it opens the legends window if there is none and drops it otherwise. Called
// on the legends window, it acts on the owner.
void VNGraph::detachLegends()
{
    if (m_owner) {
        m_owner->detachLegends();
        return;
    }
    if (m_legendsWindow) {
        // Without its owner link the window's destructor leaves this graph alone. The delete is
        // deferred because the request may come from that very window, whose code still has to
        // return.
        m_legendsWindow->m_owner = nullptr;
        m_legendsWindow->deleteLater();
        m_legendsWindow = nullptr;
    } else {
        const QString name = objectName() + QStringLiteral("-Legend");
        auto* window = new VNGraph(name, nullptr, {}, nullptr);
        window->setObjectName(name, true);
        // From here the window shows and edits the owner's items. Its own managers stay empty, and
        // its destructor recognises the borrowed ones by comparing addresses.
        window->m_pTraceManager = m_pTraceManager;
        window->m_pLegendManager = m_pLegendManager;
        // The log manager the window made for itself is dropped, so that both windows report and
        // control the same log.
        delete window->m_logManager.data();
        window->m_logManager = m_logManager;
        // The window is the context of the connection, so Qt removes the lambda when the window
        // goes, before its captured pointer can dangle.
        connect(m_logManager.data(), &VNLogManager::nameChanged, window,
                [window](const QString& logName, bool base) { window->setObjectName(logName, base); });
        window->m_owner = this;
        window->m_menu->setLegendVisibility(m_pLegendManager, true);
        window->m_background = m_background;
        window->m_foreground = m_foreground;
        m_legendsWindow = window;
        const QRectF area = m_pTraceManager->getLegendArea();
        window->setGeometry(QRect(qRound(area.x()), qRound(area.y()), qRound(area.width()), qRound(area.height())));
        // The legend area is in this graph's coordinates, while a window without a parent is
        // placed on the screen. The move puts it over the spot where the legends were.
        window->move(mapToGlobal(area.topLeft().toPoint()));
        window->show();
    }
    m_pTraceManager->setLegendsDetached(!m_legendsWindow.isNull());
    m_menu->setLegendVisibility(m_pLegendManager, m_pTraceManager->getLegendsDetached());
    m_pLegendManager->detach(m_legendsWindow ? static_cast<QWidget*>(m_legendsWindow.data()) : this);
    resize();
}

// ---- Value editor ----------------------------------------------------------------

void VNGraph::hideSpinBoxes()
{
    // More than hiding: the time axis and the active trace lose their selection too. As
    // resizeEvent calls this, any new layout clears the active trace.
    m_pTraceManager->setXSelected(false);
    m_pTraceManager->setActive(nullptr, false);
    if (m_valueBox)
        m_valueBox->hide();
    for (VNDoubleComboSpinBox* box : {m_highBox, m_lowBox}) {
        if (box) {
            box->setTitle(TITLE_NONE, box->getTitle());
            box->hide();
        }
    }
}

void VNGraph::autoScaleTrace()
{
    // Scaled first, because hideSpinBoxes drops the active trace.
    m_pTraceManager->autoScaleTrace();
    hideSpinBoxes();
}

void VNGraph::clearProfile()
{
    if (!m_pTraceManager->clearProfile())
        m_pLegendManager->clearProfile();
    update();
}

void VNGraph::openScaleEditors(VNTrace* trace, bool xScale)
{
    if (!trace)
        return;
    // The two boxes are made together on first use and kept, so testing one is enough.
    if (!m_highBox) {
        m_highBox = new VNDoubleComboSpinBox(this, QStringLiteral("High"));
        m_lowBox = new VNDoubleComboSpinBox(this, QStringLiteral("Low"));
        connect(m_highBox, &VNDoubleComboSpinBox::onChange, this, &VNGraph::changeTraceScale);
        connect(m_lowBox, &VNDoubleComboSpinBox::onChange, this, &VNGraph::changeTraceScale);
        // Both ends in one unit: the scale is read in the High editor's.
        m_highBox->setSibling(m_lowBox);
    }
    // Remembered for changeTraceScale, which is told only whether the edit is done and not which
    // axis it concerns.
    m_editingX = xScale;
    VNAxis& axis = xScale ? trace->xAxis() : trace->yAxis();
    axis.editScale(m_lowBox, m_highBox, xScale ? m_foreground : trace->getPen().color());
    m_highBox->raise();
    m_lowBox->raise();
}

void VNGraph::changeTraceScale(bool done)
{
    if (!m_highBox || !m_lowBox)
        return;
    VNFormat* units = m_highBox->getFormat();
    m_pTraceManager->changeTraceScale(m_editingX, m_highBox->value(), m_lowBox->value(),
                                      units ? units->getAbbr() : QString());
    // A new time span moves the axes and the legends.
    if (m_editingX && m_pTraceManager->getActiveTrace())
        resize();
    if (done) {
        m_highBox->hide();
        m_lowBox->hide();
    }
    update();
}

void VNGraph::changeXScale(double scale, VNFormat* units)
{
    m_pTraceManager->changeXScale(scale, units);
}

void VNGraph::animateX(double offset, double scale)
{
    m_pTraceManager->animateX(offset, scale);
}

void VNGraph::Zoom(double factor, bool autoRange)
{
    for (VNTrace* trace : m_pTraceManager->getTraces()) {
        trace->Zoom(factor, autoRange, nullptr, 0.0);
        // Auto range ends up off for every trace, whatever was passed to the zoom, so the new
        // scale is a fixed one.
        trace->setAutoRange(false);
    }
}

void VNGraph::enableGrid()
{
    // Types 1 and 2 both go to 0, and 0 goes to 1, so this switches the grid as a whole.
    m_pTraceManager->setGridType(m_pTraceManager->getGridType() <= 0 ? 1 : 0);
    resizeEvent(nullptr);
}

void VNGraph::enableSmallGrid()
{
    // Type 2 goes back to 1, and 0 or 1 goes to 2. Switching the small grid off thus leaves the
    // plain grid on, even if there was no grid before.
    m_pTraceManager->setGridType(m_pTraceManager->getGridType() <= 1 ? 2 : 1);
    resizeEvent(nullptr);
}

void VNGraph::editValue(VNLegend* sender)
{
    hideSpinBoxes();
    if (!sender)
        return;
    if (!m_valueBox) {
        m_valueBox = new VNDoubleComboSpinBox(this);
        connect(m_valueBox, &VNDoubleComboSpinBox::onChange, this, &VNGraph::changeTraceValue);
    }
    sender->styleValue(m_valueBox);
    VNValue* value = sender->getValueObject();
    // The legend's own format wins over the value's. Without either, the numbers are shown
    // unscaled.
    VNFormat* format = sender->getFormatOverride();
    if (!format && value)
        format = value->getFormat();
    double current = 0.0;
    // A legend without a value object gets no limits, as there is no range to take them from.
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    if (value) {
        current = value->getScaledValue();
        if (format) {
            // The limits are converted to the unit on display. With scale 1.8 and offset 32, a
            // range of 0 to 100 becomes 32 to 212.
            low = format->getScale() * value->getMinimum() + format->getOffset();
            high = format->getScale() * value->getMaximum() + format->getOffset();
        } else {
            low = value->getMinimum();
            high = value->getMaximum();
        }
    }
    m_valueBox->setFormat(format);
    // The value's range fits the keyboard's mask to it.
    m_valueBox->changeAttribute(value);
    m_valueBox->setRange(low, high);
    m_valueBox->setValue(current, 2, nullptr);
    m_valueBox->show(format);
    // Set only now, after hideSpinBoxes at the top has cleared the active trace. changeTraceValue
    // looks here for the item that takes the number.
    m_pLegendManager->setCurrentLegend(sender);
    m_pTraceManager->setActive(m_pTraceManager->findTrace(sender), false);
    m_valueBox->onSelect();
}

void VNGraph::changeTraceValue(bool done)
{
    if (!m_valueBox)
        return;
    if (VNLegend* legend = m_pLegendManager->getCurrentLegend())
        legend->overrideValue(m_valueBox->value(), m_valueBox->getFormat());
    else if (VNTrace* trace = m_pTraceManager->getActiveTrace())
        trace->overrideValue(m_valueBox->value(), m_valueBox->getFormat());
    if (done) {
        // The current legend is cleared explicitly, since hideSpinBoxes resets only the trace
        // side. A later change then cannot reach the old legend.
        m_pLegendManager->setCurrentLegend(nullptr);
        m_pTraceManager->setActive(nullptr, false);
        hideSpinBoxes();
    }
}

// ---- Touch ---------------------------------------------------------------------

void VNGraph::mousePressEvent(QMouseEvent* event)
{
    // Cleared before the press is handed on, because moveTrace, which answers a legend's move
    // signal, sets it again.
    m_moving = false;
    m_pressTime.start();
    m_pressPos = m_lastPos = m_currentPos = event->position();
    setFocus();
    hideSpinBoxes();
    // The right button opens a menu at once and leaves the tap logic out of it. A legends window
    // skips this block.
    if (event->button() == Qt::RightButton && !m_owner) {
        m_clickTimer.stop();
        const QPoint global = event->globalPosition().toPoint();
        if (VNTrace* axis = m_pTraceManager->findAxis(m_pressPos)) {
            // The trace is made active before menuState is called, as that takes its entries from
            // the active trace.
            m_pTraceManager->setActive(axis, false);
            m_menu->setTraceOptions(menuState());
            m_menu->showZoom(global);
            return;
        }
        if (VNTrace* trace = findLegendTrace(m_pressPos)) {
            m_pTraceManager->setActive(trace, false);
            m_menu->setTraceOptions(menuState());
            m_menu->show(global);
            return;
        }
    }
    // The second press of a double tap. The release that follows decides, so nothing is selected
    // here.
    if (m_clickTimer.isActive())
        return;
    // If the button is still down after 1500 ms, holdOn may switch to panning. The release stops
    // this timer.
    m_holdTimer.start(1500);
    VNTraceManager* traces = m_pTraceManager;
    if (!m_owner) {
        for (VNTrace* trace : traces->getTraces()) {
            if (trace->press(m_pressPos, m_lockType))
                return;
        }
    }
    if (VNLegend* legend = findLegend(m_pressPos)) {
        if (legend->press(m_pressPos, m_lockType))
            return;
    }
    if (!m_owner) {
        if (traces->selectActiveTrace(m_pressPos)) {
            m_selecting = true;
            return;
        }
        if (traces->getPlotArea().contains(m_pressPos)) {
            traces->setActive(nullptr, false);
            if (event->button() == Qt::RightButton) {
                m_menu->setTraceOptions(menuState());
                m_menu->show(event->globalPosition().toPoint());
            } else {
                // The whole plot is stored as the selection. finishDrag compares the two later,
                // which is how it knows a drag that began in the open plot from one on an axis.
                traces->setSelection(traces->getPlotArea());
                m_selecting = true;
            }
        } else {
            m_selecting = traces->selectXAxis(m_pressPos);
        }
    }
    resizeEvent(nullptr);
}

void VNGraph::mouseMoveEvent(QMouseEvent* event)
{
    // Small movements in the first 300 ms belong to a tap and are ignored. After a double click
    // the press time is invalid, so its remaining moves are dropped as well.
    if (m_clickTimer.isActive() || !m_pressTime.isValid() || m_pressTime.elapsed() < 300)
        return;
    m_currentPos = event->position();
    VNTraceManager* traces = m_pTraceManager;
    const double marker = traces->getUpdatedMarkerPosition();
    // NaN means there is no marker. One within a pixel of the press follows the mouse, and the
    // press point moves along: at 105.7 the marker is set to 105, and the difference of 0.7 still
    // holds it at the next move.
    if (!std::isnan(marker) && std::fabs(marker - m_pressPos.x()) < 1.0) {
        traces->setMarker(int(m_currentPos.x()));
        m_pressPos = m_currentPos;
        update();
        return;
    }
    if (!m_selecting)
        return;
    if (traces->getZoomType()) {
        // The x difference is last minus current and the y difference is current minus last, as y
        // grows downwards on screen. Going 10 right and 10 down gives (-10, 10).
        const QPointF delta(int(m_lastPos.x() - m_currentPos.x()), int(m_currentPos.y() - m_lastPos.y()));
        m_pressPos = traces->panZoom(m_pressPos, delta);
        m_lastPos = m_currentPos;
        update();
    } else if (std::abs(int(m_currentPos.x() - m_pressPos.x())) >= 2
               && std::abs(int(m_currentPos.y() - m_pressPos.y())) >= 2) {
        m_lastPos = m_currentPos;
        traces->clipToSelected(m_lastPos);
        update();
    }
}

void VNGraph::mouseReleaseEvent(QMouseEvent* event)
{
    ++m_clickCount;
    m_holdTimer.stop();
    m_pTraceManager->setPan(false);
    m_currentPos = m_lastPos = event->position();
    // A release while the first tap's window is open ends the wait early. The count is then
    // normally 2, and checkClick makes it a double tap.
    if (m_clickTimer.isActive()) {
        checkClick();
        return;
    }
    if (m_pressTime.isValid() && m_pressTime.elapsed() < 800) {
        // A tap: decided when the click window ends or at the next release.
        m_clickTimer.start(800);
        return;
    }
    m_clickCount = 0;
    // Runs before the test of m_moving, because a drag that ended in a zoom or an axis move clears
    // that flag and must not be handled a second time.
    finishDrag();
    if (m_moving && m_lockType > 4) {
        if (m_pTraceManager->getActiveTrace()) {
            moveActiveTrace(true);
        } else if (VNLegend* legend = m_pLegendManager->getCurrentLegend()) {
            // A legend of no trace goes before or after the legend it is
            // dropped beside.
            VNLegend* target = nullptr;
            int side = 0;
            findNewLegendPosition(target, side);
            if (m_pLegendManager->moveLegend(legend, target, side)) {
                m_modified = true;
                resize();
            }
        }
    }
    m_moving = false;
    update();
}

void VNGraph::finishDrag()
{
    // A drag counts only if it covers at least 2 pixels in both directions. From (10,10) to
    // (80,11) the height is 1, so nothing is zoomed.
    if (std::abs(int(m_lastPos.x() - m_pressPos.x())) <= 1 || std::abs(int(m_lastPos.y() - m_pressPos.y())) <= 1)
        m_selecting = false;
    if (!m_selecting)
        return;
    m_selecting = false;
    VNTraceManager* traces = m_pTraceManager;
    // The drag may go in any direction, so the corners are sorted and the widths and heights below
    // cannot be negative.
    const QPointF from(std::min(m_pressPos.x(), m_lastPos.x()), std::min(m_pressPos.y(), m_lastPos.y()));
    const QPointF to(std::max(m_pressPos.x(), m_lastPos.x()), std::max(m_pressPos.y(), m_lastPos.y()));
    m_pressPos = from;
    m_lastPos = to;
    const QRectF plot = traces->getPlotArea();
    const bool windowZoom = !traces->getZoomType();
    if (traces->isXSelected()) {
        if (traces->getSelection().contains(m_currentPos) && windowZoom)
            traces->Zoom(QRectF(from.x(), plot.y(), to.x() - from.x(), plot.height()));
        m_moving = false;
        return;
    }
    if (VNTrace* active = traces->getActiveTrace()) {
        VNTrace* target = traces->findAxis(m_currentPos);
        // Dropped away from its own axis, the trace moves there instead of being zoomed. Lock
        // types up to 4 do not allow moving.
        if (target != active && m_lockType > 4) {
            moveActiveTrace(false);
            return;
        }
        if (target && target->yAxis().getBoundary().contains(m_currentPos) && windowZoom) {
            target->Zoom(QRectF(plot.x(), from.y(), plot.width(), to.y() - from.y()));
            // Automatic ranging would work against the scale the user has just chosen, so it is
            // switched off for this trace.
            target->setAutoRange(false);
        }
        m_moving = false;
        return;
    }
    const QRectF selection = traces->getSelection();
    // A relative comparison, as the rectangles are doubles: at 480 it allows a difference of
    // 0.0048. The test includes equality so that two zeros count as the same.
    auto same = [](double a, double b) { return std::fabs(a - b) <= 0.00001 * std::max(std::fabs(a), std::fabs(b)); };
    if (windowZoom && same(selection.x(), plot.x()) && same(selection.y(), plot.y())
        && same(selection.width(), plot.width()) && same(selection.height(), plot.height()))
        traces->Zoom(QRectF(from.x(), from.y(), to.x() - from.x(), to.y() - from.y()));
    m_moving = false;
}

void VNGraph::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_clickTimer.stop();
    // Qt sends one more release after its own double click. That raises the count from -1 to 0,
    // and with the press time invalid it is not taken for another tap.
    m_clickCount = -1;
    m_pressTime.invalidate();
    // checkClick passes null; the position then is that of the last release.
    if (event)
        m_currentPos = event->position();
    m_pressPos = m_currentPos;
    if (m_pLegendManager->doubleClick(m_currentPos, m_lockType)) {
        update();
        return;
    }
    if (m_owner)
        return;
    VNProfileStructure* structure = getStructure();
    if (m_pTraceManager->doubleClick(m_currentPos, m_lockType, !(structure && structure->isLog()))) {
        update();
        return;
    }
    if (!m_pTraceManager->getPlotArea().contains(m_currentPos))
        return;
    // With the profile table open, the double click picks a row there and sets no marker.
    if (selectTableRow()) {
        update();
        return;
    }
    if (isPcVersion) {
        m_pTraceManager->setMarker(int(m_pressPos.x()));
    } else if (m_lockType <= 3) {
        Zoom(100.0, false);
    } else {
        m_menu->setTraceOptions(menuState());
        m_menu->show(QPoint(MENU_SCREEN_WIDTH / 2 - 70, MENU_SCREEN_HEIGHT / 2 - 70));
    }
    update();
}

void VNGraph::mouseClickEvent(QMouseEvent* event)
{
    m_clickTimer.stop();
    // A single tap anywhere takes the markers away, even if a legend then handles the tap.
    m_pTraceManager->clearMarkers();
    m_clickCount = 0;
    if (event)
        m_currentPos = event->position();
    m_pressPos = m_currentPos;
    if (m_pLegendManager->click(m_currentPos, m_lockType)) {
        update();
        return;
    }
    if (!m_owner && m_pTraceManager->click(m_currentPos, m_lockType))
        resizeEvent(nullptr);
    update();
}

void VNGraph::checkClick()
{
    // The count is copied before it is reset, and the handlers called below set it again
    // themselves.
    const int count = m_clickCount;
    m_clickTimer.stop();
    m_clickCount = 0;
    if (count > 1)
        mouseDoubleClickEvent(nullptr);
    else
        mouseClickEvent(nullptr);
}

void VNGraph::holdOn()
{
    m_holdTimer.stop();
    int displacement;
    if (m_pTraceManager->getActiveTrace())
        displacement = int(m_currentPos.y() - m_pressPos.y());
    else
        displacement = int((m_currentPos - m_pressPos).manhattanLength());
    if (displacement <= 9)
        m_pTraceManager->setPan(true);
}

void VNGraph::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left)
        m_pTraceManager->moveMarker(-1);
    else if (event->key() == Qt::Key_Right)
        m_pTraceManager->moveMarker(1);
    else
        return QWidget::keyPressEvent(event);
    update();
}

QRectF VNGraph::findNewAxisPosition(VNTrace*& trace, int& position, bool* onAxis)
{
    trace = findLegendTrace(m_currentPos);
    if (trace) {
        // Over the active trace's own legend there is no new place. The empty rectangle says so,
        // with trace still naming the active one.
        if (trace == m_pTraceManager->getActiveTrace())
            return QRectF();
        VNLegend* legend = trace->getLegend();
        if (!legend)
            return QRectF();
        // A copy, as findDropSpace writes the side into the point it is given.
        QPointF side = m_currentPos;
        const QRectF r = legend->findDropSpace(side);
        // Packs the two coordinates into one number: (1,0) gives 1, (0,1) gives 2 and (1,1) gives
        // 3.
        position = int(2 * side.y() + side.x());
        if (onAxis)
            *onAxis = false;
        return r;
    }
    return m_pTraceManager->findAxisPosition(m_currentPos, trace, position, onAxis);
}

QRectF VNGraph::findNewLegendPosition(VNLegend*& legend, int& position)
{
    position = 0;
    const QRectF r = m_pLegendManager->findLegendPosition(m_currentPos, legend, position);
    if (legend)
        return r;
    VNTrace* trace = nullptr;
    // With no legend near, an axis place serves, but only if no trace was found there. A legend of
    // no trace cannot go beside a trace's axis, so that case gives an empty rectangle.
    const QRectF axis = m_pTraceManager->findAxisPosition(m_currentPos, trace, position, nullptr);
    return trace ? QRectF() : axis;
}

void VNGraph::moveActiveTrace(bool remove)
{
    VNTrace* trace = nullptr;
    int position = 0;
    bool onAxis = true;
    findNewAxisPosition(trace, position, &onAxis);
    // Must come before resizeEvent, whose layout clears the active trace.
    m_pTraceManager->moveActiveTrace(trace, position, onAxis, m_currentPos, remove);
    m_moving = false;
    resizeEvent(nullptr);
}

// ---- Painting and layout -------------------------------------------------------

void VNGraph::paintEvent(QPaintEvent*)
{
    if (m_codeEditor && !m_codeEditor->isHidden()) {
        // Monitored signals show their present values.
        if (m_codeEditor->getValues())
            m_codeEditor->refresh();
        // An editor as tall as the graph hides the plot, so there is nothing to draw.
        if (m_codeEditor->height() == height())
            return;
    }
    QPainter painter(this);
    // Qt does not support exceptions leaving an event handler. The painter is made outside the
    // block, so it ends properly after one is caught.
    try {
        if (m_pixmap) {
            if (m_pixmap->width() > 16 && m_pixmap->height() > 16)
                painter.drawPixmap(rect(), *m_pixmap);
        } else {
            painter.fillRect(rect(), m_background);
        }
        // Text can be measured only with a painter, so the first paint does it, and the layout is
        // then repeated with the real font size.
        if (m_pTraceManager->getFontSize().height() <= 0) {
            painter.setPen(m_foreground);
            const QRectF bounds = painter.boundingRect(QRectF(rect()), 0, QStringLiteral("0."));
            m_pTraceManager->setFontSize(bounds.size());
            resizeEvent(nullptr);
        }
        const bool legendsWindow = !m_owner.isNull();
        // A log that was stopped keeps its view where it stopped.
        VNProfileStructure* structure = getStructure();
        const bool stoppedLog = structure && structure->isLog() && !structure->isLogging();
        if (!legendsWindow && m_pTraceManager->numTraces() > 0 && !stoppedLog)
            m_pTraceManager->autoRangeOffset();
        if (!legendsWindow) {
            // The rows chosen in the table are marked on the plot.
            QList<double> marks = m_profileTable ? m_profileTable->getSelectedX() : QList<double>();
            m_pTraceManager->paint(&painter, m_foreground, m_profileTable ? &marks : nullptr);
        }
        if (!m_pTraceManager->getLegendsDetached() || legendsWindow)
            m_pLegendManager->paint(&painter);
        VNTrace* active = m_pTraceManager->getActiveTrace();
        if (m_selecting && !legendsWindow) {
            const QRectF selection = m_pTraceManager->getSelection();
            // The pointer has left the active trace's selection, so the drag is a move, and a
            // frame shows where the trace would land. Otherwise the zoom rectangle is drawn.
            if (active && !selection.contains(m_currentPos)) {
                if (m_pTraceManager->isActiveSelected() && m_lockType > 4) {
                    VNTrace* target = nullptr;
                    int position = 0;
                    painter.setPen(active->getPen().color());
                    painter.drawRect(findNewAxisPosition(target, position, nullptr));
                }
            } else if (!m_pTraceManager->getZoomType()) {
                // The clip to the selection holds only for this rectangle; restore gives the later
                // drawing the full widget again.
                painter.save();
                painter.setClipRect(selection);
                painter.setPen(m_foreground);
                painter.drawRect(QRectF(m_pressPos, m_lastPos).normalized());
                painter.restore();
            }
        }
        if (m_moving) {
            VNLegend* legend = m_pLegendManager->getCurrentLegend();
            if (active && m_pTraceManager->isActiveSelected() && m_lockType > 4) {
                VNTrace* target = nullptr;
                int position = 0;
                painter.setPen(active->getPen().color());
                painter.drawRect(findNewAxisPosition(target, position, nullptr));
            } else if (legend && m_lockType > 4) {
                VNLegend* target = nullptr;
                int position = 0;
                painter.setPen(legend->getPenColor());
                painter.drawRect(findNewLegendPosition(target, position));
            } else {
                // Nothing can be moved under this lock type, or nothing is chosen, so the move
                // ends here instead of being tested at each paint.
                m_moving = false;
            }
        }
        const QRectF plot = m_pTraceManager->getPlotArea();
        painter.setClipRect(plot);
        // One warning alone is not written on the plot, as the status message already carries it.
        // From two on they are all listed, with the height of the first as line spacing.
        if (m_warnings.size() >= 2) {
            painter.setPen(m_foreground);
            const QRectF first = painter.boundingRect(plot, 0, m_warnings.first());
            QRectF line(plot.x(), plot.y(), plot.width(), first.height());
            for (const QString& warning : m_warnings) {
                painter.drawText(line, 0, warning);
                line.translate(0, first.height());
            }
        }
    } catch (const std::exception& e) {
        VN_WARNING("Graph %s not painted: %s", VN_CSTR(objectName()), e.what());
    }
}

// The event is not used, so the method doubles as the layout routine and takes a null pointer.
void VNGraph::resizeEvent(QResizeEvent*)
{
    hideSpinBoxes();
    const QRect g = geometry();
    const int w = g.width();
    int h = g.height();
    if (m_codeEditor) {
        // The editor always gets the lower half, even when hidden, but the plot gives up that
        // space only while it is shown. At a height of 272 each has 136.
        m_codeEditor->setGeometry(0, h / 2, w, h / 2);
        if (!m_codeEditor->isHidden())
            h /= 2;
    }
    int tableWidth = 0;
    if (m_profileTable && !m_profileTable->isHidden()) {
        QRect area(w / 2, 0, w / 2, h);
        // Narrowed to its columns when they leave half the graph or more.
        const int columns = m_profileTable->columnsWidth();
        // For a width of 480 and columns of 150, 479 is at least 300, so the table takes x 330 to
        // the right edge. Columns of 240 would need 480, and the table stays at half.
        if (columns > 0 && w - 1 >= 2 * columns)
            area = QRect(w - columns, 0, columns, h);
        m_profileTable->setGeometry(area);
        tableWidth = area.width();
    }
    // The plot area is worked out first, because arranging the buttons reads the plot and legend
    // areas from the manager.
    m_pTraceManager->resize(QRectF(g.x(), g.y(), w - tableWidth, h));
    autoSizeButtons();
    arrangeButtons();
    emit onResize(this);
}

VNSignalConfig* VNGraph::getSignalSelector() const
{
    return m_signalSelector.data();
}

void VNGraph::setSignalSelector(QPointer<VNSignalConfig> selector)
{
    m_signalSelector = selector;
}

void VNGraph::editSignal(VNLegend*)
{
    if (!m_signalSelector)
        m_signalSelector = new VNSignalConfig(this, script_Modes_t(m_scriptMode), nullptr, m_homeSlot);
    m_signalSelector->show();
    m_signalSelector->raise();
}

void VNGraph::setScriptMode(int mode)
{
    m_scriptMode = mode;
    // A selector gets its mode when it is made and cannot change it, so one with another mode is
    // replaced. Whether it was visible has to be read before the delete.
    if (!m_signalSelector || m_signalSelector->mode() == mode)
        return;
    const bool shown = m_signalSelector->isVisible();
    delete m_signalSelector.data();
    if (shown)
        editSignal(nullptr);
}

void VNGraph::hideConfiguration()
{
    if (m_signalSelector)
        m_signalSelector->hide();
}

// ---- Menu ----------------------------------------------------------------------

VNMenuTraceState VNGraph::menuState() const
{
    // A snapshot for the menu, to be taken after the active trace has been set. The menu then
    // needs no access to the traces.
    VNMenuTraceState state;
    const VNTraceManager* traces = m_pTraceManager;
    state.windowZoom = !traces->getZoomType();
    state.gridState = traces->getGridType();
    state.traceCount = traces->numTraces();
    VNTrace* active = traces->getActiveTrace();
    state.hasActive = active != nullptr;
    if (active) {
        state.activeLayout = active->getLayout();
        state.activeShown = active->isDisplayed();
        state.comments = active->hasComments();
        state.autoRange = active->getAutoRange();
        if (VNAbstractSignal* signal = active->getSignal())
            state.activeKey = signal->getName(NF_FULL_NAME);
        state.locked = active->getMaster() != nullptr;
    } else {
        // Without an active trace, the comment entry applies as soon as one of the traces has a
        // comment.
        for (VNTrace* trace : traces->getTraces())
            state.comments = state.comments || trace->hasComments();
    }
    for (VNTrace* trace : traces->getTraces()) {
        // The others are the traces the active one may refer to: not itself, with a signal, and
        // with a layout above TRACE_LOCKED. The flag marks the one that is its master now.
        if (trace == active || !trace->getSignal() || trace->getLayout() <= TRACE_LOCKED)
            continue;
        state.others.append({trace->getSignal()->getName(NF_FULL_NAME), active && active->getMaster() == trace});
    }
    return state;
}

void VNGraph::changeAxis()
{
    auto* action = qobject_cast<QAction*>(sender());
    // The axis is named by the text of the menu action, else by the object name of the sender. A
    // direct call has no sender and passes an empty name.
    const QString name = action ? action->text() : (sender() ? sender()->objectName() : QString());
    m_pTraceManager->changeAxis(name);
    resizeEvent(nullptr);
}

void VNGraph::changeColor()
{
    if (!VNGui::popupsAnswerable())
        return;
    const QColor colour =
        QColorDialog::getColor(m_background, parentWidget(), QStringLiteral("Select Background Color"));
    if (!colour.isValid())
        return;
    m_modified = true;
    // The foreground becomes the inverse of the new background: (255,255,224) gives (0,0,31).
    setContrast(colour, QColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue()));
    update();
}

void VNGraph::insertComment()
{
    // The trace passing nearest the touch, else the active trace at the
    // present time.
    QPointF at = m_currentPos;
    VNTrace* trace = m_pTraceManager->findTrace(at);
    double x = m_currentPos.x();
    if (!trace) {
        trace = m_pTraceManager->getActiveTrace();
        if (!trace)
            return;
        const double now = double(VNAbstractSignal::getCurrentMSecs());
        // Converts a time to a pixel. With now 2000, offset -1000, scale 0.1 and the plot's left
        // edge at 40, x is 140. selectTableRow does the reverse.
        x = (now + m_pTraceManager->getXOffset()) * m_pTraceManager->getXScale()
            + m_pTraceManager->getPlotArea().left();
    }
    if (!VNGui::popupsAnswerable())
        return;
    // The dialog runs its own event loop, in which the trace may be deleted; the guarded pointer
    // is then null. A cancelled dialog gives an empty text.
    QPointer<VNTrace> guard(trace);
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Insert Comment"), QStringLiteral("InsertComment"));
    if (text.isEmpty() || !guard)
        return;
    guard->addEvent(x, text);
    update();
}

void VNGraph::changeProfileType()
{
    VNTrace* active = m_pTraceManager->getActiveTrace();
    if (!active || !active->getSignal())
        return;
    // The active trace's signal against its calibration, in a window of its own.
    VNGraph* graph = getInstance(QString(), nullptr, nullptr);
    // Nobody keeps a pointer to this window, so it deletes itself when it is closed.
    graph->setAttribute(Qt::WA_DeleteOnClose);
    graph->setContrast(m_background, m_foreground);
    auto* trace = new VNTrace(active->getSignal(), graph, active->getPen(), QStringLiteral("Legend"),
                              VNLegendOptions::LAYOUT_BAR, PROFILE_CALIBRATION);
    graph->getTraceManager()->setLive(false);
    trace->Zoom(1.0, true, nullptr, 0.0);
    trace->ZoomX(1.0, true, nullptr, 0.0);
    m_modified = true;
}

void VNGraph::changePen()
{
    VNTrace* active = m_pTraceManager->getActiveTrace();
    if (!active)
        return;
    const QStringList styles = QDir(STYLES_DIR).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    VNGui::VNComboBoxDialog* picker = VNGui::VNComboBoxDialog::getStringComboBox(
        this, QStringLiteral("Select Style"), styles, G_NONE, false, QAbstractItemView::SingleSelection);
    // Guarded, as the trace may go while the dialog is open.
    QPointer<VNTrace> trace(active);
    if (picker->exec() != QDialog::Accepted || !trace)
        return;
    trace->setPixmap(picker->result());
    m_modified = true;
    update();
}

// ---- Logging -----------------------------------------------------------------

VNLogManager* VNGraph::getLogManager() const
{
    return m_logManager.data();
}

bool VNGraph::isLogging() const
{
    return m_logManager && m_logManager->isLogging();
}

void VNGraph::setSampleRate(int milliseconds)
{
    m_logManager->setSampleRate(milliseconds);
    m_modified = true;
}

bool VNGraph::logProfile()
{
    const bool started = m_logManager->logProfile();
    if (started) {
        // The log holds the structure, then the graph script, then the samples.
        toFile(m_logManager->getLogFileName(), false, true);
    } else {
        // Nothing samples into a file that could not be written.
        m_logManager->stopLogging();
        setObjectName(m_baseName, false);
        // A log without a file name fails without a message.
        if (!m_logManager->getLogFileName().isEmpty())
            VNGui::VNErrorDialog::displayWarningMessage(
                this, LOGGING_TITLE,
                QStringLiteral("Unable to open the log file %1.").arg(m_logManager->getLogFileName()));
    }
    // Asks for the real state instead of using the result, so the menu is right after a success as
    // well as after a failure.
    m_menu->setLoggingState(isLogging());
    return started;
}

bool VNGraph::stopLogging()
{
    // False means that nothing was being logged, which lets editLoggingSettings use this call as
    // its test too.
    if (!m_logManager->stopLogging())
        return false;
    m_menu->setLoggingState(false);
    setObjectName(m_baseName, false);
    return true;
}

void VNGraph::editLoggingSettings()
{
    if (stopLogging()) {
        VNGui::VNErrorDialog::displayInfoMessage(this, LOGGING_TITLE, QStringLiteral("Logging to file has been stopped."));
        return;
    }
    if (isPcVersion) {
        auto* settings = new VNLogSettings(this);
        settings->setAttribute(Qt::WA_DeleteOnClose);
        settings->show();
        return;
    }
    if (!VNUsbDevice::getInstance()->isUsbMounted()) {
        VNGui::VNErrorDialog::displayWarningMessage(this, LOGGING_TITLE, QStringLiteral("No USB memory stick found."));
        return;
    }
    // The instrument offers no choice of name. It is set before logProfile, which starts the log
    // with it.
    m_logManager->setLogFileName(QDir(VNUsbDevice::usbDirectory()).filePath(QStringLiteral("plot.log")));
    logProfile();
}

void VNGraph::saveLogStructure()
{
    const QString name = chooseFile(this, QStringLiteral("Select File Name"), true, logDirectory());
    if (name.isEmpty())
        return;
    if (!m_logManager->saveLogStructure(name))
        VNGui::VNErrorDialog::displayWarningMessage(this, LOGGING_TITLE,
                                                    QStringLiteral("Unable to write the file %1.").arg(name));
}

// ---- Configuration files -------------------------------------------------------

void VNGraph::saveConfiguration()
{
    const QString name = chooseFile(this, QStringLiteral("Select Configuration File"), true);
    if (name.isEmpty())
        return;
    // Written beside the old file and renamed over it: a failure keeps it.
    if (!toFile(name, false)) {
        VNGui::VNErrorDialog::displayWarningMessage(this, QStringLiteral("Save Configuration"),
                                                    QStringLiteral("Unable to write the file %1.").arg(name));
    }
}

void VNGraph::loadConfiguration()
{
    const QString name = chooseFile(this, QStringLiteral("Select File"), false);
    if (isLogging()
        && VNGui::VNConfirmDialog::displayConfirmMessage(this, objectName(), QStringLiteral("Do you wish to stop logging?")))
        stopLogging();
    if (name.isEmpty())
        return;
    clear();
    // The old items are destroyed now, before the file creates new ones. Left to the event loop,
    // they would still exist while the new items are being built.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setObjectName(QDir::current().relativeFilePath(name), true);
    // The button sizes are left alone from now on, so later layouts do not override what the file
    // asked for.
    m_autoSizeButtons = false;
    if (name.endsWith(QLatin1String(".raw"))) {
        // A raw log becomes one static trace of its points.
        importCurve(name);
    } else {
        VNSignalFactory::getInstance();
        VNSignalFactory::loadFile(name, QString(), this, nullptr, nullptr);
    }
    for (VNTrace* trace : m_pTraceManager->getTraces()) {
        trace->ZoomX(1.0, true, nullptr, 0.0);
        trace->Zoom(1.0, true, nullptr, 0.0);
    }
    resize();
}

void VNGraph::newConfiguration()
{
    auto* graph = new VNGraph(objectName(), nullptr, {}, nullptr);
    graph->setAttribute(Qt::WA_DeleteOnClose);
    // The colours are copied before the load, so colours given in the file replace them.
    graph->setContrast(m_background, m_foreground);
    graph->loadConfiguration();
    graph->show();
}

// ---- Single curves ---------------------------------------------------------------

bool VNGraph::importCurve(const QString& file)
{
    // Also catches an empty name, so loadProfile can pass on the result of a cancelled dialog
    // untested.
    if (!QFileInfo(file).isFile())
        return false;
    // The signal is named for the whole path, its equation for the file.
    QString signalName = file;
    signalName.replace(QLatin1Char(':'), QLatin1Char('\\')).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // For C:/logs/a.raw both separators have become backslashes, the last section is a.raw, and
    // the equation reads a.raw:=0.
    const QString fileName = signalName.section(QLatin1Char('\\'), -1);
    auto* signal = new VNAbstractSignal(this, signalName, QString(), fileName + QStringLiteral(":=0"));
    signal->getLogs(file);
    new VNTrace(signal, this, QPen(m_foreground), QStringLiteral("Legend"), VNLegendOptions::LAYOUT_BAR, PROFILE_STATIC);
    return true;
}

void VNGraph::loadProfile()
{
    importCurve(chooseFile(this, QStringLiteral("Select Profile"), false));
}

void VNGraph::saveProfile()
{
    // Read before the dialog: a re-layout clears the active trace.
    QPointer<VNTrace> active(m_pTraceManager->getActiveTrace());
    const QString name = chooseFile(this, QStringLiteral("Select File Name"), true);
    if (name.isEmpty())
        return;
    bool saved = false;
    if (!active) {
        // Without an active trace the whole log is written, not a single history.
        saved = m_logManager->toFile(name);
    } else {
        VNAbstractSignal* signal = active->getSignal();
        VNProfile* history = signal ? signal->getHistory(false) : nullptr;
        if (!history)
            return;
        // The layout registered for the file's extension, else the
        // history's own, else time and value separated by a blank.
        const QString extension = QLatin1Char('.') + name.section(QLatin1Char('.'), -1);
        // The name run.csv looks for a layout registered under .csv.
        VNProfileStructure* layout = VNProfileStructure::getStructureByExtension(extension);
        if (!layout)
            layout = history->getStructure();
        std::unique_ptr<VNProfileStructure> structure;
        if (layout) {
            // A copy is used, so the export works on its own structure and leaves the registered
            // or shared one alone. The unique pointer deletes it on return.
            structure.reset(new VNProfileStructure(nullptr, layout));
        } else {
            structure.reset(new VNProfileStructure(nullptr, QFileInfo(name).fileName(), QStringLiteral("^# #^\\n^\\n"),
                                                   10, QString(), QStringLiteral(","), QStringLiteral("\n")));
            structure->addColumn(QStringLiteral("time"), 0, X_AXIS, active->getXFormat(), nullptr);
            structure->addColumn(signal->getName(NF_FULL_NAME), 1, Y_AXIS, active->getFormat(), nullptr);
            structure->setNumColumns(2);
        }
        // The history keeps the file it logs to.
        const QString logFile = history->getFile()->fileName();
        saved = history->saveFile(name, structure.get());
        // Put back after a failed save as well, otherwise later logging would go to the exported
        // file.
        history->getFile()->setFileName(logFile);
    }
    if (!saved)
        VNGui::VNErrorDialog::displayWarningMessage(this, QStringLiteral("Export Trace"),
                                                    QStringLiteral("Unable to write the file %1.").arg(name));
}

void VNGraph::compareProfile()
{
    QPointer<VNTrace> active(m_pTraceManager->getActiveTrace());
    if (!active)
        return;
    const QString name = chooseFile(this, QStringLiteral("Select Profile"), false);
    // Read after the dialog and through the guarded pointer, as the trace may be gone by then.
    VNProfile* profile = active ? active->getProfile() : nullptr;
    if (!profile || !QFileInfo(name).isFile())
        return;
    double deviation = 0.0;
    const double similarity = profile->Compare(name, deviation, 0.5, nullptr);
    VNGui::VNErrorDialog::displayInfoMessage(this, QStringLiteral("Compare"),
                                             QStringLiteral("Similarity: %1\nDeviation: %2")
                                                 .arg(similarity, 0, 'g', 6)
                                                 .arg(deviation, 0, 'g', 6));
}

void VNGraph::setRange()
{
    // Opens the editors of the active trace's Y axis, else of the time axis.
    const QRect area = m_pTraceManager->getCentralArea(true);
    // If the low box is missing or hidden, no scale editor is open and there is nothing to place.
    if (!m_lowBox || !m_highBox || m_lowBox->isHidden())
        return;
    m_lowBox->setGeometry(area);
    m_lowBox->setTitle(TITLE_ABOVE, QStringLiteral("Low"));
    // About half the height of the plot: 250 gives 2 * (250 / 4) = 124 in whole numbers.
    const int down = 2 * (int(m_pTraceManager->getPlotArea().height()) / 4);
    m_highBox->setGeometry(area.translated(0, down));
    m_highBox->setTitle(TITLE_ABOVE, QStringLiteral("High"));
}

// ---- Tables ------------------------------------------------------------------------

VNProfileTable* VNGraph::openTable(VNProfileTable** table)
{
    // The address of the member is passed, so one method serves both tables, and the table can
    // clear exactly the pointer that refers to it.
    if (!*table) {
        // Its Close clears *table and deletes it; the plot then takes the
        // whole width again.
        *table = new VNProfileTable(this, nullptr, QString(), table);
        connect(*table, &VNProfileTable::closing, this, [this] { resize(); });
    }
    VNProfileTable* open = *table;
    // A first size only. The callers load the table and then call resize, which can narrow it to
    // the columns that are known by then.
    open->setGeometry(width() / 2, 0, width() / 2, height());
    open->show();
    open->raise();
    return open;
}

void VNGraph::editCalibration()
{
    VNTrace* active = m_pTraceManager->getActiveTrace();
    VNAbstractSignal* signal = active ? active->getSignal() : nullptr;
    if (!signal)
        return;
    openTable(&m_calibrationTable)->load(signal, false);
    resize();
}

void VNGraph::editProfile()
{
    // Choosing the entry again while the table is open does not reload it but turns on live
    // editing.
    if (m_profileTable && !m_profileTable->isHidden()) {
        m_profileTable->setLiveEdit(true);
        return;
    }
    const QList<VNTrace*>& traces = m_pTraceManager->getTraces();
    VNTrace* active = m_pTraceManager->getActiveTrace();
    VNProfile* profile = active ? active->getProfile() : nullptr;
    VNProfileStructure* structure = nullptr;
    // With one trace there is no doubt which is meant, so it need not be active.
    if (!profile && traces.size() == 1)
        profile = traces.first()->getProfile();
    if (!profile) {
        // Several traces: the logged columns of the plot, along the trace
        // that shows the time axis.
        VNTrace* reference = m_pTraceManager->getXAxisTrace();
        profile = reference ? reference->getProfile() : nullptr;
        if (profile)
            structure = m_logManager->createStructure(QString());
    }
    VNProfileTable* table = openTable(&m_profileTable);
    if (!profile) {
        // The table clears m_profileTable as it goes, so the layout below gives the plot the full
        // width.
        delete table;
    } else {
        // The columns have to be set up before the samples are loaded into them.
        if (structure)
            table->configure(structure);
        table->load(profile);
    }
    resize();
}

bool VNGraph::selectTableRow()
{
    VNProfileTable* table = m_profileTable;
    VNTrace* reference = m_pTraceManager->getXAxisTrace();
    // False lets the double click go on to its other uses. With a table open the result is true
    // even if no row fits, so the click ends there.
    if (!table || !reference)
        return false;
    VNProfile* shown = table->getProfile();
    if (!shown || shown->getCount() == 0)
        return true;
    // The pixel has to be read on the scale of the trace whose profile the table shows. The trace
    // with the time axis serves if none matches.
    for (VNTrace* trace : m_pTraceManager->getTraces()) {
        if (trace->getProfile() == shown)
            reference = trace;
    }
    // Turns the pixel back into a time: 140 with the left edge at 40, scale 0.1 and offset -1000
    // gives 100 / 0.1 + 1000 = 2000.
    const double x = (float(int(m_pressPos.x())) - m_pTraceManager->getPlotArea().x()) / reference->getXScale()
                     - reference->getXOffset();
    // The rows run from the oldest sample.
    const int row = int(shown->getCount()) - 1 - shown->getNumSamples(x);
    // With 100 samples and a sample number of 10 the row is 100 - 1 - 10 = 89. Results outside the
    // table select nothing.
    if (row >= 0 && row < table->getTable()->rowCount())
        table->getTable()->setCurrentCell(row, 0);
    return true;
}

// ---- Code editor -------------------------------------------------------------------

VNCodeEditor* VNGraph::getCodeEditor() const
{
    return m_codeEditor.data();
}

void VNGraph::setScriptRemainder(const QString& remainder)
{
    m_scriptRemainder = remainder;
    if (m_codeEditor)
        m_codeEditor->setScriptRemainder(remainder);
}

void VNGraph::updateCodeState()
{
    m_menu->setCodeState(m_codeEditor.data(), m_codeEditor && m_codeEditor->getValues());
}

void VNGraph::editCode()
{
    editCode(nullptr);
}

void VNGraph::editCode(bool* show)
{
    if (!m_codeEditor) {
        m_codeEditor = new VNCodeEditor(this);
        m_codeEditor->hide();
    }
    VNCodeEditor* editor = m_codeEditor.data();
    // A null pointer switches between open and closed; otherwise the flag it points to decides.
    const bool open = show ? *show : editor->isHidden();
    if (open) {
        editor->setShowText(show != nullptr);
        QList<QObject*> items;
        for (VNTrace* trace : m_pTraceManager->getTraces())
            items.append(trace);
        editor->loadItems(&items);
        for (VNLegend* legend : m_pLegendManager->getLegends()) {
            // The legend of a trace is left out, as the trace itself is already in the list.
            if (!m_pTraceManager->findTrace(legend))
                editor->addItem(legend);
        }
        editor->refresh();
        editor->show();
        editor->raise();
    } else if (!editor->isHidden()) {
        // Only a shown text can be taken back: a closed editor's text may
        // be older than the graph.
        if (VNGui::VNConfirmDialog::displayConfirmMessage(this, objectName(),
                                                          QStringLiteral("Do you wish to save the changes?")))
            implementChanges();
        editor->hide();
    }
    updateCodeState();
    resize();
}

bool VNGraph::implementChanges()
{
    if (!m_codeEditor)
        return false;
    clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_codeEditor->clear();
    m_codeEditor->update();
    m_modified = true;
    resize();
    return true;
}

void VNGraph::showSignalCode()
{
    // Opens the editor first. A new editor starts hidden, so this call shows it and the pointer is
    // set for the lines below.
    if (!m_codeEditor || m_codeEditor->isHidden())
        editCode(nullptr);
    if (m_codeEditor->hasSignals())
        m_codeEditor->removeSignals();
    else
        monitorSignalCode();
    updateCodeState();
    resize();
}

void VNGraph::monitorSignalCode()
{
    if (!m_codeEditor)
        return;
    // Signals are gathered from the traces, then from legends of no trace, and last from those
    // found for this graph that may not be on display.
    for (VNTrace* trace : m_pTraceManager->getTraces())
        m_codeEditor->addItem(trace->getSignal());
    for (VNLegend* legend : m_pLegendManager->getLegends()) {
        if (!m_pTraceManager->findTrace(legend))
            m_codeEditor->addItem(legend->getSignal());
    }
    for (VNAbstractSignal* signal : VNAbstractSignal::getSignals(this))
        m_codeEditor->addItem(signal);
    m_codeEditor->refresh();
}

void VNGraph::switchSignalMonitoring()
{
    if (!m_codeEditor)
        return;
    // While values are on, each paint refreshes the editor, so the repaint timer keeps them
    // current.
    m_codeEditor->setValues(!m_codeEditor->getValues());
    updateCodeState();
    update();
}

void VNGraph::editColor(VNLegend* sender)
{
    hideSpinBoxes();
    if (!sender || !VNGui::popupsAnswerable())
        return;
    QPointer<VNLegend> legend(sender);
    const QColor colour = QColorDialog::getColor(sender->getPenColor(), this, QStringLiteral("Select Color"));
    if (!colour.isValid() || !legend)
        return;
    // A trace and its legend share one colour, so the pen changes as well. A legend of no trace
    // changes alone.
    if (VNTrace* trace = m_pTraceManager->findTrace(legend.data())) {
        QPen pen = trace->getPen();
        pen.setColor(colour);
        trace->setPen(pen);
    }
    legend->setContrast(colour, m_background, m_foreground);
    m_modified = true;
    update();
}

} // namespace VNModel
