// The three modules the default build makes with kbuild: their identity,
// dependencies and vndbMsg's GPL exports.
#include "testmain.h"

#include <QtTest>

namespace {

QString moduleDir(const QString& name)
{
    return QStringLiteral(VN_BIN_DIR "/../kmod/") + name;
}

QByteArray image(const QString& name)
{
    QFile ko(moduleDir(name) + "/" + name + ".ko");
    return ko.open(QIODevice::ReadOnly) ? ko.readAll() : QByteArray();
}

bool hasInfo(const QByteArray& ko, const QByteArray& entry)
{
    // The closing NUL is part of the match, because module info entries are NUL-terminated
    // key=value strings. It makes "license=GPL" miss an entry such as "license=GPL v2", and
    // "depends=crc16" miss a longer dependency list. An empty image, which image() returns when
    // the file can't be opened, matches nothing.
    return ko.contains(entry + '\0');
}

} // namespace

class tst_KernelModules : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void messageLibraryExports();
    void moduleInfo();
};

void tst_KernelModules::initTestCase()
{
    // A skip in initTestCase skips the whole class, so a build without modules does not fail. Only
    // the vndbMsg directory is looked for; the other two modules are then expected to be there.
    if (!QFile::exists(moduleDir("vndbMsg")))
        QSKIP("kernel modules not built (VN_KMODULES=OFF)");
}

void tst_KernelModules::messageLibraryExports()
{
    QFile symvers(moduleDir("vndbMsg") + "/Module.symvers");
    QVERIFY(symvers.open(QIODevice::ReadOnly));
    QSet<QString> gpl;
    int lines = 0;
    for (const QByteArray& line : symvers.readAll().split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        // Columns are tab-separated, with the symbol name in column 1 and the export kind in
        // column 3. The piece after the last newline is empty and is dropped here.
        if (cols.size() < 4)
            continue;
        ++lines;
        if (cols[3] == "EXPORT_SYMBOL_GPL")
            gpl.insert(QString::fromLatin1(cols[1]));
    }
    // Both counts are needed: 120 rows and 120 distinct GPL names together mean that no export is
    // of another kind and no name occurs twice.
    QCOMPARE(lines, 120);
    QCOMPARE(gpl.size(), 120);
    for (const QString& name : gpl)
        QVERIFY2(name.startsWith("vndbMsg_"), qPrintable(name));
    for (const char* name : {"vndbMsg_buildTPSDataReplyPayload", "vndbMsg_parseFemtoConfCmd",
                             "vndbMsg_updatePressureDataReply", "vndbMsg_buildTSDataReplyPayload",
                             "vndbMsg_parseAuxDDRV5Reply", "vndbMsg_decodeBoardType", "vndbMsg_buildAnyMsg"})
        QVERIFY2(gpl.contains(QLatin1String(name)), name);
    // As every listed export is already known to be a GPL one, a name absent from the set is not
    // exported at all.
    for (const char* name : {"vndbMsg_byteOrderAndValidateSpecificMsg", "vndbMsg_crc16"})
        QVERIFY2(!gpl.contains(QLatin1String(name)), name);
}

void tst_KernelModules::moduleInfo()
{
    const QByteArray msg = image("vndbMsg");
    QVERIFY(hasInfo(msg, "license=GPL"));
    QVERIFY(hasInfo(msg, "version=3.0.7"));
    QVERIFY(hasInfo(msg, "description=Velnor Instruments Daughter Board Message Library"));
    QVERIFY(hasInfo(msg, "author=Velnor Instruments"));
    QVERIFY(hasInfo(msg, "depends=crc16"));
    // Matched without a terminator, since the string goes on after "compiled on ".
    QVERIFY(msg.contains("VNDB Msg Info: Velnor Instruments Daughter Board Message Library kernel module compiled on "));

    const QByteArray driver = image("vndbDriver");
    QVERIFY(hasInfo(driver, "license=GPL"));
    QVERIFY(hasInfo(driver, "version=3.0.7"));
    QVERIFY(hasInfo(driver, "description=Velnor Instruments Daughter Board Driver"));
    QVERIFY(hasInfo(driver, "depends=vndbMsg"));
    QVERIFY(hasInfo(driver, "parm=global_trace:Bit 0: Full bus probe failure trace."));
    QVERIFY(hasInfo(driver, "parmtype=global_trace:ushort"));

    const QByteArray gpib = image("vn_gpib");
    QVERIFY(hasInfo(gpib, "license=GPL"));
    QVERIFY(hasInfo(gpib, "depends=nec7210,gpib_common"));
    QVERIFY(gpib.contains("vn_gpib: NAT7210 (VSR=%d) running at 8MHz"));
}

VN_TEST(tst_KernelModules)
#include "tst_KernelModules.moc"
