#include "images.h"

namespace sorvik {

QIcon window_icon()
{
    // Both sizes are drawn by hand; giving Qt each one keeps it from
    // scaling the 32-pixel picture down into a blur for title bars.
    QIcon icon;
    icon.addFile(QStringLiteral(":/images/icon16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/images/icon32.png"), QSize(32, 32));
    return icon;
}

}  // namespace sorvik
