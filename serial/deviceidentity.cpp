#include "serial/deviceidentity.h"

#include <QDir>
#include <QFileInfo>

namespace quindrel {

bool DeviceIdentity::isSameAs(const DeviceIdentity& other) const {
    // A stable name may come a moment after its node (udev makes it).
    if (!byId.isEmpty() && !other.byId.isEmpty()) return byId == other.byId;
    return path == other.path && node == other.node;
}

QString stableNameOf(const QString& path, const QString& byIdFolder) {
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || byIdFolder.isEmpty()) return {};
    const QDir folder(byIdFolder);
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == real) return link.filePath();
    return {};
}

DeviceIdentity identityOf(platform::LineHandle handle, const QString& path,
                          const QString& byIdFolder) {
    DeviceIdentity id{path, platform::nodeOf(handle).value_or(platform::NodeId{}), {}};
    // Where there is no such folder (Windows) the device has no stable name.
    id.byId = stableNameOf(path, byIdFolder);
    return id;
}

DeviceWhereabouts locate(const DeviceIdentity& device) {
    using Kind = DeviceWhereabouts::Kind;
    QString path = device.path;
    if (!device.byId.isEmpty()) {
        path = QFileInfo(device.byId).canonicalFilePath();
        if (path.isEmpty()) return {Kind::Gone, {}, {}, QStringLiteral("missing")};
    }
    const std::optional<platform::NodeId> node = platform::nodeAt(path);
    if (!node) return {Kind::Gone, path, {}, QStringLiteral("missing")};
    // A stable name leads to the adapter whichever node it was given.
    if (device.byId.isEmpty() && !(*node == device.node))
        return {Kind::Changed, path, *node,
                QStringLiteral("another device is at %1 now").arg(path)};
    return {Kind::Here, path, *node, {}};
}

}  // namespace quindrel
