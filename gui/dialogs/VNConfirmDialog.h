// The question popup: a title, an icon (or a picture), the question and an
// accept and a reject button. Two instances exist at most: the normal one
// (480 x 200 in the middle of the screen) and the large one (480 x 280 at the
// top-left corner). Every question waits for its answer in a nested loop.
#pragma once

#include "VNPopupDialog.h"

#include <QPointer>
#include <QString>
#include <QPixmap>

#include <functional>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPixmap;
class QPushButton;

namespace VNGui {

struct Ui_VNConfirmDialog {
    QFrame* frame = nullptr;
    QLabel* labelTitle = nullptr;
    QLabel* labelIcon = nullptr;
    QLabel* labelText = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QHBoxLayout* h1Layout = nullptr;
    QHBoxLayout* h2Layout = nullptr;
    void setupUi(QDialog* dialog);
};

class VNConfirmDialog : public VNPopupDialog
{
    Q_OBJECT

public:
    ~VNConfirmDialog() override;

    static bool displayConfirmMessage(QWidget* parent, const QString& title, const QString& message,
                                      bool large = false, const QPixmap* picture = nullptr, bool window = false);
    // A question with OK and Cancel that warns of a hazard: the warning icon
    // in place of the information icon.
    static bool displayWarningQuestion(QWidget* parent, const QString& title, const QString& message);
    static bool displayYesNoMessage(QWidget* parent, const QString& title, const QString& message,
                                    bool large = false, const QPixmap* picture = nullptr, bool window = false);
    static bool displayCustomMessage(QWidget* parent, const QString& title, const QString& message,
                                     const QString& acceptText, const QString& rejectText, bool large = false,
                                     const QPixmap* picture = nullptr, bool window = false);
    static VNConfirmDialog* getInstance(QWidget* parent, const QString& title, const QString& message, bool large,
                                        const QPixmap* picture);
    // Asks without waiting: answered runs with the answer once the user has
    // given it (false at once where nobody can answer). A question already
    // up is answered first; requests are shown in turn.
    static void askLater(QWidget* parent, const QString& title, const QString& message, bool large,
                         const QPixmap* picture, std::function<void(bool)> answered);
    static void closeDialog();
    static void positionAtParent(QDialog* dialog, QWidget* parent, bool window);
    // The instances when they exist (tests look at them).
    static VNConfirmDialog* instance(bool large);

    void configure(QWidget* parent, const QString& title, const QString& message, const QPixmap* picture);
    bool lastAnswer() const { return m_result; }
    QLabel* pictureLabel() const { return m_picture; }

    Ui_VNConfirmDialog ui;

protected:
    QVariant currentAnswer() const override { return m_result; }
    void applyAnswer(const QVariant& answer) override { m_result = answer.toBool(); }
    void cancelShowing() override { m_result = false; }
    QString describe() const override;

private:
    explicit VNConfirmDialog(QWidget* parent);
    static bool ask(QWidget* parent, const QString& title, const QString& message, const QString& acceptText,
                    const QString& rejectText, bool large, const QPixmap* picture, bool window);

    struct Later {
        QPointer<QWidget> parent;
        QString title;
        QString message;
        QPixmap picture;
        bool hasPicture;
        std::function<void(bool)> answered;
    };
    void startLater();
    void laterFinished();

    QList<Later> m_later;
    std::function<void(bool)> m_answered;
    QLabel* m_picture = nullptr;
    bool m_result = false;
    static QPointer<VNConfirmDialog> m_instance;
    static QPointer<VNConfirmDialog> m_largeInstance;
};

} // namespace VNGui
