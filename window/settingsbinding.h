#pragma once

namespace quindrel {

class Console;
class SerialControl;
class SettingsFile;
class SettingsPage;

// Start-up: the stored port number, line texts and delay go into the port
// and the fields; each field whose text changes runs its reaction.
void loadSettings(SettingsFile& file, SerialControl& port, SettingsPage& page, Console& console);
// Close: the delay is refreshed from its field, then everything is stored.
// A failure is not the close's concern.
void saveSettings(SettingsFile& file, SerialControl& port, SettingsPage& page, Console& console);

}  // namespace quindrel
