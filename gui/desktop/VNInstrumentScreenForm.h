// Form of an instrument window (VNInstrumentScreen), built in code.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

// Builds the actions, menus and central widget of an instrument window in code. setupUi runs once:
// it sizes the window, creates the actions first because the menus take them in later, sets the
// central widget and the menu bar, and ends in retranslateUi for the visible texts. The pointers
// are null before that call. Every object gets the window or one of its children as parent, so Qt
// deletes them with the window and the form must not be used after it. Nothing is connected here;
// the actions have no effect until a slot is connected to them.
class Ui_VNInstrumentScreen
{
public:
    QAction* actionE_xit = nullptr;
    QAction* actionEdit_Settings = nullptr;
    QAction* actionConnect = nullptr;
    QAction* actionDisconnect = nullptr;
    QAction* actionCommand_Terminal = nullptr;
    QAction* actionDelete = nullptr;
    QWidget* centralwidget = nullptr;
    QMenuBar* menubar = nullptr;
    QMenu* menu_File = nullptr;
    QMenu* menuConnection_Settings = nullptr;
    QMenu* menuComand_Terminal = nullptr;

    void setupUi(QMainWindow* window)
    {
        // A name the caller has already given the window is kept.
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("VNInstrumentScreen"));
        window->resize(486, 310);
        window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // These two limits leave the window a range of 486 to 490 by 300 to 310 pixels; the start
        // size of 486 x 310 lies within it.
        window->setMinimumSize(486, 300);
        window->setMaximumSize(490, 310);
        window->setBaseSize(486, 300);
        window->setFocusPolicy(Qt::NoFocus);
        window->setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
        window->setUnifiedTitleAndToolBarOnMac(false);
        actionE_xit = action(window, "actionE_xit");
        actionEdit_Settings = action(window, "actionEdit_Settings");
        actionConnect = action(window, "actionConnect");
        actionDisconnect = action(window, "actionDisconnect");
        actionCommand_Terminal = action(window, "actionCommand_Terminal");
        actionDelete = action(window, "actionDelete");
        centralwidget = new QWidget(window);
        centralwidget->setObjectName(QStringLiteral("centralwidget"));
        centralwidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        centralwidget->setMinimumSize(480, 280);
        centralwidget->setMaximumSize(480, 280);
        centralwidget->setBaseSize(480, 280);
        window->setCentralWidget(centralwidget);
        menubar = new QMenuBar(window);
        menubar->setObjectName(QStringLiteral("menubar"));
        menubar->setGeometry(0, 0, 486, 21);
        menubar->setAutoFillBackground(false);
        menu_File = new QMenu(menubar);
        menu_File->setObjectName(QStringLiteral("menu_File"));
        menuConnection_Settings = new QMenu(menubar);
        menuConnection_Settings->setObjectName(QStringLiteral("menuConnection_Settings"));
        menuComand_Terminal = new QMenu(menubar);
        menuComand_Terminal->setObjectName(QStringLiteral("menuComand_Terminal"));
        window->setMenuBar(menubar);
        // A menu created with the bar as parent is not shown by that alone; adding its menuAction
        // does it. The order of the calls is the order from left to right.
        menubar->addAction(menu_File->menuAction());
        menubar->addAction(menuConnection_Settings->menuAction());
        menubar->addAction(menuComand_Terminal->menuAction());
        menu_File->addAction(actionDelete);
        menu_File->addAction(actionE_xit);
        menuConnection_Settings->addAction(actionConnect);
        menuConnection_Settings->addAction(actionDisconnect);
        menuConnection_Settings->addAction(actionEdit_Settings);
        menuComand_Terminal->addAction(actionCommand_Terminal);
        retranslateUi(window);
    }

    // Sets texts only and creates nothing, so it can run again after a change of language, but not
    // before setupUi, as it uses the pointers unchecked.
    void retranslateUi(QMainWindow* window)
    {
        // The translation context is the window's class name, not the name of this form class;
        // translations are found under that context only.
        auto tr = [](const char* text) { return QCoreApplication::translate("VNInstrumentScreen", text); };
        window->setWindowTitle(tr("Instrument"));
        actionE_xit->setText(tr("&Close"));
        actionEdit_Settings->setText(tr("Settings..."));
        actionConnect->setText(tr("Connect"));
        actionDisconnect->setText(tr("Disconnect"));
        actionCommand_Terminal->setText(tr("Command Terminal"));
        actionDelete->setText(tr("Delete Instrument"));
        menu_File->setTitle(tr("&File"));
        menuConnection_Settings->setTitle(tr("Connection"));
        menuComand_Terminal->setTitle(tr("Tools"));
    }

private:
    static QAction* action(QMainWindow* window, const char* name)
    {
        auto* a = new QAction(window);
        a->setObjectName(QLatin1String(name));
        return a;
    }
};
