/*
 * Forwards D-Bus property calls to the console service, which is also the adaptor's QObject parent
 * and so deletes it.
 */
#include "scripting/propertiesadaptor.h"

#include "scripting/consoleservice.h"

namespace quindrel {

PropertiesAdaptor::PropertiesAdaptor(ConsoleService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

QDBusVariant PropertiesAdaptor::Get(const QString& interface, const QString& name) {
    return QDBusVariant(m_service->propertyValue(interface, name));
}

// The new value is left unnamed because the service is told only which property to refuse.
void PropertiesAdaptor::Set(const QString& interface, const QString& name, const QDBusVariant&) {
    m_service->refusePropertyWrite(interface, name);
}

QVariantMap PropertiesAdaptor::GetAll(const QString& interface) {
    return m_service->propertiesOf(interface);
}

}  // namespace quindrel
