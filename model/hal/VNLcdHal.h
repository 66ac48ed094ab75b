// The display's backlight and ambient-light sensor, through three files named
// in the LCD configuration file (an attribute file):
//   lcd_brightness        backlight level file
//   ambient_light_lux     ambient-light reading file
//   ambient_light_power   ambient-light sensor power file
// Each holds one decimal integer; each path is empty by default.
#pragma once

#include <QString>

namespace VNModel {

class VNAttributes;

class VNLcdHal
{
public:
    // The singleton, built from the file on the first call; warns
    // "[LCD] HAL Invalid" when any path is empty.
    static VNLcdHal* getInstance(const QString& configFile);

    explicit VNLcdHal(const QString& configFile);
    ~VNLcdHal();
    VNLcdHal(const VNLcdHal&) = delete;
    VNLcdHal& operator=(const VNLcdHal&) = delete;

    bool isValid() const;
    void setBacklight(int level) { writeValue(m_backlight, level); }
    void setPowerState(int state) { writeValue(m_ambientPower, state); }
    int getLux() { return getInteger(m_ambient); }

    // Writes the value in decimal; false, with a warning, when the file does
    // not open.
    bool writeValue(const QString& path, int value);
    // The integer the file starts with; 0 when it does not open or holds no
    // number.
    int getInteger(const QString& path);

    QString backlightFile() const { return m_backlight; }
    QString ambientLightFile() const { return m_ambient; }
    QString ambientPowerFile() const { return m_ambientPower; }

private:
    QString m_backlight;
    QString m_ambient;
    QString m_ambientPower;
    VNAttributes* m_config;
};

} // namespace VNModel
