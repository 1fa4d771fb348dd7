// What a room above the logger may ask of it without its class: whether it is still there.
#pragma once

namespace plinth::logging {

// True from the logger's first publication until unload takes it back. Takes no lock and
// allocates nothing, so the crash path may ask it.
bool isLoggerPublished() noexcept;

} // namespace plinth::logging
