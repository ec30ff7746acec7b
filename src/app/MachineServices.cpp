/*
 * Binds each slot of a HostServices to a function of the core or media code; the lambda narrows
 * the call to portHolder to an address and a port.
 */
#include "app/MachineServices.h"

#include "core/HostIdentity.h"
#include "core/LocalTime.h"
#include "core/PortHolder.h"
#include "media/SoundCue.h"

namespace dovarin {

HostServices machineServices() {
    HostServices host;
    host.computerName = localComputerName;
    host.resolve = hostToIp;
    host.interfaces = localInterfaces;
    host.portHolder = [](const std::string& address, std::uint16_t port) {
        return portHolder(address, port);
    };
    host.timeText = localTimeText;
    host.reloadTimeSettings = reloadTimeSettings;
    host.playCue = playCue;
    return host;
}

} // namespace dovarin
