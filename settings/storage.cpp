#include "settings/storage.h"

namespace quindrel {

QString FileStorage::temporaryFor(const QString& path) {
    return path + QStringLiteral(".quindrel-save");
}

}  // namespace quindrel
