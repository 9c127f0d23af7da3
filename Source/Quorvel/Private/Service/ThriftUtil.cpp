#include "Service/ThriftUtil.h"

#include "Quorvel.h"
#include "Service/ThriftIncludes.h"

namespace quorvel
{
namespace thrift
{
namespace
{
void WriteToEngineLog(const char* Message)
{
    UE_LOG(LogQuorvelSDK, Log, TEXT("[Thrift] %s"), UTF8_TO_TCHAR(Message));
}
} // namespace

std::string ThriftUtil::GetFullPipeName(const std::string& Name)
{
    return std::string("\\\\.\\pipe\\") + Name;
}

void ThriftUtil::SetUpLogCallback()
{
    apache::thrift::GlobalOutput.setOutputFunction(&WriteToEngineLog);
}
} // namespace thrift
} // namespace quorvel
