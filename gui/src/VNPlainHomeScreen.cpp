/*
 * Builds one home page as a fixed-size panel of six tiles in two rows, with arrow buttons that ask
 * the selector for a neighbouring page. The constructor reads the channels from the selector's
 * unit once; later, refreshDataModel passes the request on to the tiles, and enableScreen switches
 * them together with the remote cover. The page number is clamped to 0..2, and the clamped value
 * picks the name, the channels and the neighbours.
 */
#include "VNPlainHomeScreen.h"

#include "VNAbstractUnit.h"
#include "VNChannelSummaryWidget.h"
#include "VNLineEdit.h"

#include <QLabel>
#include <QPushButton>

namespace VNGui {

VNPlainHomeScreen::VNPlainHomeScreen(ScreenSelector* selector, int page)
    : VNAbstractScreen(selector, HOME_SCREEN_NAMES[qBound(0, page, 2)]), m_page(qBound(0, page, 2))
{
    setObjectName(QStringLiteral("VNHomeScreen"));
    setFixedSize(SCREEN_WIDTH, SCREEN_HEIGHT);
    // The home pages never return home by themselves.
    disconnect(m_inactivityTimer, nullptr, this, nullptr);
    VNModel::VNAbstractUnit* u = selector ? selector->getUnit() : nullptr;
    for (int i = 0; i < TILES_PER_PAGE; ++i) {
        // Channels are numbered across the pages: tile 2 on page 1 takes channel 1 * 6 + 2 = 8.
        // Without a unit the tile gets a null channel.
        VNModel::VNChannel* channel = u ? u->getChannel(m_page * TILES_PER_PAGE + i) : nullptr;
        auto* tile = new VNChannelSummaryWidget(this, channel);
        tile->configureScreenSelector(selector);
        tile->setGeometry(8 + (i % 3) * 156, 8 + (i / 3) * 116, 152, 112);
        tile->installEventFilter(this);
        m_tiles << tile;
    }
    m_previous = new QPushButton(QStringLiteral("<"), this);
    m_previous->setObjectName(QStringLiteral("btnPrevious"));
    m_next = new QPushButton(QStringLiteral(">"), this);
    m_next->setObjectName(QStringLiteral("btnNext"));
    auto* title = new QLabel(HOME_SCREEN_NAMES[m_page], this);
    title->setObjectName(QStringLiteral("labelTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(90, 242, 300, 26);
    m_previous->setGeometry(8, 240, 70, 30);
    m_next->setGeometry(402, 240, 70, 30);
    for (QPushButton* b : {m_previous, m_next}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->installEventFilter(this);
    }
    const int pages = 3;
    // Adding pages before the modulo keeps the index from going negative: page 0 leads to (0 + 3 -
    // 1) % 3 = 2.
    connect(m_previous, &QPushButton::released, this, [this, pages] {
        if (m_selector)
            m_selector->displayHomeScreen(HOME_SCREEN_NAMES[(m_page + pages - 1) % pages], true);
    });
    connect(m_next, &QPushButton::released, this, [this, pages] {
        if (m_selector)
            m_selector->displayHomeScreen(HOME_SCREEN_NAMES[(m_page + 1) % pages], true);
    });
    installEventFilter(this);
    // Newer children stack above older ones, so the cover must be raised after the tiles and
    // arrows exist.
    m_remoteCover->raise();
    markKestrixStyle(this);
}

void VNPlainHomeScreen::enableScreen(bool enable, bool remoteChecked)
{
    Q_UNUSED(remoteChecked);
    for (VNChannelSummaryWidget* tile : std::as_const(m_tiles))
        tile->setEnabled(enable);
    m_remoteCover->setVisible(!enable);
    m_remoteCover->raise();
}

void VNPlainHomeScreen::refreshDataModel()
{
    for (VNChannelSummaryWidget* tile : std::as_const(m_tiles))
        tile->updateFieldsSW();
}

} // namespace VNGui
