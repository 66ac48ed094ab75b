// The message popup: a title, an icon by the kind of message, the text and
// one OK button, 480 x 200 in the middle of the screen. Errors and warnings
// wait for OK (a nested event loop); information returns at once and stays up.
#pragma once

#include "VNPopupDialog.h"

#include <QPointer>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace VNGui {

enum ErrorType_t { ERROR_MSG = 0, WARNING_MSG = 1, INFO_MSG = 2 };

struct Ui_VNErrorDialog {
    QFrame* frame = nullptr;
    QLabel* labelTitle = nullptr;
    QLabel* labelIcon = nullptr;
    QLabel* labelText = nullptr;
    QPushButton* btnOk = nullptr;
    QHBoxLayout* h1Layout = nullptr;
    QHBoxLayout* h2Layout = nullptr;
    // Builds the form on dialog (frame, title, icon and text row, OK row).
    void setupUi(QDialog* dialog, const QString& frameName);
};

class VNErrorDialog : public VNPopupDialog
{
    Q_OBJECT

public:
    ~VNErrorDialog() override;

    // The one message popup, made on first use with parent, filled with the
    // texts and the kind; not shown.
    static VNErrorDialog* getInstance(QWidget* parent, const QString& title, const QString& message, int type);
    static void displayInfoMessage(QWidget* parent, const QString& title, const QString& message,
                                   bool window = false);
    // An error shown without waiting (it follows a message that waits).
    static void displayErrorLater(QWidget* parent, const QString& title, const QString& message);
    static int displayWarningMessage(QWidget* parent, const QString& title, const QString& message,
                                     bool window = false);
    static int displayErrorMessage(QWidget* parent, const QString& title, const QString& message,
                                   bool window = false);
    static void closeDialog();
    static void positionAtParent(QDialog* dialog, QWidget* parent, bool window);
    // The popup when it exists (tests look at it).
    static VNErrorDialog* instance();

    Ui_VNErrorDialog ui;

protected:
    QString describe() const override;

private:
    explicit VNErrorDialog(QWidget* parent);
    void fill(const QString& title, const QString& message, int type);
    static int displayModal(QWidget* parent, const QString& title, const QString& message, int type, bool window);
    void showNextInfo();
    static void displayNonModal(QWidget* parent, const QString& title, const QString& message, int type,
                                bool window);

    struct Info {
        QString title;
        QString message;
        bool window;
        int type;
    };
    QList<Info> m_pendingInfo;
    static QPointer<VNErrorDialog> m_instance;
};

} // namespace VNGui
