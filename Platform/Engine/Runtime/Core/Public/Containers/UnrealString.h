/*
 * FString wraps a std::basic_string of TCHAR and adds the engine's search, slicing, formatting and
 * case rules; its searching members ignore case by default. FStringFormatArg turns numbers into
 * text ahead of Format. FChar and FCString work on single characters and raw buffers. The
 * converter classes copy text across the TCHAR/UTF-8 boundary. Printf checks its argument types at
 * compile time through TAllPrintable, then hands them to the C-style variadic PrintfImpl.
 */
#pragma once

#include "Containers/Array.h"
#include "HAL/Platform.h"

#include <cstdarg>
#include <functional>
#include <string>
#include <type_traits>

struct FStringFormatArg;

namespace StringStandIn
{
// Whether every argument type may go through a C variadic call.
template <typename... ArgTypes>
struct TAllPrintable : std::true_type
{
};
// Peels off one type per step: int32, const TCHAR* and double all pass, while an FString argument
// makes the value false at the first type that is neither arithmetic nor a pointer.
template <typename First, typename... Rest>
struct TAllPrintable<First, Rest...>
    : std::integral_constant<bool, (std::is_arithmetic<First>::value || std::is_pointer<First>::value) && TAllPrintable<Rest...>::value>
{
};
} // namespace StringStandIn

// The engine string: a sequence of UTF-16 code units. Equality with == ignores letter case, as in
// the engine; Equals with ESearchCase::CaseSensitive compares code unit for code unit.
class FString
{
public:
    FString() = default;
    // A null pointer yields an empty string.
    FString(const TCHAR* Text) : Data(Text ? Text : TEXT("")) {}
    // Copies exactly Length code units, so Text need not be terminated at Length.
    FString(const TCHAR* Text, int32 Length) : Data(Text, Length) {}
    explicit FString(const ANSICHAR* Text);
    // Same as the (Text, Length) constructor with the arguments swapped: it takes Count code units
    // from Text.
    FString(int32 Count, const TCHAR* Text) : Data(Text, Count) {}

    // The pointer stays valid only until the string is next changed or destroyed.
    const TCHAR* operator*() const { return Data.c_str(); }
    int32 Len() const { return static_cast<int32>(Data.size()); }
    bool IsEmpty() const { return Data.empty(); }
    void Empty() { Data.clear(); }
    void Reserve(int32 Count) { Data.reserve(Count); }
    // Index must lie in 0..Len()-1; IsValidIndex tests that.
    TCHAR& operator[](int32 Index) { return Data[Index]; }
    const TCHAR& operator[](int32 Index) const { return Data[Index]; }
    bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Len(); }

    FString& Append(const FString& Text)
    {
        Data += Text.Data;
        return *this;
    }
    FString& Append(const TCHAR* Text)
    {
        Data += Text;
        return *this;
    }
    FString& AppendChar(TCHAR C)
    {
        Data += C;
        return *this;
    }
    FString& operator+=(const FString& Text) { return Append(Text); }
    FString& operator+=(const TCHAR* Text) { return Append(Text); }
    FString& operator+=(TCHAR C) { return AppendChar(C); }
    FString& operator/=(const FString& Path);
    // Takes A by value, so the copy is appended to and returned and the caller's string is left
    // unchanged.
    friend FString operator+(FString A, const FString& B) { return A.Append(B); }
    friend FString operator+(FString A, const TCHAR* B) { return A.Append(B); }
    friend FString operator+(const TCHAR* A, const FString& B) { return FString(A).Append(B); }
    friend FString operator/(FString A, const FString& B) { return A /= B; }

    bool Equals(const FString& Other, ESearchCase::Type SearchCase = ESearchCase::CaseSensitive) const;
    int32 Compare(const FString& Other, ESearchCase::Type SearchCase = ESearchCase::CaseSensitive) const;
    // So FString(TEXT("Abc")) == TEXT("aBC") holds, while Equals with the default CaseSensitive
    // returns false.
    friend bool operator==(const FString& A, const FString& B) { return A.Equals(B, ESearchCase::IgnoreCase); }
    friend bool operator!=(const FString& A, const FString& B) { return !(A == B); }
    friend bool operator==(const FString& A, const TCHAR* B) { return A.Equals(FString(B), ESearchCase::IgnoreCase); }
    friend bool operator!=(const FString& A, const TCHAR* B) { return !(A == B); }
    // Orders without regard to case, matching ==, so sorting treats "apple" and "Apple" as equal.
    friend bool operator<(const FString& A, const FString& B) { return A.Compare(B, ESearchCase::IgnoreCase) < 0; }

    int32 Find(const FString& Sub, ESearchCase::Type SearchCase = ESearchCase::IgnoreCase,
               ESearchDir::Type Dir = ESearchDir::FromStart, int32 StartPosition = INDEX_NONE) const;
    bool Contains(const FString& Sub, ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const
    {
        return Find(Sub, SearchCase) != INDEX_NONE;
    }
    bool FindChar(TCHAR C, int32& OutIndex) const;
    bool FindLastChar(TCHAR C, int32& OutIndex) const;
    bool StartsWith(const FString& Prefix, ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const;
    bool EndsWith(const FString& Suffix, ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const;

    FString Left(int32 Count) const;
    FString LeftChop(int32 Count) const;
    FString Right(int32 Count) const;
    FString RightChop(int32 Count) const;
    // The default Count reaches from Start to the end of the string.
    FString Mid(int32 Start, int32 Count = 0x7fffffff) const;
    FString ToLower() const;
    FString ToUpper() const;
    FString TrimStartAndEnd() const;
    FString Replace(const TCHAR* From, const TCHAR* To, ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const;
    bool Split(const FString& Separator, FString* Left, FString* Right,
               ESearchCase::Type SearchCase = ESearchCase::IgnoreCase) const;
    int32 ParseIntoArray(TArray<FString>& Out, const TCHAR* Delimiter, bool bCullEmpty = true) const;
    bool IsNumeric() const;

    static FString FromInt(int32 Value);
    static FString SanitizeFloat(double Value);
    // Copies the single code unit C into a new string of length 1.
    static FString Chr(TCHAR C) { return FString(1, &C); }
    static FString Join(const TArray<FString>& Items, const TCHAR* Separator);

    // printf-style: %s takes a TCHAR string, %hs a narrow one; the other conversions are the C ones.
    template <typename... ArgTypes>
    static FString Printf(const TCHAR* Format, ArgTypes... Args)
    {
        // Fails to compile rather than passing a class object through the C variadic call.
        static_assert(StringStandIn::TAllPrintable<ArgTypes...>::value, "Printf takes numbers and pointers; pass an FString as *Text");
        return PrintfImpl(Format, Args...);
    }
    static FString PrintfImpl(const TCHAR* Format, ...);
    static FString VPrintf(const TCHAR* Format, va_list Args);
    // Replaces {0}, {1}... with the ordered arguments.
    static FString Format(const TCHAR* Format, const TArray<FStringFormatArg>& Args);

private:
    // The stand-in's own code reaches the storage through FStringStandIn (Internal), which the
    // engine's FString does not have.
    friend struct FStringStandIn;
    // Takes over a ready std::basic_string by move.
    explicit FString(std::basic_string<TCHAR> Text) : Data(std::move(Text)) {}

    std::basic_string<TCHAR> Data;
};

struct FStringFormatArg
{
    FString StringValue;
    FStringFormatArg(const FString& Value) : StringValue(Value) {}
    FStringFormatArg(const TCHAR* Value) : StringValue(Value) {}
    // Numbers are turned into text when the argument is built, so Format only splices in strings.
    FStringFormatArg(int32 Value) : StringValue(FString::FromInt(Value)) {}
    FStringFormatArg(uint32 Value);
    FStringFormatArg(int64 Value);
    FStringFormatArg(uint64 Value);
    FStringFormatArg(float Value) : StringValue(FString::SanitizeFloat(Value)) {}
    FStringFormatArg(double Value) : StringValue(FString::SanitizeFloat(Value)) {}
};
typedef TArray<FStringFormatArg> FStringFormatOrderedArguments;

namespace std
{
template <>
struct hash<FString>
{
    size_t operator()(const FString& S) const;
};
} // namespace std

// Character helpers of the engine (TChar/FChar and FCString).
struct FChar
{
    // ASCII only: 'Q' becomes 'Q'+32, which is 'q'. Every other character, accented letters
    // included, comes back unchanged.
    static TCHAR ToLower(TCHAR C) { return (C >= TEXT('A') && C <= TEXT('Z')) ? C + 32 : C; }
    static TCHAR ToUpper(TCHAR C) { return (C >= TEXT('a') && C <= TEXT('z')) ? C - 32 : C; }
    static bool IsDigit(TCHAR C) { return C >= TEXT('0') && C <= TEXT('9'); }
    // Only space, tab, carriage return and line feed count.
    static bool IsWhitespace(TCHAR C) { return C == TEXT(' ') || C == TEXT('\t') || C == TEXT('\r') || C == TEXT('\n'); }
};

struct FCString
{
    static int32 Strlen(const TCHAR* S);
    static int32 Strcmp(const TCHAR* A, const TCHAR* B);
    static int32 Stricmp(const TCHAR* A, const TCHAR* B);
    // Like _wtoi: optional white space and sign, then leading digits; 0 when there are none.
    static int32 Atoi(const TCHAR* S);
    static int64 Atoi64(const TCHAR* S);
    static float Atof(const TCHAR* S);
    static double Atod(const TCHAR* S);
    static bool ToBool(const TCHAR* S);
};

// Conversions at the boundary with byte strings.
class FTCHARToUTF8
{
public:
    explicit FTCHARToUTF8(const TCHAR* Text);
    const ANSICHAR* Get() const { return Converted.c_str(); }
    int32 Length() const { return static_cast<int32>(Converted.size()); }

private:
    // Owns the converted bytes; Get points into them.
    std::string Converted;
};

class FUTF8ToTCHAR
{
public:
    explicit FUTF8ToTCHAR(const ANSICHAR* Text);
    FUTF8ToTCHAR(const ANSICHAR* Text, int32 Length);
    const TCHAR* Get() const { return Converted.c_str(); }
    int32 Length() const { return static_cast<int32>(Converted.size()); }

private:
    std::basic_string<TCHAR> Converted;
};

// The converter is a temporary that dies at the end of the full expression, so the returned
// pointer must be used within that expression and never stored.
#define TCHAR_TO_UTF8(Text) (FTCHARToUTF8((const TCHAR*)(Text)).Get())
#define UTF8_TO_TCHAR(Text) (FUTF8ToTCHAR((const ANSICHAR*)(Text)).Get())
// ANSI conversions here are the UTF-8 ones.
#define TCHAR_TO_ANSI(Text) TCHAR_TO_UTF8(Text)
#define ANSI_TO_TCHAR(Text) UTF8_TO_TCHAR(Text)

// Narrow copy for logs and system calls.
std::string ToUtf8String(const FString& Text);
