#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quindrel {

// Loads of which at most one may be on, such as a blind's "up" and "down" or
// a motor's two directions. Switching one on while another is on switches
// the others off first, in a frame of its own, and the one asked for comes
// on after `waitMs` (in a frame of its own even with no wait), so that a
// motor stops before it turns the other way.
struct Interlock {
    quint16 loads = 0;  // bit k is load k; two bits or more
    int waitMs = 0;
    friend bool operator==(const Interlock&, const Interlock&) = default;
};

// The longest wait a group may have.
inline constexpr int MaxInterlockWaitMs = 60000;

// A group as the names file writes it: "B0 B1", "D0 D1 D2 wait 300".
[[nodiscard]] QString interlockText(const Interlock& group);
// "B0 and B1", "D0, D1 and D2".
[[nodiscard]] QString loadList(quint16 loads);
// What a load's tooltip says of its group: "interlocked with B1" (or "with
// D1 and D2"); empty for a load in none.
[[nodiscard]] QString interlockedWithText(const QList<Interlock>& groups, int load);
// The group of which `loads` has two or more on, if any.
[[nodiscard]] std::optional<Interlock> groupAskedTwice(const QList<Interlock>& groups,
                                                       quint16 loads);
// A request refused for asking two loads of `group` at once, in one line.
[[nodiscard]] QString interlockedRefusalText(const Interlock& group);

}  // namespace quindrel
