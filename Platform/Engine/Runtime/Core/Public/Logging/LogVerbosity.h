/*
 * Log levels from most to least severe; a category set to one level passes every lower value.
 */
#pragma once

#include "HAL/Platform.h"

namespace ELogVerbosity
{
enum Type : uint8
{
    NoLogging = 0,
    Fatal,
    Error,
    Warning,
    Display,
    Log,
    Verbose,
    VeryVerbose,
    All = VeryVerbose,
    NumVerbosity,
    VerbosityMask = 0xf,
};
const TCHAR* ToString(Type Verbosity);
} // namespace ELogVerbosity
