#pragma once

namespace tessellar::welcome {

// The user's "Cancel" of the toolchain download: a descriptor that becomes readable once asked
// and stays so until the next installation starts; a download bound to it is ended and removed,
// and so is the installation's unpacking or base environment creation under way.
int toolchain_download_stop_fd();

// Asks the download under way, or the next one of this installation, to stop.
void stop_toolchain_download();

// Makes the request unasked again; an installation calls it as it starts.
void rearm_toolchain_download_stop();

// Whether the stop was asked since this installation started; the asking stays.
bool toolchain_download_stop_asked();

}  // namespace tessellar::welcome
