// Board firmware files for update tests: one S-record line at a time.
#pragma once

#include <QByteArray>

namespace vntest {

// One S-record line: type, 16-bit address 0, data, checksum.
inline QByteArray srecord(int type, const QByteArray& data)
{
    QByteArray body;
    body.append(char(data.size() + 3)).append(char(0)).append(char(0)).append(data);
    int sum = 0;
    for (char c : body)
        sum += quint8(c);
    body.append(char(~sum & 0xFF));
    return "S" + QByteArray::number(type) + body.toHex().toUpper() + "\n";
}

} // namespace vntest
