#pragma once

#include <QString>
#include <QtGlobal>

namespace quindrel {

// Where and how the console reaches its MQTT broker, as the command line
// asks; the password comes from a file at the start.
struct MqttSettings {
    QString host;
    quint16 port = 0;
    // The console's name under quindrel/ and in the broker's client id.
    QString name;
    QString user;
    QString passwordFile;
    QString password;
    bool tls = false;
    // Without one, the system's certificate authorities.
    QString caFile;
    // Where Home Assistant looks for discovery configs.
    QString discoveryPrefix = QStringLiteral("homeassistant");
    // Every load off once the broker has been away this long; 0: never.
    int failsafeSeconds = 0;

    static constexpr quint16 DefaultPort = 1883;
    static constexpr quint16 DefaultTlsPort = 8883;
    static constexpr int MaxNameLength = 64;
};

// HOST, HOST:PORT or [IPv6]:PORT into the settings' host and port (0 when
// none is given); false when it is none of those.
[[nodiscard]] bool parseBrokerAddress(const QString& text, QString* host, quint16* port);
// A name fit for a topic level and a Home Assistant id: letters, digits,
// "_" and "-", at most MaxNameLength.
[[nodiscard]] bool isMqttName(const QString& name);
// The default name from the machine's host name: its first label, with
// anything else than a name's characters as "_"; "quindrel" when that
// leaves nothing.
[[nodiscard]] QString mqttNameFromHost(const QString& hostName);
// A discovery prefix: one or more levels of a name's characters, "/"
// between them, at most MaxNameLength in all.
[[nodiscard]] bool isDiscoveryPrefix(const QString& prefix);
// The password: the file's first line without its line end. Refused, with
// the reason in `error`, when others may read it, it belongs to another
// user, it is no regular file or a link on its way is another user's.
[[nodiscard]] bool readPasswordFile(const QString& path, QString* password, QString* error);
// The certificate authority's file, checked before the window as the
// password's is (links, a regular file, readable); libmosquitto opens it
// later on the network thread.
[[nodiscard]] bool checkCertificateAuthority(const QString& path, QString* error);

}  // namespace quindrel
