// Work handed to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace vexorant::desktop {

// Runs `work` on the main thread's loop, after what is already queued there.
void post_to_main(std::function<void()> work);

}  // namespace vexorant::desktop
