/*
 * Window that edits one named connection definition, a text file of key and value lines in a
 * shared directory. m_attributes is the working copy: it is loaded from the file, copied into the
 * controls with their signals blocked, and updated by the handlers as the user edits. On OK it is
 * rebuilt from the controls, compared with the file and written only when something differs, and
 * interfaceChanged then names the definition. A name has to pass nameProblem() before a path is
 * made from it, and a known interface is given new settings through a signal on its wrapper.
 */
#include "VNCommManager.h"
#include "VNCommManagerForm.h"

#include "VNAbstractInterface.h"
#include "VNAbstractUnit.h"
#include "VNConstants.h"
#include "VNDebug.h"
#include "VNErrorDialog.h"
#include "VNInterface.h"
#include "VNUTFCodec.h"
#include "VNWidgetPosition.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

using VNModel::VNAbstractInterface;
using VNModel::VNInterface;

// One value for all windows: each constructor overwrites it, so the window built last decides
// where filePath() points.
QString VNCommManager::ms_directory = QStringLiteral("commands");

namespace {

const QString TITLE_NEW = QStringLiteral("New Interface");

// An empty result means cancelled, for the file dialog as for the name dialog; OK on an empty name
// field gives the same. The file branch returns a whole path, the other the text as typed, neither
// of them checked yet.
QString askInDialog(QWidget* parent, bool file)
{
    if (file)
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Select File"), QStringLiteral("interface/*.*"));
    QInputDialog dialog(parent);
    dialog.setWindowTitle(TITLE_NEW);
    dialog.setLabelText(QStringLiteral("Type in the interface name"));
    dialog.setTextValue(QString());
    // The field, OK and Cancel a finger high: the desktop also runs on touch
    // panels.
    dialog.setStyleSheet(QStringLiteral("QPushButton { min-width: 80px; min-height: 30px; }"
                                        "QLineEdit { min-height: 30px; }"));
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

VNCommManager::NameAsker s_asker = &askInDialog;

// Keeps what follows the last slash: "interface/psu1" gives "psu1", and a text without a slash
// comes back whole. The folder is dropped on purpose of the lookup, as filePath() puts the name
// under ms_directory.
QString onlyLastPart(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

} // namespace

// A null asker puts the built-in dialogs back, so s_asker is never null and is called without a
// test.
void VNCommManager::setNameAsker(NameAsker asker)
{
    s_asker = asker ? asker : &askInDialog;
}

// Returns the reason a name is refused, or an empty string when it is accepted. Loading, saving,
// deleting and creating all ask here first, because the name becomes part of a file path.
QString VNCommManager::nameProblem(const QString& name)
{
    static const QRegularExpression leadingDigit(QStringLiteral("^\\d"));
    // Tested before the general rule so that a name like "2psu" gets the message about its leading
    // digit.
    if (leadingDigit.match(name).hasMatch())
        return QStringLiteral("Interface names cannot start with a number");
    if (!VNModel::VNAbstractUnit::isValidRemoteName(name))
        return QStringLiteral("Interface names may hold only letters, digits, '_' and '-'");
    return QString();
}

// Only joins the two parts; the caller must have passed the name through nameProblem().
QString VNCommManager::filePath(const QString& name)
{
    return ms_directory + QLatin1Char('/') + name;
}

// The parent serves only to place the window: the base class gets nullptr, so no parent owns it.
// WA_DeleteOnClose frees it instead, so it has to be created with new, and a pointer to it must
// not be used once it has closed.
VNCommManager::VNCommManager(QWidget* parent, const QString& name, const QString& directory)
    : QMainWindow(nullptr, Qt::WindowFlags()), m_name(name), ui(new Ui_VNCommManager)
{
    ui->setupUi(this);
    ms_directory = directory;
    // Has to come before arrangeUi(), which reads the object name to tell the manager window from
    // that of a single interface.
    setObjectName(name);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(249, 350);
    arrangeUi();
    if (parent)
        VNWidgetPosition::positionChildAtCenterOfParent(this, parent);
    else
        VNWidgetPosition::positionAtCenterOfScreen(static_cast<QMainWindow*>(this));

    // The first item added to an empty combo box becomes current and emits a change. With no
    // interface known that item would be LOAD_FROM_FILE, and its handler would open a file dialog
    // from within the constructor.
    const QSignalBlocker blocker(ui->interface_name_box);
    ui->interface_name_box->addItems(VNAbstractInterface::getInterfaceNames());
    ui->interface_name_box->addItem(LOAD_FROM_FILE);
    ui->interface_name_box->addItem(NEW_INTERFACE);
    ui->interface_name_box->setCurrentIndex(0);
    loadInterface();
}

VNCommManager::~VNCommManager()
{
    delete ui;
}

// ---- Definition files ---------------------------------------------------------------------

bool VNCommManager::loadInterfaceAttributesFromFile(QHash<QString, QString>& attributes, const QString& name)
{
    // Cleared before the first test, so after a failure the caller holds an empty hash and not the
    // values of an earlier load.
    attributes.clear();
    if (!nameProblem(name).isEmpty())
        return false;
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    static const QRegularExpression separator(QStringLiteral("[,=]"));
    while (!file.atEnd()) {
        QString line = VNUTFCodec::fromBytes(file.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // The first separator ends the key and a second one ends the value; the rest of the line
        // is ignored. In "comm,3,old" first is 4 and next is 6, so one character from position 5
        // is taken and comm becomes "3". Without a second separator the length -1 takes all that
        // is left.
        const int first = int(line.indexOf(separator));
        if (first < 0)
            continue;  // no value on the line
        const int next = int(line.indexOf(separator, first + 1));
        QString value = line.mid(first + 1, next < 0 ? -1 : next - first - 1);
        // Turns the two-character escapes written by saveInterfaceAttributes() back into real line
        // breaks; the eol value consists of one.
        value.replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\r"), QLatin1String("\r"));
        // A key that occurs twice keeps the value of its later line.
        attributes.insert(line.left(first), value);
    }
    return !attributes.isEmpty();
}

// An empty hash counts as success but writes nothing, so an existing file stays as it is.
bool VNCommManager::saveInterfaceAttributes(const QHash<QString, QString>& attributes, const QString& name)
{
    if (attributes.isEmpty())
        return true;
    if (!nameProblem(name).isEmpty()) {
        VN_WARNING("Connection definition %s not saved: not a plain name", VN_CSTR(name.left(80)));
        return false;
    }
    // Written beside the old file and renamed over it: a failed write
    // leaves the previous definition in place.
    QSaveFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QByteArray text;
    // The hash has no fixed order, so the lines may change places from one save to the next; the
    // loader looks values up by key and does not depend on it.
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        QString value = it.value();
        // A raw line break would end the line early, and the loader would find an eol without its
        // value.
        value.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
        text += VNUTFCodec::toBytes(it.key() + QLatin1Char(',') + value) + '\n';
    }
    // The write is buffered: a full disk shows only when it is flushed, and
    // commit() would then still put the short file in place.
    if (file.write(text) != text.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// ---- Form ---------------------------------------------------------------------------------

void VNCommManager::arrangeUi()
{
    // Hidden but still in use: configureParameters() reads the choice of eol_box when OK is
    // pressed.
    ui->eol_label->hide();
    ui->eol_box->hide();
    const bool manager = objectName() == COMMS_MANAGER_NAME;
    if (!manager) {
        ui->label_name->hide();
        ui->interface_name_box->hide();
    }
    // The hidden rows leave a gap. The controls below move up 70 pixels, or 100 when the name row
    // is hidden too, and the bottom of the group box rises by the same amount.
    const int shift = manager ? 70 : 100;
    for (QWidget* w : {static_cast<QWidget*>(ui->visaCheckBox), static_cast<QWidget*>(ui->connectOnStartCheckBox),
                       static_cast<QWidget*>(ui->line), static_cast<QWidget*>(ui->btnOk),
                       static_cast<QWidget*>(ui->btnCancel)})
        w->move(w->x(), w->y() - shift);
    QRect box = ui->groupBox->geometry();
    box.setBottom(box.bottom() - shift);
    ui->groupBox->setGeometry(box);
    QRect frame = ui->frame->geometry();
    // A frame that already ends higher keeps its bottom; otherwise it is cut to 5 less than the
    // new box height, so a height of 200 gives 195.
    frame.setBottom(qMin(frame.bottom(), box.height() - 5));
    ui->frame->setGeometry(frame);
}

// Without a readable definition the form starts from defaults, and selecting the first type fills
// m_attributes through the type handler.
void VNCommManager::loadInterface()
{
    if (loadInterfaceAttributesFromFile(m_attributes, m_name)) {
        updateUiSettings();
        return;
    }
    setDefaultUiValues();
    ui->interface_type_box->setCurrentIndex(0);  // runs the type handler
}

void VNCommManager::setDefaultUiValues()
{
    ui->comm_box->setValue(0);
    ui->eol_box->setCurrentIndex(ui->eol_box->findText(QStringLiteral("SCPI")));
    // With no type selected, the later setCurrentIndex(0) in loadInterface() is a real change; a
    // box already at 0 would emit nothing and the type handler would not run.
    ui->interface_type_box->setCurrentIndex(-1);
    ui->tcp_address_box->clear();
    ui->visaCheckBox->setChecked(false);
    // Cleared last, because the setters above can run handlers that write into m_attributes.
    m_attributes.clear();
}

// Covers the controls whose handlers write into m_attributes. Blocking is a flag and not a count:
// pairs must not be nested, since the inner release would end the outer block as well.
void VNCommManager::blockUiSignals(bool block)
{
    for (QObject* o : std::initializer_list<QObject*>{ui->address_box, ui->board_box, ui->comm_box, ui->eol_box,
                                                     ui->interface_type_box, ui->tcp_address_box, ui->visaCheckBox,
                                                     ui->connectOnStartCheckBox})
        o->blockSignals(block);
}

// Copies m_attributes into the controls. Signals stay blocked meanwhile, or the handlers would
// change the hash while it is being read: clearing tcp_address_box alone would empty the address
// that address_box takes a few steps later.
void VNCommManager::updateUiSettings()
{
    if (m_attributes.isEmpty()) {
        showInterfaceDependentUi();
        return;
    }
    blockUiSignals(true);
    QString kind = m_attributes.value(QStringLiteral("interface"));
    if (kind.startsWith(QLatin1String("VISA::"))) {
        // Drops the six characters of "VISA::", so "VISA::RS232" becomes "RS232", the text looked
        // up in the type box, and the check box carries the rest.
        kind.remove(0, 6);
        ui->visaCheckBox->setChecked(true);
    } else {
        ui->visaCheckBox->setChecked(false);
    }
    if (ui->interface_type_box->currentText().contains(QLatin1String("GPIB"))) {
        ui->visaCheckBox->setChecked(true);
        ui->visaCheckBox->setEnabled(false);
    } else {
        ui->visaCheckBox->setEnabled(true);
    }
    if (kind.contains(QLatin1String("tcp"), Qt::CaseInsensitive) ||
        kind.contains(QLatin1String("Ethernet"), Qt::CaseInsensitive)) {
        ui->interface_type_box->setCurrentIndex(0);
        static const QRegularExpression dotted(QStringLiteral("\\d+.\\d+.\\d+.\\d+"));
        const QString address = m_attributes.value(QStringLiteral("address"));
        if (dotted.match(address).hasMatch())
            ui->tcp_address_box->setText(address);
        else
            ui->tcp_address_box->clear();
    } else {
        ui->tcp_address_box->clear();
        ui->interface_type_box->setCurrentIndex(ui->interface_type_box->findText(kind, Qt::MatchExactly |
                                                                                          Qt::MatchCaseSensitive));
        ui->address_box->setValue(m_attributes.value(QStringLiteral("address")).toInt());
    }
    QString comm = m_attributes.value(QStringLiteral("comm"));
    // "COM3" and "3" both give 3; a missing or non-numeric port gives 0.
    comm.remove(QLatin1String("COM"));
    ui->comm_box->setValue(comm.toInt());
    ui->board_box->setValue(m_attributes.value(QStringLiteral("board")).toInt());
    // A value without a carriage return, or no eol at all, selects the first entry.
    ui->eol_box->setCurrentIndex(m_attributes.value(QStringLiteral("eol")).contains(QLatin1Char('\r')) ? 1 : 0);
    const QString start = m_attributes.value(VNModel::GUI_CFG_START);
    // Only a text containing "Off", in either case, clears the box; a definition without this key
    // counts as connecting at start.
    ui->connectOnStartCheckBox->setChecked(!start.contains(QLatin1String("Off"), Qt::CaseInsensitive));
    blockUiSignals(false);
    showInterfaceDependentUi();
}

// Hides all the rows and then shows those the kind needs, so nothing is left over from the kind
// before. It reads the kind from m_attributes and not from the type box, so the "VISA::" forms are
// compared in full. An unknown or missing kind leaves all the rows hidden.
void VNCommManager::showInterfaceDependentUi()
{
    const QList<QWidget*> rows = {ui->comm_label,    ui->comm_box,          ui->board_label,      ui->board_box,
                                  ui->address_label, ui->address_box,       ui->tcp_address_label, ui->tcp_address_box};
    for (QWidget* w : rows)
        w->hide();
    const QString kind = m_attributes.value(QStringLiteral("interface"));
    if (!VNAbstractInterface::InterfaceTypes.contains(kind) && kind != QLatin1String("DaxBus"))
        return;
    auto show = [](std::initializer_list<QWidget*> widgets) {
        for (QWidget* w : widgets)
            w->show();
    };
    if (kind == QLatin1String("tcp client") || kind == QLatin1String("VISA::TCP") || kind == QLatin1String("Ethernet"))
        show({ui->tcp_address_label, ui->tcp_address_box});
    else if (kind == QLatin1String("RS232") || kind == QLatin1String("USB") || kind == QLatin1String("VISA::RS232") ||
             kind == QLatin1String("VISA::USB"))
        show({ui->comm_label, ui->comm_box});
    else if (kind.compare(QLatin1String("DaxBus"), Qt::CaseInsensitive) == 0)
        show({ui->address_label, ui->address_box, ui->comm_label, ui->comm_box});
    else if (kind == QLatin1String("GPIB") || kind == QLatin1String("VISA::GPIB"))
        show({ui->board_label, ui->board_box, ui->address_label, ui->address_box});
}

bool VNCommManager::isInterfaceMatchingString(const QString& type)
{
    const QString kind = m_attributes.value(QStringLiteral("interface"));
    // The type box says "Ethernet" where a saved definition says "tcp client" or "VISA::TCP", so
    // those count as the same type.
    if (type == QLatin1String("Ethernet") && kind.contains(QLatin1String("tcp"), Qt::CaseInsensitive))
        return true;
    return kind.compare(type, Qt::CaseInsensitive) == 0;
}

void VNCommManager::clearUi()
{
    blockUiSignals(true);
    ui->tcp_address_box->clear();
    ui->visaCheckBox->setChecked(false);
    m_attributes.clear();
    blockUiSignals(false);
}

// Starts from an empty hash, so only the keys of the chosen type remain and a key the form has no
// control for is not carried over. USB on port 4 gives four entries: comm "4", interface, eol and
// the start setting.
void VNCommManager::configureParameters()
{
    m_attributes.clear();
    const QString type = ui->interface_type_box->currentText();
    const bool visa = ui->visaCheckBox->isChecked();
    QString comm = ui->comm_box->text();
    comm.remove(QLatin1String("COM"));
    const QString iface = QStringLiteral("interface");
    if (type == QLatin1String("Ethernet")) {
        // The form has no control for the port; each Ethernet definition gets this one.
        m_attributes.insert(QStringLiteral("port"), QStringLiteral("7020"));
        m_attributes.insert(QStringLiteral("address"), ui->tcp_address_box->text());
        m_attributes.insert(iface, visa ? QStringLiteral("VISA::TCP") : QStringLiteral("tcp client"));
    } else if (type == QLatin1String("RS232")) {
        m_attributes.insert(QStringLiteral("comm"), comm);
        m_attributes.insert(iface, visa ? QStringLiteral("VISA::RS232") : QStringLiteral("RS232"));
    } else if (type == QLatin1String("DaxBus")) {
        m_attributes.insert(QStringLiteral("address"), ui->address_box->text());
        m_attributes.insert(QStringLiteral("comm"), comm);
        m_attributes.insert(iface, visa ? QStringLiteral("VISA::RS232") : QStringLiteral("DaxBus"));
    } else if (type == QLatin1String("USB")) {
        m_attributes.insert(QStringLiteral("comm"), comm);
        m_attributes.insert(iface, visa ? QStringLiteral("VISA::USB") : QStringLiteral("USB"));
    } else if (type == QLatin1String("GPIB")) {
        // Takes no notice of the check box: GPIB is stored in its VISA form either way.
        m_attributes.insert(iface, QStringLiteral("VISA::GPIB"));
        m_attributes.insert(QStringLiteral("address"), ui->address_box->text());
        m_attributes.insert(QStringLiteral("secondaryAddress"), QStringLiteral("1"));
        m_attributes.insert(QStringLiteral("board"), ui->board_box->text());
    }
    m_attributes.insert(QStringLiteral("eol"), ui->eol_box->currentText().contains(QLatin1String("SCPI"))
                                                   ? QStringLiteral("\n")
                                                   : QStringLiteral("\r"));
    m_attributes.insert(VNModel::GUI_CFG_START, ui->connectOnStartCheckBox->isChecked() ? QStringLiteral("On")
                                                                                    : QStringLiteral("Off"));
}

bool VNCommManager::hasInterfaceChanged()
{
    // A missing or unreadable file counts as changed, so the first OK writes it. The size test
    // finds added keys and the loop changed ones. With equal sizes a swapped key shows as well: if
    // comm "3" gave way to address, looking up comm yields an empty text, which differs from "3".
    QHash<QString, QString> stored;
    if (!loadInterfaceAttributesFromFile(stored, m_name) || stored.size() != m_attributes.size())
        return true;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        if (m_attributes.value(it.key()) != it.value())
            return true;
    return false;
}

// ---- Registry -----------------------------------------------------------------------------

VNInterface* VNCommManager::createInterface()
{
    // A registered name keeps its wrapper, which is only handed the current settings; no second
    // one is loaded from the file.
    if (VNInterface* wrapper = VNInterface::getInterface(m_name)) {
        bool done = false;
        // The receiver gets the address of this copy, so it cannot alter m_attributes. Both locals
        // end with this block, so a slot must be done with them before emit returns; a queued
        // connection would find them gone.
        QHash<QString, QString> settings = m_attributes;
        emit wrapper->configureInterfaceSignal(&settings, &done);
        return wrapper;
    }
    // The manager's own name marks the window and is no interface to create.
    if (m_name == COMMS_MANAGER_NAME || !nameProblem(m_name).isEmpty())
        return nullptr;
    VNInterface* made = VNInterface::loadFromFile(filePath(m_name));
    if (made && !made->interface())
        delete made;  // no definition yet: it becomes an interface once its file is written and loaded
    return nullptr;
}

void VNCommManager::addInstrumentToMenu()
{
    if (VNInterface* wrapper = VNInterface::getInterface(m_name)) {
        bool done = false;
        QHash<QString, QString> settings = m_attributes;
        emit wrapper->configureInterfaceSignal(&settings, &done);
    }
    createInterface();
}

// Removes the definition and asks an open transport to close; the wrapper itself is not deleted
// here.
void VNCommManager::deleteInterfaceFile()
{
    if (!nameProblem(m_name).isEmpty())
        return;
    // No wrapper is needed: the file of an interface that is not registered is removed all the
    // same.
    VNInterface* wrapper = VNInterface::getInterface(m_name);
    VNAbstractInterface* transport = wrapper ? wrapper->interface() : nullptr;
    // Only a definition of this directory: the name decides, not a path the
    // interface was once read from.
    QFile::remove(filePath(m_name));
    // Asked once: the interface closes in its own thread, the window does
    // not wait for it.
    if (transport && transport->isRunning() && transport->isOpen())
        transport->requestCloseInterface(0);
}

// ---- Handlers -----------------------------------------------------------------------------

void VNCommManager::on_interface_type_box_currentIndexChanged(int)
{
    const QString type = ui->interface_type_box->currentText();
    // The load has to run first, as the comparison reads the kind it puts into m_attributes. If
    // the file holds RS232 on port 3, choosing RS232 brings the 3 back, while choosing USB starts
    // from an empty hash. Unsaved edits are dropped in both cases.
    if (!loadInterfaceAttributesFromFile(m_attributes, m_name) || !isInterfaceMatchingString(type))
        clearUi();
    // Set before updateUiSettings(), which picks the rows from this entry. That call blocks the
    // type box's signals, so selecting the entry there does not run this handler again.
    m_attributes.insert(QStringLiteral("interface"), type);
    updateUiSettings();
}

// Nothing to store at this point: configureParameters() reads the check box on OK.
void VNCommManager::on_visaCheckBox_toggled(bool) {}

// This handler and those below keep the working copy in step with the controls until OK rebuilds
// it.
void VNCommManager::on_comm_box_valueChanged(int)
{
    m_attributes.insert(QStringLiteral("comm"), ui->comm_box->text());
}

void VNCommManager::on_comm_box_editingFinished()
{
    m_attributes.insert(QStringLiteral("comm"), ui->comm_box->text());
}

void VNCommManager::on_address_box_valueChanged(int)
{
    m_attributes.insert(QStringLiteral("address"), ui->address_box->text());
}

void VNCommManager::on_board_box_valueChanged(int)
{
    m_attributes.insert(QStringLiteral("board"), ui->board_box->text());
}

// Writes the same key as address_box. Until OK the last edit of either holds; then the chosen type
// decides which box is read.
void VNCommManager::on_tcp_address_box_textChanged(const QString& text)
{
    m_attributes.insert(QStringLiteral("address"), text);
}

void VNCommManager::on_interface_name_box_currentIndexChanged(int)
{
    onNameChosen(ui->interface_name_box->currentText());
}

// Handles the two special entries, which ask for a name. An accepted name goes into m_name before
// createInterface(), which works on that member; a refused or cancelled one leaves m_name as it
// was.
void VNCommManager::onNameChosen(const QString& text)
{
    auto refuse = [this](const QString& name, const QString& problem) {
        VNGui::VNErrorDialog::displayWarningMessage(this, name.left(80), problem);
    };
    if (text == LOAD_FROM_FILE) {
        const QString chosen = s_asker(this, true);
        if (chosen.isEmpty()) {
            const QSignalBlocker blocker(ui->interface_name_box);
            ui->interface_name_box->setEditText(m_name);
        } else if (const QString problem = nameProblem(onlyLastPart(chosen)); !problem.isEmpty()) {
            refuse(onlyLastPart(chosen), problem);
        } else {
            m_name = onlyLastPart(chosen);
            createInterface();
        }
    } else if (text == NEW_INTERFACE) {
        const QString answer = s_asker(this, false);
        // Cancelling and typing the manager's own name both end here without a message.
        if (answer.isEmpty() || answer == COMMS_MANAGER_NAME)
            return;
        if (const QString problem = nameProblem(answer); !problem.isEmpty()) {
            refuse(answer, problem);
            return;
        }
        m_name = answer;
        createInterface();
    }
    // A name already listed is not added a second time.
    if (!m_name.isEmpty() && m_name != COMMS_MANAGER_NAME && ui->interface_name_box->findText(m_name) < 0) {
        // Inserting above the current entry moves its index and emits a change. With NEW_INTERFACE
        // still selected, the handler would ask for a name again.
        const QSignalBlocker blocker(ui->interface_name_box);
        // The last two entries are LOAD_FROM_FILE and NEW_INTERFACE, and a new name goes in front
        // of them: with three names the count is 5 and the index 3. The lower limit of 0 covers a
        // box with fewer than two entries.
        ui->interface_name_box->insertItem(qMax(0, ui->interface_name_box->count() - 2), m_name);
    }
}

void VNCommManager::on_btnOk_clicked()
{
    // Must precede the comparison, which sets m_attributes against the file.
    configureParameters();
    if (hasInterfaceChanged()) {
        // The signal follows a successful save, so a receiver that reads the file finds the new
        // definition.
        if (saveInterfaceAttributes(m_attributes, m_name))
            emit interfaceChanged(m_name);
        else
            VNGui::VNErrorDialog::displayWarningMessage(
                this, QStringLiteral("Connection"),
                QStringLiteral("The connection definition %1 could not be saved.").arg(m_name.left(80)));
    }
    // Reached after a failed save too: the edits go with the window and the previous file stays.
    close();
}

// Discards the working copy, but does not undo an interface created when a name was chosen.
void VNCommManager::on_btnCancel_clicked()
{
    close();
}
