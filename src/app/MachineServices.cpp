/*
 * Binds this machine's name, network, port, time and sound functions into the HostServices that
 * runWindows passes to the main window.
 */
#include "app/MachineServices.h"

#include "core/LocalTime.h"
#include "media/SoundCue.h"
#include "system/LocalHost.h"
#include "system/PortHolders.h"

namespace dovarin {

HostServices machineServices() {
    HostServices host;
    // Functions are stored here, not called, so building the table looks nothing up.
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
