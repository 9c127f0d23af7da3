#pragma once

#include "CoreMinimal.h"

#include <string>

namespace quorvel
{
namespace thrift
{
class ThriftUtil
{
public:
    // "\\.\pipe\" followed by the service name; nothing else enters the name.
    static std::string GetFullPipeName(const std::string& Name);
    // Sends the IPC library's own messages to the plugin's log as "[Thrift] ...".
    static void SetUpLogCallback();
};
} // namespace thrift
} // namespace quorvel
