#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

namespace quindrel {

inline constexpr int LoadCount = 16;

// The operator's choice for each of the sixteen outputs: entries 0-7 are B0-B7,
// 8-15 are D0-D7. Every entry is 0 (off) or 1 (on).
class LoadTable {
public:
    [[nodiscard]] qint16 entry(int load) const { return m_entries.at(load); }
    void set(int load, bool on) { m_entries.at(load) = on ? 1 : 0; }
    void clearAll() { m_entries.fill(0); }
    [[nodiscard]] bool allOff() const;
    // Bit k is load k, as scripts name the outputs.
    [[nodiscard]] quint16 mask() const;
    void setMask(quint16 mask);

private:
    std::array<qint16, LoadCount> m_entries{};
};

// Upper-case hexadecimal digits by value. Empty until the main window's first
// activation fills it.
class DigitTable {
public:
    void fill();
    [[nodiscard]] const QString& digit(int value) const { return m_digits.at(value); }

private:
    std::array<QString, 16> m_digits;
};

// "T" + port byte B + port byte D, each as two hex digits, high nibble first.
[[nodiscard]] QString loadFrame(const LoadTable& loads, const DigitTable& digits);
// The loads a frame switches on, as a mask (bit k is load k): exactly "T"
// and four upper-case hexadecimal digits, as the console writes them.
[[nodiscard]] std::optional<quint16> loadMaskOfFrame(QByteArrayView frame);

}  // namespace quindrel
