/*
 * Tells whether any switch parsed from the game's command line equals "quorvel", comparing letters
 * without regard to case.
 */
#include "CommandLineUtil.h"

#include "Misc/CommandLine.h"

namespace
{
bool EqualsIgnoringCase(const FString& A, const TCHAR* B)
{
    const int32 Length = FCString::Strlen(B);
    if (A.Len() != Length)
    {
        return false;
    }
    for (int32 I = 0; I < Length; ++I)
    {
        // Lowercases only on a mismatch, and the lengths are already equal, so "QUORVEL" matches
        // but a switch carrying a value, such as "quorvel=1", fails the length check.
        if (A[I] != B[I] && FChar::ToLower(A[I]) != FChar::ToLower(B[I]))
        {
            return false;
        }
    }
    return true;
}
} // namespace

bool CommandLineUtil::IncludesQuorvelFlag()
{
    TArray<FString> Tokens;
    TArray<FString> Switches;
    FCommandLine::Parse(FCommandLine::Get(), Tokens, Switches);
    for (const FString& Switch : Switches)
    {
        if (EqualsIgnoringCase(Switch, TEXT("quorvel")))
        {
            return true;
        }
    }
    return false;
}
