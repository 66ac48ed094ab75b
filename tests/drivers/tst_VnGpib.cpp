// vn_gpib over a simulated NAT7210: attach and each way it fails, detach
// order, bus line status, the interrupt entry and the forwarded operations.
#include "testmain.h"
#include "vnGpibFake.h"

#include <QtTest>

namespace {

QStringList calls()
{
    QStringList out;
    for (int i = 0; i < vnGpibFake_callCount(); ++i)
        out << QString::fromLatin1(vnGpibFake_call(i));
    return out;
}

QStringList logLines()
{
    QStringList out;
    // Only the driver's messages are kept; the four characters cut off are the "log " prefix the
    // fake puts before them.
    for (const QString& c : calls())
        if (c.startsWith("log "))
            out << c.mid(4);
    return out;
}

// An arbitrary register base handed to attach through the board configuration. detachOrder expects
// it spelled out as 0xfe000000 in a log line, so the two must change together.
void* const base = reinterpret_cast<void*>(0xfe000000UL);

} // namespace

class tst_VnGpib : public QObject
{
    Q_OBJECT
private slots:
    // Qt runs this before each test function and each data row, so every one starts with an empty
    // call log and no failure left armed.
    void init() { vnGpibFake_reset(); }
    void interfaceRecord();
    void attach();
    void attachFailures_data();
    void attachFailures();
    void detachOrder();
    void lineStatus_data();
    void lineStatus();
    void interrupt();
    void forwardedOperations();
    void moduleRegistersInterface();
};

void tst_VnGpib::interfaceRecord()
{
    const gpib_interface_t& i = vn_gpib_interface;
    QCOMPARE(QByteArray(i.name), QByteArray("vn_gpib"));
    // The operations have different signatures, so they are cast to one pointer type and checked
    // in a loop. An entry left out of the interface record would be null and fail here.
    const void* ops[] = {(void*)i.attach, (void*)i.detach, (void*)i.read, (void*)i.write, (void*)i.command,
                         (void*)i.take_control, (void*)i.go_to_standby, (void*)i.request_system_control,
                         (void*)i.interface_clear, (void*)i.remote_enable, (void*)i.enable_eos, (void*)i.disable_eos,
                         (void*)i.parallel_poll_configure, (void*)i.parallel_poll, (void*)i.parallel_poll_response,
                         (void*)i.line_status, (void*)i.update_status, (void*)i.primary_address,
                         (void*)i.secondary_address, (void*)i.serial_poll_response, (void*)i.serial_poll_status,
                         (void*)i.t1_delay, (void*)i.return_to_local};
    QCOMPARE(int(sizeof ops / sizeof ops[0]), 23);
    for (const void* op : ops)
        QVERIFY(op);
    for (void* r : i.reserved)
        QVERIFY(!r);
}

void tst_VnGpib::attach()
{
    gpib_board_t board = {};
    // Starts with bits set so that the comparison with 0 below proves attach clears the status,
    // which a zeroed board could not show.
    board.status = 0xFFFF;
    gpib_board_config_t config = {base, 5};
    // The chip version sits in the upper four bits of the first value: 0x85 gives VSR 8, the one
    // attach accepts, and the lower 5 must not disturb it. The second value is the bus status
    // register.
    vnGpibFake_setPagedRegisters(0x85, 0);
    QCOMPARE(vn_gpib_interface.attach(&board, &config), 0);
    QCOMPARE(board.status, 0ul);
    auto* priv = static_cast<vn_gpib_priv*>(board.private_data);
    QVERIFY(priv);
    QCOMPARE(priv->nec.offset, 1u);
    QVERIFY(priv->nec.read_byte == nec7210_iomem_read_byte);
    QVERIFY(priv->nec.write_byte == nec7210_iomem_write_byte);
    QCOMPARE(priv->irq, 5u);
    // The complete sequence is compared, so an extra or reordered call fails too. The region is
    // claimed before it is mapped, and the interrupt is requested before the chip is reset and set
    // online. The version is read last: 0x50 written to register 5, a 1 us wait, then register 3,
    // all with interrupts off so that nothing on this CPU comes between the select and the read.
    const QStringList expected = {
        QString::asprintf("request_mem_region %p 8 vn_gpib", base),
        QString::asprintf("ioremap %p 8", base),
        "request_irq 5 vn_gpib",
        QString::asprintf("log vn_gpib: attached 0x%p (irq 5)\n", (void*)priv->nec.mmiobase),
        "nec7210_board_reset",
        "write 5 0x28",
        "nec7210_board_online",
        "gpib_request_pseudo_irq",
        "write 5 0x50 (irqs off)",
        "udelay 1",
        "read 3 (irqs off)",
        "log vn_gpib: NAT7210 (VSR=8) running at 8MHz\n",
    };
    QCOMPARE(calls(), expected);
    // Detach has to give back the private record attach allocated; the live allocation count would
    // stay above zero otherwise.
    vn_gpib_interface.detach(&board);
    QCOMPARE(vnGpibFake_liveAllocations(), 0L);
}

void tst_VnGpib::attachFailures_data()
{
    QTest::addColumn<int>("failure"); // 0 allocation, 1 region, 2 irq, 3 pseudo irq, 4 VSR 9, 5 VSR 7
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("log");
    QTest::addColumn<bool>("mapped");
    // The results are negative errno values: -12 is ENOMEM, -5 EIO and -16 EBUSY. The later
    // failures give a plain -1. The last column tells whether attach got as far as mapping the
    // registers, which starts with the irq row.
    QTest::newRow("no memory") << 0 << -12 << QString() << false;
    QTest::newRow("region taken") << 1 << -5 << QString::asprintf("vn_gpib: region 0x%p already in use\n", base) << false;
    QTest::newRow("irq busy") << 2 << -16 << QString("vn_gpib: failed to allocate IRQ 5\n") << true;
    QTest::newRow("pseudo irq") << 3 << -1 << QString("vn_gpib: failed to allocate pseudo_irq\n") << true;
    QTest::newRow("VSR 9") << 4 << -1 << QString("vn_gpib: no supported board found (9)\n") << true;
    QTest::newRow("VSR 7") << 5 << -1 << QString("vn_gpib: no supported board found (7)\n") << true;
}

void tst_VnGpib::attachFailures()
{
    QFETCH(int, failure);
    QFETCH(int, result);
    QFETCH(QString, log);
    QFETCH(bool, mapped);
    // At most one fault is armed per row. Rows 4 and 5 arm none and fail through the version
    // alone.
    vnGpibFake_fail(failure == 0, failure == 1, failure == 2, failure == 3);
    // 0x90 reads as VSR 9 and 0x7F as VSR 7, one above and one below the supported 8. The other
    // rows use 0x80, so that only the armed fault can stop them.
    vnGpibFake_setPagedRegisters(failure == 4 ? 0x90 : failure == 5 ? 0x7F : 0x80, 0);
    gpib_board_t board = {};
    gpib_board_config_t config = {base, 5};
    QCOMPARE(vn_gpib_attach(&board, &config), result);
    const QStringList lines = logLines();
    // Running out of memory must be silent. Elsewhere only the last line is compared, because the
    // rows that get past the interrupt request have logged the "attached" line before.
    if (log.isEmpty())
        QVERIFY(lines.isEmpty());
    else
        QCOMPARE(lines.last(), log);
    QCOMPARE(calls().join("|").contains("ioremap"), mapped);

    // The core calls detach after a failed attach: everything comes back.
    vnGpibFake_fail(0, 0, 0, 0);
    // Detach must cope with whatever stage attach reached, from no private record at all to a
    // board that only failed the version check.
    vn_gpib_detach(&board);
    QVERIFY(!board.private_data);
    QCOMPARE(vnGpibFake_liveAllocations(), 0L);
    QCOMPARE(vnGpibFake_regionHeld(), failure == 1 ? 0 : 0);
    // Only an interrupt that was granted may be freed: rows 3 to 5 had one, while row 2 was
    // refused it. The search does not hit "gpib_free_pseudo_irq", where "free_" and "irq" are not
    // adjacent.
    QCOMPARE(calls().join("|").contains("free_irq"), failure >= 3);
}

void tst_VnGpib::detachOrder()
{
    gpib_board_t board = {};
    gpib_board_config_t config = {base, 7};
    QCOMPARE(vn_gpib_attach(&board, &config), 0);
    // Attach has filled the log up to here, so mid(before) leaves just the calls made by detach.
    const int before = vnGpibFake_callCount();
    vn_gpib_detach(&board);
    const QStringList after = calls().mid(before);
    // Teardown order matters. Both interrupt sources go first, so no handler can run on registers
    // that are about to vanish. The reset still needs the mapping, and the region is released only
    // after the unmapping.
    const QStringList expected = {
        "gpib_free_pseudo_irq",
        "log vn_gpib: freeing irq 7\n",
        "free_irq 7",
        "nec7210_board_reset",
        "log vn_gpib: releasing region 0xfe000000\n",
        "iounmap",
        QString::asprintf("release_mem_region %p 8", base),
    };
    QCOMPARE(after, expected);
    QVERIFY(!board.private_data);
    QCOMPARE(vnGpibFake_regionHeld(), 0);

    // A second detach, or one without a record, does nothing.
    const int count = vnGpibFake_callCount();
    // The private record is null by now, and that is what detach must notice; not even a log line
    // may be added.
    vn_gpib_detach(&board);
    QCOMPARE(vnGpibFake_callCount(), count);
}

void tst_VnGpib::lineStatus_data()
{
    QTest::addColumn<int>("bsr");
    QTest::addColumn<int>("lines");
    // The low byte is 0xFF in every row, whatever the register holds; the line states are in the
    // high byte. Here bits 0 and 7 of 0x81 become 0x50. The rows below set one bit each, so two
    // swapped lines would show up.
    QTest::newRow("ATN and REN") << 0x81 << 0x50FF;
    QTest::newRow("none") << 0x00 << 0x00FF;
    QTest::newRow("all") << 0xFF << 0xFFFF;
    QTest::newRow("IFC") << 0x02 << (0x00FF | BusIFC);
    QTest::newRow("SRQ") << 0x04 << (0x00FF | BusSRQ);
    QTest::newRow("EOI") << 0x08 << (0x00FF | BusEOI);
    QTest::newRow("NRFD") << 0x10 << (0x00FF | BusNRFD);
    QTest::newRow("NDAC") << 0x20 << (0x00FF | BusNDAC);
    QTest::newRow("DAV") << 0x40 << (0x00FF | BusDAV);
}

void tst_VnGpib::lineStatus()
{
    QFETCH(int, bsr);
    QFETCH(int, lines);
    gpib_board_t board = {};
    gpib_board_config_t config = {base, 5};
    QCOMPARE(vn_gpib_attach(&board, &config), 0);
    // Set after attach, so the bus status differs from what was there during attach. The version
    // stays at 8.
    vnGpibFake_setPagedRegisters(0x80, u8(bsr));
    const int before = vnGpibFake_callCount();
    QCOMPARE(vn_gpib_interface.line_status(&board), lines);
    // The same page select and delay as for the version in attach, but register 7 is read instead
    // of 3.
    QCOMPARE(calls().mid(before), QStringList({"write 5 0x50 (irqs off)", "udelay 1", "read 7 (irqs off)"}));
    vn_gpib_detach(&board);
}

void tst_VnGpib::interrupt()
{
    gpib_board_t board = {};
    gpib_board_config_t config = {base, 5};
    QCOMPARE(vn_gpib_attach(&board, &config), 0);
    // The handler has to hand on the chip code's result unchanged, tried with both 1 and 0. The
    // interrupt number passed in differs too, 5 and then 0, and must not matter.
    vnGpibFake_setInterruptResult(1);
    QCOMPARE(int(vn_gpib_interrupt(5, &board)), 1);
    vnGpibFake_setInterruptResult(0);
    QCOMPARE(int(vn_gpib_interrupt(0, &board)), 0);
    // The chip code must be entered with interrupts off, which the handler itself has to arrange,
    // as the test calls it directly.
    QCOMPARE(calls().last(), QString("nec7210_interrupt (irqs off)"));
    vn_gpib_detach(&board);
}

void tst_VnGpib::forwardedOperations()
{
    gpib_board_t board = {};
    gpib_board_config_t config = {base, 5};
    QCOMPARE(vn_gpib_attach(&board, &config), 0);
    const gpib_interface_t& i = vn_gpib_interface;
    u8 buf[4] = {};
    int end = 0;
    size_t n = 0;
    const int before = vnGpibFake_callCount();
    // Each forwarded function with a result returns its own number, 11 to 22, so an entry wired to
    // the wrong function gives a wrong value. Those without a result are told apart by the log
    // below.
    QCOMPARE(i.read(&board, buf, 4, &end, &n), 11);
    QCOMPARE(i.write(&board, buf, 3, 1, &n), 12);
    QCOMPARE(i.command(&board, buf, 2, &n), 13);
    QCOMPARE(i.take_control(&board, 1), 14);
    QCOMPARE(i.go_to_standby(&board), 15);
    i.request_system_control(&board, 1);
    i.interface_clear(&board, 0);
    i.remote_enable(&board, 1);
    QCOMPARE(i.enable_eos(&board, 10, 1), 16);
    i.disable_eos(&board);
    i.parallel_poll_configure(&board, 0x60);
    QCOMPARE(i.parallel_poll(&board, buf), 17);
    i.parallel_poll_response(&board, 1);
    QCOMPARE(i.update_status(&board, 0x4000), 18u);
    QCOMPARE(i.primary_address(&board, 9), 19);
    QCOMPARE(i.secondary_address(&board, 3, 1), 20);
    i.serial_poll_response(&board, 0x41);
    QCOMPARE(int(i.serial_poll_status(&board)), 21);
    QCOMPARE(i.t1_delay(&board, 2000), 22u);
    i.return_to_local(&board);
    // Arguments are logged in decimal: 0x60 appears as 96, 0x4000 as 16384 and 0x41 as 65. Buffers
    // and result pointers are not logged, and a call without other arguments keeps the space after
    // its name.
    const QStringList expected = {
        "nec7210_read 4", "nec7210_write 3 1", "nec7210_command 2", "nec7210_take_control 1",
        "nec7210_go_to_standby ", "nec7210_request_system_control 1", "nec7210_interface_clear 0",
        "nec7210_remote_enable 1", "nec7210_enable_eos 10 1", "nec7210_disable_eos ",
        "nec7210_parallel_poll_configure 96", "nec7210_parallel_poll ", "nec7210_parallel_poll_response 1",
        "nec7210_update_status 16384", "nec7210_primary_address 9", "nec7210_secondary_address 3 1",
        "nec7210_serial_poll_response 65", "nec7210_serial_poll_status ", "nec7210_t1_delay 2000",
        "nec7210_return_to_local ",
    };
    QCOMPARE(calls().mid(before), expected);
    vn_gpib_detach(&board);
}

void tst_VnGpib::moduleRegistersInterface()
{
    QCOMPARE(vn_gpib_load(nullptr), 0);
    QVERIFY(vnGpibFake_registered());
    // Loading does nothing but register the interface; no hardware is touched until a board is
    // attached.
    QCOMPARE(calls(), QStringList({"gpib_register_driver vn_gpib"}));
    vn_gpib_unload();
    QVERIFY(!vnGpibFake_registered());
}

VN_TEST(tst_VnGpib)
#include "tst_VnGpib.moc"
