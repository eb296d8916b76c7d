// The MQTT client on a mosquitto of the test's own: the back-off, the last
// words waited for whatever ids came before, a listener that never answers,
// and one client per name.
#include "mqtt/mqttclient.h"
#include "support/mosquittobroker.h"
#include "support/patience.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using quindrel::MqttClient;
using quindrel::MqttSettings;
using quindrel::test::Broker;
using quindrel::test::Patience;
using quindrel::test::SilentListener;

namespace {

MqttSettings settingsFor(quint16 port, const QString& name) {
    MqttSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.name = name;
    s.user = Broker::User;
    s.passwordFile = QStringLiteral("-");
    s.password = Broker::Password;
    return s;
}

QByteArray claimTopic(const QString& name) { return "quindrel/" + name.toUtf8() + "/owner"; }

}  // namespace

class MqttClientTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Broker> m_broker;

private Q_SLOTS:
    void initTestCase() {
        m_broker = std::make_unique<Broker>();
        QVERIFY2(m_broker->start(), "mosquitto did not start");
    }
    void cleanupTestCase() { m_broker.reset(); }

    // 1, 4, 9, ... s up to 30, however long the run of failures.
    void reconnectDelay_data() {
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("ms");
        QTest::newRow("none yet") << 0 << 1000;
        QTest::newRow("first") << 1 << 1000;
        QTest::newRow("second") << 2 << 4000;
        QTest::newRow("fifth") << 5 << 25000;
        QTest::newRow("sixth: the most") << 6 << 30000;
        QTest::newRow("past a square int holds") << 46341 << 30000;
        QTest::newRow("the longest run") << std::numeric_limits<int>::max() << 30000;
    }
    void reconnectDelay() {
        QFETCH(int, failed);
        QFETCH(int, ms);
        QCOMPARE(MqttClient::reconnectDelayMs(failed), ms);
    }

    // finish() says whether the broker took the last words: a broker that
    // has stopped answering did not, even once message ids have wrapped
    // round and the last words' id is one an earlier message had.
    void lastWordsTaken_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("before");
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<bool>("taken");
        QTest::newRow("broker answering") << "answering" << 0 << false << true;
        QTest::newRow("broker silent") << "silent" << 0 << true << false;
        QTest::newRow("broker silent, ids wrapped") << "wrapped" << 65535 << true << false;
    }
    void lastWordsTaken() {
        QFETCH(QString, name);
        QFETCH(int, before);
        QFETCH(bool, frozen);
        QFETCH(bool, taken);
        MqttClient client(settingsFor(m_broker->port(), name));
        QSignalSpy connected(&client, &MqttClient::connected);
        QSignalSpy arrived(&client, &MqttClient::messageArrived);
        client.start(claimTopic(name));
        QVERIFY(connected.wait(Patience));
        const QByteArray echo = "quindrel/" + name.toUtf8() + "/echo";
        QVERIFY(client.subscribe(echo, 1));
        for (int n = 0; n < before; ++n) QVERIFY(client.publish("elsewhere", "x", false));
        // Everything before it has gone out when the echo comes back.
        QVERIFY(client.publish(echo, "done", false));
        QVERIFY(arrived.wait(Patience));
        if (frozen) m_broker->freeze();
        const bool took =
            client.finish("quindrel/" + name.toUtf8() + "/availability", "offline", 500);
        m_broker->thaw();
        QCOMPARE(took, taken);
    }

    // A listener that takes the connection and never answers is "no answer
    // from the broker", every time, and the client tries again.
    void silentListener() {
        const SilentListener listener;
        QVERIFY(listener.isListening());
        MqttClient client(settingsFor(listener.port(), QStringLiteral("silent")));
        client.setAnswerWaitMs(300);
        QSignalSpy lost(&client, &MqttClient::lost);
        QSignalSpy refused(&client, &MqttClient::refused);
        client.start(claimTopic(QStringLiteral("silent")));
        QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 2, Patience);
        for (const QList<QVariant>& args : std::as_const(lost))
            QCOMPARE(args.at(0).toString(), QStringLiteral("no answer from the broker"));
        QVERIFY(refused.isEmpty());
    }

    // One client holds a name: a second one, started after it or at the
    // same moment, gives the name up and leaves, and the holder's
    // connection goes on; once the holder has gone, the name is free.
    void oneClientPerName_data() {
        QTest::addColumn<bool>("together");
        QTest::newRow("one after the other") << false;
        QTest::newRow("at the same moment") << true;
    }
    void oneClientPerName() {
        QFETCH(bool, together);
        const QString name = together ? QStringLiteral("pair") : QStringLiteral("later");
        auto first = std::make_unique<MqttClient>(settingsFor(m_broker->port(), name));
        MqttClient second(settingsFor(m_broker->port(), name));
        QSignalSpy firstConnected(first.get(), &MqttClient::connected);
        QSignalSpy firstLost(first.get(), &MqttClient::lost);
        QSignalSpy firstTaken(first.get(), &MqttClient::nameTaken);
        QSignalSpy secondConnected(&second, &MqttClient::connected);
        QSignalSpy secondTaken(&second, &MqttClient::nameTaken);
        first->start(claimTopic(name));
        if (!together) QVERIFY(firstConnected.wait(Patience));
        second.start(claimTopic(name));
        QTRY_VERIFY_WITH_TIMEOUT(firstConnected.size() + secondConnected.size() == 1 &&
                                     firstTaken.size() + secondTaken.size() == 1,
                                 Patience);
        // Neither changes its mind, and the holder's connection stands.
        QTest::qWait(MqttClient::ClaimWaitMs);
        QCOMPARE(firstConnected.size() + secondConnected.size(), 1);
        QCOMPARE(firstTaken.size() + secondTaken.size(), 1);
        QVERIFY(firstLost.isEmpty());
        if (together) return;
        QCOMPARE(secondTaken.size(), 1);
        QCOMPARE(secondTaken.first().at(0).toByteArray(), first->clientId());

        first->leave(MqttClient::LeaveWaitMs);
        first.reset();
        MqttClient successor(settingsFor(m_broker->port(), name));
        QSignalSpy successorConnected(&successor, &MqttClient::connected);
        successor.start(claimTopic(name));
        QVERIFY(successorConnected.wait(Patience));
    }
};

QTEST_GUILESS_MAIN(MqttClientTest)
#include "tst_mqttclient.moc"
