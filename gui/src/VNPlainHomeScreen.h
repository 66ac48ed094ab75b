// A temperature home page ("Home #1" to "Home #3") in its plain form: six
// channel tiles, arrows to the neighbouring pages and the remote cover.
#pragma once

#include "VNPanelScreen.h"

#include <QList>

class QPushButton;

namespace VNGui {

class VNChannelSummaryWidget;

constexpr int TILES_PER_PAGE = 6;

class VNPlainHomeScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    VNPlainHomeScreen(ScreenSelector* selector, int page);

    int page() const { return m_page; }
    VNChannelSummaryWidget* tile(int i) const { return m_tiles.value(i); }
    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }

    void enableScreen(bool enable, bool remoteChecked) override;
    void refreshDataModel() override;

private:
    int m_page;
    QList<VNChannelSummaryWidget*> m_tiles;
    QPushButton* m_previous;
    QPushButton* m_next;
};

} // namespace VNGui
