/*
 * Accepts a path only when it is a readable regular file holding a JSON object whose Modules array
 * has an object with Name "Quorvel". Each failed step stops the check and puts its reason in Why.
 */
#include "DemoChecks.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace QuorvelDemo
{
bool IsPluginDescriptor(const std::string& Path, std::string& Why)
{
    struct stat St{};
    if (stat(Path.c_str(), &St) != 0)
    {
        Why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(St.st_mode))
    {
        Why = "not a file";
        return false;
    }
    std::ifstream File(Path);
    std::stringstream Text;
    Text << File.rdbuf();
    // The stream's state after the read tells whether the file could be opened and read.
    if (!File)
    {
        Why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    // With exceptions off, parse returns a discarded value for bad JSON instead of throwing.
    const nlohmann::json Descriptor = nlohmann::json::parse(Text.str(), nullptr, false);
    if (Descriptor.is_discarded() || !Descriptor.is_object())
    {
        Why = "not a plugin descriptor (not a JSON object)";
        return false;
    }
    const auto Modules = Descriptor.find("Modules");
    if (Modules != Descriptor.end() && Modules->is_array())
    {
        for (const nlohmann::json& Module : *Modules)
        {
            // Entries that are not objects are skipped, and a missing Name counts as "".
            if (Module.is_object() && Module.value("Name", "") == "Quorvel")
            {
                return true;
            }
        }
    }
    Why = "not the Quorvel plugin's descriptor (no module named Quorvel)";
    return false;
}

} // namespace QuorvelDemo
