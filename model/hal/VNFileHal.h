// The HAL whose values are small text files in one directory: each key is the
// name of a file, reading a value reads the file, writing a value rewrites
// it. It serves the attribute directories that the daughter-board driver
// publishes per SPI chip select ("spi1.3"), GPIO directories ("gpio162") and
// the driver's own directory.
//
// Keys are single file names: an empty key, ".", "..", and keys holding "/",
// "\" or a NUL character are refused (reads give NaN or an empty text, writes
// give false). A file that cannot be read or holds no number reads as NaN,
// the model's "no value", so a vanished card never looks like a reading of 0.
//
// Files stay open after their first successful read and are read again from
// their start on every access; a kept file that has vanished or been replaced
// is dropped and, if it is still there, opened afresh. Every write puts the
// whole text in its file or leaves the file as it was (writeWhole).
//
// The value type of the flags word (bits 8-11) selects the file content:
//   read   2: a floating-point number; 3: an integer whose 32 bits are an
//          IEEE-754 single-precision float; otherwise an integer ("0x" hex,
//          leading "0" octal). Reading stops at the first character that is
//          not part of the number, so "12\t3.5" reads 12.
//   write  0, 1: the value truncated toward zero; 2: the value as a
//          single-precision float with 6 significant digits; 3: the float's
//          bits as an unsigned integer. No line end is written. Other types
//          are refused and leave the file as it was.
#pragma once

#include "VNSignalHal.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRecursiveMutex>

namespace VNModel {

class VNFileHal : public VNSignalHal
{
    Q_OBJECT

public:
    // The HAL of a board directory: the activity key names the file whose
    // existence marks the board present ("board_type"), the board-text key
    // the file that takes firmware lines ("board_text").
    VNFileHal(const QDir& dir, const QString& activityKey, const QString& boardTextKey);
    // A plain directory; no activity and no board-text key.
    explicit VNFileHal(const QDir& dir);
    ~VNFileHal() override;

    using VNSignalHal::getValue;
    using VNSignalHal::getValues;
    using VNSignalHal::setValue;
    using VNSignalHal::setValueString;
    using VNSignalHal::setValues;

    // Closes and forgets every file kept open for reading.
    void clear() override;
    // With an activity key: whether that file exists; else whether the
    // directory exists.
    bool isActive() override;
    // Writes one text (a firmware line) to the board-text file in one write;
    // whether all of it was written.
    bool setBoardTextStr(const QString& text) override;
    // "board_type" read as an integer; -1 when it cannot be read.
    int getBoardType() override;
    double getValue(const QString& key, SignalHalFormat_t format) override;
    bool setValue(const QString& key, double value, SignalHalFormat_t format) override;
    // Value type 0: the first word of the file (empty when unreadable); any
    // other type: the number in the shorter of fixed and exponent form with
    // 6 significant digits (empty when there is no number).
    QString getValueString(const QString& key, SignalHalFormat_t format) override;
    // Whether the file of the key exists (both the same test).
    bool canRead(const QString& key) override;
    bool canWrite(const QString& key) override;
    // Value type 0: writes the text unchanged; any other type: writes the
    // number the text holds (refused when it holds none).
    bool setValueString(const QString& key, const QString& text, SignalHalFormat_t format) override;
    // True for a file HAL over the same absolute directory.
    bool compare(VNSignalHal* other) override;

    // Whether a key is a single file name this HAL accepts.
    static bool isValidKey(const QString& key);
    // Writes a card's file whole or not at all: a card driver's attribute
    // (sysfs) or a file that is not a plain file (a FIFO) takes the text in
    // one write; a plain file (a simulated card's) is replaced by a file
    // written beside it, so that a reader, a full disk or a program ended
    // part-way never leaves it empty or cut short. False when not all of it
    // was taken; opened, when given, tells whether the file could be opened
    // for writing at all.
    static bool writeWhole(const QString& path, const QByteArray& content, bool* opened = nullptr);

    QDir directory() const { return m_dir; }
    QString absolutePath() const { return m_dir.absolutePath(); }
    // Path of the file of a key (refused keys included; check isValidKey).
    QString filePath(const QString& key) const { return m_dir.absoluteFilePath(key); }
    QString activityKey() const { return m_activityKey; }
    QString boardTextKey() const { return m_boardTextKey; }
    // Number of files kept open for reading.
    int openFileCount() const { return m_openFiles.size(); }

private:
    // The content of the key's file, through the kept-open file or a newly
    // opened one; false when it cannot be opened or read.
    bool readFile(const QString& key, QByteArray& content);
    bool writeFile(const QString& key, const QByteArray& content, const char* caller);
    void dropFile(const QString& key);

    QDir m_dir;
    QString m_activityKey;
    QString m_boardTextKey;
    // Guarded by its own blocking lock: the HAL's timed lock may give up,
    // and two threads must never change the map at once.
    QMap<QString, QFile*> m_openFiles;
    QRecursiveMutex m_openFilesMutex;
};

} // namespace VNModel
