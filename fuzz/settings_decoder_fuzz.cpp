// libFuzzer target for the settings file decoder: any bytes must decode
// without a crash or a read outside the buffer, and saving over them must
// give a file that reads back what was saved.
#include "settings/records.h"
#include "settings/settingsfile.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace quindrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past it is caught.
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    const LoadedSettings loaded = decodeSettings(file);

    SettingsToSave values;
    values.port = loaded.port.value_or(1);
    for (size_t i = 0; i < 4; ++i)
        values.lineTexts[i] = loaded.lineTexts[i].left(records::MaxTextBytes);
    values.delayTime = loaded.delayTime;
    const QByteArray saved = encodeSettings(file, values);
    const LoadedSettings back = decodeSettings(saved);
    if (saved.size() < records::ShortestWhole || back.port != std::optional<int>(values.port) ||
        back.lineTexts != values.lineTexts || back.delayTime != values.delayTime)
        __builtin_trap();
    return 0;
}
