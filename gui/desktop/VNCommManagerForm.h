// Form of the connection manager (VNCommManager), built in code.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QWidget>

// Creates the window's widgets in code and exposes them as public pointers, which stay null until
// setupUi() has run. Settings sit in a two-column grid, label on the left and field on the right,
// while the remaining widgets are placed by fixed pixel positions. No destructor is needed: every
// widget gets a Qt parent, so the window deletes them, and the pointers must not be used after
// that.
class Ui_VNCommManager
{
public:
    QWidget* centralwidget = nullptr;
    QGroupBox* groupBox = nullptr;
    QFrame* frame = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label_name = nullptr;
    QComboBox* interface_name_box = nullptr;
    QLabel* label_type = nullptr;
    QComboBox* interface_type_box = nullptr;
    QLabel* comm_label = nullptr;
    QSpinBox* comm_box = nullptr;
    QLabel* board_label = nullptr;
    QSpinBox* board_box = nullptr;
    QLabel* address_label = nullptr;
    QSpinBox* address_box = nullptr;
    QLabel* tcp_address_label = nullptr;
    QLineEdit* tcp_address_box = nullptr;
    QLabel* eol_label = nullptr;
    QComboBox* eol_box = nullptr;
    QCheckBox* visaCheckBox = nullptr;
    QCheckBox* connectOnStartCheckBox = nullptr;
    QFrame* line = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QButtonGroup* buttonGroup = nullptr;

    // To be called once per window, before any pointer of this class is used. The order inside
    // matters: widgets are created and named first, then given their texts, and connected to the
    // window's slots last.
    void setupUi(QMainWindow* window)
    {
        // A name the caller has already given the window is kept.
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("VNCommManager"));
        window->resize(249, 350);
        window->setWindowModality(Qt::ApplicationModal);
        window->setWindowIcon(QIcon(QStringLiteral(":/VelSoftRemote")));
        centralwidget = new QWidget(window);
        centralwidget->setObjectName(QStringLiteral("centralwidget"));

        groupBox = new QGroupBox(centralwidget);
        groupBox->setObjectName(QStringLiteral("groupBox"));
        groupBox->setGeometry(5, 5, 239, 235);
        groupBox->setStyleSheet(QStringLiteral("font: 10pt;"));
        frame = new QFrame(groupBox);
        frame->setObjectName(QStringLiteral("frame"));
        frame->setGeometry(5, 20, 229, 210);
        gridLayout = new QGridLayout(frame);
        gridLayout->setContentsMargins(2, 2, 2, 2);
        gridLayout->setVerticalSpacing(4);

        label_name = label(frame, "label_name", 0);
        interface_name_box = new QComboBox(frame);
        interface_name_box->setObjectName(QStringLiteral("interface_name_box"));
        // Editable, so a name that is not in the list can be typed in.
        interface_name_box->setEditable(true);
        field(interface_name_box, 0);
        label_type = label(frame, "label_type", 1);
        interface_type_box = new QComboBox(frame);
        interface_type_box->setObjectName(QStringLiteral("interface_type_box"));
        // These items are plain literals and do not go through translate(), so their text is the
        // same in every language and can be compared with stored values.
        interface_type_box->addItems({QStringLiteral("Ethernet"), QStringLiteral("RS232"), QStringLiteral("DaxBus"),
                                      QStringLiteral("USB"), QStringLiteral("GPIB")});
        field(interface_type_box, 1);
        comm_label = label(frame, "comm_label", 2);
        comm_box = spin(frame, "comm_box", 255, 1);
        // The prefix is display only: the box shows "COM1" while value() returns 1.
        comm_box->setPrefix(QStringLiteral("COM"));
        field(comm_box, 2);
        board_label = label(frame, "board_label", 3);
        board_box = spin(frame, "board_box", 31, 1);
        field(board_box, 3);
        address_label = label(frame, "address_label", 4);
        address_box = spin(frame, "address_box", 255, 0);
        field(address_box, 4);
        tcp_address_label = label(frame, "tcp_address_label", 5);
        tcp_address_box = new QLineEdit(frame);
        tcp_address_box->setObjectName(QStringLiteral("tcp_address_box"));
        // Each 0 in the mask takes an optional digit, the dots are fixed, and the space after the
        // semicolon marks an unfilled position. Unfilled positions are left out of text(), so an
        // empty address reads "..." and not an empty string.
        tcp_address_box->setInputMask(QStringLiteral("000.000.000.000; "));
        tcp_address_box->setText(QStringLiteral("..."));
        field(tcp_address_box, 5);
        // Row 6 takes the spare height, so the fixed 30-pixel rows stay together at the top, also
        // when some of them are hidden.
        gridLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0, 1, 2);

        eol_label = new QLabel(centralwidget);
        eol_label->setObjectName(QStringLiteral("eol_label"));
        eol_label->setGeometry(10, 245, 65, 30);
        eol_label->setEnabled(false);
        eol_box = new QComboBox(centralwidget);
        eol_box->setObjectName(QStringLiteral("eol_box"));
        eol_box->setGeometry(80, 245, 144, 30);
        eol_box->addItems({QStringLiteral("SCPI"), QStringLiteral("Legacy")});
        eol_box->setEnabled(false);

        visaCheckBox = new QCheckBox(centralwidget);
        visaCheckBox->setObjectName(QStringLiteral("visaCheckBox"));
        visaCheckBox->setGeometry(10, 245, 190, 20);
        visaCheckBox->setStyleSheet(QStringLiteral("font: 9pt;"));
        connectOnStartCheckBox = new QCheckBox(centralwidget);
        connectOnStartCheckBox->setObjectName(QStringLiteral("connectOnStartCheckBox"));
        connectOnStartCheckBox->setGeometry(10, 267, 190, 20);
        connectOnStartCheckBox->setStyleSheet(QStringLiteral("font: 9pt;"));
        connectOnStartCheckBox->setChecked(true);
        line = new QFrame(centralwidget);
        line->setObjectName(QStringLiteral("line"));
        line->setGeometry(5, 289, 239, 6);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        // The helper supplies the object names and the font; the geometry it sets is replaced just
        // below.
        btnOk = button(centralwidget, "btnOk", 297);
        btnCancel = button(centralwidget, "btnCancel", 297);
        // Two 180-pixel buttons do not fit side by side in 219 pixels: they
        // share the row, each half as wide.
        btnOk->setGeometry(8, 297, 115, 40);
        btnCancel->setGeometry(126, 297, 115, 40);
        // The group does not own the buttons: their parent is the central widget, and the group
        // itself is a child of the window.
        buttonGroup = new QButtonGroup(window);
        buttonGroup->addButton(btnOk);
        buttonGroup->addButton(btnCancel);

        window->setCentralWidget(centralwidget);
        retranslateUi(window);
        // Connects by name: a child called btnOk reaches the slot on_btnOk_clicked. The compiler
        // does not notice when only one side is renamed. Children created after this call would
        // not be connected, and the starting values set above reach no slot because nothing is
        // connected yet.
        QMetaObject::connectSlotsByName(window);
    }

    // Needs the widgets of setupUi(), as the pointers are used unchecked. Calling it again also
    // puts the title back to "Connection", over the instrument name an instrument window sets
    // after opening the manager.
    void retranslateUi(QMainWindow* window)
    {
        auto tr = [](const char* text) { return QCoreApplication::translate("VNCommManager", text); };
        window->setWindowTitle(tr("Connection"));
        groupBox->setTitle(tr("Connection Settings"));
        label_name->setText(tr("Interface"));
        label_type->setText(tr("Type"));
        comm_label->setText(tr("Port"));
        board_label->setText(tr("Board"));
        address_label->setText(tr("Address"));
        tcp_address_label->setText(tr("IP Address"));
        eol_label->setText(tr("Protocol"));
        visaCheckBox->setText(tr("Use Visa"));
        connectOnStartCheckBox->setText(tr("Connect on Start"));
        btnOk->setText(tr("OK"));
        btnCancel->setText(tr("Cancel"));
    }

private:
    // Needs gridLayout to exist already. The label has no text until retranslateUi() runs.
    QLabel* label(QWidget* parent, const char* name, int row)
    {
        auto* l = new QLabel(parent);
        l->setObjectName(QLatin1String(name));
        l->setFixedSize(74, 30);
        gridLayout->addWidget(l, row, 0);
        return l;
    }
    // Puts the widget in column 1; the caller passes the row it gave to label(), which keeps the
    // two side by side.
    void field(QWidget* w, int row)
    {
        // Wide enough for "Load From File..." beside the arrow.
        w->setFixedSize(142, 30);
        gridLayout->addWidget(w, row, 1);
    }
    static QSpinBox* spin(QWidget* parent, const char* name, int maximum, int value)
    {
        auto* s = new QSpinBox(parent);
        s->setObjectName(QLatin1String(name));
        // The range comes before the value because a spin box clamps its value to the range in
        // force, by default 0 to 99: a start value of 200 would otherwise be cut to 99.
        s->setRange(0, maximum);
        s->setValue(value);
        return s;
    }
    static QPushButton* button(QWidget* parent, const char* name, int y)
    {
        auto* b = new QPushButton(parent);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(20, y, 210, 40);
        b->setStyleSheet(QStringLiteral("font: 12pt;"));
        return b;
    }
};
