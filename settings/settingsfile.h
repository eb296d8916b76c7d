#pragma once

#include "settings/records.h"
#include "settings/storage.h"

#include <QString>

#include <array>

namespace quindrel {

// What "Setting.ini" gave: the stored port number (if it is one), the four
// line texts as stored, and the delay.
struct LoadedSettings {
    // The port number the stored value asks for; nothing for an empty or
    // unusable value, which the port refuses.
    std::optional<int> port;
    // Baud, parity, data bits, stop bits.
    std::array<QString, 4> lineTexts;
    qint32 delayTime = 0;
};

struct SettingsToSave {
    int port = 1;
    std::array<QString, 4> lineTexts;
    qint32 delayTime = 1;
};

// The port number a stored double names: rounded to the nearest whole number
// (halves to even), or nothing for NaN, infinities and numbers outside int.
[[nodiscard]] std::optional<int> portNumberFromStored(double value);

// Pure decoding and encoding of the whole file.
[[nodiscard]] LoadedSettings decodeSettings(QByteArrayView file);
// The old content with records 1 to 6 written over it, in that order. A text
// that does not fit is not written, and its record keeps what it held. Given
// the file's first 644 bytes (or all of a shorter file), it gives exactly
// the 644 bytes to write over them.
[[nodiscard]] QByteArray encodeSettings(QByteArray old, const SettingsToSave& values);

// The settings file: read once at start-up, written once at close.
class SettingsFile {
public:
    explicit SettingsFile(SettingsStorage& storage) : m_storage(storage) {}

    // A missing file is created empty; an unreadable one reads as empty.
    [[nodiscard]] LoadedSettings load();
    // Not saved (and why) when nothing could be written; the old file then
    // stays whole.
    SaveResult save(const SettingsToSave& values);

private:
    SettingsStorage& m_storage;
};

}  // namespace quindrel
