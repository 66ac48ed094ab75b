// Shared main of the test executables: every test class registers itself with
// VN_TEST and the executable runs them all, or only those named on its
// command line before the usual Qt Test options ("tst_Codec -v2").
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace vntest {

struct Entry {
    const char* name;
    std::function<QObject*()> make;
};

std::vector<Entry>& registry();

template <class T>
struct Registrar {
    explicit Registrar(const char* name) { registry().push_back({name, [] { return new T; }}); }
};

// Path of a program built next to the test executables (build/bin).
QString binPath(const QString& program);
// Path inside the source tree.
QString sourcePath(const QString& relative);
// Lays out the least a unit directory needs for calvane to start there: a
// "hal_cfg" whose SPI controller directory exists and whose Modbus line
// leads nowhere (no serial port of the machine is opened).
bool prepareUnitDirectory(const QString& dir);
// A TCP port that nothing uses at the time of the call, below the range
// the system gives to outgoing connections.
quint16 freeTcpPort();

} // namespace vntest

#define VN_TEST(Class) static vntest::Registrar<Class> s_vnTestRegistrar_##Class(#Class);
