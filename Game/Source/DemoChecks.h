// What the demo checks before it starts, so a wrong path on its command line stops it with the
// reason instead of showing later as missing files or as the wrong plugin.
#pragma once

#include <string>

namespace QuorvelDemo
{
// True when Path is a plugin descriptor of the Quorvel module; otherwise Why says what is wrong.
bool IsPluginDescriptor(const std::string& Path, std::string& Why);
} // namespace QuorvelDemo
