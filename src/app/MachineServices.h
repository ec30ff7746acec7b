#pragma once

#include "ui/HostServices.h"

namespace dovarin {

// The machine's own services: its name and resolver, its adapters, its clock and its sound.
HostServices machineServices();

} // namespace dovarin
