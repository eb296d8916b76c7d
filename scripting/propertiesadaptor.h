#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quindrel {

class ConsoleService;

// org.freedesktop.DBus.Properties for the console's object, served by the
// service itself. Qt's own would also answer for the QObject beneath an
// adaptor (objectName, readable and writable); an adaptor is asked before
// Qt's internal handlers, so this one answers for the interface's own
// properties alone. Qt's introspection already describes the interface,
// so this adaptor adds none.
class PropertiesAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection", "")
public:
    explicit PropertiesAdaptor(ConsoleService* service);

public Q_SLOTS:
    QDBusVariant Get(const QString& interface, const QString& name);
    void Set(const QString& interface, const QString& name, const QDBusVariant& value);
    QVariantMap GetAll(const QString& interface);

Q_SIGNALS:
    void PropertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    ConsoleService* m_service;
};

}  // namespace quindrel
