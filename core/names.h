#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace quindrel {

// How the operator names things: the outputs as printed on the board, the
// ports as the port field takes them.

// "B0" to "B7" for loads 0 to 7, "D0" to "D7" for 8 to 15.
[[nodiscard]] QString loadName(int load);
// The load a name or number stands for: "B5", "d7" (either case) or "0" to "15".
[[nodiscard]] std::optional<int> loadNumberOf(QStringView text);

// A number as a command line takes one: plain decimal digits, no sign, no
// space and no leading zero ("0" itself aside), at most `most`.
[[nodiscard]] std::optional<int> plainNumber(QStringView text, int most);

// The port field offers ports 1 to FieldPorts, named "Comm1" to "Comm4".
inline constexpr int FieldPorts = 4;
[[nodiscard]] QString portFieldName(int port);
// 1 to FieldPorts for exactly "Comm1" to "Comm4"; 0 for any other text.
[[nodiscard]] int portNumberOf(QStringView portField);
// Windows numbers COM ports up to this.
inline constexpr uint MaxComPort = 256;
// The Windows COM port a text names, as "COM7": "COM7", "com7" or
// "\\.\COM7", spaces around it aside; empty for any other text.
[[nodiscard]] QString comPortName(QStringView text);

}  // namespace quindrel
