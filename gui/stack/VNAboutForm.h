// Form of the About window (VNAbout), built in code.
#pragma once

#include <QCoreApplication>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QStatusBar>
#include <QWidget>

// Creates the child widgets of the window at fixed pixel positions and exposes plain pointers to
// them. setupUi builds everything, has retranslateUi fill in the texts and finally connects the
// window's slots by object name. The widgets belong to the Qt parent tree and not to this class,
// so the pointers are null before setupUi and must not be used once the window is gone.
class Ui_VNAbout
{
public:
    QWidget* centralwidget = nullptr;
    QLabel* labelIcon = nullptr;
    QFrame* seperator = nullptr;
    QLabel* label_velsoft = nullptr;
    QLabel* labelVersion = nullptr;
    QLabel* labelInfo = nullptr;
    QLabel* labelLink = nullptr;
    QPushButton* btnClose = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* window, const QString& site)
    {
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("VNAbout"));
        // Modality must be set before the window is shown; on a visible window a change takes
        // effect only after hiding and showing it again.
        window->setWindowModality(Qt::ApplicationModal);
        // The children have absolute geometry and no layout, so the window has to keep the size
        // they were placed for.
        window->setFixedSize(310, 235);
        window->setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
        centralwidget = new QWidget(window);
        centralwidget->setObjectName(QStringLiteral("centralwidget"));

        labelIcon = new QLabel(centralwidget);
        labelIcon->setObjectName(QStringLiteral("labelIcon"));
        labelIcon->setGeometry(25, 18, 96, 96);
        labelIcon->setPixmap(QPixmap(QStringLiteral(":/pics/vnabout.png")));
        labelIcon->setScaledContents(true);

        seperator = new QFrame(centralwidget);
        seperator->setObjectName(QStringLiteral("seperator"));
        seperator->setGeometry(127, 16, 20, 101);
        seperator->setFrameShape(QFrame::VLine);
        seperator->setFrameShadow(QFrame::Sunken);

        label_velsoft = new QLabel(centralwidget);
        label_velsoft->setObjectName(QStringLiteral("label_velsoft"));
        label_velsoft->setGeometry(144, 10, 151, 61);
        label_velsoft->setFont(font(16));
        // A font in the style sheet wins over the one given to setFont, so a new size must be
        // entered here to be seen.
        label_velsoft->setStyleSheet(QStringLiteral("color: rgb(127, 127, 255); font: 16pt \"MS Shell Dlg 2\";"));
        label_velsoft->setAlignment(Qt::AlignCenter);

        labelVersion = new QLabel(centralwidget);
        labelVersion->setObjectName(QStringLiteral("labelVersion"));
        labelVersion->setGeometry(148, 76, 157, 20);
        labelVersion->setFont(font(11));
        labelVersion->setStyleSheet(QStringLiteral("font: 11pt \"MS Shell Dlg 2\";"));
        labelVersion->setAlignment(Qt::AlignCenter);

        labelInfo = new QLabel(centralwidget);
        labelInfo->setObjectName(QStringLiteral("labelInfo"));
        labelInfo->setGeometry(5, 122, 300, 20);
        labelInfo->setStyleSheet(QStringLiteral("font: 9pt;"));
        labelInfo->setAlignment(Qt::AlignCenter);

        labelLink = new QLabel(centralwidget);
        labelLink->setObjectName(QStringLiteral("labelLink"));
        labelLink->setGeometry(5, 146, 300, 26);
        labelLink->setStyleSheet(QStringLiteral("color: rgb(127, 127, 255); font: 14pt \"MS Shell Dlg 2\";"));
        labelLink->setAlignment(Qt::AlignCenter);
        // With the default format Qt would guess whether the text is markup; this shows the string
        // exactly as passed in.
        labelLink->setTextFormat(Qt::PlainText);
        labelLink->setText(site);

        btnClose = new QPushButton(centralwidget);
        btnClose->setObjectName(QStringLiteral("btnClose"));
        btnClose->setGeometry(117, 180, 91, 31);
        btnClose->setFont(font(12));
        btnClose->setStyleSheet(QStringLiteral("font: 12pt \"MS Shell Dlg 2\";"));
        btnClose->setFocusPolicy(Qt::StrongFocus);

        // The main window takes ownership of the central widget, menu bar and status bar and
        // arranges them itself.
        window->setCentralWidget(centralwidget);
        menubar = new QMenuBar(window);
        menubar->setObjectName(QStringLiteral("menubar"));
        menubar->setGeometry(0, 0, 310, 21);
        window->setMenuBar(menubar);
        statusbar = new QStatusBar(window);
        statusbar->setObjectName(QStringLiteral("statusbar"));
        window->setStatusBar(statusbar);

        retranslateUi(window);
        // Links btnClose's clicked signal to on_btnClose_clicked purely by name, so it must run
        // after the children are named and parented. Renaming the button or the slot breaks the
        // link without a compile error.
        QMetaObject::connectSlotsByName(window);
    }

    void retranslateUi(QMainWindow* window)
    {
        window->setWindowTitle(QCoreApplication::translate("VNAbout", "About"));
        label_velsoft->setText(QCoreApplication::translate("VNAbout", "VelSoft\nRemote"));
        // Sets the bare caption, so calling retranslateUi again later would wipe a version that
        // displayVersion has added.
        labelVersion->setText(QCoreApplication::translate("VNAbout", "Version:"));
        labelInfo->setText(QCoreApplication::translate("VNAbout", "For more information and support please visit "));
        btnClose->setText(QCoreApplication::translate("VNAbout", "Close"));
    }

private:
    static QFont font(int points)
    {
        QFont f(QStringLiteral("MS Shell Dlg 2"));
        f.setPointSize(points);
        return f;
    }
};
