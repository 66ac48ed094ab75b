// The board types' files on simulated cards: what a write stores, which
// command bytes reach the card, what a read shows, and how replies fill the
// files.
#include "driverfixture.h"
#include "testmain.h"

#include <QtTest>

namespace {
const int slot = 4; // daughter-board slot 3
}

// Each test builds its own DriverFixture, so cards, module state and files start anew for every
// data row. Card fields that the probe should see must be set before load(); later changes to a
// card are picked up by the next poll or command.
class tst_VndbBoards : public QObject
{
    Q_OBJECT
private slots:
    void writes_data();
    void writes();
    void replies_data();
    void replies();
    void measurementLine();
    void levelMeterSendsAllSixSettings();
    void auxInterfaceVersion_data();
    void auxInterfaceVersion();
    void auxFailedOutputKeepsOldValue();
    void auxV5Handshake();
    void everyFileText();
};

void tst_VndbBoards::writes_data()
{
    QTest::addColumn<int>("boardType");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("readBack");
    // Message type to look for among the frames the card received. 0 means that the row makes no
    // claim about frames, and writes() then skips the payload check.
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("payload"); // hex; "-" when nothing of that type was sent

    // heater
    QTest::newRow("heater v1 DAC mid-scale") << 2 << 1 << QByteArray("htr_dac_scaled_conf") << QByteArray("32768")
                                             << QByteArray("32768\n") << 49 << QByteArray("00000000");
    // Version 1 takes the DAC value as a signed offset from mid-scale: 0 - 32768 = -32768, sent as
    // ffff8000, while 32768 goes out as 0. The file still reads back the number as it was written.
    QTest::newRow("heater v1 DAC 0") << 2 << 1 << QByteArray("htr_dac_scaled_conf") << QByteArray("0\n")
                                     << QByteArray("0\n") << 49 << QByteArray("ffff8000");
    // Version 2 takes the value without the offset, so 32768 is sent as 00008000.
    QTest::newRow("heater v2 DAC mid-scale") << 2 << 2 << QByteArray("htr_dac_scaled_conf") << QByteArray("32768")
                                             << QByteArray("32768\n") << 49 << QByteArray("00008000");
    // One past the 16-bit range. The write reports success, but the stored value stays 0 and no
    // frame is sent.
    QTest::newRow("heater DAC 65536 ignored") << 2 << 1 << QByteArray("htr_dac_scaled_conf") << QByteArray("65536")
                                              << QByteArray("0\n") << 49 << QByteArray("-");
    // Numbers go out with the high byte first: 123456 is 0x0001e240.
    QTest::newRow("heater voltage") << 2 << 1 << QByteArray("htr_voltage_conf") << QByteArray("123456")
                                    << QByteArray("123456\n") << 50 << QByteArray("0001e240");
    QTest::newRow("heater voltage limit") << 2 << 1 << QByteArray("voltage_limit_conf") << QByteArray("4294967295")
                                          << QByteArray("4294967295\n") << 51 << QByteArray("ffffffff");
    // Shows that the text is parsed wider than 32 bits. A wrapped value would also read back as 0,
    // but would have sent 00000000; the "-" proves that nothing went out.
    QTest::newRow("heater limit 2^32 ignored") << 2 << 1 << QByteArray("voltage_limit_conf")
                                               << QByteArray("4294967296") << QByteArray("0\n") << 51 << QByteArray("-");
    // A two-byte field, unlike the four-byte voltages above: 300 is 0x012c.
    QTest::newRow("heater headroom") << 2 << 1 << QByteArray("pwm_headroom_conf") << QByteArray("300")
                                     << QByteArray("300\n") << 52 << QByteArray("012c");
    // Files that trigger an action are write-only, so reading one gives -13 (EACCES). Only the
    // value 1 triggers; 0 and 2 are accepted by the write and then ignored.
    QTest::newRow("heater reset 0") << 2 << 1 << QByteArray("reset_trips") << QByteArray("0") << QByteArray("<error -13>")
                                    << 53 << QByteArray("-");
    QTest::newRow("heater reset 2") << 2 << 1 << QByteArray("reset_trips") << QByteArray("2") << QByteArray("<error -13>")
                                    << 53 << QByteArray("-");
    // An empty payload is not the same as "-": here a frame was sent that carries no data. The
    // newline that echo adds must not spoil the number.
    QTest::newRow("heater reset 1") << 2 << 1 << QByteArray("reset_trips") << QByteArray("1\n")
                                    << QByteArray("<error -13>") << 53 << QByteArray("");
    // 513 is 0x0201, with two different bytes, so a swapped byte order would show. Version 1 has
    // no such file, and a row below expects -2 (ENOENT) for it.
    QTest::newRow("heater v2 raw DAC") << 2 << 2 << QByteArray("htr_dac_raw_conf") << QByteArray("513")
                                       << QByteArray("513\n") << 54 << QByteArray("0201");
    QTest::newRow("heater v2 compensation") << 2 << 2 << QByteArray("resistance_compensation") << QByteArray("255")
                                            << QByteArray("255\n") << 55 << QByteArray("ff");
    // The compensation is a single byte, so 255 is the largest value taken and 256 leaves the old
    // one.
    QTest::newRow("heater v2 compensation 256") << 2 << 2 << QByteArray("resistance_compensation")
                                                << QByteArray("256") << QByteArray("0\n") << 55 << QByteArray("-");
    QTest::newRow("heater v1 has no raw DAC") << 2 << 1 << QByteArray("htr_dac_raw_conf") << QByteArray("1")
                                              << QByteArray("<error -2>") << 54 << QByteArray("-");
    // The first four bytes are the wall-clock seconds that writes() sets: 1700000000 is
    // 0x6553f100.
    QTest::newRow("heater calibrate") << 2 << 1 << QByteArray("calibrate") << QByteArray("1")
                                      << QByteArray("<error -13>") << 2 << QByteArray("6553f1000000000004");

    // heater-plus
    QTest::newRow("heater-plus DAC") << 10 << 1 << QByteArray("htr_dac_conf") << QByteArray("65535")
                                     << QByteArray("65535\n") << 49 << QByteArray("ffff");
    QTest::newRow("heater-plus voltage") << 10 << 1 << QByteArray("htr_voltage_conf") << QByteArray("7")
                                         << QByteArray("7\n") << 50 << QByteArray("00000007");
    QTest::newRow("heater-plus limit") << 10 << 1 << QByteArray("voltage_limit_conf") << QByteArray("8")
                                       << QByteArray("8\n") << 51 << QByteArray("00000008");
    // Type numbers are reused between boards. On the heater, 52 carries the headroom and 54 the
    // two-byte raw DAC value; here 52 is the general configuration and 54 a four-byte resistance.
    // A type number means something only together with the board type.
    QTest::newRow("heater-plus general") << 10 << 1 << QByteArray("general_config") << QByteArray("2")
                                         << QByteArray("2\n") << 52 << QByteArray("0002");
    QTest::newRow("heater-plus resistance") << 10 << 1 << QByteArray("htr_resistance_conf") << QByteArray("50")
                                            << QByteArray("50\n") << 54 << QByteArray("00000032");
    QTest::newRow("heater-plus diagnostics") << 10 << 1 << QByteArray("diag_conf") << QByteArray("3")
                                             << QByteArray("3\n") << 55 << QByteArray("0003");
    QTest::newRow("heater-plus reset") << 10 << 1 << QByteArray("reset_trips") << QByteArray("1")
                                       << QByteArray("<error -13>") << 53 << QByteArray("");

    // level meter
    QTest::newRow("level period fresh") << 3 << 1 << QByteArray("meas_period") << QByteArray("500")
                                        << QByteArray("500\n") << 33 << QByteArray("0000000000000000000001f4");
    // The count period is a 16-bit value, so 70000 is ignored rather than cut down to 4464.
    QTest::newRow("level count period 70000") << 3 << 1 << QByteArray("pulse_count_period") << QByteArray("70000")
                                              << QByteArray("0\n") << 34 << QByteArray("-");
    QTest::newRow("level count period") << 3 << 1 << QByteArray("pulse_count_period") << QByteArray("600")
                                        << QByteArray("600\n") << 34 << QByteArray("0258");
    QTest::newRow("level reset") << 3 << 1 << QByteArray("reset_trips") << QByteArray("1")
                                 << QByteArray("<error -13>") << 35 << QByteArray("");
    // This board type has no such file, so both the write and the read give -2 and the card sees
    // nothing.
    QTest::newRow("level has no calibrate") << 3 << 1 << QByteArray("calibrate") << QByteArray("1")
                                            << QByteArray("<error -2>") << 2 << QByteArray("-");

    // switch-heater card
    QTest::newRow("S4 channel 3 full") << 11 << 1 << QByteArray("ch3_current_conf") << QByteArray("65535")
                                       << QByteArray("65535\n") << 99 << QByteArray("ffff");
    QTest::newRow("S4 channel 3 65536") << 11 << 1 << QByteArray("ch3_current_conf") << QByteArray("65536")
                                        << QByteArray("0\n") << 99 << QByteArray("-");
    // Each channel has its own message type, 96 plus the channel number: 97 for channel 1, 99 for
    // channel 3, 100 for channel 4.
    QTest::newRow("S4 channel 1") << 11 << 1 << QByteArray("ch1_current_conf") << QByteArray("1") << QByteArray("1\n")
                                  << 97 << QByteArray("0001");
    QTest::newRow("S4 channel 4") << 11 << 1 << QByteArray("ch4_current_conf") << QByteArray("4") << QByteArray("4\n")
                                  << 100 << QByteArray("0004");
    QTest::newRow("S4 general") << 11 << 1 << QByteArray("general_config") << QByteArray("9") << QByteArray("9\n")
                                << 101 << QByteArray("0009");
    QTest::newRow("S4 reset") << 11 << 1 << QByteArray("reset_trips") << QByteArray("1") << QByteArray("<error -13>")
                              << 102 << QByteArray("");
    QTest::newRow("S4 has no calibrate") << 11 << 1 << QByteArray("calibrate") << QByteArray("1")
                                         << QByteArray("<error -2>") << 2 << QByteArray("-");

    // sensors
    QTest::newRow("temp meas_type 257") << 1 << 1 << QByteArray("meas_type") << QByteArray("257")
                                        << QByteArray("257\n") << 17 << QByteArray("0100000000000a");
    // A write to any one setting sends the whole seven-byte record: one byte meas_type, one byte
    // exc_type, four bytes exc_magnitude and one byte data_rate. So the 3 lands in the second
    // byte, and the last byte is the default rate of 10 (0a). In the row above, 257 is stored in
    // full but leaves as the single byte 01.
    QTest::newRow("temp exc_type") << 1 << 1 << QByteArray("exc_type") << QByteArray("3") << QByteArray("3\n") << 17
                                   << QByteArray("0003000000000a");
    // 100000 is 0x000186a0 and fills bytes 2 to 5 of the record.
    QTest::newRow("temp exc_magnitude") << 1 << 1 << QByteArray("exc_magnitude") << QByteArray("100000")
                                        << QByteArray("100000\n") << 17 << QByteArray("0000000186a00a");
    // The rate has to fit one byte. An ignored value leaves the default of 10 in place, not 0.
    QTest::newRow("temp data_rate 256") << 1 << 1 << QByteArray("data_rate") << QByteArray("256") << QByteArray("10\n")
                                        << 17 << QByteArray("-");
    QTest::newRow("temp data_rate 255") << 1 << 1 << QByteArray("data_rate") << QByteArray("255")
                                        << QByteArray("255\n") << 17 << QByteArray("000000000000ff");
    // Text that does not start with a number is ignored. "42abc" further down does start with one,
    // and its 42 is taken.
    QTest::newRow("temp data_rate text") << 1 << 1 << QByteArray("data_rate") << QByteArray("x1") << QByteArray("10\n")
                                         << 17 << QByteArray("-");
    QTest::newRow("temp calibrate 2") << 1 << 1 << QByteArray("calibrate") << QByteArray("2")
                                      << QByteArray("<error -13>") << 2 << QByteArray("-");
    QTest::newRow("temp calibrate 1") << 1 << 1 << QByteArray("calibrate") << QByteArray("1\n")
                                      << QByteArray("<error -13>") << 2 << QByteArray("6553f1000000000004");
    // Kept by the driver alone: the value reads back, but no calibration frame is sent for it.
    QTest::newRow("temp unit serial") << 1 << 1 << QByteArray("unit_serial_num") << QByteArray("77")
                                      << QByteArray("77\n") << 2 << QByteArray("-");
    QTest::newRow("temp poll on read 256") << 1 << 1 << QByteArray("poll_on_temp_read") << QByteArray("256")
                                           << QByteArray("0\n") << 16 << QByteArray("-");
    QTest::newRow("tps data_rate") << 6 << 1 << QByteArray("data_rate") << QByteArray("7") << QByteArray("7\n") << 17
                                   << QByteArray("00000000000007");
    QTest::newRow("tps has no meas_type") << 6 << 1 << QByteArray("meas_type") << QByteArray("1")
                                          << QByteArray("<error -2>") << 17 << QByteArray("-");
    // Version 1 uses the seven-byte record, with the magnitude in bytes 2 to 5. Version 2, below,
    // sends the four magnitude bytes and nothing else.
    QTest::newRow("femto v1 magnitude") << 8 << 1 << QByteArray("exc_magnitude") << QByteArray("9") << QByteArray("9\n")
                                        << 17 << QByteArray("00000000000900");
    QTest::newRow("femto v2 magnitude") << 8 << 2 << QByteArray("exc_magnitude") << QByteArray("9") << QByteArray("9\n")
                                        << 17 << QByteArray("00000009");
    QTest::newRow("pressure meas_type") << 9 << 1 << QByteArray("meas_type") << QByteArray("2") << QByteArray("2\n")
                                        << 17 << QByteArray("0200000000000a");
    // A switch for the driver's own polling, so the card's configuration message must not go out.
    QTest::newRow("pressure poll on read") << 9 << 1 << QByteArray("poll_on_pressure_read") << QByteArray("1")
                                           << QByteArray("1\n") << 17 << QByteArray("-");

    // common files, on a temperature sensor
    QTest::newRow("spare int -5") << 1 << 1 << QByteArray("spare_conf_int32_1") << QByteArray("-5")
                                  << QByteArray("-5\n") << 4 << QByteArray("fffffffb");
    // One below the smallest 32-bit integer; it must be ignored and not wrap round to 2147483647.
    QTest::newRow("spare int below range") << 1 << 1 << QByteArray("spare_conf_int32_1") << QByteArray("-2147483649")
                                           << QByteArray("0\n") << 4 << QByteArray("-");
    // The unsigned spares have a message type each, 4 plus their number: 6 for the second and 8
    // for the fourth.
    QTest::newRow("spare uint 2") << 1 << 1 << QByteArray("spare_conf_uint32_2") << QByteArray("4294967295")
                                  << QByteArray("4294967295\n") << 6 << QByteArray("ffffffff");
    QTest::newRow("spare uint 4") << 1 << 1 << QByteArray("spare_conf_uint32_4") << QByteArray("12")
                                  << QByteArray("12\n") << 8 << QByteArray("0000000c");
    // The default is 500, so reading that back shows that the oversized value was not stored.
    QTest::newRow("chip select delay 65536") << 1 << 1 << QByteArray("chip_select_delay_us") << QByteArray("65536")
                                             << QByteArray("500\n") << 0 << QByteArray("-");
    QTest::newRow("trace 65536") << 1 << 1 << QByteArray("trace") << QByteArray("65536") << QByteArray("0\n") << 0
                                 << QByteArray("-");
    QTest::newRow("text after the number") << 1 << 1 << QByteArray("reply_delay_us") << QByteArray("42abc")
                                           << QByteArray("42\n") << 0 << QByteArray("-");
    // The file's mode is 0444, for which writes() expects the write itself to fail with -13.
    QTest::newRow("status is read-only") << 1 << 1 << QByteArray("status") << QByteArray("1") << QByteArray("0\n") << 0
                                         << QByteArray("-");
    // Text is passed on byte for byte, with its newline; it is not parsed as a number.
    QTest::newRow("board text S0") << 1 << 1 << QByteArray("board_text") << QByteArray("S0 header\n")
                                   << QByteArray("<error -13>") << 3 << QByteArray("S0 header\n").toHex();

    // auxiliary card, by version
    QTest::newRow("aux v1 output") << 4 << 1 << QByteArray("output_state") << QByteArray("5") << QByteArray("5\n") << 65
                                   << QByteArray("05");
    // -250 is ffffff06 in two's complement, followed by one more byte. From version 4 on the move
    // is the four-byte number alone, as the -1 row below shows.
    QTest::newRow("aux v1 relative move") << 4 << 1 << QByteArray("stepper_relative_move") << QByteArray("-250")
                                          << QByteArray("<error -13>") << 66 << QByteArray("ffffff0601");
    // A second way into message 66: the step count is sent just like a relative move.
    QTest::newRow("aux v1 steps") << 4 << 1 << QByteArray("num_stepper_steps") << QByteArray("10")
                                  << QByteArray("<error -13>") << 66 << QByteArray("0000000a01");
    // Version 1 cannot change the mode: no frame is sent and the file goes on reading 1. Version 4
    // does send one for 0.
    QTest::newRow("aux v1 stepper mode 0") << 4 << 1 << QByteArray("stepper_mode") << QByteArray("0")
                                           << QByteArray("1\n") << 69 << QByteArray("-");
    // Before version 4 the target has 16 bits on the wire, and a larger number is clamped to ffff
    // instead of being ignored. 65534 in the next row passes unchanged. The file does not echo the
    // write, because it shows the position reported by the card.
    QTest::newRow("aux v2 target clamp") << 4 << 2 << QByteArray("stepper_target_position") << QByteArray("70000")
                                         << QByteArray("0\n") << 67 << QByteArray("ffff");
    QTest::newRow("aux v2 target 65534") << 4 << 2 << QByteArray("stepper_target_position") << QByteArray("65534")
                                         << QByteArray("0\n") << 67 << QByteArray("fffe");
    QTest::newRow("aux v3 gearing") << 4 << 3 << QByteArray("valve_gearing") << QByteArray("12") << QByteArray("12\n")
                                    << 68 << QByteArray("0c");
    // Writing 0 sends an empty frame, yet the file still reads 1, as the driver does not take the
    // new mode for granted. Writing 1, the mode already shown, sends nothing.
    QTest::newRow("aux v4 stepper mode 0") << 4 << 4 << QByteArray("stepper_mode") << QByteArray("0")
                                           << QByteArray("1\n") << 69 << QByteArray("");
    QTest::newRow("aux v4 stepper mode 1") << 4 << 4 << QByteArray("stepper_mode") << QByteArray("1")
                                           << QByteArray("1\n") << 69 << QByteArray("-");
    // With 32 bits on the wire there is no clamp: 70000 is 0x00011170.
    QTest::newRow("aux v4 target") << 4 << 4 << QByteArray("stepper_target_position") << QByteArray("70000")
                                   << QByteArray("0\n") << 67 << QByteArray("00011170");
    QTest::newRow("aux v4 relative move") << 4 << 4 << QByteArray("stepper_relative_move") << QByteArray("-1")
                                          << QByteArray("<error -13>") << 66 << QByteArray("ffffffff");
    // Version 1 stores the output state as soon as the card has taken it, and reads back 5.
    // Version 5 sends the same byte but goes on showing the last state the card reported, here
    // still 0.
    QTest::newRow("aux v5 output") << 4 << 5 << QByteArray("output_state") << QByteArray("5") << QByteArray("0\n") << 65
                                   << QByteArray("05");
    // Version 5 configuration values are sent at once and read back as the old value until the
    // card confirms them; auxV5Handshake follows that through.
    QTest::newRow("aux v5 control speed") << 4 << 5 << QByteArray("stepper_ctrl_speed") << QByteArray("300")
                                          << QByteArray("0\n") << 73 << QByteArray("012c");
    QTest::newRow("aux v5 max position") << 4 << 5 << QByteArray("stepper_max_position") << QByteArray("100000")
                                         << QByteArray("0\n") << 76 << QByteArray("000186a0");
    QTest::newRow("aux v5 feature 65536") << 4 << 5 << QByteArray("feature_select") << QByteArray("65536")
                                          << QByteArray("0\n") << 71 << QByteArray("-");
    QTest::newRow("aux v5 sync mode") << 4 << 5 << QByteArray("stepper_sync_mode") << QByteArray("3")
                                      << QByteArray("0\n") << 75 << QByteArray("03");
    // A write-only file that takes a number, not just a 1: 1234 is 0x000004d2.
    QTest::newRow("aux v5 external sync") << 4 << 5 << QByteArray("stepper_external_sync") << QByteArray("1234")
                                          << QByteArray("<error -13>") << 79 << QByteArray("000004d2");
    QTest::newRow("aux v5 stop") << 4 << 5 << QByteArray("stepper_stop_move") << QByteArray("1")
                                 << QByteArray("<error -13>") << 80 << QByteArray("");
    QTest::newRow("aux v5 self-sync done") << 4 << 5 << QByteArray("stepper_selfsync_done") << QByteArray("1")
                                           << QByteArray("<error -13>") << 70 << QByteArray("");
    QTest::newRow("aux v5 reset config") << 4 << 5 << QByteArray("reset_config") << QByteArray("1")
                                         << QByteArray("<error -13>") << 81 << QByteArray("");
}

void tst_VndbBoards::writes()
{
    QFETCH(int, boardType);
    QFETCH(int, version);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, readBack);
    QFETCH(int, type);
    QFETCH(QByteArray, payload);

    DriverFixture fx;
    fx.card(slot, u8(boardType), u8(version));
    QCOMPARE(fx.load(), 0);
    // Set after loading and before the write, so that the time in the calibrate payloads is known.
    vndbFake_setWallClock(1700000000, 0);
    const int result = fx.write(slot, file.constData(), written);
    // A missing file gives -2 and a read-only one -13. In all other cases the full length is
    // returned, also for values that the driver ignores, so a caller cannot tell from the result
    // whether a number was taken.
    QCOMPARE(result, readBack == "<error -2>" ? -2 : (readBack != "<error -13>" && vndbFake_fileMode(slot, file) == 0444)
                                                         ? -13
                                                         : int(written.size()));
    QCOMPARE(fx.read(slot, file.constData()), readBack);
    // lastPayload gives "-" when no frame of this type arrived, which is how the rows with ignored
    // values are checked.
    if (type)
        QCOMPARE(fx.lastPayload(slot, u16(type)), payload);
}

void tst_VndbBoards::replies_data()
{
    QTest::addColumn<int>("boardType");
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("file");
    // The start of the file's text, not all of it, since measurement files go on with a time after
    // the tab.
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("temp board temperature") << 1 << 1 << QByteArray("board_temperature") << QByteArray("-40\n");
    QTest::newRow("temp last calibration") << 1 << 1 << QByteArray("last_cal_time") << QByteArray("1699999999\n");
    QTest::newRow("temp mode") << 1 << 1 << QByteArray("mode") << QByteArray("2\n");
    // The tab closes the number, so 20001 or 20000 could not pass for 2000.
    QTest::newRow("femto v2 uncalibrated") << 8 << 2 << QByteArray("temp_param_uncaled") << QByteArray("2000\t");
    QTest::newRow("femto v2 spare 32") << 8 << 2 << QByteArray("spare_status_uint32_2") << QByteArray("8\n");
    QTest::newRow("femto v2 spare 8") << 8 << 2 << QByteArray("spare_status_uint8_1") << QByteArray("11\n");
    QTest::newRow("heater current") << 2 << 1 << QByteArray("htr_current") << QByteArray("20000\n");
    QTest::newRow("heater negative PWM temp") << 2 << 1 << QByteArray("pwm_temperature") << QByteArray("-5\n");
    QTest::newRow("heater amplifier temp") << 2 << 1 << QByteArray("linear_amp_temperature") << QByteArray("300\n");
    // 0xDEADBEEF in decimal. The top bit is set, so a signed conversion would print a negative
    // number.
    QTest::newRow("heater-plus diag output") << 10 << 1 << QByteArray("diag_output") << QByteArray("3735928559\n");
    QTest::newRow("heater-plus PWM temp") << 10 << 1 << QByteArray("pwm_temperature") << QByteArray("-3\n");
    QTest::newRow("heater-plus spare") << 10 << 1 << QByteArray("spare_status_uint16_1") << QByteArray("6\n");
    QTest::newRow("level helium") << 3 << 1 << QByteArray("helium_resistance") << QByteArray("4321\n");
    QTest::newRow("level nitrogen") << 3 << 1 << QByteArray("nitrogen_pulse_count") << QByteArray("8765\n");
    QTest::newRow("S4 channel 4 current") << 11 << 1 << QByteArray("ch4_current") << QByteArray("8\n");
    QTest::newRow("S4 high side") << 11 << 1 << QByteArray("high_side_current") << QByteArray("9\n");
    QTest::newRow("S4 spare 8 2") << 11 << 1 << QByteArray("spare_status_uint8_2") << QByteArray("15\n");
    // 0x11223344 from the card: its 0x10000000 is one of the driver's bits
    QTest::newRow("S4 status") << 11 << 1 << QByteArray("status") << QByteArray("19018564\n");
    // 0xA5 in decimal.
    QTest::newRow("aux v1 input") << 4 << 1 << QByteArray("input_state") << QByteArray("165\n");
    // The card is at -100. Version 2 reports 16 bits, shown without a sign: 65536 - 100 = 65436.
    // Version 4 reports a signed 32-bit position, and the row below gets -100.
    QTest::newRow("aux v2 position") << 4 << 2 << QByteArray("stepper_current_position") << QByteArray("65436\n");
    QTest::newRow("aux v4 negative position") << 4 << 4 << QByteArray("stepper_current_position")
                                              << QByteArray("-100\n");
    // Too large for 16 bits, so it also shows that the whole 32-bit target arrives.
    QTest::newRow("aux v4 target") << 4 << 4 << QByteArray("stepper_target_position") << QByteArray("200000\n");
    QTest::newRow("aux v5 output") << 4 << 5 << QByteArray("output_state") << QByteArray("60\n");
    QTest::newRow("aux stepper mode") << 4 << 5 << QByteArray("stepper_mode") << QByteArray("1\n");
}

void tst_VndbBoards::replies()
{
    QFETCH(int, boardType);
    QFETCH(int, version);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);

    DriverFixture fx;
    // Set up before load(), and in full for every row whatever its board type. Neighbouring fields
    // hold different numbers, so a reply decoded at the wrong offset gives a wrong text.
    vndbSimCard& c = fx.card(slot, u8(boardType), u8(version));
    c.value = 20000 + 1;
    c.uncalValue = 20000;
    c.boardTemp = -40;
    c.lastCalTime = 1699999999;
    c.mode = 2;
    c.pwmTemp = -5;
    c.linAmpTemp = 300;
    c.femto = {1000, 2000, 30, 40, 5, 0, 7, 8, 9, 10, 11, 12};
    c.htrPlus = {500000, 250000, -3, 77, 1234, 2, 0x40, 9, 0xDEADBEEF, 6};
    c.s4 = {{1, 2, 3, 4}, {5, 6, 7, 8}, 9, 10, 3, 0x11223344, 12, 13, 14, 15};
    c.heliumResistance = 4321;
    c.nitrogenCount = 8765;
    c.inputState = 0xA5;
    c.currentPos = -100;
    c.targetPos = 200000;
    c.outputState = 60;
    QCOMPARE(fx.load(), 0);
    vndbFake_run(100);
    // Makes sure the text below comes from a polled reply and not from a file's initial state.
    QVERIFY(c.dataReplies > 0);
    QVERIFY2(fx.read(slot, file.constData()).startsWith(text), fx.read(slot, file.constData()).constData());
}

// The measurement line: wall-clock measurement time, or the age now.
void tst_VndbBoards::measurementLine()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(slot, 1);
    c.value = 123456;
    c.ageMs = 1500;
    QCOMPARE(fx.load(), 0);
    // Before the first reply both the value and the time are zero; the card's 123456 is not known
    // yet.
    QCOMPARE(fx.read(slot, "temp_param"), QByteArray("0\t0.000000\n"));

    // Poll on read: a reply received at 100.200000 s, 1.5 s old.
    fx.write(slot, "poll_on_temp_read", "1");
    // With polling on read, reading the file fetches a new reply, stamped with this clock. Its age
    // is then taken off: 100.200000 - 1.500000 = 98.700000, which needs a borrow from the seconds.
    vndbFake_setWallClock(100, 200000);
    QCOMPARE(fx.read(slot, "temp_param"), QByteArray("123456\t98.700000\n"));
    c.ageMs = 250;
    // The clock steps back by 0.1 s. The time is worked out afresh for each reply: 100.100000 -
    // 0.250000 = 99.850000.
    vndbFake_setWallClock(100, 100000);
    QCOMPARE(fx.read(slot, "temp_param"), QByteArray("123456\t99.850000\n"));

    // Age at the moment of reading: 40 ms old, read 260 ms after reception,
    // whatever the wall clock did meanwhile.
    fx.write(slot, "poll_on_temp_read", "0");
    // Changes the second column from the wall-clock time to the age in milliseconds.
    fx.write(slot, "timestamp_type", "1");
    c.ageMs = 40;
    // Polling on read is off again, so a periodic poll has to bring in the reply that is 40 ms
    // old.
    vndbFake_run(25);
    vndbFake_advance(1); // no poll due
    vndbFake_setWallClock(5, 0);
    // The single step above counts as 10 ms, so 40 + 10 + 250 = 300. The age must come from a
    // running counter: the clock was just set to 5 s, and an age worked out from it would be far
    // off.
    vndbFake_advanceUs(250000);
    QCOMPARE(fx.read(slot, "temp_param"), QByteArray("123456\t300\n"));
}

// One helium setting written goes out with the other five as they stand.
void tst_VndbBoards::levelMeterSendsAllSixSettings()
{
    DriverFixture fx;
    fx.card(slot, 3);
    QCOMPARE(fx.load(), 0);
    // The files are listed in the order of their fields in the payload, six two-byte numbers.
    const char* files[] = {"pre_pulse_current", "pre_pulse_duration", "exc_pulse_delay",
                           "exc_pulse_current", "exc_pulse_duration", "meas_period"};
    const QByteArray expected[] = {"000100000000000000000000", "000100020000000000000000", "000100020003000000000000",
                                   "000100020003000400000000", "000100020003000400050000", "000100020003000400050006"};
    // Each pass fills one more field and leaves the earlier ones in place. After the third write,
    // for instance, the payload starts 0001 0002 0003 and the rest is zero. A driver that sent
    // only the changed field would wipe the others on the card.
    for (int i = 0; i < 6; ++i) {
        fx.write(slot, files[i], QByteArray::number(i + 1));
        QCOMPARE(fx.lastPayload(slot, 33), expected[i]);
        QCOMPARE(fx.read(slot, files[i]), QByteArray::number(i + 1) + "\n");
    }
    // One frame for each write, and none sent by loading the module.
    QCOMPARE(fx.frames(slot, 33), 6);
}

void tst_VndbBoards::auxInterfaceVersion_data()
{
    // The version the card claims. 0 and 1 are not taken at their word: the real version is then
    // derived from the firmware number, which the rows probe on both sides of each step.
    QTest::addColumn<int>("reported");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("version");
    QTest::newRow("1, firmware 1.9") << 1 << 1 << 9 << 1;
    // Below 2.3 the result is 1, even if the card reports 0.
    QTest::newRow("0, firmware 2.2") << 0 << 2 << 2 << 1;
    QTest::newRow("1, firmware 2.3") << 1 << 2 << 3 << 2;
    QTest::newRow("1, firmware 2.4") << 1 << 2 << 4 << 2;
    // The steps are 2.3 for version 2, 2.5 for 3, 2.8 for 4 and 2.11 for 5.
    QTest::newRow("1, firmware 2.5") << 1 << 2 << 5 << 3;
    QTest::newRow("1, firmware 2.7") << 1 << 2 << 7 << 3;
    QTest::newRow("1, firmware 2.8") << 1 << 2 << 8 << 4;
    // The minor number counts as a whole number, not as decimals: 2.10 comes after 2.8 and before
    // 2.11.
    QTest::newRow("1, firmware 2.10") << 1 << 2 << 10 << 4;
    QTest::newRow("1, firmware 2.11") << 1 << 2 << 11 << 5;
    // A higher major number wins although its minor number 0 is below 11.
    QTest::newRow("1, firmware 3.0") << 1 << 3 << 0 << 5;
    // A claim above 1 stands as it is. Firmware 2.11 would otherwise give 5, and in the next row
    // firmware 1.0 would give 1 instead of 6.
    QTest::newRow("3, firmware 2.11") << 3 << 2 << 11 << 3;
    QTest::newRow("6") << 6 << 1 << 0 << 6;
}

void tst_VndbBoards::auxInterfaceVersion()
{
    QFETCH(int, reported);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, version);
    QCOMPARE(int(vndb_auxInterfaceVersion(u8(reported), u8(major), u8(minor))), version);

    // The same through a probe, as `device_interface_version` shows it.
    DriverFixture fx;
    vndbSimCard& c = fx.card(slot, 4, u8(reported));
    c.fwMajor = u8(major);
    c.fwMinor = u8(minor);
    // The card reports one version but has to answer in the format of the derived one, or the
    // driver could not read its replies.
    c.replyVersion = u8(version);
    QCOMPARE(fx.load(), 0);
    QCOMPARE(fx.read(slot, "device_interface_version"), QByteArray::number(version) + "\n");
}

void tst_VndbBoards::auxFailedOutputKeepsOldValue()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(slot, 4, 3);
    QCOMPARE(fx.load(), 0);
    QCOMPARE(fx.write(slot, "output_state", "3"), 1);
    QCOMPARE(fx.read(slot, "output_state"), QByteArray("3\n"));
    // From here on the card still receives command frames but refuses them.
    c.refuseCommands = 1;
    // The refusal does not reach the writer: the result is the length, 1, as for the accepted
    // write. It shows only in the unchanged file and in the status.
    QCOMPARE(fx.write(slot, "output_state", "5"), 1);
    QCOMPARE(fx.read(slot, "output_state"), QByteArray("3\n"));
    QCOMPARE(fx.lastPayload(slot, 65), QByteArray("05"));
    // One frame for the accepted 3 and five for the refused 5: a refused command is sent five
    // times before the driver gives up.
    QCOMPARE(fx.frames(slot, 65), 1 + 5);
    QVERIFY(fx.status(slot) & VNDB_STATUS_PARSE_ERROR);
    // The same rule for a second setting: what the card refused is not stored, so the gearing
    // stays at its initial 0.
    QCOMPARE(fx.write(slot, "valve_gearing", "9"), 1);
    QCOMPARE(fx.read(slot, "valve_gearing"), QByteArray("0\n"));
}

// Version 5: a configuration write leaves the reported value alone until two
// configuration records have confirmed it; every third data record while
// pending asks for the configuration.
void tst_VndbBoards::auxV5Handshake()
{
    DriverFixture fx;
    vndbSimCard& c = fx.card(slot, 4, 5);
    // What the card will report as its own configuration. The driver has to learn these values
    // from it, since nothing is written before they are checked.
    c.auxConfig.ctrlSpeed = 100;
    c.auxConfig.syncMode = 3;
    QCOMPARE(fx.load(), 0);
    // Right after loading, before any configuration record has come in, this bit must be the only
    // one set.
    QCOMPARE(fx.status(slot), VNDB_STATUS_AUX_CONFIG_SYNC_PENDING);

    // Start-up: the third data record asks, one record confirms.
    vndbFake_run(50 * 3);
    // One data record comes in every 50 steps, so three have arrived and the request, message 82,
    // has gone out once.
    QCOMPARE(fx.frames(slot, 82), 1);
    vndbFake_run(50);
    QCOMPARE(fx.status(slot), 0u);
    // Message 83 is the acknowledgement. It is sent together with the end of the pending state,
    // and from then on the files show the card's values.
    QCOMPARE(fx.frames(slot, 83), 1);
    QCOMPARE(fx.read(slot, "stepper_ctrl_speed"), QByteArray("100\n"));
    QCOMPARE(fx.read(slot, "stepper_sync_mode"), QByteArray("3\n"));

    // A change: sent at once, confirmed after two configuration records.
    c.auxConfig.ctrlSpeed = 300; // what the board will report
    // The result is the length of the text, 3, and says nothing about the confirmation that is
    // still to come.
    QCOMPARE(fx.write(slot, "stepper_ctrl_speed", "300"), 3);
    QCOMPARE(fx.lastPayload(slot, 73), QByteArray("012c"));
    QCOMPARE(fx.status(slot), VNDB_STATUS_AUX_CONFIG_SYNC_PENDING);
    // The old value stays visible while the change is pending, so a reader never sees a setting
    // that the card has not reported.
    QCOMPARE(fx.read(slot, "stepper_ctrl_speed"), QByteArray("100\n"));
    vndbFake_run(50 * 2);
    // After two data records there is no new request; the count towards the third starts again
    // with the write.
    QCOMPARE(fx.frames(slot, 82), 1);
    vndbFake_run(50);
    QCOMPARE(fx.frames(slot, 82), 2); // after the third data record
    vndbFake_run(50);                 // first configuration record
    QCOMPARE(fx.status(slot), VNDB_STATUS_AUX_CONFIG_SYNC_PENDING);
    // The first record after a change could still describe the old settings, so it is neither
    // acknowledged nor shown. Only the second one is.
    QCOMPARE(fx.frames(slot, 83), 1);
    vndbFake_run(50 * 4); // three data records, a request, the second record
    QCOMPARE(fx.frames(slot, 82), 3);
    QCOMPARE(fx.status(slot), 0u);
    // Two acknowledgements in all, one for the start-up and one for the change, although three
    // requests were made.
    QCOMPARE(fx.frames(slot, 83), 2);
    QCOMPARE(fx.read(slot, "stepper_ctrl_speed"), QByteArray("300\n"));

    // A record arriving unasked is acknowledged at once.
    c.configRecords = 1;
    // Nothing is pending here, so this one record is enough: it is acknowledged without the second
    // one that a write calls for.
    vndbFake_run(50);
    QCOMPARE(fx.frames(slot, 83), 3);
    QCOMPARE(fx.status(slot), 0u);
}

// What a user sees: every file of every board type, as text.
void tst_VndbBoards::everyFileText()
{
    DriverFixture fx;
    // One pair of board type and interface version for each of the ten slots, so the array must
    // have as many rows as the loop below has passes.
    const int types[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 5}, {6, 1}, {8, 2}, {9, 1}, {10, 1}, {11, 1}};
    for (int cs = 0; cs < 10; ++cs) {
        vndbSimCard& c = fx.card(cs, u8(types[cs][0]), u8(types[cs][1]));
        // A different value in each slot, so that in the printed list a reading can be traced to
        // its card.
        c.value = 1000u + u32(cs);
        c.status = 0x100;
    }
    QCOMPARE(fx.load(), 0);
    vndbFake_run(100);
    for (int cs = 0; cs < 10; ++cs) {
        const QByteArray type = fx.read(cs, "board_type").trimmed();
        for (int i = 0; i < vndbFake_fileCount(cs); ++i) {
            const char* name = vndbFake_fileName(cs, i);
            const int mode = vndbFake_fileMode(cs, name);
            const QByteArray text = fx.read(cs, name);
            // Mode 0200 means write-only: the read has to fail, and there is no text to check.
            if (mode == 0200) {
                QCOMPARE(text, QByteArray("<error -13>"));
                continue;
            }
            // Each readable file must give exactly one line, ended by a newline. An error text
            // such as "<error -2>" has none and fails here too.
            QVERIFY2(text.endsWith('\n') && text.count('\n') == 1, name);
            // Prints the texts for a person to look through; the values themselves are not
            // compared.
            qInfo("spi1.%d (type %s) %s = %s", cs, type.constData(), name, text.trimmed().constData());
        }
    }
}

VN_TEST(tst_VndbBoards)
#include "tst_VndbBoards.moc"
