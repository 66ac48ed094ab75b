/*
 * Lays one graph over the whole panel screen and leads its home action back to the selector. The
 * constructor sizes the screen first, because the graph takes its geometry from the screen's
 * rectangle, and makes the screen the event filter of both. The graph is held weakly, so the later
 * methods test it before use.
 */
#include "VNPlotScreen.h"

#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNGraph.h"
#include "VNStartup.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>
#include <QVariant>

namespace VNGui {

VNPlotScreen::VNPlotScreen(ScreenSelector* selector)
    : VNAbstractScreen(selector, PLOT_SCREEN_NAME, INVALID_SCREEN_INDEX, PLOT_SCREEN_TIMEOUT)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("VNPlotScreen"));
    resize(SCREEN_WIDTH, SCREEN_HEIGHT);
    QFont f = font();
    f.setPointSize(9);
    setFont(f);
    setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(5, 5, 5, 5);
    hLayout = new QHBoxLayout();
    hLayout->setSpacing(0);
    const QMargins m = hLayout->contentsMargins();
    hLayout->setContentsMargins(m.left(), m.top(), m.right(), 15);
    verticalLayout->addLayout(hLayout);
    setWindowTitle(QStringLiteral("Form"));

    // The graph covers the screen (it is made 280 px high, which put the
    // time axis's lower part below the panel); the layouts stay empty.
    m_graph = VNModel::VNGraph::getInstance(PLOT_SCREEN_NAME, this, "1onHomePressed()");
    m_graph->setGeometry(rect());
    m_graph->installEventFilter(this);
    installEventFilter(this);
    m_graph->setContrast(defaultBackgroundColor, defaultForegroundColor);
    m_graph->setLockType(4);
    for (QObject* child : children()) {
        if (child->isWidgetType())
            child->setProperty(qPrintable(cssKestrixStyle), true);
    }
    setProperty(qPrintable(cssKestrixStyle), true);
}

VNPlotScreen::~VNPlotScreen() = default;

void VNPlotScreen::resetBackground()
{
    if (!m_graph)
        return;
    // A null name stands for no picture, so switching pictures off also clears one set earlier.
    m_graph->setPixmap(VNModel::useBackgroundImage ? QString(defaultBackground) : QString());
}

// The graph is given this slot as the text "1onHomePressed()", where the 1 is the prefix of Qt's
// SLOT macro. The compiler does not check that text, so a rename here must be made there too.
void VNPlotScreen::onHomePressed()
{
    if (m_graph && m_graph->numTraces() > 0)
        m_graph->hideConfiguration();
    if (ScreenSelector* selector = getSelector())
        selector->displayCurrentHomeScreen();
}

} // namespace VNGui
