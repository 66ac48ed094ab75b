// Device help pages: an HTML reference of every device type's signals,
// attributes and status bits, and a keyword index for a help viewer. Each
// type is described by one device made on a remote-unit HAL, so that its
// cells carry the remote HAL commands a remote client would use.
#include "VNAbstractDevice.h"

#include "VNAbstractSignal.h"
#include "VNAttributes.h"
#include "VNCommsHal.h"
#include "VNConstants.h"
#include "VNControlLoopCfg.h"
#include "VNDebug.h"
#include "VNFileWrite.h"
#include "VNSensor.h"
#include "VNFormat.h"
#include "VNInterface.h"
#include "VNUTFCodec.h"
#include "VNValue.h"

#include <QFile>

namespace VNModel {

namespace {

// Builds an HTML reference page and a keyword list from live device objects and writes each to a
// file. createHelp makes sample devices, walks the registry and asks the first remote device of
// each template name for its section and its index lines. Both are built with the same text
// helpers, so the references in the index resolve only while the two sides form template name,
// short name and command text alike. The tables share an eight-column layout: an empty or anchor
// cell, then seven more.
const QString kRowStart = QStringLiteral("<TR>\n");
const QString kRowEnd = QStringLiteral("</TR>\n");

// Eight cells match the eight titles of the header rows, so a change of the column count has to be
// made here, in the headers and in valueCells together.
QString spacerRow(bool lineEnd)
{
    QString row = kRowStart;
    for (int i = 0; i < 8; ++i)
        row += VNAbstractDevice::createHelpItem(QStringLiteral("&nbsp;"), false);
    return row + (lineEnd ? QStringLiteral("</TR>\n") : QStringLiteral("</TR>"));
}

QString headerRow(const QStringList& texts)
{
    QString row = kRowStart;
    for (const QString& text : texts)
        row += VNAbstractDevice::createHelpItem(text, true);
    return row + kRowEnd;
}

// The value's HAL commands as a remote client writes them, the device's UID
// replaced by "UID"; an attribute's trailing "," dropped.
QString remoteHalText(VNValue* value, const QString& uid, bool attribute)
{
    // The result serves as an anchor name on the page and as a link target in the index, so both
    // must take it from here. With the UID "UIDT.T1", each occurrence of that string becomes
    // "UID", which makes the command read the same for other devices of the type.
    QString text = value->encodeHalCommands(false, false);
    // QString::replace with an empty search string would insert "UID" between all characters, so
    // an empty UID leaves the text alone.
    if (!uid.isEmpty())
        text.replace(uid, QStringLiteral("UID"));
    if (attribute && text.endsWith(QLatin1Char(',')))
        text.chop(1);
    return text;
}

QString unitsText(VNValue* value)
{
    VNFormat* format = value->getFormat();
    // A value without a format, or with a list format, gets an empty units cell.
    return format && !format->isList() ? format->objectName() : QString();
}

// The cells of a signal or attribute row after its anchor cell.
QString valueCells(VNValue* value, const QString& shortName, const QString& halText)
{
    // These seven cells follow the caller's anchor cell to fill the eight columns. The second one
    // holds an anchor named by the command text, the target of the second keyword from indexLines.
    return VNAbstractDevice::createHelpItem(shortName, false) +
           VNAbstractDevice::createHelpItem(QStringLiteral("<A NAME=\"") + halText + QStringLiteral("\"></A>"),
                                            false) +
           VNAbstractDevice::createHelpItem(halText, false) +
           VNAbstractDevice::createHelpItem(value->getItemDescription(), false) +
           VNAbstractDevice::createHelpItem(unitsText(value), false) +
           VNAbstractDevice::createHelpItem(value->getValidRange(), false) +
           VNAbstractDevice::createHelpItem(value->getRWFlags(), false);
}

QString indexLines(const QString& templateName, const QString& shortName, const QString& halText)
{
    QString lines = QStringLiteral("<keyword name=\"") + shortName +
                    QStringLiteral("\" ref=\"ZDK_Help/Device Signals.htm#") + templateName + QLatin1Char('.') +
                    shortName + QStringLiteral("\"/>\n");
    if (!halText.isEmpty())
        lines += QStringLiteral("<keyword name=\"") + halText +
                 QStringLiteral("\" ref=\"ZDK_Help/Device Signals.htm#") + halText + QStringLiteral("\"/>\n");
    return lines;
}

// The short name of a value: the part of its name after the last ".".
QString shortNameOf(VNValue* value)
{
    // Without a "." lastIndexOf gives -1, so mid(0) returns the whole name; "a.b.c" gives "c".
    const QString name = value->getName(NF_SIGNAL_NAME);
    return name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
}

bool writeFile(const QString& name, const QString& text)
{
    if (replaceFileContent(name, VNUTFCodec::toBytes(text)))
        return true;
    VN_WARNING("%s could not be written whole", VN_CSTR(name));
    return false;
}

} // namespace

// The text goes in as markup and is not escaped, which the cells with anchors and "&nbsp;" depend
// on.
QString VNAbstractDevice::createHelpItem(const QString& text, bool header)
{
    const QString tag = header ? QStringLiteral("TH") : QStringLiteral("TD");
    return QLatin1Char('<') + tag + QStringLiteral("><P CLASS=\"BodyText\">") +
           (header ? QStringLiteral("<STRONG>") : QString()) + text +
           (header ? QStringLiteral("</STRONG>") : QString()) + QStringLiteral("</P></") + tag +
           QStringLiteral(">\n");
}

QList<VNValue*> VNAbstractDevice::helpAttributes() const
{
    QList<VNValue*> values;
    // Each listed name is looked up again and dropped if it yields no value, so callers can use
    // the returned pointers without a null test.
    for (const QString& name : m_attributes.getAttributeList(0, 10)) {
        if (VNValue* value = m_attributes.getAttribute(name))
            values << value;
    }
    return values;
}

// The section is one table in three parts, for signals, attributes and status bits, each opened by
// its own header row. The heading's anchor is the bare template name, which the bullet list in
// createHelp links to.
QString VNAbstractDevice::createDeviceHelp()
{
    const QString uid = getDeviceUID();
    QString text = QStringLiteral("<H1 CLASS=\"Heading1UN\"><A NAME=\"") + m_templateName + QStringLiteral("\"></A>") +
                   m_templateName + QStringLiteral("</H1>\n");
    text += QStringLiteral("<TABLE cellpadding=\"2\">\n") + spacerRow(true);

    text += headerRow({QString(), QStringLiteral("Signal"), QString(), QStringLiteral("SCPI Command"),
                       QStringLiteral("Description"), QStringLiteral("Units"), QStringLiteral("Range"),
                       QStringLiteral("Read or Write")});
    for (const QPointer<VNAbstractSignal>& signal : getSignalList(false)) {
        if (!signal)
            continue;
        const QString shortName = signal->getName(NF_SIGNAL_NAME);
        const QString halText = remoteHalText(signal.data(), uid, false);
        // This anchor has to equal the first reference made by indexLines: template name, ".",
        // short name.
        text += kRowStart +
                createHelpItem(QStringLiteral("<A NAME=\"") + m_templateName + QLatin1Char('.') + shortName +
                                   QStringLiteral("\"></A>"),
                               false) +
                valueCells(signal.data(), shortName, halText) + kRowEnd;
    }
    text += spacerRow(false);

    text += headerRow({QString(), QStringLiteral("Attribute"), QString(), QStringLiteral("SCPI Command"),
                       QStringLiteral("Description"), QStringLiteral("Units"), QStringLiteral("Range"),
                       QStringLiteral("Read or Write")});
    // Attributes go through shortNameOf while signals use their signal name as it is;
    // createDeviceHelpIndex makes the same distinction, and the anchors depend on it.
    for (VNValue* value : helpAttributes()) {
        const QString shortName = shortNameOf(value);
        const QString halText = remoteHalText(value, uid, true);
        text += QStringLiteral("<TR>\n<TD><P CLASS=\"BodyText\"><A NAME=\"") + m_templateName + QLatin1Char('.') +
                shortName + QStringLiteral("\"></A></P></TD>\n") + valueCells(value, shortName, halText) + kRowEnd;
    }
    text += spacerRow(false);

    text += headerRow({QString(), QStringLiteral("Status"), QString(), QString(), QStringLiteral("Description"),
                       QString(), QString(), QStringLiteral("Type")});
    // A QMap iterates in key order, so the bits are listed by rising value.
    const QMap<unsigned int, QString> bits = getBitNames();
    for (auto it = bits.cbegin(); it != bits.cend(); ++it) {
        const int priority = getBitClass(it.key());
        // The key is printed as eight hexadecimal digits with leading zeros, so 0x1a becomes
        // "0000001A". toUpper acts on the number alone, before the cell's tags are put round it.
        QString row = kRowStart + createHelpItem(QString(), true) +
                      createHelpItem(QStringLiteral("%1").arg(it.key(), 8, 16, QLatin1Char('0')).toUpper(), true) +
                      createHelpItem(QString(), true) + createHelpItem(QString(), true) +
                      createHelpItem(it.value(), true) + createHelpItem(QString(), true) +
                      createHelpItem(QString(), true);
        // The bit's class picks the letter in the last column: 1 gives "F", 2 gives "C", and 0 or
        // less gives "W".
        if (priority == 1)
            row += createHelpItem(QStringLiteral("F"), true);
        else if (priority == 2)
            row += createHelpItem(QStringLiteral("C"), true);
        else if (priority <= 0)
            row += createHelpItem(QStringLiteral("W"), true);
        text += row + kRowEnd;
    }

    text += QStringLiteral("</TABLE>\n<DIV><BR></DIV>\n"
                           "<P CLASS=\"BodyText\"><A HREF=\"Device Signals.htm#Devices\" CLASS=\"XRef\"><SPAN "
                           "CLASS=\"Link\">back to Top</SPAN></A></P>\n<DIV CLASS=\"VNSeperator\"></DIV>\n");
    return text;
}

// Walks the same signals and attributes as createDeviceHelp, in the same way, so that each
// reference has its anchor. Status bits get no anchor there and so no keyword here.
QString VNAbstractDevice::createDeviceHelpIndex()
{
    const QString uid = getDeviceUID();
    QString index;
    for (const QPointer<VNAbstractSignal>& signal : getSignalList(false)) {
        if (signal)
            index += indexLines(m_templateName, signal->getName(NF_SIGNAL_NAME),
                                remoteHalText(signal.data(), uid, false));
    }
    for (VNValue* value : helpAttributes())
        index += indexLines(m_templateName, shortNameOf(value), remoteHalText(value, uid, true));
    return index;
}

// The page text is returned whether or not the files could be written, so a caller that needs them
// on disk has to pass the flag and check it.
QString VNAbstractDevice::createHelp(bool* written)
{
    QString page = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\n<HTML>\n"
        "<HEAD>\n\t<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
        "\t<META HTTP-EQUIV=\"Content-Style-Type\" CONTENT=\"text/css\">\n"
        "\t<LINK REL=\"STYLESHEET\" MEDIA=\"all\" HREF=\"zdkhelpStyles.css\" TYPE=\"text/css\">\n"
        "\t<TITLE> </TITLE>\n</HEAD>\n<BODY>\n"
        "<DIV CLASS=\"VNHeaderPicture\"></DIV>\n"
        "<H1 CLASS=\"Heading1UN\"><A NAME=\"Devices\"></A>Overview of device signals and attributes</H1>\n"
        "<P CLASS=\"BodyText\">You can access a set of attributes from a particular hardware device. Certain "
        "attributes are read-only (you can only read the value of these signals). Other attributes are read-write "
        "(you can read or change the value of these attributes).</P>"
        "<P CLASS=\"BodyText\">The following links describe the signals that you can access for each device:</P>\n");

    // One device of each type on a remote-unit HAL; they stay registered.
    VNInterface* interface = VNInterface::getInstance(QStringLiteral("Html"), QString());
    // All the sample devices share this HAL; without an interface it is null and they are made
    // without one.
    VNCommsHal* hal = interface ? new VNCommsHal(interface) : nullptr;
    QPointer<VNAbstractDevice> loop;
    // The part before the last "." becomes the card and the rest gives type letter and index, so
    // "UIDH.H1" asks for type H, index 1 on card "UIDH".
    for (const char* uid : {"UIDT.T1", "UIDP.P1", "UIDH.H1", "UIDF.F1", "UIDG.G1", "UIDL.L1", "UIDV.V1", "UIDW.W1",
                            "UIDM.M1", "UIDS.S1"}) {
        VNAbstractDevice* device = getInstance(nullptr, QLatin1String(uid), hal);
        if (device && qstrcmp(uid, "UIDT.T1") == 0) {
            // The false asks for an ordinary set and not a refresh, so the text goes through the
            // attribute set's insert.
            device->setAttribute(TEMPERATURE_SENSOR_TYPE, PTC_STR, false);
            if (auto* sensor = qobject_cast<VNPIDSensor*>(device))
                loop = sensor->getControlLoop();
        }
    }

    // The registry's devices, then the temperature sensor's control loop,
    // which the registry does not hold.
    QList<QPointer<VNAbstractDevice>> devices = getDeviceList(nullptr, nullptr);
    if (loop)
        devices << loop;
    QStringList done;
    QString body;
    QString index;
    page += QStringLiteral("<UL id=\"first\">\n");
    for (const QPointer<VNAbstractDevice>& device : devices) {
        // A name enters the done list only after all three tests, so a local device does not keep
        // a later remote one of the same template off the page. The registry lists devices by UID,
        // so the first remote one in that order stands for its template.
        if (!device || done.contains(device->m_templateName) || !device->isRemote())
            continue;
        done << device->m_templateName;
        // Links and sections grow in separate texts during one pass and are joined at the end,
        // which puts the full list of links ahead of the first section.
        page += QStringLiteral("<LI CLASS=\"Bullet\"><A HREF=\"Device Signals.htm#") + device->m_templateName +
                QStringLiteral("\" CLASS=\"XRef\"><SPAN CLASS=\"Link\">") + device->m_templateName +
                QStringLiteral("</SPAN></A></LI>\n");
        body += device->createDeviceHelp();
        index += device->createDeviceHelpIndex();
    }
    page += QStringLiteral("</UL>\n");
    body += QStringLiteral("</BODY>\n</HTML>\n");

    // Both writes run before their results are combined; calling them inside one && expression
    // would skip the index whenever the page failed.
    const bool signalsWritten = writeFile(QStringLiteral("Device Signals.htm"), page + body);
    const bool indexWritten = writeFile(QStringLiteral("Device Index.txt"), index);
    if (written)
        *written = signalsWritten && indexWritten;
    return page + body;
}

} // namespace VNModel
