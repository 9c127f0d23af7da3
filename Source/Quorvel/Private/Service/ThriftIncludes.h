// The IPC library and the classes generated from the plugin's IDL. Included through here so the
// engine's short macro names (check, verify) cannot rewrite identifiers in those headers, and so
// the library's own Windows headers come in the engine's way.
#pragma once

#pragma push_macro("check")
#pragma push_macro("verify")
#undef check
#undef verify

#include "Windows/AllowWindowsPlatformTypes.h"
#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TPipe.h>
#include <thrift/transport/TPipeServer.h>
#include <thrift/transport/TTransportException.h>

#include "Service/Generated/QuorvelData_types.h"
#include "Service/Generated/QuorvelTypes_types.h"
#include "Service/Generated/SDK_Service.h"
#include "Service/Generated/Service_SDK.h"
#include "Service/Generated/SharedTextureCommunication.h"
#include "Windows/HideWindowsPlatformTypes.h"

#pragma pop_macro("verify")
#pragma pop_macro("check")
