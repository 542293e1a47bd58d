// The host service folder and everything this program shares through it with
// the streamer and the background host service.
#pragma once

#include "prelogin/device_export.h"
#include "prelogin/service_folder.h"
#include "store/paths.h"
