// The settings file's bytes: built by hand, corrupted on purpose, and read back.
#include "core/codepage.h"
#include "settings/records.h"
#include "settings/settingsfile.h"
#include "support/settingsfixture.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace quindrel;
using namespace quindrel::records;

namespace {

// One 128-byte record: the given bytes, then zeros.
QByteArray record(std::initializer_list<int> bytes) {
    // The resize fills the record up with zeros, so callers list only the bytes that matter.
    QByteArray out;
    for (int b : bytes) out += char(b);
    out.resize(RecordSize, '\0');
    return out;
}

// Lays out type code 8, the length with its low byte first, the text, then zeros. "1200" becomes
// 08 00 04 00 31 32 30 30 and 120 zeros.
QByteArray textRecord(const QByteArray& text) {
    QByteArray out =
        QByteArray("\x08\x00", 2) + char(text.size() & 0xff) + char(text.size() >> 8) + text;
    out.resize(RecordSize, '\0');
    return out;
}

// Gives the eight bytes of the number without a type code, so the caller either puts one in front
// or writes at offset 2, behind the one already there.
QByteArray doubleBytes(double v) {
    QByteArray out(8, '\0');
    std::memcpy(out.data(), &v, 8);  // the test machine is little-endian
    return out;
}

// Port 2, "1200", "None", "8", "1", delay 1, as the format lays them out.
QByteArray handBuiltFile() {
    // Five full records and a delay of four bytes that is not padded: 5 * 128 + 4 = 644 bytes. The
    // number 2.0 is all zeros except its last byte, 0x40.
    const QByteArray file = record({0x05, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0x40}) +
                            textRecord("1200") + textRecord("None") + textRecord("8") +
                            textRecord("1") + QByteArray("\x01\x00\x00\x00", 4);
    return file;
}

// Must hold the same values as handBuiltFile, since the two are compared byte for byte.
SettingsToSave sample() { return {2, {"1200", "None", "8", "1"}, 1}; }

}  // namespace

class SettingsRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valueBytes() {
        QCOMPARE(encodeDouble(2), QByteArray("\x05\x00\x00\x00\x00\x00\x00\x00\x00\x40", 10));
        // The literals are split because a hex escape takes in all the hex digits that follow:
        // \x00 directly before 1200 would be read as one number.
        QCOMPARE(*encodeText("1200"), QByteArray("\x08\x00\x04\x00"
                                                 "1200",
                                                 8));
        // An empty text is a value of its own, with type code and length 0. It is not the same as
        // a record that was never written.
        QCOMPARE(*encodeText(""), QByteArray("\x08\x00\x00\x00", 4));
        // The delay has no type code, just a signed 32-bit number with its low byte first.
        QCOMPARE(encodeDelay(1), QByteArray("\x01\x00\x00\x00", 4));
        QCOMPARE(encodeDelay(-2), QByteArray("\xfe\xff\xff\xff", 4));
    }

    void wholeFileAsBuiltByHand() {
        const QByteArray file = encodeSettings({}, sample());
        QCOMPARE(file.size(), qsizetype(644));
        QCOMPARE(file, handBuiltFile());
        // The fixture builder the end-to-end tests use agrees.
        QCOMPARE(test::settingsFixture(2, {"1200", "None", "8", "1"}, 1), handBuiltFile());
        const LoadedSettings back = decodeSettings(file);
        QCOMPARE(back.port, std::optional<int>(2));
        QCOMPARE(back.lineTexts, (std::array<QString, 4>{"1200", "None", "8", "1"}));
        QCOMPARE(back.delayTime, 1);
    }

    // Record 6 stands at 640 whatever the texts before it; a text of 124
    // bytes fits, one of 125 is not written and the record keeps its old value.
    void textLimits() {
        const QString fits(124, QLatin1Char('x'));
        const QString tooLong(125, QLatin1Char('y'));
        SettingsToSave values{3, {fits, "E", tooLong, ""}, 77};
        const QByteArray first = encodeSettings({}, values);
        QCOMPARE(first.size(), qsizetype(644));
        // Taking everything from 640 on also shows that nothing follows the delay's four bytes.
        QCOMPARE(first.mid(640), encodeDelay(77));
        LoadedSettings back = decodeSettings(first);
        QCOMPARE(back.lineTexts[0], fits);
        QCOMPARE(back.lineTexts[2], QString());  // never written: zeros, the empty value
        // Records count from 1 and the port is the first, so the third text is record 4, at 3 *
        // 128 = 384. Not even a type code is written there.
        QCOMPARE(first.mid(offsetOf(4), RecordSize), QByteArray(RecordSize, '\0'));

        const QByteArray old = encodeSettings({}, sample());
        back = decodeSettings(encodeSettings(old, values));
        // The text that is too long leaves the old "8" in place, while the empty one is written
        // and replaces the old "1".
        QCOMPARE(back.lineTexts[2], QStringLiteral("8"));
        QCOMPARE(back.lineTexts[3], QString());
        QCOMPARE(back.delayTime, 77);
    }

    // Characters outside the code page are stored as "?", one byte each.
    // (No 8-bit code page has the snowman.)
    void textsInTheCodePage() {
        const QByteArray file = encodeSettings({}, {1, {"caf\u00e9", "\u2603N", "8", "1"}, 1});
        // The length counts bytes of the code page: 4 here, with the accented letter as the single
        // byte E9.
        QCOMPARE(file.mid(offsetOf(2), 8), QByteArray("\x08\x00\x04\x00"
                                                      "caf\xe9",
                                                      8));
        // The replacement is final: reading gives the question mark, not the character that was
        // saved.
        QCOMPARE(decodeSettings(file).lineTexts[1], QStringLiteral("?N"));
    }

    // Saving over a longer file keeps what lies past record 6's value.
    void bytesPastTheDelayAreKept() {
        // 644 + 124 = 768 bytes, or six full records: a file whose last record is filled up to its
        // end.
        QByteArray old = handBuiltFile() + QByteArray(124, 'z');
        const QByteArray saved = encodeSettings(old, {4, {"9600", "N", "7", "2"}, 5});
        QCOMPARE(saved.size(), old.size());
        QCOMPARE(saved.mid(644), QByteArray(124, 'z'));
    }

    void roundTrip() {
        // The fixed seed gives the same 200 sets of values on every run, so a failure can be
        // repeated.
        QRandomGenerator random(7);
        for (int round = 0; round < 200; ++round) {
            SettingsToSave values;
            values.port = int(random.bounded(1, 256));
            for (QString& text : values.lineTexts) {
                // 0 to 124 characters, so each text fits its record. A longer one would be skipped
                // and come back empty.
                const int length = int(random.bounded(125));
                // The characters are drawn from the code page's own bytes 1 to 255; arbitrary
                // Unicode would come back as question marks.
                for (int i = 0; i < length; ++i)
                    text += CodePage::system().character(uchar(random.bounded(1, 256)));
            }
            // Uses all 32 bits, so negative delays occur too.
            values.delayTime = qint32(random.generate());
            const LoadedSettings back = decodeSettings(encodeSettings({}, values));
            QCOMPARE(back.port, std::optional<int>(values.port));
            QCOMPARE(back.lineTexts, values.lineTexts);
            QCOMPARE(back.delayTime, values.delayTime);
        }
    }

    // What each kind of damage reads as.
    void damagedFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<std::optional<int>>("port");
        QTest::addColumn<QString>("baud");
        QTest::addColumn<qint32>("delay");
        const QByteArray good = handBuiltFile();
        // Overwrites bytes in a copy of the good file without changing its length, so the records
        // behind the damage stay at their offsets and must still be read.
        auto with = [&](qsizetype at, QByteArray bytes) {
            QByteArray f = good;
            f.replace(at, bytes.size(), bytes);
            return f;
        };
        // A typed empty optional, because the value passed to a row must have exactly the column's
        // type.
        const std::optional<int> none;
        // A missing delay decodes as 0. The 1 that the window shows on a first run is set after
        // decoding.
        QTest::newRow("empty file") << QByteArray() << none << "" << 0;
        QTest::newRow("one byte") << QByteArray("\x05", 1) << none << "" << 0;
        QTest::newRow("port value cut off") << good.left(9) << none << "" << 0;
        // Three of the delay's four bytes are there and would already spell 1; the expected 0
        // shows that a partial value is dropped.
        QTest::newRow("643 bytes: delay cut off")
            << good.left(643) << std::optional<int>(2) << "1200" << 0;
        // Record 2 starts at 128, so the file ends right after its type code and before the
        // length.
        QTest::newRow("text cut off by the end")
            << good.left(130) << std::optional<int>(2) << "" << 0;
        // 0x7d is 125, one more than a record has room for. The file does go on behind the record,
        // so it is the record's end that sets the limit.
        QTest::newRow("text length past its record")
            << with(offsetOf(2) + 2, QByteArray("\x7d\x00", 2)) << std::optional<int>(2) << "" << 1;
        QTest::newRow("text length 65535")
            << with(offsetOf(2) + 2, QByteArray("\xff\xff", 2)) << std::optional<int>(2) << "" << 1;
        QTest::newRow("unknown type code")
            << with(offsetOf(2), QByteArray("\x07\x00", 2)) << std::optional<int>(2) << "" << 1;
        QTest::newRow("type code 0") << with(0, QByteArray("\x00\x00", 2)) << none << "1200" << 1;
        // A text in the port record is accepted if it reads as a number; "Comm3" in the next row
        // does not.
        QTest::newRow("number as text in the port record") << with(0, QByteArray("\x08\x00\x01\x00"
                                                                                 "2",
                                                                                 5))
                                                           << std::optional<int>(2) << "1200" << 1;
        QTest::newRow("word in the port record") << with(0, QByteArray("\x08\x00\x05\x00"
                                                                       "Comm3",
                                                                       9))
                                                 << none << "1200" << 1;
        QTest::newRow("number in a text record")
            << with(offsetOf(2), QByteArray("\x05\x00", 2) + doubleBytes(9600))
            << std::optional<int>(2) << "9600" << 1;
        // Offset 2 leaves the type code as it is and changes only the number. A value that no int
        // can hold gives no port.
        QTest::newRow("NaN port") << with(2, doubleBytes(std::nan(""))) << none << "1200" << 1;
        QTest::newRow("infinite port")
            << with(2, doubleBytes(std::numeric_limits<double>::infinity())) << none << "1200" << 1;
        QTest::newRow("huge port") << with(2, doubleBytes(1e300)) << none << "1200" << 1;
        QTest::newRow("port 2.4 rounds to 2")
            << with(2, doubleBytes(2.4)) << std::optional<int>(2) << "1200" << 1;
        // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where rounding halves up
        // would give 3 and 4.
        QTest::newRow("port 2.5 rounds to even")
            << with(2, doubleBytes(2.5)) << std::optional<int>(2) << "1200" << 1;
        QTest::newRow("port 3.5 rounds to even")
            << with(2, doubleBytes(3.5)) << std::optional<int>(4) << "1200" << 1;
        // The decoder does not judge the range and passes -3 on; refusing a port is left to the
        // code that applies it.
        QTest::newRow("negative port")
            << with(2, doubleBytes(-3)) << std::optional<int>(-3) << "1200" << 1;
        // FF FF is no known type code, so the port and the text are missing. Any four bytes make a
        // delay, though, and four FF are -1.
        QTest::newRow("garbage") << QByteArray(700, '\xff') << none << "" << -1;
    }
    void damagedFiles() {
        QFETCH(QByteArray, file);
        QFETCH(std::optional<int>, port);
        QFETCH(QString, baud);
        QFETCH(qint32, delay);
        const LoadedSettings loaded = decodeSettings(file);
        QCOMPARE(loaded.port, port);
        QCOMPARE(loaded.lineTexts[0], baud);
        QCOMPARE(loaded.delayTime, delay);
    }
};

// Only bytes and values are handled here, so no window system is needed.
QTEST_GUILESS_MAIN(SettingsRecordsTest)
#include "tst_settingsrecords.moc"
