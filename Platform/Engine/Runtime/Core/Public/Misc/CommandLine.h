#pragma once

#include "Containers/UnrealString.h"

struct FCommandLine
{
    static const TCHAR* Get();
    static bool Set(const TCHAR* NewCommandLine);
    // Splits a command line at white space (quotes group) into plain tokens and switches; a
    // switch is an argument with a leading dash, stored without the dash.
    static void Parse(const TCHAR* CmdLine, TArray<FString>& Tokens, TArray<FString>& Switches);
};

struct FParse
{
    // "-Key=Value" or "Key=Value" anywhere in the stream; the match ends with '='.
    static bool Value(const TCHAR* Stream, const TCHAR* Match, FString& Value);
    // "-Param" as a whole switch, ignoring case.
    static bool Param(const TCHAR* Stream, const TCHAR* Param);
};
