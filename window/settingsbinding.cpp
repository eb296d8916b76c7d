/*
 * Carries the stored settings into the port, the fields and the console, and gathers them again
 * for storing, with the port number and the delay read from the objects that hold them.
 */
#include "window/settingsbinding.h"

#include "core/serialcontrol.h"
#include "settings/settingsfile.h"
#include "window/console.h"
#include "window/settingspage.h"

#include <QComboBox>
#include <QLineEdit>

namespace quindrel {

void loadSettings(SettingsFile& file, SerialControl& port, SettingsPage& page, Console& console) {
    const LoadedSettings stored = file.load();
    // An empty or unusable value asks for port 0, which the port refuses.
    ignoreFailure(port.setCommPort(stored.port.value_or(0)));
    const int number = port.CommPort();
    // The number is the one the port reports, not the one stored; outside 1 to 4 the field keeps
    // the text it had.
    if (number >= 1 && number <= 4)
        page.portField()->setEditText(QStringLiteral("Comm%1").arg(number));
    page.baudField()->setEditText(stored.lineTexts[0]);
    page.parityField()->setEditText(stored.lineTexts[1]);
    page.dataBitsField()->setEditText(stored.lineTexts[2]);
    page.stopBitsField()->setEditText(stored.lineTexts[3]);
    console.setDelayTime(stored.delayTime == 0 ? 1 : stored.delayTime);
    page.delayField()->setText(QString::number(console.delayTime()));
}

void saveSettings(SettingsFile& file, SerialControl& port, SettingsPage& page, Console& console) {
    // Must come before the save, which takes the delay from the console and not from the field.
    console.delayFieldChanged(page.delayField()->text());
    const LineFieldTexts fields = page.fields();
    (void)file.save({port.CommPort(),
                     {fields.baud, fields.parity, fields.dataBits, fields.stopBits},
                     console.delayTime()});
}

}  // namespace quindrel
