#pragma once

#include "core/interlock.h"
#include "core/loadtable.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quindrel {

// A line of the names file that was not taken: its number (0 for the file
// as a whole) and why.
struct NamesProblem {
    int line = 0;
    QString reason;
    friend bool operator==(const NamesProblem&, const NamesProblem&) = default;
};

// What the operator calls the loads, from the names file: one `B5 = Lamp` a
// line, `#` starting a comment, blank lines ignored. A name is unique
// whatever its case and is never a load's label or number, so that every
// text a command takes for a load means one load only. The file also holds
// the interlocked groups, `interlock = B0 B1` or `interlock = D0 D1 D2 wait
// 300` a line, each load in one group at most.
class LoadNames {
public:
    // $XDG_CONFIG_HOME/quindrel/names (~/.config when unset).
    [[nodiscard]] static QString defaultPath();
    // The file's text; a line that is not taken goes to `problems`.
    [[nodiscard]] static LoadNames parse(QStringView text, QList<NamesProblem>* problems);
    // A file that does not exist names nothing; one that cannot be read is
    // one problem, line 0.
    [[nodiscard]] static LoadNames read(const QString& path, QList<NamesProblem>* problems);

    // A problem as the programs say it, after their own name: the path, the
    // line and why, and what became of it ("; line skipped").
    [[nodiscard]] static QString problemText(const QString& path, const NamesProblem& problem);

    // Empty for a load without a name.
    [[nodiscard]] const QString& nameOf(int load) const { return m_names.at(load); }
    // The label with the name, if any: "B5 (Lamp)", "B6".
    [[nodiscard]] QString labelled(int load) const;
    // No load has a name (there may be groups all the same).
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] const QList<Interlock>& interlocks() const { return m_interlocks; }
    // The load a name stands for, in any case.
    [[nodiscard]] std::optional<int> loadNamed(QStringView name) const;
    // The load a command's text stands for: a label ("B5", "d7"), a number
    // (0 to 15) or a name.
    [[nodiscard]] std::optional<int> loadOf(QStringView text) const;

    // The longest name taken, in characters.
    static constexpr int MaxNameLength = 64;
    // A names file larger than this is not read.
    static constexpr qint64 MaxFileBytes = 64 * 1024;

private:
    std::array<QString, LoadCount> m_names;
    QList<Interlock> m_interlocks;
};

}  // namespace quindrel
