#pragma once

#include "CoreMinimal.h"

#include <string>

// Facts about the running game and the text conversions used at the service boundary.
class QUORVEL_API MiscUtil
{
public:
    static FString GetCompanyName();
    static FString GetDeviceId();
    static FString GetExecutablePath();
    static uint64 GetMainWindowHandle();
    // 100-nanosecond ticks since 1970-01-01 00:00:00 UTC.
    static uint64 GetQuorvelTimestamp();
    static FString GetProjectID();
    static FString GetProjectName();
    static bool IsVersionBLaterThanVersionA(FString A, FString B);
    // Byte for code unit, the byte read as signed: only identical 7-bit texts are equal.
    static bool StdAndFStrAreEqual(const std::string& StdString, const FString& FStr);
    // UTF-8; a lone surrogate becomes "?".
    static std::string ToStdString(const FString& FStr);
    // The same into Out, whose storage is reused.
    static void AssignUtf8(std::string& Out, const FString& FStr);
    // Whether Utf8 holds exactly what ToStdString would make of the text, without making it.
    static bool IsUtf8Of(const std::string& Utf8, const FString& FStr);
    // Text from outside made safe for one log line: control characters become escapes ("\n",
    // "\r", "\t", "\xNN"), so received text can never start a line of its own.
    static FString EscapeForLog(const FString& Text);
    // A received byte string (an identifier, a name) for a log line: read as UTF-8, so that text in
    // any language shows as sent; a byte that is not part of UTF-8 shows as "\xNN"; the rest as
    // EscapeForLog makes it; and text beyond MaxShownCharacters cut, with its whole length said.
    static FString ShowReceived(const std::string& Bytes);
    static constexpr int32 MaxShownCharacters = 96;
};
