/*
 * Reads the operator's names file into a LoadNames and answers lookups from it. read() checks the
 * file and hands its text to parse(), which takes one line at a time: an interlock line goes
 * through interlockOn(), a name line through nameProblem(). Names wait as candidates until the
 * whole text is seen, because a clash on a later line also undoes an earlier name. Lines that are
 * not taken become problems and the others still count, so the lookups work on names that are
 * unique and cannot be read as a label or number.
 */
#include "core/loadnames.h"

#include "core/names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtGlobal>

#include <algorithm>
#include <variant>

namespace quindrel {

namespace {

// A name line that passed its own checks, held until parse() knows whether another line uses the
// same name.
struct Candidate {
    int line;
    int load;
    QString name;
};

// What is wrong with a name, or nothing.
QString nameProblem(const QString& name, int load) {
    if (name.isEmpty()) return QStringLiteral("%1 has no name after \"=\"").arg(loadName(load));
    if (name.size() > LoadNames::MaxNameLength)
        return QStringLiteral("the name is longer than %1 characters")
            .arg(LoadNames::MaxNameLength);
    if (std::any_of(name.cbegin(), name.cend(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return QStringLiteral("the name has a control character");
    // loadOf() tries labels and numbers before names, so such a name could not be reached: with
    // "d7" given to B0, the text "d7" would still mean D7.
    if (loadNumberOf(name))
        return QStringLiteral("\"%1\" is a load's label or number, not a name").arg(name);
    return {};
}

// The rest of an `interlock =` line: two to sixteen labels, each in one group
// only (`grouped` says on which line each load is), perhaps `wait MS` last.
std::variant<Interlock, QString> interlockOn(QStringView rest,
                                             const std::array<int, LoadCount>& grouped) {
    const QList<QStringView> words = rest.split(u' ', Qt::SkipEmptyParts);
    Interlock group;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QStringView word = words.at(i);
        if (word.compare(u"wait", Qt::CaseInsensitive) == 0) {
            // The number must be the last word: "D0 D1 D2 wait 300" has five words with "wait" at
            // index 3, which is 5 - 2. A missing number, or a word after it, refuses the whole
            // line.
            const std::optional<int> ms = i == words.size() - 2
                                              ? plainNumber(words.at(i + 1), MaxInterlockWaitMs)
                                              : std::nullopt;
            if (!ms)
                return QStringLiteral(
                           "\"wait\" takes a number of milliseconds, 0 to %1, and ends the line")
                    .arg(MaxInterlockWaitMs);
            group.waitMs = *ms;
            break;
        }
        const std::optional<int> load = loadNumberOf(word);
        // loadNumberOf() also takes bare numbers, so the word is compared with the label it led
        // to: "5" leads to B5, differs from it and is refused.
        if (!load || loadName(*load).compare(word, Qt::CaseInsensitive) != 0)
            return QStringLiteral("\"%1\" is not a load (B0 to B7, D0 to D7)").arg(word.toString());
        const quint16 bit = quint16(1u << *load);
        if (group.loads & bit) return QStringLiteral("%1 is given twice").arg(loadName(*load));
        // Lines are counted from 1, so 0 means that no group has the load yet.
        if (grouped.at(*load) != 0)
            return QStringLiteral("%1 is already interlocked on line %2")
                .arg(loadName(*load))
                .arg(grouped.at(*load));
        group.loads |= bit;
    }
    // Counted after the loop, so that "B0 wait 300", which leaves it early, is refused too.
    if (qPopulationCount(group.loads) < 2)
        return QStringLiteral("an interlock needs two loads or more");
    return group;
}

}  // namespace

QString LoadNames::defaultPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quindrel/names");
}

LoadNames LoadNames::parse(QStringView text, QList<NamesProblem>* problems) {
    // trimmed() does not remove a byte order mark, which would become part of the first label and
    // make that line unknown.
    if (text.startsWith(QChar(0xFEFF))) text = text.mid(1);
    QList<NamesProblem> found;
    QList<Candidate> candidates;
    std::array<int, LoadCount> namedOn{};
    std::array<int, LoadCount> groupedOn{};
    QList<Interlock> interlocks;
    int number = 0;
    for (QStringView line : text.split(QLatin1Char('\n'))) {
        ++number;
        // This also takes off the carriage return of a Windows line end.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // The first "=" divides the line, so a name may itself contain one.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            found.append({number, QStringLiteral("not LOAD = NAME")});
            continue;
        }
        const QStringView label = line.left(equals).trimmed();
        if (label.compare(u"interlock", Qt::CaseInsensitive) == 0) {
            // Tabs separate the labels as spaces do.
            const QString rest = line.mid(equals + 1).toString().replace(QLatin1Char('\t'), u' ');
            const auto group = interlockOn(rest, groupedOn);
            if (const auto* why = std::get_if<QString>(&group)) {
                found.append({number, *why});
                continue;
            }
            const Interlock& taken = std::get<Interlock>(group);
            // Marked only once the whole group is taken: the loads of a refused line stay free for
            // a later line.
            for (int k = 0; k < LoadCount; ++k)
                if (taken.loads & (1u << k)) groupedOn.at(k) = number;
            interlocks.append(taken);
            continue;
        }
        const QString name = line.mid(equals + 1).trimmed().toString();
        const std::optional<int> load = loadNumberOf(label);
        // Labels only: a bare number names no output printed on the board.
        if (!load || loadName(*load).compare(label, Qt::CaseInsensitive) != 0) {
            found.append({number, QStringLiteral("\"%1\" is not a load (B0 to B7, D0 to D7)")
                                      .arg(label.toString())});
            continue;
        }
        if (const QString why = nameProblem(name, *load); !why.isEmpty()) {
            found.append({number, why});
            continue;
        }
        // The first line that names a load keeps it, even if its name is dropped below for a
        // clash; a later line does not step in.
        if (namedOn.at(*load) != 0) {
            found.append({number, QStringLiteral("%1 is already named on line %2")
                                      .arg(loadName(*load))
                                      .arg(namedOn.at(*load))});
            continue;
        }
        namedOn.at(*load) = number;
        candidates.append({number, *load, name});
    }

    // A name given to two loads names neither: a command with it would
    // otherwise switch one of them, and maybe not the one meant.
    QHash<QString, QList<int>> lines;
    for (const Candidate& c : candidates) lines[c.name.toCaseFolded()].append(c.line);
    LoadNames names;
    names.m_interlocks = interlocks;
    for (const Candidate& c : candidates) {
        const QList<int>& same = lines.value(c.name.toCaseFolded());
        if (same.size() == 1) {
            names.m_names.at(c.load) = c.name;
            continue;
        }
        QStringList others;
        for (const int other : same)
            if (other != c.line) others.append(QString::number(other));
        // All the texts go in through one arg() call, which fills the places together, so a "%2"
        // inside a name stays as written.
        found.append({c.line, QStringLiteral("\"%1\" also names the load%2 on line%3 %4")
                                  .arg(c.name, others.size() > 1 ? QStringLiteral("s") : QString(),
                                       others.size() > 1 ? QStringLiteral("s") : QString(),
                                       others.join(QStringLiteral(", ")))});
    }
    // The clashes were added after the pass over the lines; sorting puts all problems back in file
    // order.
    std::stable_sort(found.begin(), found.end(),
                     [](const NamesProblem& a, const NamesProblem& b) { return a.line < b.line; });
    if (problems) *problems = found;
    return names;
}

LoadNames LoadNames::read(const QString& path, QList<NamesProblem>* problems) {
    if (problems) problems->clear();
    const QFileInfo info(path);
    // A symbolic link whose target is gone does not "exist" either, but it is reported below
    // instead of passing for an absent file.
    if (!info.exists() && !info.isSymLink()) return {};
    const auto refuse = [problems](const QString& why) {
        if (problems) problems->append({0, why});
        return LoadNames{};
    };
    // A FIFO or a device would hold the start, or never end.
    if (!info.isFile()) return refuse(QStringLiteral("not a regular file"));
    if (info.size() > MaxFileBytes)
        return refuse(QStringLiteral("larger than %1 KiB").arg(MaxFileBytes / 1024));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString());
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    // A failed read also gives few bytes or none, which would otherwise look like a file that
    // names nothing.
    if (file.error() != QFileDevice::NoError) return refuse(file.errorString());
    return parse(QString::fromUtf8(bytes), problems);
}

QString LoadNames::problemText(const QString& path, const NamesProblem& problem) {
    if (problem.line == 0)
        return QStringLiteral("%1: %2; no load is named").arg(path, problem.reason);
    return QStringLiteral("%1:%2: %3; line skipped")
        .arg(path)
        .arg(problem.line)
        .arg(problem.reason);
}

QString LoadNames::labelled(int load) const {
    const QString& name = m_names.at(load);
    return name.isEmpty() ? loadName(load) : loadName(load) + QStringLiteral(" (") + name + u')';
}

bool LoadNames::isEmpty() const {
    return std::all_of(m_names.cbegin(), m_names.cend(),
                       [](const QString& n) { return n.isEmpty(); });
}

std::optional<int> LoadNames::loadNamed(QStringView name) const {
    if (name.isEmpty()) return std::nullopt;
    for (int k = 0; k < LoadCount; ++k)
        if (!m_names.at(k).isEmpty() && name.compare(m_names.at(k), Qt::CaseInsensitive) == 0)
            return k;
    return std::nullopt;
}

std::optional<int> LoadNames::loadOf(QStringView text) const {
    if (const std::optional<int> load = loadNumberOf(text)) return load;
    return loadNamed(text);
}

}  // namespace quindrel
