#pragma once

// Whether this session can draw with a graphics processor. Without a render node it can use,
// Mesa answers with its software rasteriser, on which WebKit's compositor redraws the whole window
// for every frame of an animation; WebKit's own CPU painting redraws only what changed.

#include <filesystem>

namespace tessellar::shell::platform {

// True when `dri_folder` (normally /dev/dri) holds a render node ("renderD…") this process may
// open for reading and writing.
bool has_gpu_render_node(const std::filesystem::path& dri_folder);

}  // namespace tessellar::shell::platform
