// A home page of a temperature unit ("Home #1" to "Home #3"): six channel
// tiles above a row of six buttons. The first page adapts to the unit's
// kind ("mode"): on a gas jet, a helium-3 insert or a dilution helium-3
// stage the tiles give way to the device's plot and the buttons drive the
// device; a legend file ("custom.txt" or "<unit>.oic") turns the first
// page of a plain unit into a legend plot; a device without a sense signal
// on a page's first channel turns pages 2 and 3 into its plot. On a plain
// unit the first page's left button is the remote-control toggle. The
// Settings caption turns red while the unit has an active alarm. The pages
// never return home by themselves.
#pragma once

#include "VNGraph.h"
#include "VNPanelScreen.h"

#include <QList>
#include <QPointer>

class QPushButton;

namespace VNModel {
class VNAbstractDevice;
class VNBrisel;
class VNDrovane;
class VNMorvelHe3;
} // namespace VNModel

namespace VNGui {

class VNChannelSummaryWidget;

constexpr int TILES_PER_PAGE = 6;
constexpr int CHANNEL_WIDTH = 152;
constexpr int CHANNEL_HEIGHT = 103;

extern const QString NEXT_PAGE_WARNING; // the question before the configuration pages

struct Ui_VNGenericTcHomeScreen {
    QPushButton* btnPrev = nullptr;
    QPushButton* btnPlot = nullptr;
    QPushButton* btnControl = nullptr;
    QPushButton* btnSettings = nullptr;
    QPushButton* btnHeater = nullptr;
    QPushButton* btnNext = nullptr;
    void setupUi(QWidget* page);
};

class VNHomeScreen : public VNAbstractScreen
{
    Q_OBJECT

public:
    VNHomeScreen(ScreenSelector* selector, int page);
    ~VNHomeScreen() override;

    void configureScreen();
    void configureNavigation();
    void setLegends(const QString& file);
    void resetBackground();
    void refreshDataModel() override;
    void enableScreen(bool enable, bool remoteChecked) override;

    int page() const { return m_page; }
    const Ui_VNGenericTcHomeScreen& form() const { return ui; }
    VNChannelSummaryWidget* tile(int i) const { return m_tiles.value(i); }
    QPushButton* previousButton() const { return ui.btnPrev; }
    QPushButton* nextButton() const { return ui.btnNext; }
    VNModel::VNGraph* graph() const { return m_graph.data(); }
    bool hasDumpValve() const { return m_hasDumpValve; }
    bool jetStarted() const { return m_jetStarted; }
    // One of the three special devices drives the page.
    bool isSpecialPage() const;
    // Whether the six tiles show (no plot in their place).
    bool tilesShown() const;

public slots:
    void onBtnPlotScreenClicked();
    void onBtnControlScreenClicked();
    void onBtnSettingsScreenClicked();
    void onBtnHeaterScreenClicked();
    void onBtnPrevClicked();
    void onBtnNextClicked();
    void onStartModeChanged(bool shutdown);
    void onAlarm(bool enable);

private:
    VNModel::VNGraph* makeGraph(const QString& name, bool viaInstance);
    void placeGraph();
    void hideTiles();
    bool isRemoteUnit() const;

    int m_page;
    Ui_VNGenericTcHomeScreen ui;
    QList<VNChannelSummaryWidget*> m_tiles;
    QPointer<VNModel::VNGraph> m_graph;
    QPointer<VNModel::VNDrovane> m_jet;
    QPointer<VNModel::VNBrisel> m_brisel;
    QPointer<VNModel::VNMorvelHe3> m_morvel;
    bool m_hasDumpValve = false;
    bool m_jetStarted = false;
    bool m_tilesHidden = false;
};

} // namespace VNGui
