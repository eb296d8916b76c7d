#pragma once

#include <QString>

#include <optional>

namespace quindrel {

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

// What a settings text such as "9600,n,8,1" asks of the line.
struct LineConfig {
    qint32 baudRate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineConfig&, const LineConfig&) = default;
};

// Four comma-separated parts: a positive whole baud rate, a parity letter
// (N, E, O, M or S in either case), data bits 5 to 8 and stop bits 1, 1.5 or 2.
// Anything else cannot be taken.
[[nodiscard]] std::optional<LineConfig> parseSettingsText(const QString& text);

}  // namespace quindrel
