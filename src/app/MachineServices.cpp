#include "app/MachineServices.h"

#include "core/HostIdentity.h"
#include "core/LocalTime.h"
#include "media/SoundCue.h"

namespace dovarin {

HostServices machineServices() {
    HostServices host;
    host.computerName = localComputerName;
    host.resolve = hostToIp;
    host.interfaces = localInterfaces;
    host.timeText = localTimeText;
    host.reloadTimeSettings = reloadTimeSettings;
    host.playCue = playCue;
    return host;
}

} // namespace dovarin
