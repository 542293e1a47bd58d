// The local unlink behind the settings page's "Unlink" button: forgets the
// stored device link and every credential handed to the host service,
// resets the window's account and session state, and starts the unlink job
// on "vorna-unlink", which revokes the device at the service and stops the
// streamer and the input helper in the background.
//
// Threads: main thread, within the frame of the click; nothing waits for the
// network.
#pragma once

#include "bin/app/host_app.h"

namespace vorna {

// What the "Unlink" button does when it is clicked (the button itself is
// drawn by the settings page). The device-link generation is advanced first,
// so a job started before the click never saves the link or the device
// export back afterwards.
void unlink_this_pc_clicked(HostApp& app);

}  // namespace vorna
