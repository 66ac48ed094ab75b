// The driver core in user space: ten slots with simulated cards, the module
// loaded through its real load path, files read and written as text.
#pragma once

#include "vndbDriver.h"
#include "vndbFakeOs.h"

#include <QByteArray>
#include <QStringList>
#include <array>

class DriverFixture
{
public:
    DriverFixture() { vndbFake_reset(); }
    ~DriverFixture() { unload(); }

    // A card of the given type in slot cs (0 to 9).
    vndbSimCard& card(int cs, u8 boardType, u8 interfaceVersion = 1)
    {
        vndbSimCard_init(&m_cards[size_t(cs)], boardType, interfaceVersion);
        vndbFake_setCard(cs, &m_cards[size_t(cs)]);
        return m_cards[size_t(cs)];
    }
    vndbSimCard& at(int cs) { return m_cards[size_t(cs)]; }

    int load()
    {
        m_loaded = true;
        return vndb_moduleLoad("test build");
    }
    void unload()
    {
        if (m_loaded)
            vndb_moduleUnload();
        m_loaded = false;
    }

    QByteArray read(int cs, const char* name)
    {
        char buf[4096];
        int n = vndbFake_read(cs, name, buf, sizeof buf);
        return n < 0 ? QByteArray("<error ") + QByteArray::number(n) + ">" : QByteArray(buf, n);
    }
    int write(int cs, const char* name, const QByteArray& text)
    {
        return vndbFake_writeBytes(cs, name, text.constData(), size_t(text.size()));
    }
    u32 status(int cs) { return u32(read(cs, "status").trimmed().toULongLong()); }

    // The payload of the last frame of `type` the card received, as hex; "-"
    // when it received none.
    QByteArray lastPayload(int cs, u16 type)
    {
        const vndbSimFrame* f = vndbSimCard_lastFrame(&m_cards[size_t(cs)], type);
        if (!f)
            return "-";
        return QByteArray(reinterpret_cast<const char*>(f->bytes) + 9, f->length - 11).toHex();
    }
    int frames(int cs, u16 type) { return vndbSimCard_countFrames(&m_cards[size_t(cs)], type); }

    QStringList log()
    {
        QStringList lines;
        for (int i = 0; i < vndbFake_logCount(); ++i)
            lines << QString::fromLatin1(vndbFake_logLine(i));
        return lines;
    }
    bool logged(const QString& line) { return log().contains(line); }

private:
    std::array<vndbSimCard, 10> m_cards{};
    bool m_loaded = false;
};
