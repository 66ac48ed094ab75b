#include "VNGraph.h"

#include "VNAbstractDevice.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNDoubleComboSpinBox.h"
#include "VNGlobals.h"
#include "VNLegend.h"
#include "VNLegendPainter.h"
#include "VNProfileStructure.h"
#include "VNScript.h"
#include "VNSignalConfig.h"
#include "VNStartup.h"
#include "VNUTFCodec.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <exception>
#include <limits>

namespace VNModel {

VNGraph::VNGraph(const QString& name, QWidget* parent, Qt::WindowFlags flags, const char* homeSlot)
    : QWidget(parent, flags)
    , m_pTraceManager(&m_traceManager)
    , m_pLegendManager(&m_legendManager)
    , m_homeSlot(homeSlot)
{
    setObjectName(name, true);
    if (useBackgroundImage)
        setPixmap(defaultBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_NoSystemBackground, true);
    m_clickTimer.setSingleShot(true);
    connect(&m_clickTimer, &QTimer::timeout, this, &VNGraph::checkClick);
    m_holdTimer.setSingleShot(true);
    connect(&m_holdTimer, &QTimer::timeout, this, &VNGraph::holdOn);
    m_repaintTimer.setInterval(1000);
    connect(&m_repaintTimer, &QTimer::timeout, this, qOverload<>(&QWidget::repaint));
    m_repaintTimer.start();
    m_background = defaultBackgroundColor;
    m_foreground = defaultForegroundColor;
    setWindowOpacity(1.0);
    setGeometry(QRect(QPoint(0, 0), QPoint(479, 279)));
}

VNGraph* VNGraph::getInstance(const QString& name, QWidget* parent, const char* homeSlot)
{
    auto* graph = new VNGraph(name, parent, {}, homeSlot);
    if (homeSlot && parent)
        connect(graph, SIGNAL(triggerHomeMethod()), parent, homeSlot);
    // The signal-selection window would open here; this build has none.
    graph->show();
    return graph;
}

VNGraph::~VNGraph()
{
    // The legends remove themselves from the manager as they go.
    if (m_pLegendManager == &m_legendManager)
        m_legendManager.deleteAll();
    delete m_pixmap;
    m_pixmap = nullptr;
    if (m_legendsWindow) {
        VNGraph* window = m_legendsWindow.data();
        window->m_owner = nullptr;
        m_legendsWindow = nullptr;
        delete window;
    }
    if (VNGraph* owner = m_owner.data()) {
        owner->m_legendsWindow = nullptr;
        m_owner = nullptr;
        owner->resize();
    }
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
    if (m_pTraceManager->getLegendsDetached() && !m_owner)
        return nullptr;
    return m_pLegendManager->findLegend(point);
}

VNTrace* VNGraph::findLegendTrace(QPointF point)
{
    VNLegend* legend = m_pLegendManager->findLegend(point);
    if (!legend)
        return nullptr;
    m_pLegendManager->setCurrentLegend(legend);
    return m_pTraceManager->findTrace(legend);
}

VNLegend* VNGraph::getLegend(const QString& name) const
{
    return m_pLegendManager->getLegend(name);
}

QColor VNGraph::getShade(int percentage, const QColor& tone) const
{
    auto blend = [percentage](int background, int foreground) {
        return ((100 - percentage) * background + percentage * foreground) / 100;
    };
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
    return m_structure.data();
}

void VNGraph::setStructure(VNProfileStructure* structure)
{
    m_structure = structure;
}

// ---- Items -----------------------------------------------------------------------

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
    connect(legend, qOverload<VNLegend*>(&VNLegend::changeValue), this, &VNGraph::editValue, Qt::UniqueConnection);
    connect(legend, &VNLegend::moveLegend, this, &VNGraph::moveTrace, Qt::UniqueConnection);
    resize();
}

void VNGraph::removeLegend(VNLegend* legend)
{
    if (m_pLegendManager->removeLegend(legend)) {
        disconnect(legend, nullptr, this, nullptr);
        disconnect(this, nullptr, legend, nullptr);
        m_modified = true;
    }
    resize();
}

void VNGraph::clear()
{
    while (!m_pLegendManager->getLegends().isEmpty()) {
        VNLegend* legend = m_pLegendManager->getLegends().first();
        removeLegend(legend);
        // A removed legend is no longer shown; it goes with its last
        // connections.
        legend->deleteLater();
    }
    m_modified = true;
}

void VNGraph::resize()
{
    resizeEvent(nullptr);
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
    emit nameChanged(name);
}

void VNGraph::setPixmap(const QString& name)
{
    delete m_pixmap;
    m_pixmap = nullptr;
    m_pixmapName.clear();
    if (name.isEmpty())
        return;
    const QString path = QDir(STYLES_DIR).filePath(name);
    if (!QFileInfo::exists(path))
        return;
    m_pixmap = new QPixmap(path);
    m_pixmapName = name;
}

void VNGraph::setContrast(const QColor& background, const QColor& foreground)
{
    if (background.isValid())
        m_background = background;
    if (foreground.isValid())
        m_foreground = foreground;
    m_pLegendManager->setContrast(background, foreground);
}

void VNGraph::setAppearance(const QRect& geometry, const QString& background, const QString& foreground,
                            const QString& pixmap)
{
    setGeometry(geometry);
    setContrast(QColor(background), QColor(foreground));
    if (!pixmap.isEmpty())
        setPixmap(pixmap.trimmed());
}

void VNGraph::displayValues()
{
    m_pLegendManager->swapDisplayFlags(0x4);
}

void VNGraph::displayLegends()
{
    m_pLegendManager->swapDisplayFlags(0x1);
}

void VNGraph::moveTrace(VNLegend* sender)
{
    m_pLegendManager->setCurrentLegend(sender);
    if (sender) {
        m_moving = true;
        m_modified = true;
    }
}

void VNGraph::detachLegends()
{
    if (m_owner) {
        m_owner->detachLegends();
        return;
    }
    if (m_legendsWindow) {
        m_legendsWindow->m_owner = nullptr;
        m_legendsWindow->deleteLater();
        m_legendsWindow = nullptr;
    } else {
        const QString name = objectName() + QStringLiteral("-Legend");
        auto* window = new VNGraph(name, nullptr, {}, nullptr);
        window->setObjectName(name, true);
        window->m_pTraceManager = m_pTraceManager;
        window->m_pLegendManager = m_pLegendManager;
        window->m_owner = this;
        window->m_background = m_background;
        window->m_foreground = m_foreground;
        m_legendsWindow = window;
        const QRectF area = m_pTraceManager->getLegendArea();
        window->setGeometry(QRect(qRound(area.x()), qRound(area.y()), qRound(area.width()), qRound(area.height())));
        window->move(mapToGlobal(area.topLeft().toPoint()));
        window->show();
    }
    m_pTraceManager->setLegendsDetached(!m_legendsWindow.isNull());
    m_pLegendManager->detach(m_legendsWindow ? static_cast<QWidget*>(m_legendsWindow.data()) : this);
    resize();
}

// ---- Value editor ----------------------------------------------------------------

void VNGraph::hideSpinBoxes()
{
    if (m_valueBox)
        m_valueBox->hide();
}

void VNGraph::editValue(VNLegend* sender)
{
    hideSpinBoxes();
    if (!sender)
        return;
    if (!m_valueBox) {
        m_valueBox = new VNDoubleComboSpinBox(this, QString());
        connect(m_valueBox, &VNDoubleComboSpinBox::onChange, this, &VNGraph::changeTraceValue);
    }
    sender->styleValue(m_valueBox);
    m_valueBox->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    VNValue* value = sender->getValueObject();
    VNFormat* format = sender->getFormatOverride();
    if (!format && value)
        format = value->getFormat();
    double current = 0.0;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    if (value) {
        current = value->getScaledValue();
        if (format) {
            low = format->getScale() * value->getMinimum() + format->getOffset();
            high = format->getScale() * value->getMaximum() + format->getOffset();
        } else {
            low = value->getMinimum();
            high = value->getMaximum();
        }
    }
    m_valueBox->setFormat(format);
    m_valueBox->setRange(low, high);
    m_valueBox->setValue(current);
    m_valueBox->raise();
    m_valueBox->show();
    m_pLegendManager->setCurrentLegend(sender);
}

void VNGraph::changeTraceValue(bool done)
{
    if (!m_valueBox)
        return;
    if (VNLegend* legend = m_pLegendManager->getCurrentLegend())
        legend->overrideValue(m_valueBox->value(), m_valueBox->getFormat());
    if (done) {
        m_pLegendManager->setCurrentLegend(nullptr);
        hideSpinBoxes();
    }
}

// ---- Touch ---------------------------------------------------------------------

void VNGraph::mousePressEvent(QMouseEvent* event)
{
    m_moving = false;
    m_pressTime.start();
    m_pressPos = m_currentPos = event->position();
    setFocus();
    hideSpinBoxes();
    if (m_clickTimer.isActive())
        return;
    m_holdTimer.start(1500);
    if (VNLegend* legend = findLegend(m_pressPos)) {
        if (legend->press(m_pressPos, m_lockType))
            return;
    }
    resizeEvent(nullptr);
}

void VNGraph::mouseReleaseEvent(QMouseEvent* event)
{
    ++m_clickCount;
    m_holdTimer.stop();
    m_currentPos = event->position();
    if (m_clickTimer.isActive()) {
        checkClick();
        return;
    }
    if (m_pressTime.isValid() && m_pressTime.elapsed() < 800) {
        // A tap: decided when the click window ends or at the next release.
        m_clickTimer.start(800);
        return;
    }
    // A long press or a drag. Dropping a moved legend needs the trace
    // axes' drop positions, which this build does not have: the move ends.
    m_moving = false;
    m_clickCount = 0;
}

void VNGraph::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_clickTimer.stop();
    m_clickCount = 0;
    if (event)
        m_currentPos = event->position();
    m_pressPos = m_currentPos;
    m_pLegendManager->doubleClick(m_currentPos, m_lockType);
    update();
}

void VNGraph::checkClick()
{
    const int count = m_clickCount;
    m_clickTimer.stop();
    m_clickCount = 0;
    if (count > 1) {
        mouseDoubleClickEvent(nullptr);
        return;
    }
    m_pressPos = m_currentPos;
    if (m_pLegendManager->click(m_currentPos, m_lockType))
        update();
}

void VNGraph::holdOn()
{
    // A hold pans the plot once traces exist.
    m_holdTimer.stop();
}

// ---- Painting and layout -------------------------------------------------------

void VNGraph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    try {
        if (m_pixmap) {
            if (m_pixmap->width() > 16 && m_pixmap->height() > 16)
                painter.drawPixmap(rect(), *m_pixmap);
        } else {
            painter.fillRect(rect(), m_background);
        }
        if (m_pTraceManager->getFontSize().height() <= 0) {
            painter.setPen(m_foreground);
            const QRectF bounds = painter.boundingRect(QRectF(rect()), 0, QStringLiteral("0."));
            m_pTraceManager->setFontSize(bounds.size());
            resizeEvent(nullptr);
        }
        const bool legendsWindow = !m_owner.isNull();
        if (!legendsWindow)
            m_pTraceManager->paint(&painter, m_foreground, nullptr);
        if (!m_pTraceManager->getLegendsDetached() || legendsWindow)
            m_pLegendManager->paint(&painter);
        if (m_moving && !m_pLegendManager->getCurrentLegend())
            m_moving = false;
        const QRectF plot = m_pTraceManager->getPlotArea();
        painter.setClipRect(plot);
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

void VNGraph::resizeEvent(QResizeEvent*)
{
    hideSpinBoxes();
    const QRect g = geometry();
    m_pTraceManager->resize(QRectF(g.x(), g.y(), g.width(), g.height()));
    autoSizeButtons();
    arrangeButtons();
    emit onResize(this);
}

VNSignalConfig* VNGraph::getSignalSelector() const
{
    return m_signalSelector.data();
}

void VNGraph::editSignal(VNLegend*)
{
    if (!m_signalSelector)
        m_signalSelector = new VNSignalConfig(this, script_Modes_t(m_scriptMode), nullptr, m_homeSlot);
    m_signalSelector->show();
    m_signalSelector->raise();
}

void VNGraph::hideConfiguration()
{
    if (m_signalSelector)
        m_signalSelector->hide();
}

} // namespace VNModel
