// Linux: the file that holds the current user's registry, shared by the library's reader and
// the settings tool that edits it.
#pragma once

#include <cstddef>
#include <string>

namespace plinth::platform {

// More than any settings file needs; a larger store is not read at all.
constexpr std::size_t kUserStoreLimit = 8u << 20;

// $XDG_CONFIG_HOME/plinth/user.reg (an absolute XDG_CONFIG_HOME only), else
// ~/.config/plinth/user.reg; empty when no home folder is known.
std::string userStorePath();

} // namespace plinth::platform
