#pragma once

#include "controller/console.h"
#include "controller/linesettings.h"
#include "serial/serialcontrol.h"
#include "settings/settingsfile.h"
#include "support/fakeserialdevice.h"
#include "support/memorystorage.h"
#include "support/recordingsink.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTest>

#include <memory>

namespace quindrel::test {

// The console with everything it reports written down.
struct ConsoleRig {
    explicit ConsoleRig(bool activated = true) {
        QObject::connect(&console, &Console::connectionStatusWritten, &console,
                         [this](const QString& t) { statuses << t; });
        QObject::connect(&console, &Console::summaryWritten, &console,
                         [this](const QString& t) { summaries << t; });
        // The -1 keeps indicator 0 apart: on is 0 and off is -1, where a plain minus sign would
        // give 0 for both.
        QObject::connect(&console, &Console::indicatorPainted, &console,
                         [this](int k, bool on) { painted << (on ? k : -1 - k); });
        QObject::connect(&console, &Console::fieldTextSet, &console,
                         [this](Field f, const QString& t) { set << qMakePair(int(f), t); });
        show();
        if (activated) console.firstActivation();
    }
    // The fields as `fields` says, told without a reaction.
    void show() { console.setShownFields(fields, QStringLiteral("1")); }
    // As the last keystroke into `field` that makes `fields` true: the
    // field's reaction runs once.
    void typed(Field field) {
        // The console is first shown the field with one character too many, then told of the
        // change: for port "Comm1" it sees "Comm1~", then "Comm1". The delay text is handed back
        // as it stands.
        LineFieldTexts before = fields;
        QString& text = field == Field::Port       ? before.port
                        : field == Field::Baud     ? before.baud
                        : field == Field::Parity   ? before.parity
                        : field == Field::DataBits ? before.dataBits
                                                   : before.stopBits;
        const QString after = text;
        text += QLatin1Char('~');
        console.setShownFields(before, console.delayText());
        console.fieldChanged(field, after);
    }
    void open() {
        QVERIFY(console.tryConnect() == CommError::None);
        line->written.clear();
        line->calls.clear();
        statuses.clear();
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    // The device each port number names: fake<n> unless the test says
    // otherwise (a link re-pointed, or gone to its default).
    QHash<int, QString> names;
    SerialControl port{std::make_unique<FakeSerialDevice>(line),
                       [this](int n) { return names.value(n, QStringLiteral("fake%1").arg(n)); }};
    RecordingSink sink;
    LineFieldTexts fields{QStringLiteral("Comm1"), QStringLiteral("9600"), QStringLiteral("N"),
                          QStringLiteral("8"), QStringLiteral("1")};
    MemoryStorage storage;
    SettingsFile file{storage};
    Console console{port, sink, &file};
    QStringList statuses;
    QStringList summaries;
    QList<int> painted;  // k when painted on, -1-k when painted off
    QList<QPair<int, QString>> set;
};

}  // namespace quindrel::test
