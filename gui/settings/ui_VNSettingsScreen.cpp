/*
 * Builds the fixed widget tree of the settings screen and then fills in its texts. Small helpers
 * each create one widget with its object name, geometry and options; setupUi calls them page by
 * page and stores the pointers in the form's public fields. Texts are kept apart: widgets start
 * blank, and retranslateUi writes through those same pointers, so it can run only once the whole
 * tree exists. Lifetime runs through Qt parents, and nothing is deleted here. Geometry is absolute
 * inside each parent, so moving one widget does not shift its neighbours.
 */
#include "ui_VNSettingsScreen.h"

#include <QDateEdit>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>

namespace {

// Only the size and the underline are set explicitly, so a widget given this font still takes its
// family and weight from its parent or the application.
QFont pointFont(int points, bool underline = false)
{
    QFont f;
    f.setPointSize(points);
    f.setUnderline(underline);
    return f;
}

// Bits to be joined with |. RICH | WRAP | FILL gives 1 + 2 + 4 = 7, and 7 & NO_INTERACTION is 0,
// so that step is skipped. A further flag has to be the next power of two, 16.
enum LabelFlag { RICH = 1, WRAP = 2, FILL = 4, NO_INTERACTION = 8 };

// Zero points, an empty alignment, a clear flag and a negative margin or indent all mean "leave it
// alone": the setter is skipped and the inherited or default value of Qt stays. The text is left
// to retranslateUi.
QLabel* label(QWidget* parent, const char* name, QRect geometry, int points, Qt::Alignment align, int flags,
              int margin = -1, int indent = -1)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(geometry);
    // With 0 the label keeps the inherited font, which on a tab page is the 18 points set on
    // tabWidget.
    if (points > 0)
        l->setFont(pointFont(points));
    // An empty alignment keeps the default of QLabel, left and vertically centred.
    if (align)
        l->setAlignment(align);
    if (flags & RICH)
        l->setTextFormat(Qt::RichText);
    if (flags & WRAP)
        l->setWordWrap(true);
    if (flags & FILL)
        l->setAutoFillBackground(true);
    if (flags & NO_INTERACTION)
        l->setTextInteractionFlags(Qt::NoTextInteraction);
    if (margin >= 0)
        l->setMargin(margin);
    // For the indent 0 and -1 differ: 0 turns it off, while -1, also Qt's own default, lets QLabel
    // work it out from its frame and font.
    if (indent >= 0)
        l->setIndent(indent);
    return l;
}

// Size 0 again means the inherited font. The new button has no text until retranslateUi runs.
QPushButton* button(QWidget* parent, const char* name, QRect geometry, int points, bool focus, bool checkable,
                    bool checked)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(geometry);
    if (points > 0)
        b->setFont(pointFont(points));
    // Without focus a press does not take the keyboard focus away from the field being edited.
    if (!focus)
        b->setFocusPolicy(Qt::NoFocus);
    // This has to come before setChecked, which does nothing on a button that is not checkable.
    b->setCheckable(checkable);
    b->setChecked(checked);
    return b;
}

// A frame without a shape holding one empty row layout without margins.
QFrame* placeholder(QWidget* parent, const char* frameName, const char* layoutName, QRect geometry,
                    QHBoxLayout** layout)
{
    // The caller gets two results: the frame as the return value and its layout through the last
    // argument, which must point to a real field. The layout is built on the frame, so the frame
    // owns it and whatever is added later fills the whole geometry, with no border or gaps.
    auto* f = new QFrame(parent);
    f->setObjectName(QLatin1String(frameName));
    f->setGeometry(geometry);
    f->setFrameShape(QFrame::NoFrame);
    // The shadow style draws nothing while the shape is NoFrame.
    f->setFrameShadow(QFrame::Raised);
    *layout = new QHBoxLayout(f);
    (*layout)->setObjectName(QLatin1String(layoutName));
    (*layout)->setSpacing(0);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    return f;
}

// Appends a page, so the order of the calls is the order of the tabs and fixes their index
// numbers.
QWidget* page(QTabWidget* tabs, const char* name)
{
    // No parent is needed here, because addTab hands the page over to the tab widget.
    auto* w = new QWidget();
    w->setObjectName(QLatin1String(name));
    // The blank title is replaced in retranslateUi, which finds the tab again by its page pointer.
    tabs->addTab(w, QString());
    return w;
}

const Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignVCenter;
const Qt::Alignment CENTRE = Qt::AlignCenter;

} // namespace

// Meant to run once for a root: a second run would create another set of widgets and overwrite the
// pointers to the first.
void Ui_VNSettingsScreen::setupUi(QWidget* root)
{
    // A name the caller has already given is kept. The translation context does not depend on it,
    // as retranslateUi uses a fixed one.
    if (root->objectName().isEmpty())
        root->setObjectName(QStringLiteral("VNSettingsScreen"));
    root->setEnabled(true);
    // This sets the starting size only. The root is not locked to it, and the absolute geometry
    // below would not follow another size.
    root->resize(480, 272);

    btnHome = button(root, "btnHome", QRect(51, 220, 90, 50), 12, false, false, false);
    btnHome->setMinimumSize(0, 0);
    labelTitle = label(root, "labelTitle", QRect(5, 2, 91, 21), 0, {}, NO_INTERACTION, -1, 0);
    // label() cannot underline, so it is called with size 0 and the font is set here instead.
    labelTitle->setFont(pointFont(12, true));
    labelTitle->setFrameShape(QFrame::NoFrame);
    btnApply = button(root, "btnApply", QRect(147, 220, 90, 50), 12, false, false, false);
    btnApply->setMinimumSize(0, 0);
    labelApplied = label(root, "labelApplied", QRect(336, 230, 140, 30), 11, RIGHT, NO_INTERACTION, -1, 0);
    tabWidget = new QTabWidget(root);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    // The tabs end at y = 28 + 190 = 218, just above the row of buttons that starts at 220. A
    // taller tab widget would run into that row.
    tabWidget->setGeometry(10, 28, 460, 190);
    // This font passes down to the pages and to their children that set no size of their own, such
    // as btnHomeRevert, including widgets added to the placeholders later.
    tabWidget->setFont(pointFont(18));
    tabWidget->setFocusPolicy(Qt::NoFocus);
    tabWidget->setMovable(false);

    // General.
    General = page(tabWidget, "General");
    // Starts checked, and retranslateUi gives it the matching text "ON". State and text are set in
    // two places and have to agree.
    btnHomeRevert = button(General, "btnHomeRevert", QRect(130, 12, 90, 50), 0, false, true, true);
    labelTitle_25 = label(General, "labelTitle_25", QRect(15, 7, 110, 62), 12, {}, RICH | WRAP | NO_INTERACTION, -1, 0);
    labelVersion = label(General, "labelVersion", QRect(5, 135, 200, 13), 0, {}, 0, -1, 0);
    labelSpeed = label(General, "labelSpeed", QRect(410, 128, 41, 20), 0, {}, 0, -1, 0);
    acqTime = label(General, "acqTime", QRect(410, 0, 41, 20), 0, {}, 0, -1, 0);
    lblRemoteLock = label(General, "lblRemoteLock", QRect(15, 76, 110, 50), 12, {}, RICH | WRAP, -1, 0);
    btnRemoteLock = button(General, "btnRemoteLock", QRect(130, 76, 90, 50), 0, false, true, true);
    // The placeholder stores its layout directly in the field of the form, so hRemoteProtoLayout
    // is usable as soon as this call returns.
    frameRemoteProtocol = placeholder(General, "frameRemoteProtocol", "hRemoteProtoLayout", QRect(318, 76, 120, 45),
                                      &hRemoteProtoLayout);
    frameRemoteMode =
        placeholder(General, "frameRemoteMode", "hRemoteModeLayout", QRect(318, 12, 120, 45), &hRemoteModeLayout);
    labelAccessTitle = label(General, "labelAccessTitle", QRect(232, 7, 84, 62), 12, {}, RICH | WRAP, -1, 0);

    // Display.
    Display = page(tabWidget, "Display");
    // FILL makes these labels paint their own background. The margin and indent of 2 in most of
    // the calls below keep the text off the edge of that area.
    const int displayLabel = RICH | WRAP | FILL;
    labelTitle_2 = label(Display, "labelTitle_2", QRect(235, 50, 87, 45), 12, RIGHT, displayLabel, 2, 2);
    labelTitle_3 = label(Display, "labelTitle_3", QRect(9, 50, 97, 45), 12, RIGHT, displayLabel, 2, 2);
    frameBright = placeholder(Display, "frameBright", "hBrightLayout", QRect(119, 50, 90, 45), &hBrightLayout);
    frameAutoDimLevel = placeholder(Display, "frameAutoDimLevel", "hAutoDimLevelLayout", QRect(335, 50, 90, 45),
                                    &hAutoDimLevelLayout);
    labelTitle_27 = label(Display, "labelTitle_27", QRect(234, 0, 87, 45), 12, RIGHT, displayLabel, 2, 2);
    btnAutoDim = button(Display, "btnAutoDim", QRect(334, 0, 90, 45), 0, false, true, true);
    frameAutoDim =
        placeholder(Display, "frameAutoDim", "hAutoDimValueLayout", QRect(334, 100, 90, 45), &hAutoDimValueLayout);
    // Margin and indent are left out here, so this label keeps Qt's defaults, unlike its
    // neighbours.
    LabelTimeout = label(Display, "LabelTimeout", QRect(234, 100, 87, 45), 12, RIGHT, displayLabel);
    labelTitle_4 = label(Display, "labelTitle_4", QRect(19, 100, 87, 45), 12, RIGHT, displayLabel, 2, 2);
    frameStyle = placeholder(Display, "frameStyle", "hStyleLayout", QRect(119, 100, 90, 45), &hStyleLayout);

    // Devices.
    Card = page(tabWidget, "Card");
    tableWidget = new QTableWidget(Card);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setGeometry(5, 5, 445, 140);
    tableWidget->setFont(pointFont(9));
    tableWidget->setColumnCount(6);
    // The header items must exist before retranslateUi, which calls setText on each without a
    // test; horizontalHeaderItem returns null for a column that has none. The 6 is repeated there
    // and has to match.
    for (int c = 0; c < 6; ++c)
        tableWidget->setHorizontalHeaderItem(c, new QTableWidgetItem());
    tableWidget->setStyleSheet(QString());
    tableWidget->setFocusPolicy(Qt::NoFocus);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setDropIndicatorShown(false);
    tableWidget->setDragDropOverwriteMode(false);
    // With no selection, no focus and no tab navigation, the table serves for display rather than
    // for choosing a row.
    tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
    tableWidget->setShowGrid(false);
    tableWidget->setGridStyle(Qt::NoPen);
    tableWidget->setCornerButtonEnabled(false);
    tableWidget->horizontalHeader()->setCascadingSectionResizes(false);
    // Six columns of at least 90 need 540 pixels in a table 445 wide, so the table scrolls
    // sideways instead of squeezing them.
    tableWidget->horizontalHeader()->setDefaultSectionSize(90);
    tableWidget->horizontalHeader()->setMinimumSectionSize(90);
    tableWidget->horizontalHeader()->setSortIndicatorShown(false);
    // The last column grows only when the columns together are narrower than the view.
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    tableWidget->verticalHeader()->setDefaultSectionSize(30);
    tableWidget->verticalHeader()->setMinimumSectionSize(30);

    // RS232.
    RS232 = page(tabWidget, "RS232");
    // This page is a grid of three rows at y = 3, 51 and 100, each 45 high: 3 + 45 = 48 and 51 +
    // 45 = 96 leave a few pixels between rows. A label and its frame share the same y and height.
    labelTitle_10 = label(RS232, "labelTitle_10", QRect(20, 51, 50, 45), 12, RIGHT, RICH);
    labelTitle_11 = label(RS232, "labelTitle_11", QRect(20, 100, 50, 45), 12, RIGHT, RICH);
    frameBaud = placeholder(RS232, "frameBaud", "hBaudLayout", QRect(80, 51, 120, 45), &hBaudLayout);
    frameData = placeholder(RS232, "frameData", "hDataLayout", QRect(80, 100, 120, 45), &hDataLayout);
    frameParity = placeholder(RS232, "frameParity", "hParityLayout", QRect(315, 3, 120, 45), &hParityLayout);
    frameStop = placeholder(RS232, "frameStop", "hStopLayout", QRect(315, 51, 120, 45), &hStopLayout);
    frameFlowControl =
        placeholder(RS232, "frameFlowControl", "hFlowControlLayout", QRect(315, 100, 120, 45), &hFlowControlLayout);
    labelTitle_12 = label(RS232, "labelTitle_12", QRect(205, 3, 100, 45), 12, RIGHT, RICH);
    labelTitle_13 = label(RS232, "labelTitle_13", QRect(205, 51, 100, 45), 12, RIGHT, RICH);
    labelTitle_14 = label(RS232, "labelTitle_14", QRect(205, 100, 100, 45), 12, RIGHT, RICH);
    labelTitle_17 = label(RS232, "labelTitle_17", QRect(0, 3, 75, 45), 12, RIGHT, RICH | WRAP);
    frameDaxBus = placeholder(RS232, "frameDaxBus", "hDaxBusLayout", QRect(80, 3, 120, 45), &hDaxBusLayout);

    // Ethernet.
    Ethernet = page(tabWidget, "Ethernet");
    labelTitle_5 = label(Ethernet, "labelTitle_5", QRect(13, 15, 90, 30), 12, {}, RICH);
    labelTitle_6 = label(Ethernet, "labelTitle_6", QRect(13, 60, 90, 30), 12, {}, RICH);
    labelTitle_7 = label(Ethernet, "labelTitle_7", QRect(13, 105, 90, 30), 12, {}, RICH);
    labelTitle_8 = label(Ethernet, "labelTitle_8", QRect(285, 15, 60, 50), 12, {}, RICH);
    // Starts unchecked, in step with the text "Off" from retranslateUi.
    btnDhcp = button(Ethernet, "btnDhcp", QRect(350, 15, 90, 50), 12, false, true, false);
    labelTitle_9 = label(Ethernet, "labelTitle_9", QRect(285, 75, 155, 30), 12, CENTRE, RICH);
    frameEthernet = placeholder(Ethernet, "frameEthernet", "hEthernetLayout", QRect(110, 15, 140, 30), &hEthernetLayout);
    frameSubnet = placeholder(Ethernet, "frameSubnet", "hSubnetLayout", QRect(110, 60, 140, 30), &hSubnetLayout);
    frameGateway = placeholder(Ethernet, "frameGateway", "hGatewayLayout", QRect(110, 105, 140, 30), &hGatewayLayout);
    frameMac = placeholder(Ethernet, "frameMac", "hMacLayout", QRect(285, 105, 155, 30), &hMacLayout);
    // Set on the frame rather than on a field, so that what is later put into hMacLayout inherits
    // 16 points instead of the 18 of the tabs.
    frameMac->setFont(pointFont(16));

    // GPIB.
    GPIB = page(tabWidget, "GPIB");
    frameGpibAddr = placeholder(GPIB, "frameGpibAddr", "hGpibAddrLayout", QRect(210, 40, 120, 45), &hGpibAddrLayout);
    labelTitle_15 = label(GPIB, "labelTitle_15", QRect(59, 40, 141, 45), 12, RIGHT, RICH | WRAP);
    labelGpibStatus = label(GPIB, "labelGpibStatus", QRect(330, 40, 101, 45), 12, {}, RICH);

    // Clock.
    Clock = page(tabWidget, "Clock");
    labelClockTime = label(Clock, "labelClockTime", QRect(52, 10, 80, 30), 16, Qt::AlignLeft | Qt::AlignTop, RICH);
    labelClockDate = label(Clock, "labelClockDate", QRect(52, 72, 80, 30), 16, Qt::AlignLeft | Qt::AlignTop, RICH);
    labelTime = label(Clock, "labelTime", QRect(250, 126, 200, 20), 0, RIGHT, 0);
    // Time and date are edited in separate widgets. Their display formats come from retranslateUi,
    // because they can be translated.
    timeEdit = new QTimeEdit(Clock);
    timeEdit->setObjectName(QStringLiteral("timeEdit"));
    timeEdit->setGeometry(222, 10, 180, 50);
    timeEdit->setFont(pointFont(16));
    dateEdit = new QDateEdit(Clock);
    dateEdit->setObjectName(QStringLiteral("dateEdit"));
    dateEdit->setGeometry(222, 72, 180, 50);
    dateEdit->setFont(pointFont(16));
    dateEdit->setMinimumDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
    // Together with the maximum below this bounds the date: setting 2040-05-01 would leave the
    // field at 2037-12-31.
    dateEdit->setMinimumDate(QDate(2000, 1, 1));
    dateEdit->setMaximumDate(QDate(2037, 12, 31));
    dateEdit->setCurrentSection(QDateTimeEdit::YearSection);
    labelTimeFormat =
        label(Clock, "labelTimeFormat", QRect(52, 40, 165, 20), 12, Qt::AlignLeft | Qt::AlignBottom, RICH);
    labelDateFormat =
        label(Clock, "labelDateFormat", QRect(52, 102, 165, 20), 12, Qt::AlignLeft | Qt::AlignBottom, RICH);

    // File Transfer.
    Updates = page(tabWidget, "Updates");
    lblCalibrationType = label(Updates, "lblCalibrationType", QRect(55, 26, 100, 35), 12, RIGHT, RICH, -1, 1);
    lblCalibrationFile = label(Updates, "lblCalibrationFile", QRect(55, 86, 100, 35), 12, RIGHT, RICH, -1, 1);
    // Unlike most buttons here it can take the focus, and it is checkable, so it stays down after
    // a press until pressed again.
    btnRemove = button(Updates, "btnRemove", QRect(370, 25, 85, 40), 14, true, true, false);

    // Updates.
    FWUpdate = page(tabWidget, "FWUpdate");
    labelFile = label(FWUpdate, "labelFile", QRect(64, 86, 80, 35), 12, RIGHT, RICH, -1, 1);
    grpAcceptUpdate = new QFrame(FWUpdate);
    grpAcceptUpdate->setObjectName(QStringLiteral("grpAcceptUpdate"));
    // A width of 0 keeps the panel and its children out of sight, since children are clipped to
    // their parent. It has to be widened to be seen; its label is laid out for a width of 450.
    grpAcceptUpdate->setGeometry(2, 2, 0, 145);
    grpAcceptUpdate->setAutoFillBackground(true);
    lblAcceptUpdate = label(grpAcceptUpdate, "lblAcceptUpdate", QRect(0, 10, 450, 40), 0, CENTRE, FILL);
    // Disabled, so the text is drawn in the disabled colours of the palette.
    lblAcceptUpdate->setEnabled(false);
    // Plain text stops QLabel from reading anything in the message as markup.
    lblAcceptUpdate->setTextFormat(Qt::PlainText);
    btnApplyUpdate = button(grpAcceptUpdate, "btnApplyUpdate", QRect(80, 70, 140, 50), 0, true, false, false);
    btnApplyUpdate->setIconSize(QSize(16, 16));
    btnIgnoreUpdate = button(grpAcceptUpdate, "btnIgnoreUpdate", QRect(240, 70, 140, 50), 0, true, false, false);
    btnApplyUpdate->raise();
    btnIgnoreUpdate->raise();
    lblAcceptUpdate->raise();
    labelTarget = label(FWUpdate, "labelTarget", QRect(64, 26, 80, 35), 12, RIGHT, RICH, -1, 1);

    // Access Level.
    EngMode = page(tabWidget, "EngMode");
    const int accessLabel = RICH | WRAP;
    labelPassword = label(EngMode, "labelPassword", QRect(73, 11, 145, 40), 12, RIGHT, accessLabel);
    framePassword = placeholder(EngMode, "framePassword", "hEngModeLayout", QRect(226, 11, 140, 40), &hEngModeLayout);
    // This label spans y = 30 to 70, across both the first row of fields (11 to 51) and the second
    // (56 to 96). It begins with an empty text and so draws nothing over them.
    labelPasswordStatus = label(EngMode, "labelPasswordStatus", QRect(15, 30, 420, 40), 16, CENTRE, RICH | WRAP);
    labelNewPw = label(EngMode, "labelNewPw", QRect(73, 56, 145, 40), 12, RIGHT, accessLabel);
    frameNewPw = placeholder(EngMode, "frameNewPw", "hNewPwLayout", QRect(226, 56, 140, 40), &hNewPwLayout);
    labelRetypePw = label(EngMode, "labelRetypePw", QRect(73, 100, 145, 40), 12, RIGHT, accessLabel);
    frameRetype = placeholder(EngMode, "frameRetype", "hRetypeLayout", QRect(226, 100, 140, 40), &hRetypeLayout);

    // Factory.
    Factory = page(tabWidget, "Factory");
    // The three buttons of this page start disabled and stay so until code outside the form
    // enables them.
    btnRevertSettings = button(Factory, "btnRevertSettings", QRect(230, 83, 115, 45), 12, false, false, false);
    btnRevertSettings->setEnabled(false);
    btnSaveSettings = button(Factory, "btnSaveSettings", QRect(230, 20, 200, 45), 12, false, false, false);
    btnSaveSettings->setEnabled(false);
    // Built by hand rather than with placeholder(), which would also set the spacing to 0; this
    // layout keeps the default spacing of the style.
    horizontalLayoutWidget_5 = new QWidget(Factory);
    horizontalLayoutWidget_5->setObjectName(QStringLiteral("horizontalLayoutWidget_5"));
    horizontalLayoutWidget_5->setGeometry(10, 81, 211, 51);
    factoryRevertVersion = new QHBoxLayout(horizontalLayoutWidget_5);
    factoryRevertVersion->setObjectName(QStringLiteral("factoryRevertVersion"));
    factoryRevertVersion->setContentsMargins(0, 0, 0, 0);
    frame6 = placeholder(Factory, "frame6", "hfactorySaveNameLayout", QRect(22, 20, 185, 45), &hfactorySaveNameLayout);
    btnDeleteSettings = button(Factory, "btnDeleteSettings", QRect(360, 83, 70, 45), 12, false, false, false);
    btnDeleteSettings->setEnabled(false);

    // Children of root rather than of a page, so these buttons stay visible whichever tab is open.
    btnAlarm = button(root, "btnAlarm", QRect(243, 220, 90, 50), 12, false, false, false);
    btnAlarm->setMinimumSize(0, 0);
    btnSub = button(root, "btnSub", QRect(10, 220, 31, 50), 12, false, false, false);
    btnAdd = button(root, "btnAdd", QRect(440, 220, 31, 50), 12, false, false, false);

    // Has to follow the creation of every widget, since it goes through all their pointers without
    // testing them.
    retranslateUi(root);
    // Index 1 is the second page added, Display. Putting a page before it would open a different
    // tab at the start.
    tabWidget->setCurrentIndex(1);
    // Connects slots of root named on_<object name>_<signal>, matching them against the children
    // that exist now. Widgets put into the placeholders later are not covered, and the tab change
    // just above has already passed unheard by such slots.
    QMetaObject::connectSlotsByName(root);
}

// Can be called again, for instance after a change of language, but it writes the starting texts,
// not the current state: btnDhcp goes back to "Off" even while it is checked, and the labels given
// an empty string are cleared.
void Ui_VNSettingsScreen::retranslateUi(QWidget* root)
{
    // The context string is the key for looking up translations. Changing it would make the
    // existing ones miss, and the English source text would appear.
    auto tr = [](const char* text) { return QCoreApplication::translate("VNSettingsScreen", text); };
    root->setWindowTitle(tr("Display"));
    btnHome->setText(tr("Home"));
    labelTitle->setText(tr("Settings"));
    btnApply->setText(tr("Apply"));
    labelApplied->setText(tr("[Settings Applied]"));
    btnHomeRevert->setText(tr("ON"));
    labelTitle_25->setText(tr("Home Screen Revert Option"));
    labelVersion->setText(QString());
    labelSpeed->setText(QString());
    acqTime->setText(QString());
    lblRemoteLock->setText(tr("Remote Lock"));
    btnRemoteLock->setText(tr("ON"));
    labelAccessTitle->setText(tr("Remote\nAccess"));
    // Looking the page up instead of writing a number keeps the titles right when the order of the
    // pages changes.
    tabWidget->setTabText(tabWidget->indexOf(General), tr("General"));
    labelTitle_2->setText(tr("Dim \n(%)"));
    labelTitle_3->setText(tr("Brightness \n(%) "));
    labelTitle_27->setText(tr("Auto Dim"));
    btnAutoDim->setText(QString());
    LabelTimeout->setText(tr("Timeout\n(sec)"));
    labelTitle_4->setText(tr("Style"));
    tabWidget->setTabText(tabWidget->indexOf(Display), tr("Display"));
    // The order here is the column order, and there must be exactly as many entries as the columns
    // made in setupUi.
    const char* headers[] = {"ID", "Type", "Name", "Serial No", "Board Rev.", "Firm. Ver."};
    for (int c = 0; c < 6; ++c)
        tableWidget->horizontalHeaderItem(c)->setText(tr(headers[c]));
    tabWidget->setTabText(tabWidget->indexOf(Card), tr("Devices"));
    labelTitle_10->setText(tr("Baud"));
    labelTitle_11->setText(tr("Data"));
    labelTitle_12->setText(tr("Parity"));
    labelTitle_13->setText(tr("Stop"));
    labelTitle_14->setText(tr("Flow Control"));
    labelTitle_17->setText(tr("DaxBus Address"));
    tabWidget->setTabText(tabWidget->indexOf(RS232), tr("RS232"));
    labelTitle_5->setText(tr("IP Address"));
    labelTitle_6->setText(tr("Subnet"));
    labelTitle_7->setText(tr("Gateway"));
    labelTitle_8->setText(tr("DHCP"));
    btnDhcp->setText(tr("Off"));
    labelTitle_9->setText(tr("MAC Address"));
    tabWidget->setTabText(tabWidget->indexOf(Ethernet), tr("Ethernet"));
    labelTitle_15->setText(tr("GPIB Address"));
    labelGpibStatus->setText(tr("Disabled"));
    tabWidget->setTabText(tabWidget->indexOf(GPIB), tr("GPIB"));
    labelClockTime->setText(tr("Time "));
    labelClockDate->setText(tr("Date"));
    labelTime->setText(QString());
    // These strings are format codes, not plain words: a translation must keep to letters that Qt
    // understands. The hints in labelTimeFormat and labelDateFormat describe the same order and
    // should change with them.
    timeEdit->setDisplayFormat(tr("HH:mm:ss"));
    dateEdit->setDisplayFormat(tr("yyyy-MM-dd"));
    labelTimeFormat->setText(tr("(hour:min:sec)"));
    labelDateFormat->setText(tr("(year-month-day)"));
    tabWidget->setTabText(tabWidget->indexOf(Clock), tr("Clock"));
    lblCalibrationType->setText(tr("Destination"));
    lblCalibrationFile->setText(tr("File"));
    btnRemove->setText(tr("Remove"));
    // The page Updates carries the title "File Transfer", while the tab titled "Updates" is the
    // page FWUpdate. Look for the pointer, not the title, when changing either.
    tabWidget->setTabText(tabWidget->indexOf(Updates), tr("File Transfer"));
    labelFile->setText(tr("File"));
    lblAcceptUpdate->setText(tr("New updates have been applied"));
    btnApplyUpdate->setText(tr("Save Changes"));
    btnIgnoreUpdate->setText(tr("Revert Changes"));
    labelTarget->setText(tr("Target"));
    tabWidget->setTabText(tabWidget->indexOf(FWUpdate), tr("Updates"));
    labelPassword->setText(tr("Enter Password:"));
    labelPasswordStatus->setText(QString());
    labelNewPw->setText(tr("New Password:"));
    labelRetypePw->setText(tr("Confirm Password:"));
    tabWidget->setTabText(tabWidget->indexOf(EngMode), tr("Access Level"));
    btnRevertSettings->setText(tr("Revert"));
    btnSaveSettings->setText(tr("Save Configuration"));
    btnDeleteSettings->setText(tr("Delete"));
    tabWidget->setTabText(tabWidget->indexOf(Factory), tr("Factory"));
    btnAlarm->setText(tr("Alarm"));
    btnSub->setText(tr("-"));
    btnAdd->setText(tr("+"));
}
