// vndbDriver's core on simulated cards: probing, the transaction engine,
// polling, removal and the character device checks.
#include "driverfixture.h"
#include "testmain.h"

#include <QtTest>

namespace {
// Log lines are compared whole, so expected text carries the kernel level prefix (6 info, 7 debug,
// 3 error, 2 critical) and the trailing newline.
const QString info = QStringLiteral("<6>VNDB Driver Info: ");
}

// Qt runs the private slots as tests, in declaration order. Each test builds its own
// DriverFixture, so cards, settings and faults are set up anew, and cards must be placed before
// fx.load() because probing happens there. A failed QCOMPARE or QVERIFY returns from the test at
// once, which skips any unload written further down.
class tst_VndbDriver : public QObject
{
    Q_OBJECT
private slots:
    // A test function has to be declared in this section as well as defined below, or Qt will not
    // run it.
    void probeTenSlots();
    void probeEveryOtherType();
    void identificationTrace();
    void badCrcRetriesAndStatus();
    void pollPeriodZero();
    void removeDuringPoll();
    void syncWaitsForPollInFlight();
    void syncGivesUpAfterOneSecond();
    void characterDevice();
    void busTimings();
    void allocationFailuresUndoCreation();
    void moduleLoadFailures();
    void bootLoaderLineStopsPolling();
};

// Absent, 5, 7, unknown and six board types in one load, with the log the
// load prints.
void tst_VndbDriver::probeTenSlots()
{
    DriverFixture fx;
    // The arguments are slot, board type and, where given, interface version, as the expected log
    // shows: slot 5 is set up as 2, 2 and reports a Heater with interface version 2.
    fx.card(1, 5);
    fx.card(2, 7);
    fx.card(3, 13);
    fx.card(4, 1);
    fx.card(5, 2, 2).fwMajor = 3;
    fx.card(6, 3);
    vndbSimCard& aux = fx.card(7, 4);
    aux.fwMajor = 2;
    aux.fwMinor = 9;
    aux.replyVersion = 4;
    fx.card(8, 6);
    fx.card(9, 8, 2);
    QCOMPARE(fx.load(), 0);

    const QStringList expected = {
        info + "Velnor Instruments Daughter Board Driver kernel module compiled on test build.\n",
        info + "Version 3.0.7.\n",
        info + "Global trace: 0x0000\n",
        info + "Allocated major number: 200\n",
        info + "[Slot 0; mb1] Slot disabled: No recognised device found.\n",
        info + "[Slot 1; mb2] Bootloader initialised. Firmware version: 1.0. Device interface version: 1.\n",
        info + "[Slot 2; db1] Slot disabled: Device reports itself as (non-SPI) Magnet PSU.\n",
        info + "[Slot 3; db2] Slot disabled: Device reports itself as unrecognised board type 13.\n",
        info + "[Slot 4; db3] Temperature Sensor initialised. Firmware version: 1.0. Device interface version: 1.\n",
        info + "[Slot 5; db4] Heater initialised. Firmware version: 3.0. Device interface version: 2.\n",
        info + "[Slot 6; db5] Level Meter initialised. Firmware version: 1.0. Device interface version: 1.\n",
        info + "[Slot 7; db6] Auxiliary Card initialised. Firmware version: 2.9. Device interface version: 4.\n",
        info + "[Slot 8; db7] TempPressure Sensor initialised. Firmware version: 1.0. Device interface version: 1.\n",
        info + "[Slot 9; db8] Femto Sensor initialised. Firmware version: 1.0. Device interface version: 2.\n",
        info + "Successfully initialized VNDB driver(s).\n",
    };
    // Comparing the whole list pins the order too: module lines first, then the slots from 0 to 9,
    // then the success line. An extra or missing message also fails here.
    QCOMPARE(fx.log(), expected);

    // Absent and refused slots have no files; the others their tables.
    for (int cs : {0, 2, 3})
        QCOMPARE(vndbFake_fileCount(cs), 0);
    // The sums are built from groups: 22 files for every accepted slot, 5 more where the board has
    // calibration, then those of the board type. A boot loader gets just the 22, while the
    // temperature sensor in slot 4 has 22 + 5 + 8 = 35.
    QCOMPARE(vndbFake_fileCount(1), 22);
    QCOMPARE(vndbFake_fileCount(4), 22 + 5 + 8);
    QCOMPARE(vndbFake_fileCount(5), 22 + 5 + 9 + 2);
    QCOMPARE(vndbFake_fileCount(6), 22 + 10);
    QCOMPARE(vndbFake_fileCount(7), 22 + 5 + 2 + 1);
    QCOMPARE(vndbFake_fileCount(8), 22 + 5 + 5);
    QCOMPARE(vndbFake_fileCount(9), 22 + 5 + 4 + 7);

    // A card that identifies as 5 is a boot loader: type 0, never polled.
    QCOMPARE(fx.read(1, "board_type"), QByteArray("0\n"));
    QCOMPARE(fx.read(1, "bootloader_mode_enabled"), QByteArray("1\n"));
    // The first two slots are mb1 and mb2 and db numbering starts at slot 2, so slot 4 is db3.
    QCOMPARE(fx.read(4, "name"), QByteArray("vndbDriver_db3\n"));
    QCOMPARE(fx.read(4, "slot_num"), QByteArray("4\n"));
    QCOMPARE(fx.read(4, "board_serial_num"), QByteArray("10001\n"));
    QCOMPARE(fx.read(4, "board_rev"), QByteArray("3\n"));
    QCOMPARE(fx.read(4, "version"), QByteArray("1.0\n"));
    QCOMPARE(fx.read(4, "chip_select_delay_us"), QByteArray("500\n"));
    QCOMPARE(fx.read(4, "reply_delay_us"), QByteArray("2000\n"));
    QCOMPARE(fx.read(4, "poll_period_ms"), QByteArray("250\n"));
    QCOMPARE(fx.read(6, "poll_period_ms"), QByteArray("1000\n"));
    QCOMPARE(fx.read(7, "poll_period_ms"), QByteArray("500\n"));
    // Error -2 (ENOENT) means the file does not exist. Slots 1 and 6 are the accepted ones whose
    // sums above lack the 5 calibration files.
    QCOMPARE(fx.read(1, "calibrate"), QByteArray("<error -2>"));
    QCOMPARE(fx.read(6, "calibrate"), QByteArray("<error -2>"));
    // Error -13 (EACCES) is a different case: the file exists but cannot be read. It takes lines
    // for the board, as bootLoaderLineStopsPolling shows.
    QCOMPARE(fx.read(4, "board_text"), QByteArray("<error -13>"));

    // Time is counted in ticks of 10 ms, so this is 2 seconds. At 250 ms the sensor in slot 4 has
    // 8 polls due, and the limit of 7 leaves room for one at the edge. Slot 6, at 1000 ms, needs
    // only one.
    vndbFake_run(200);
    QCOMPARE(fx.at(1).dataReplies, 0);
    QVERIFY(fx.at(4).dataReplies >= 7);
    QVERIFY(fx.at(6).dataReplies >= 1);
    for (int cs = 4; cs <= 9; ++cs)
        QCOMPARE(fx.status(cs), 0u);

    fx.unload();
    // This must follow the unload, since the slots own their allocations until then.
    QCOMPARE(vndbFake_liveAllocations(), 0L);
    QVERIFY(fx.logged(info + "Removing vndb structure for db3.\n"));
}

// Covers the types and interface versions that probeTenSlots leaves out, including versions the
// driver does not support. Such a slot is still created and can be identified, but it is marked in
// its status and never polled.
void tst_VndbDriver::probeEveryOtherType()
{
    DriverFixture fx;
    fx.card(0, 0);
    fx.card(1, 9);
    fx.card(2, 10);
    fx.card(3, 11);
    fx.card(4, 8, 1);
    fx.card(5, 8, 3);
    fx.card(6, 2, 3);
    fx.card(7, 4, 6);
    fx.card(8, 1, 0);
    QCOMPARE(fx.load(), 0);
    QVERIFY(fx.logged(info + "[Slot 0; mb1] Bootloader initialised. Firmware version: 1.0. Device interface version: 1.\n"));
    QVERIFY(fx.logged(info + "[Slot 1; mb2] Pressure Sensor initialised. Firmware version: 1.0. Device interface version: 1.\n"));
    QVERIFY(fx.logged(info + "[Slot 2; db1] HeaterPlus initialised. Firmware version: 1.0. Device interface version: 1.\n"));
    QVERIFY(fx.logged(info + "[Slot 3; db2] HeaterS4 initialised. Firmware version: 1.0. Device interface version: 1.\n"));
    QVERIFY(fx.logged(info + "[Slot 5; db4] Femto Sensor initialised. Firmware version: 1.0. Device interface version: 3 - UNSUPPORTED.\n"));
    QVERIFY(fx.logged(info + "[Slot 6; db5] Heater initialised. Firmware version: 1.0. Device interface version: 3 - UNSUPPORTED.\n"));
    QVERIFY(fx.logged(info + "[Slot 7; db6] Auxiliary Card initialised. Firmware version: 1.0. Device interface version: 6 - UNSUPPORTED.\n"));
    // Interface version 0 on the wire reads as 1.
    QCOMPARE(fx.read(8, "device_interface_version"), QByteArray("1\n"));

    QCOMPARE(vndbFake_fileCount(0), 22);
    QCOMPARE(vndbFake_fileCount(1), 22 + 5 + 7);
    QCOMPARE(vndbFake_fileCount(2), 22 + 5 + 14);
    QCOMPARE(vndbFake_fileCount(3), 22 + 20);
    // The same board type with interface version 2 had 7 more files in probeTenSlots, so the
    // version as well as the type decides which files a slot gets.
    QCOMPARE(vndbFake_fileCount(4), 22 + 5 + 4);
    // Unsupported: identification and calibration files only, not polled.
    QCOMPARE(vndbFake_fileCount(5), 22 + 5);
    QCOMPARE(vndbFake_fileCount(6), 22 + 5);
    // Slot 7 has no 5 here because an auxiliary card gets no calibration files at this version.
    QCOMPARE(vndbFake_fileCount(7), 22);
    // Checked before any time has passed, so the bit comes from probing. The second check after
    // 300 ticks shows that it stays.
    QCOMPARE(fx.status(5), VNDB_STATUS_UNSUPPORTED_INTERFACE);
    vndbFake_run(300);
    QCOMPARE(fx.at(5).dataReplies, 0);
    QCOMPARE(fx.at(7).dataReplies, 0);
    // 300 ticks are 3000 ms, which gives 30 polls at 100 ms, less one for the edge.
    QVERIFY(fx.at(2).dataReplies >= 29); // heater-plus every 100 ms
    QVERIFY(fx.at(3).dataReplies >= 2);
    QCOMPARE(fx.status(5), VNDB_STATUS_UNSUPPORTED_INTERFACE);
    fx.unload();
    QCOMPARE(vndbFake_liveAllocations(), 0L);
}

// With global_trace bit 0, each failed identification attempt is traced.
void tst_VndbDriver::identificationTrace()
{
    DriverFixture fx;
    // The mask has to be set before the load, because identification runs during it and the banner
    // prints the value.
    vndb_globalTraceMask = 1;
    fx.card(3, 1).silent = 1;
    QCOMPARE(fx.load(), 0);
    const QStringList lines = fx.log();
    QVERIFY(lines.contains(info + "Global trace: 0x0001\n"));
    for (int attempt = 1; attempt <= 5; ++attempt)
        QVERIFY2(lines.contains(QString("<7>VNDB Driver Debug: Error parsing reply received during synchronous "
                                        "transaction execution. Slot no: 3; Message type: VNDB_GET_IDENTIFICATION; "
                                        "Attempt count: %1; Error: CRC error.\n")
                                    .arg(attempt)),
                 qPrintable(lines.join("")));
    QVERIFY(lines.contains(info + "[Slot 3; db2] Slot disabled: No recognised device found.\n"));
    // Five frames for five attempts: once identification has failed, nothing else is sent to the
    // slot.
    QCOMPARE(fx.at(3).frameCount, 5);
}

// A bad CRC costs five attempts and sets the parse bit; the next good reply
// clears it and the board's own status bits are kept apart from the driver's.
void tst_VndbDriver::badCrcRetriesAndStatus()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(4, 1);
    // The card sends the driver's bits as well. The status read after the first poll must be
    // 0x40000005 alone, which shows that they are masked out of the reply.
    c.status = 0x40000005u | VNDB_STATUS_DRIVER_MASK; // a card cannot set the driver's bits
    QCOMPARE(fx.load(), 0);
    // Turns on debug messages for this slot, which the per-attempt lines checked below depend on.
    // The global mask is not used here.
    QCOMPARE(fx.write(4, "trace", "1"), 1);
    vndbFake_run(25);
    QCOMPARE(fx.status(4), 0x40000005u);

    // Five bad replies are exactly what one poll uses up with its five attempts, so the poll fails
    // and the next reply is good again.
    fx.at(4).badCrc = 5;
    const int before = fx.at(4).exchanges;
    vndbFake_run(25);
    QCOMPARE(fx.at(4).exchanges - before, 5);
    // The board's bits from the last good reply survive the failed poll, and the driver's parse
    // bit is added to them.
    QCOMPARE(fx.status(4), 0x40000005u | VNDB_STATUS_PARSE_ERROR);
    const QString prefix = "[Slot 4; db3; Temperature Sensor] ";
    for (int attempt = 1; attempt <= 5; ++attempt)
        QVERIFY(fx.logged("<7>VNDB Driver Debug: " + prefix +
                          QString("Error parsing reply received during asynchronous transaction execution. Message type: "
                                  "VNDB_GET_TEMPERATURE_SENSOR_DATA; Attempt count: %1; Error: CRC error.\n")
                              .arg(attempt)));
    QVERIFY(fx.logged("<3>VNDB Driver Error: " + prefix +
                      "Asynchronous transaction execution attempts have failed repeatedly to produce a valid reply. "
                      "Abandoning transaction execution. Message type: VNDB_GET_TEMPERATURE_SENSOR_DATA.\n"));

    // Changing the board's status along with the recovery shows two things at once: the new value
    // 0x1 replaces 0x40000005, and the parse bit is gone.
    fx.at(4).status = 0x1;
    vndbFake_run(25);
    QCOMPARE(fx.status(4), 0x1u);

    // Four bad replies and a good one: one poll, no failure left behind.
    fx.at(4).badCrc = 4;
    // The failed poll above has already logged "failed repeatedly", so without clearing the log
    // the check below would find that old line.
    vndbFake_clearLog();
    vndbFake_run(25);
    QCOMPARE(fx.status(4), 0x1u);
    QVERIFY(!fx.log().join("").contains("failed repeatedly"));

    // Synchronous command: the same five attempts; the write still succeeds.
    fx.at(4).badCrc = 5;
    // The write returns the 2 bytes it was given although no attempt got a valid reply. The
    // failure shows up only in the status and the log, and the new rate is kept and read back.
    QCOMPARE(fx.write(4, "data_rate", "20"), 2);
    QCOMPARE(fx.frames(4, 17), 5);
    QCOMPARE(fx.read(4, "data_rate"), QByteArray("20\n"));
    QVERIFY(fx.status(4) & VNDB_STATUS_PARSE_ERROR);

    // A controller that refuses the transfer sets the execution bit.
    vndbFake_failSync(-5);
    fx.write(4, "data_rate", "21");
    QVERIFY(fx.status(4) & VNDB_STATUS_EXEC_ERROR);
    QVERIFY(fx.logged("<3>VNDB Driver Error: " + prefix +
                      "Error starting synchronous transaction execution. Message type: "
                      "VNDB_SET_TEMPERATURE_SENSOR_CONF; Attempt count: 5; Error code: -5.\n"));
    vndbFake_failSync(0);
    // Only one completion fails, with -110 (ETIMEDOUT), so attempt 1 is logged as an error and
    // attempt 2 succeeds. That good reply also clears the execution bit left by the refused write.
    vndbFake_failCompletions(1, -110);
    vndbFake_run(25);
    QVERIFY(fx.logged("<3>VNDB Driver Error: " + prefix +
                      "Error occurred during asynchronous transaction execution. Message type: "
                      "VNDB_GET_TEMPERATURE_SENSOR_DATA; Attempt count: 1; Error code: -110.\n"));
    QCOMPARE(fx.status(4) & VNDB_STATUS_EXEC_ERROR, 0u); // the retry went through
}

// Periods are rounded down to whole ticks of 10 ms, so 255 becomes 250 and 5 becomes 0. Zero turns
// polling off but keeps the timer running, which is how a later period takes effect without a
// reload.
void tst_VndbDriver::pollPeriodZero()
{
    DriverFixture fx;
    fx.card(4, 1);
    QCOMPARE(fx.load(), 0);
    QCOMPARE(fx.write(4, "poll_period_ms", "255"), 3);
    QCOMPARE(fx.read(4, "poll_period_ms"), QByteArray("250\n"));
    QCOMPARE(fx.write(4, "poll_period_ms", "5"), 1);
    QCOMPARE(fx.read(4, "poll_period_ms"), QByteArray("0\n"));
    vndbFake_run(500);
    QCOMPARE(fx.at(4).dataReplies, 0);
    QCOMPARE(vndbFake_armedTimers(), 1); // still ticking every second

    QCOMPARE(fx.write(4, "poll_period_ms", "100"), 3);
    // The idle timer fires once a second, so it can take up to 100 ticks before the new period is
    // noticed. The exact count is therefore taken only over the following second: 1000 ms / 100 ms
    // = 10 polls.
    vndbFake_run(100);
    QVERIFY(fx.at(4).dataReplies >= 1);
    const int resumed = fx.at(4).dataReplies;
    vndbFake_run(100);
    QCOMPARE(fx.at(4).dataReplies - resumed, 10);

    // A period beyond the 32-bit field is ignored; the largest is kept and
    // read back without wrapping.
    fx.write(4, "poll_period_ms", "4294967296");
    QCOMPARE(fx.read(4, "poll_period_ms"), QByteArray("100\n"));
    fx.write(4, "poll_period_ms", "4294967295");
    // The largest value, 4294967295, is rounded down to a multiple of 10 like any other period.
    QCOMPARE(fx.read(4, "poll_period_ms"), QByteArray("4294967290\n"));
}

// Removing a slot while its poll is at the controller waits for it.
void tst_VndbDriver::removeDuringPoll()
{
    DriverFixture fx;
    fx.card(4, 1).value = 7;
    fx.card(5, 4, 5).fwMajor = 3;
    QCOMPARE(fx.load(), 0);
    // vndbFake_advance moves time on but leaves transfers queued at the controller, whereas
    // vndbFake_run also lets them finish. The in-flight cases in this and the next two tests need
    // the former.
    vndbFake_advance(50);
    // The sensor's poll from tick 25 is still queued (the one of tick 50 was
    // skipped for it), and the auxiliary card's first poll.
    QCOMPARE(vndbFake_pending(), 2);
    fx.unload();
    QCOMPARE(vndbFake_pending(), 0);
    // One reply shows that the queued poll was completed during removal, not dropped, and that no
    // further poll was started.
    QCOMPARE(fx.at(4).dataReplies, 1);
    QCOMPARE(vndbFake_armedTimers(), 0);
    QCOMPARE(vndbFake_liveAllocations(), 0L);
    QCOMPARE(vndbFake_fileCount(4), 0);
}

// A synchronous read with poll-on-read waits for the background poll that
// holds the data transaction, then runs its own exchange.
void tst_VndbDriver::syncWaitsForPollInFlight()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(4, 1);
    c.value = 42;
    QCOMPARE(fx.load(), 0);
    fx.write(4, "poll_on_temp_read", "1");
    vndbFake_advance(25);
    QCOMPARE(vndbFake_pending(), 1);
    // Changed while the background poll is queued, so the reader has to return the new value and
    // not one cached earlier.
    c.value = 43;
    QVERIFY(fx.read(4, "temp_param").startsWith("43\t"));
    // One reply for the background poll and one for the reader's own exchange. Had the reader just
    // used the result of the poll, the count would be 1.
    QCOMPARE(c.dataReplies, 2);
    QCOMPARE(fx.status(4), 0u);
}

// A poll that the controller never finishes: the synchronous reader gives up
// after a second instead of sharing the poll's buffers.
void tst_VndbDriver::syncGivesUpAfterOneSecond()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(4, 1);
    c.value = 42;
    QCOMPARE(fx.load(), 0);
    // One finished poll puts 42 into the driver's cache, which is the value the reader falls back
    // on later.
    vndbFake_run(25);
    fx.write(4, "poll_on_temp_read", "1");
    vndbFake_stallController(1);
    vndbFake_advance(25);
    QCOMPARE(vndbFake_pending(), 1);
    c.value = 43;
    const u64 before = vndbOs_ticks();
    // The read does not fail on the timeout. It returns the last good value, 42, although the card
    // now holds 43.
    QVERIFY(fx.read(4, "temp_param").startsWith("42\t"));
    // 100 ticks of 10 ms are the one second the reader waits.
    QVERIFY(vndbOs_ticks() - before >= 100);
    QCOMPARE(fx.status(4), VNDB_STATUS_EXEC_ERROR);
    QVERIFY(fx.logged("<2>VNDB Driver CRITICAL: [Slot 4; db3; Temperature Sensor] Timeout waiting for previous "
                      "transaction execution to complete. Abandoning transaction execution. Message type: "
                      "VNDB_GET_TEMPERATURE_SENSOR_DATA.\n"));
    // The controller comes back: the poll finishes and the next ones run.
    vndbFake_stallController(0);
    vndbFake_run(25);
    QCOMPARE(fx.status(4), 0u);
    // With poll-on-read off, the read returns what is cached, so 43 must have come from the
    // background polls that resumed.
    fx.write(4, "poll_on_temp_read", "0");
    QVERIFY(fx.read(4, "temp_param").startsWith("43\t"));
}

// The minor number is the slot number, valid from 0 to 9. The log is cleared before each case so
// that its messages can be compared as a complete list.
void tst_VndbDriver::characterDevice()
{
    DriverFixture fx;
    fx.card(4, 1);
    QCOMPARE(fx.load(), 0);
    vndbFake_clearLog();
    vndbOs_device* dev = nullptr;
    // Error -19 is ENODEV. Minor 10 is refused before any lookup, while minor 3 is in range and
    // fails only after the search, because slot 3 has no card. The two logs differ accordingly.
    QCOMPARE(vndb_charOpen(10, 0, &dev), -19);
    QCOMPARE(fx.log(), QStringList({info + "Open called for minor number 10.\n",
                                    "<3>VNDB Driver Error: Open called for invalid minor number.\n"}));
    vndbFake_clearLog();
    QCOMPARE(vndb_charOpen(3, 0, &dev), -19);
    QCOMPARE(fx.log(), QStringList({info + "Open called for minor number 3.\n", info + "Searching for driver vndbDriver_db2.\n",
                                    "<3>VNDB Driver Error: Open called for invalid device.\n"}));
    vndbFake_clearLog();
    QCOMPARE(vndb_charOpen(4, 0, &dev), 0);
    QVERIFY(dev);
    // Each open file holds the device until it is released.
    QCOMPARE(vndbFake_deviceRefs(4), 1);
    // The second open overwrites dev. Releasing that one pointer twice below brings the count from
    // 2 back to 0, so every successful open needs its own release.
    QCOMPARE(vndb_charOpen(4, 1, &dev), 0);
    QCOMPARE(vndbFake_deviceRefs(4), 2);
    // Error -22 is EINVAL. The command is logged as eight hex digits, hence 0000ABCD in the list
    // below.
    QCOMPARE(vndb_charIoctl(0xABCD), -22L);
    vndb_charRelease(dev);
    // One user is still left after the first release, and the closing message belongs to the last
    // one only.
    QVERIFY(!fx.log().join("").contains("All users closed"));
    vndb_charRelease(dev);
    QCOMPARE(vndbFake_deviceRefs(4), 0);
    // "Searching for driver" appears once for two opens: the second open finds the device already
    // in use and skips the search.
    QCOMPARE(fx.log(), QStringList({info + "Open called for minor number 4.\n", info + "Searching for driver vndbDriver_db3.\n",
                                    info + "Device successfully opened.\n", info + "Open called for minor number 4.\n",
                                    info + "Device successfully opened.\n",
                                    "<3>VNDB Driver Error: ioctl - Unsupported command (0000ABCD).\n",
                                    info + "close - All users closed; freeing memory etc.\n"}));
}

// Checks that the timing files are range-checked and stored without bus traffic, and that the next
// transfer picks them up.
void tst_VndbDriver::busTimings()
{
    DriverFixture fx;
    fx.card(4, 1);
    QCOMPARE(fx.load(), 0);
    u16 cs = 0, reply = 0;
    u32 tx = 1, rx = 1;
    vndbFake_lastTimings(4, &cs, &reply, &tx, &rx);
    QCOMPARE(int(cs), 500); // identification: defaults
    QCOMPARE(int(reply), 2000);
    // The delay is a 16-bit value, so 65536 does not fit and is ignored instead of wrapping to 0.
    // 65535 is the largest accepted.
    fx.write(4, "chip_select_delay_us", "65536");
    QCOMPARE(fx.read(4, "chip_select_delay_us"), QByteArray("500\n"));
    fx.write(4, "chip_select_delay_us", "65535");
    fx.write(4, "reply_delay_us", "3000");
    fx.write(4, "tx_bus_speed_hz", "4000000");
    fx.write(4, "rx_bus_speed_hz", "2000000");
    // Text that is not a number leaves the earlier 2000000 in place.
    fx.write(4, "rx_bus_speed_hz", "x");
    QCOMPARE(fx.read(4, "chip_select_delay_us"), QByteArray("65535\n"));
    QCOMPARE(fx.read(4, "rx_bus_speed_hz"), QByteArray("2000000\n"));
    // The single frame is the identification from the load; none of the writes above sent
    // anything.
    QCOMPARE(fx.at(4).frameCount, 1); // stored only
    vndbFake_run(25);
    vndbFake_lastTimings(4, &cs, &reply, &tx, &rx);
    QCOMPARE(int(cs), 65535);
    QCOMPARE(int(reply), 3000);
    QCOMPARE(tx, 4000000u);
    QCOMPARE(rx, 2000000u);
}

// Every allocation of a probe failing in turn: the slot is disabled, nothing
// leaks, and the other slots are unaffected.
void tst_VndbDriver::allocationFailuresUndoCreation()
{
    int disabled = 0;
    // Each round fails one allocation later than the round before, with a new fixture. The loop is
    // meant to end through the return below, once nth lies past the last allocation of the load;
    // 400 is just a cap that leads to the QFAIL.
    for (int nth = 1; nth < 400; ++nth) {
        DriverFixture fx;
        // This card gets 22 + 21 = 43 files, the largest count expected in these tests, so its
        // construction has many steps to undo.
        fx.card(0, 4, 5).fwMajor = 3;
        vndbFake_failAllocation(nth);
        vndbOs_device* dev = vndbOs_findDevice(0);
        // Nothing of the previous round's slot 0 may still be registered when a new round starts.
        QVERIFY(!dev);
        const int rc = fx.load();
        // The first allocation belongs to the module itself, so its failure ends the load with -12
        // (ENOMEM). Later ones belong to the slot, and the load still succeeds without it.
        QCOMPARE(rc, nth == 1 ? -12 : 0);
        if (nth == 1)
            continue;
        const QStringList lines = fx.log();
        // A slot has either no files or its full set. Any count in between would mean a half-built
        // slot and fails the check in the other branch.
        if (vndbFake_fileCount(0) == 0) {
            QVERIFY(lines.join("").contains("[Slot 0; mb1] Slot disabled: "));
            ++disabled;
        } else {
            QCOMPARE(vndbFake_fileCount(0), 22 + 21);
            fx.unload();
            QCOMPARE(vndbFake_liveAllocations(), 0L);
            // Rounds 2 up to nth - 1 each disabled the slot, so the count is nth - 2. A low count
            // would mean that a failed allocation went unnoticed and the slot was created
            // regardless.
            QVERIFY2(disabled > 40, qPrintable(QString::number(disabled))); // every allocation of the construction was tried
            return;
        }
        fx.unload();
        QCOMPARE(vndbFake_liveAllocations(), 0L);
    }
    QFAIL("construction never completed");
}

// Two ways for the load itself to fail. In both it returns an error and has to take back what it
// had set up, since no unload follows.
void tst_VndbDriver::moduleLoadFailures()
{
    {
        DriverFixture fx;
        vndbFake_failCharDev(-16);
        // The caller gets -19 (ENODEV) whatever the cause; the original -16 (EBUSY) appears only
        // in the log.
        QCOMPARE(fx.load(), -19);
        QVERIFY(fx.logged("<3>VNDB Driver Error: Failed to allocate major number 200. Error code: -16.\n"));
    }
    {
        DriverFixture fx;
        fx.card(1, 1);
        // Registration fails at slot 3, after slot 1 with its card has been probed. Here the error
        // code is passed on unchanged.
        vndbFake_failDriver(3, -22);
        QCOMPARE(fx.load(), -22);
        QVERIFY(fx.logged("<3>VNDB Driver Error: Error while registering device vndbDriver_db2. Error code: -22.\n"));
        // the slot probed before the failure was removed again
        QVERIFY(fx.logged(info + "Removing vndb structure for mb2.\n"));
        // Checked without calling unload: the failed load must have freed everything on its own.
        QCOMPARE(vndbFake_liveAllocations(), 0L);
    }
}

// "S0" puts the slot into the boot loader: polling stops after the current
// period; 61 bytes are refused whole.
void tst_VndbDriver::bootLoaderLineStopsPolling()
{
    DriverFixture fx;
    fx.card(4, 1);
    QCOMPARE(fx.load(), 0);
    // 2 + 57 + 1 = 60 bytes, the longest line accepted. The newline counts and is sent to the
    // board with the rest.
    const QByteArray longest = "S0" + QByteArray(57, 'A') + "\n";
    QCOMPARE(longest.size(), 60);
    // The write reports all 61 bytes as taken, so a caller cannot see the refusal from the result.
    // That no frame was sent is what shows it.
    QCOMPARE(fx.write(4, "board_text", "S" + longest), 61);
    QCOMPARE(fx.frames(4, 3), 0);
    QCOMPARE(fx.read(4, "bootloader_mode_enabled"), QByteArray("0\n"));
    QCOMPARE(fx.write(4, "board_text", longest), 60);
    QCOMPARE(fx.read(4, "bootloader_mode_enabled"), QByteArray("1\n"));
    QCOMPARE(fx.lastPayload(4, 3), longest.toHex());
    // Lets the period that was already running when the line arrived come to its end, so that the
    // count taken next is final.
    vndbFake_run(25);
    const int replies = fx.at(4).dataReplies;
    vndbFake_run(200);
    QCOMPARE(fx.at(4).dataReplies, replies);
    // Unlike a poll period of zero, boot loader mode leaves no timer armed, so nothing ticks on to
    // restart polling.
    QCOMPARE(vndbFake_armedTimers(), 0);
    // Lines keep going to the board.
    QCOMPARE(fx.write(4, "board_text", "S1130000"), 8);
    QCOMPARE(fx.lastPayload(4, 3), QByteArray("S1130000").toHex());
}

// The .moc file has to be included after the class because a class with Q_OBJECT is defined in
// this .cpp and not in a header.
VN_TEST(tst_VndbDriver)
#include "tst_VndbDriver.moc"
