#include "app/LogFormat.h"

#include <QString>
#include <QtGlobal>

namespace dovarin {

void useLogFormat() {
    // Qt reads QT_MESSAGE_PATTERN before this pattern, so the user's own stays in force.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} %{type}: %{message}"));
}

} // namespace dovarin
