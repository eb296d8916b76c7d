#include "settings/settingsfile.h"

#include "core/codepage.h"

#include <cmath>
#include <limits>

namespace quindrel {

std::optional<int> portNumberFromStored(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double whole = std::nearbyint(value);  // the default mode rounds halves to even
    if (whole < double(std::numeric_limits<int>::min()) ||
        whole > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(whole);
}

namespace {

// The text form of a stored value: the text itself, nothing for the empty
// value, and a number's decimal form should one stand in a text record.
QString textForm(const records::Value& value) {
    if (const auto* text = std::get_if<QByteArray>(&value)) return fromCodePage(*text);
    if (const auto* number = std::get_if<double>(&value))
        return std::isfinite(*number) ? QString::number(*number, 'g', 15) : QString();
    return {};
}

}  // namespace

LoadedSettings decodeSettings(QByteArrayView file) {
    LoadedSettings out;
    const records::Value port = records::readValue(file, 1);
    if (const auto* number = std::get_if<double>(&port)) out.port = portNumberFromStored(*number);
    // A text that reads as a number names that port too.
    if (const auto* text = std::get_if<QByteArray>(&port)) {
        bool ok = false;
        const double value = text->trimmed().toDouble(&ok);
        if (ok) out.port = portNumberFromStored(value);
    }
    for (int i = 0; i < 4; ++i)
        out.lineTexts[size_t(i)] = textForm(records::readValue(file, 2 + i));
    out.delayTime = records::readDelay(file);
    return out;
}

QByteArray encodeSettings(QByteArray old, const SettingsToSave& values) {
    QByteArray file = std::move(old);
    records::putRecord(file, 1, records::encodeDouble(double(values.port)));
    for (int i = 0; i < 4; ++i) {
        if (const auto text = records::encodeText(toCodePage(values.lineTexts[size_t(i)])))
            records::putRecord(file, 2 + i, *text);
    }
    records::putRecord(file, records::DelayRecord, records::encodeDelay(values.delayTime));
    return file;
}

LoadedSettings SettingsFile::load() {
    const std::optional<QByteArray> head = m_storage.readHead(records::ShortestWhole);
    return decodeSettings(head ? QByteArrayView(*head) : QByteArrayView());
}

SaveResult SettingsFile::save(const SettingsToSave& values) {
    // The records are written over what the file holds, so a record that is
    // not written keeps its old value; the bytes past the records stay.
    const QByteArray old = m_storage.readHead(records::ShortestWhole).value_or(QByteArray());
    return m_storage.writeHead(encodeSettings(old, values));
}

}  // namespace quindrel
