#include "look/icon.h"

#include <QPixmap>

// The icons live in a static library's resources, which are only linked in
// when something asks for them.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace quindrel {

QIcon programIcon() {
    initIconResources();
    QIcon icon;
    icon.addPixmap(QPixmap(QStringLiteral(":/quindrel/quindrel-32.xpm")));
    icon.addPixmap(QPixmap(QStringLiteral(":/quindrel/quindrel-16.xpm")));
    return icon;
}

}  // namespace quindrel
