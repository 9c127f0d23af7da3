/*
 * Implements a UTF-16 string type, its C-string helpers and its UTF-8 conversions on top of
 * std::u16string. Comparing, searching, splitting and trimming all work on raw 16-bit code units.
 * Case-insensitive work lowers each unit with FChar::ToLower before comparing. The two local
 * helpers, CompareUnits and UnitsEqualAt, are the shared core for Equals, Compare, Find,
 * StartsWith, EndsWith and Replace. Printf and Format build their output unit by unit, and integer
 * parsing saturates at the type's limits instead of wrapping.
 */
#include "Containers/UnrealString.h"
#include "EngineStandIn/StringAccess.h"

#include "Win32StandIn/RuntimeDir.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
// A null pointer becomes an empty string, so each caller can pass null safely.
std::u16string Widen(const char* Text)
{
    return Win32StandIn::FromUtf8(Text ? Text : "");
}

// Orders two strings like strcmp. It returns the sign of the first differing unit, or, when one
// string is a prefix of the other, the shorter one first: "ab" vs "abc" gives -1.
int32 CompareUnits(const std::u16string& A, const std::u16string& B, ESearchCase::Type SearchCase)
{
    const size_t N = std::min(A.size(), B.size());
    for (size_t I = 0; I < N; ++I)
    {
        TCHAR CA = A[I];
        TCHAR CB = B[I];
        if (SearchCase == ESearchCase::IgnoreCase)
        {
            CA = FChar::ToLower(CA);
            CB = FChar::ToLower(CB);
        }
        if (CA != CB)
        {
            return CA < CB ? -1 : 1;
        }
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool UnitsEqualAt(const std::u16string& Text, size_t Pos, const std::u16string& Sub, ESearchCase::Type SearchCase)
{
    // The bounds check comes first, so the loop never reads past Text. An empty Sub matches at any
    // Pos up to Text.size().
    if (Pos + Sub.size() > Text.size())
    {
        return false;
    }
    for (size_t I = 0; I < Sub.size(); ++I)
    {
        TCHAR A = Text[Pos + I];
        TCHAR B = Sub[I];
        if (SearchCase == ESearchCase::IgnoreCase)
        {
            A = FChar::ToLower(A);
            B = FChar::ToLower(B);
        }
        if (A != B)
        {
            return false;
        }
    }
    return true;
}
} // namespace

FString::FString(const ANSICHAR* Text) : Data(Widen(Text)) {}

FString& FString::operator/=(const FString& Path)
{
    // A single separator is inserted only when neither side already supplies one: "a" /= "b" gives
    // "a/b", "a/" /= "b" gives "a/b", and "" /= "b" gives "b".
    if (!Data.empty() && Data.back() != u'/' && !Path.IsEmpty() && Path[0] != u'/')
    {
        Data += u'/';
    }
    Data += Path.Data;
    return *this;
}

bool FString::Equals(const FString& Other, ESearchCase::Type SearchCase) const
{
    return CompareUnits(Data, Other.Data, SearchCase) == 0;
}

int32 FString::Compare(const FString& Other, ESearchCase::Type SearchCase) const
{
    return CompareUnits(Data, Other.Data, SearchCase);
}

int32 FString::Find(const FString& Sub, ESearchCase::Type SearchCase, ESearchDir::Type Dir, int32 StartPosition) const
{
    if (Sub.Data.size() > Data.size())
    {
        return INDEX_NONE;
    }
    // Last is the final index where Sub still fits, e.g. 4 for a 2-unit Sub in "abcabc".
    const int32 Last = Len() - Sub.Len();
    if (Dir == ESearchDir::FromStart)
    {
        for (int32 I = StartPosition == INDEX_NONE ? 0 : StartPosition; I <= Last; ++I)
        {
            if (UnitsEqualAt(Data, I, Sub.Data, SearchCase))
            {
                return I;
            }
        }
        return INDEX_NONE;
    }
    // Searching backward, the match must end at or before StartPosition. In "abcabc", looking for
    // "bc" from 5 starts at min(3, 4) = 3, rejects 3 and 2, and returns 1.
    for (int32 I = StartPosition == INDEX_NONE ? Last : std::min(StartPosition - Sub.Len(), Last); I >= 0; --I)
    {
        if (UnitsEqualAt(Data, I, Sub.Data, SearchCase))
        {
            return I;
        }
    }
    return INDEX_NONE;
}

bool FString::FindChar(TCHAR C, int32& OutIndex) const
{
    const size_t Pos = Data.find(C);
    OutIndex = Pos == std::u16string::npos ? INDEX_NONE : static_cast<int32>(Pos);
    return OutIndex != INDEX_NONE;
}

bool FString::FindLastChar(TCHAR C, int32& OutIndex) const
{
    const size_t Pos = Data.rfind(C);
    OutIndex = Pos == std::u16string::npos ? INDEX_NONE : static_cast<int32>(Pos);
    return OutIndex != INDEX_NONE;
}

bool FString::StartsWith(const FString& Prefix, ESearchCase::Type SearchCase) const
{
    return UnitsEqualAt(Data, 0, Prefix.Data, SearchCase);
}

bool FString::EndsWith(const FString& Suffix, ESearchCase::Type SearchCase) const
{
    // The size test comes first because Data.size() - Suffix.Data.size() is unsigned and would
    // wrap around if the suffix were longer.
    return Suffix.Data.size() <= Data.size() && UnitsEqualAt(Data, Data.size() - Suffix.Data.size(), Suffix.Data, SearchCase);
}

FString FString::Left(int32 Count) const
{
    // Count is clamped to [0, Len()], so a negative count gives an empty string and an oversized
    // one gives the whole string.
    return FString(Data.substr(0, static_cast<size_t>(std::clamp(Count, 0, Len()))));
}

FString FString::LeftChop(int32 Count) const
{
    // Drops Count units from the end: "abcd".LeftChop(1) is "abc".
    return Left(Len() - Count);
}

FString FString::Right(int32 Count) const
{
    const int32 N = std::clamp(Count, 0, Len());
    return FString(Data.substr(Data.size() - N));
}

FString FString::RightChop(int32 Count) const
{
    // Drops Count units from the start: "abcd".RightChop(1) is "bcd".
    return Right(Len() - Count);
}

FString FString::Mid(int32 Start, int32 Count) const
{
    const int32 From = std::clamp(Start, 0, Len());
    // The count is clamped to what remains after From, so Mid never reads past the end.
    const int32 N = std::clamp(Count, 0, Len() - From);
    return FString(Data.substr(From, N));
}

FString FString::ToLower() const
{
    std::u16string Out = Data;
    for (auto& C : Out)
    {
        C = FChar::ToLower(C);
    }
    return FString(std::move(Out));
}

FString FString::ToUpper() const
{
    std::u16string Out = Data;
    for (auto& C : Out)
    {
        C = FChar::ToUpper(C);
    }
    return FString(std::move(Out));
}

FString FString::TrimStartAndEnd() const
{
    size_t Begin = 0;
    size_t End = Data.size();
    while (Begin < End && FChar::IsWhitespace(Data[Begin]))
    {
        ++Begin;
    }
    // Stops at Begin, so an all-whitespace string ends up empty rather than crossing the indices.
    while (End > Begin && FChar::IsWhitespace(Data[End - 1]))
    {
        --End;
    }
    return FString(Data.substr(Begin, End - Begin));
}

FString FString::Replace(const TCHAR* From, const TCHAR* To, ESearchCase::Type SearchCase) const
{
    const std::u16string Needle(From);
    // An empty needle would match everywhere and never advance, so the string comes back
    // unchanged.
    if (Needle.empty())
    {
        return *this;
    }
    std::u16string Out;
    size_t I = 0;
    while (I < Data.size())
    {
        // Matches are taken left to right without overlap, and inserted text is not rescanned:
        // "aaa" with "aa"→"b" gives "ba".
        if (UnitsEqualAt(Data, I, Needle, SearchCase))
        {
            Out += To;
            I += Needle.size();
        }
        else
        {
            Out += Data[I++];
        }
    }
    return FString(std::move(Out));
}

bool FString::Split(const FString& Separator, FString* LeftOut, FString* RightOut, ESearchCase::Type SearchCase) const
{
    const int32 Pos = Find(Separator, SearchCase);
    if (Pos == INDEX_NONE)
    {
        return false;
    }
    if (LeftOut)
    {
        *LeftOut = Left(Pos);
    }
    if (RightOut)
    {
        *RightOut = Mid(Pos + Separator.Len());
    }
    return true;
}

int32 FString::ParseIntoArray(TArray<FString>& Out, const TCHAR* Delimiter, bool bCullEmpty) const
{
    Out.Empty();
    const std::u16string Delim(Delimiter);
    size_t Start = 0;
    for (;;)
    {
        // With an empty delimiter the whole string becomes one piece. "a,,b" split on "," gives 3
        // pieces, or 2 when bCullEmpty drops the empty middle one.
        const size_t Pos = Delim.empty() ? std::u16string::npos : Data.find(Delim, Start);
        const std::u16string Piece = Data.substr(Start, Pos == std::u16string::npos ? std::u16string::npos : Pos - Start);
        if (!bCullEmpty || !Piece.empty())
        {
            Out.Add(FString(Piece));
        }
        if (Pos == std::u16string::npos)
        {
            break;
        }
        Start = Pos + Delim.size();
    }
    return Out.Num();
}

bool FString::IsNumeric() const
{
    if (Data.empty())
    {
        return false;
    }
    // A lone leading sign is allowed, but at least one digit must follow somewhere: "+" and "."
    // fail, while "1." and "-.5" pass.
    size_t I = (Data[0] == u'-' || Data[0] == u'+') ? 1 : 0;
    bool bDigits = false;
    bool bDot = false;
    for (; I < Data.size(); ++I)
    {
        if (FChar::IsDigit(Data[I]))
        {
            bDigits = true;
        }
        else if (Data[I] == u'.' && !bDot)
        {
            bDot = true;
        }
        else
        {
            return false;
        }
    }
    return bDigits;
}

FString FString::FromInt(int32 Value)
{
    return FString(std::to_string(Value).c_str());
}

FString FString::SanitizeFloat(double Value)
{
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%f", Value);
    std::string Text = Buffer;
    // Trailing zeros go, but one digit stays after the point, as the engine writes floats.
    while (Text.size() > 2 && Text.back() == '0' && Text[Text.size() - 2] != '.')
    {
        Text.pop_back();
    }
    return FString(Text.c_str());
}

FString FString::Join(const TArray<FString>& Items, const TCHAR* Separator)
{
    FString Out;
    for (int32 I = 0; I < Items.Num(); ++I)
    {
        if (I > 0)
        {
            Out += Separator;
        }
        Out += Items[I];
    }
    return Out;
}

FString FString::PrintfImpl(const TCHAR* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    FString Out = VPrintf(Format, Args);
    va_end(Args);
    return Out;
}

FString FString::VPrintf(const TCHAR* Format, va_list Args)
{
    std::u16string Out;
    for (const TCHAR* P = Format; *P; ++P)
    {
        if (*P != u'%')
        {
            Out += *P;
            continue;
        }
        ++P;
        if (*P == u'%')
        {
            Out += u'%';
            continue;
        }
        std::string Spec = "%";
        // Copies printf flag characters into Spec. The *P test keeps strchr from matching the
        // terminator.
        while (*P && std::strchr("-+ #0", static_cast<char>(*P)) && *P < 128)
        {
            Spec += static_cast<char>(*P++);
        }
        auto ReadNumber = [&] {
            // A '*' width or precision consumes an int argument and writes its value into Spec, as
            // printf does.
            if (*P == u'*')
            {
                Spec += std::to_string(va_arg(Args, int));
                ++P;
                return;
            }
            while (FChar::IsDigit(*P))
            {
                Spec += static_cast<char>(*P++);
            }
        };
        ReadNumber();
        if (*P == u'.')
        {
            Spec += '.';
            ++P;
            ReadNumber();
        }
        std::string Length;
        while (*P == u'h' || *P == u'l' || *P == u'z' || *P == u'j' || *P == u'L' || *P == u'I')
        {
            // The Windows "I64" length prefix is rewritten to the standard "ll".
            if (*P == u'I' && P[1] == u'6' && P[2] == u'4')
            {
                Length += "ll";
                P += 3;
                continue;
            }
            Length += static_cast<char>(*P++);
        }
        const TCHAR Conversion = *P;
        char Buffer[512];
        Buffer[0] = 0;
        switch (Conversion)
        {
        case u's':
        case u'S':
            if (Length == "h")
            {
                // The 'h' length selects a narrow string, which is converted from UTF-8.
                const char* S = va_arg(Args, const char*);
                Out += Widen(S ? S : "(null)");
            }
            else
            {
                const TCHAR* S = va_arg(Args, const TCHAR*);
                std::u16string Text = S ? S : u"(null)";
                // Width and precision apply to code units.
                const char* Digits = Spec.c_str() + 1;
                const bool bLeft = std::strchr(Digits, '-') != nullptr;
                // Skips flag characters to reach the width digits. For "%.3s" this stops at '.',
                // atoi gives width 0, and the precision later cuts the text to 3 units.
                while (*Digits && !std::isdigit(static_cast<unsigned char>(*Digits)) && *Digits != '.')
                {
                    ++Digits;
                }
                const int Width = std::atoi(Digits);
                const char* Dot = std::strchr(Spec.c_str(), '.');
                if (Dot)
                {
                    Text = Text.substr(0, static_cast<size_t>(std::atoi(Dot + 1)));
                }
                const std::u16string Pad(Width > static_cast<int>(Text.size()) ? Width - Text.size() : 0, u' ');
                // For "%-5s" with "ab", the pad goes after the text: "ab   ".
                Out += bLeft ? Text + Pad : Pad + Text;
            }
            continue;
        case u'c':
            // Char arguments arrive promoted to int under variadic rules.
            Out += static_cast<TCHAR>(va_arg(Args, int));
            continue;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
        {
            const std::string Full = Spec + Length + static_cast<char>(Conversion);
            const bool bSigned = Conversion == u'd' || Conversion == u'i';
            // The length modifier decides which va_arg type is read, so the read matches the width
            // of what the caller pushed.
            if (Length == "ll" || Length == "j")
            {
                bSigned ? std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, long long))
                        : std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, unsigned long long));
            }
            else if (Length == "l" || Length == "z")
            {
                bSigned ? std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, long))
                        : std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, unsigned long));
            }
            else
            {
                bSigned ? std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, int))
                        : std::snprintf(Buffer, sizeof Buffer, Full.c_str(), va_arg(Args, unsigned));
            }
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            // Float arguments arrive promoted to double; any length modifier is not passed on
            // here.
            std::snprintf(Buffer, sizeof Buffer, (Spec + static_cast<char>(Conversion)).c_str(), va_arg(Args, double));
            break;
        case u'p':
            std::snprintf(Buffer, sizeof Buffer, "%p", va_arg(Args, void*));
            break;
        case 0:
            // The format ended right after the '%' or its spec. Stepping back lets the loop's ++P
            // land on the terminator instead of past it.
            --P;
            continue;
        default:
            // An unknown conversion is echoed literally, e.g. "%q" stays "%q", and its flags and
            // width are dropped.
            Out += u'%';
            Out += Conversion;
            continue;
        }
        Out += Widen(Buffer);
    }
    return FString(std::move(Out));
}

FString FString::Format(const TCHAR* Format, const TArray<FStringFormatArg>& Args)
{
    std::u16string Out;
    for (const TCHAR* P = Format; *P; ++P)
    {
        if (*P == u'{')
        {
            const TCHAR* Q = P + 1;
            int32 Index = 0;
            bool bDigits = false;
            while (FChar::IsDigit(*Q))
            {
                Index = Index * 10 + (*Q - u'0');
                bDigits = true;
                ++Q;
            }
            // Only "{digits}" with an index below Args.Num() is replaced. With two args, "{2}",
            // "{x}" and a lone "{" are copied unchanged.
            if (bDigits && *Q == u'}' && Index < Args.Num())
            {
                Out += FStringStandIn::Std(Args[Index].StringValue);
                P = Q;
                continue;
            }
        }
        Out += *P;
    }
    return FString(std::move(Out));
}

FStringFormatArg::FStringFormatArg(uint32 Value) : StringValue(FString(std::to_string(Value).c_str())) {}
FStringFormatArg::FStringFormatArg(int64 Value) : StringValue(FString(std::to_string(Value).c_str())) {}
FStringFormatArg::FStringFormatArg(uint64 Value) : StringValue(FString(std::to_string(Value).c_str())) {}

size_t std::hash<FString>::operator()(const FString& S) const
{
    // The string is lowered before hashing, so strings that differ only in case share a hash.
    return std::hash<std::u16string>()(FStringStandIn::Std(S.ToLower()));
}

int32 FCString::Strlen(const TCHAR* S)
{
    int32 N = 0;
    // A null pointer counts as length 0.
    while (S && S[N])
    {
        ++N;
    }
    return N;
}

int32 FCString::Strcmp(const TCHAR* A, const TCHAR* B)
{
    return FString(A).Compare(FString(B), ESearchCase::CaseSensitive);
}

int32 FCString::Stricmp(const TCHAR* A, const TCHAR* B)
{
    return FString(A).Compare(FString(B), ESearchCase::IgnoreCase);
}

namespace
{
// Leading white space, a sign, then digits; out-of-range values saturate at the type's limits, as
// the platform's _wtoi and _wtoi64 do.
template <typename TInt>
TInt SaturatingAtoi(const TCHAR* S)
{
    if (!S)
    {
        return 0;
    }
    while (FChar::IsWhitespace(*S))
    {
        ++S;
    }
    bool bNegative = false;
    if (*S == u'-' || *S == u'+')
    {
        bNegative = *S == u'-';
        ++S;
    }
    // Accumulated as a negative number, whose range is the larger one.
    const TInt Min = std::numeric_limits<TInt>::min();
    TInt Value = 0;
    bool bOverflow = false;
    for (; FChar::IsDigit(*S); ++S)
    {
        const TInt Digit = static_cast<TInt>(*S - u'0');
        // Value holds minus the digits read so far. The test checks that Value*10 - Digit stays at
        // or above Min, and truncating division of the negative bound gives the needed ceiling.
        // For int32 input "2147483648", Value reaches exactly Min and is then mapped to max, while
        // "2147483649" trips the test and saturates.
        if (bOverflow || Value < (Min + Digit) / 10)
        {
            bOverflow = true;
            continue;
        }
        Value = Value * 10 - Digit;
    }
    if (bOverflow)
    {
        return bNegative ? Min : std::numeric_limits<TInt>::max();
    }
    if (!bNegative)
    {
        // Min has no positive counterpart, so an unsigned "2147483648" for int32 yields max.
        return Value == Min ? std::numeric_limits<TInt>::max() : -Value;
    }
    return Value;
}
} // namespace

int32 FCString::Atoi(const TCHAR* S)
{
    return SaturatingAtoi<int32>(S);
}

int64 FCString::Atoi64(const TCHAR* S)
{
    return SaturatingAtoi<int64>(S);
}

float FCString::Atof(const TCHAR* S)
{
    return static_cast<float>(Atod(S));
}

double FCString::Atod(const TCHAR* S)
{
    // Parses via UTF-8 with std::atof, so text with no leading number gives 0.0.
    return std::atof(Win32StandIn::ToUtf8(S ? S : u"").c_str());
}

bool FCString::ToBool(const TCHAR* S)
{
    const FString Text(S);
    // Besides the three words, any text whose leading integer is nonzero counts as true, e.g. "1"
    // or " -3"; "false" parses to 0.
    return Text == TEXT("true") || Text == TEXT("yes") || Text == TEXT("on") || Atoi(S) != 0;
}

FTCHARToUTF8::FTCHARToUTF8(const TCHAR* Text) : Converted(Win32StandIn::ToUtf8(Text ? Text : u"")) {}

FUTF8ToTCHAR::FUTF8ToTCHAR(const ANSICHAR* Text) : Converted(Widen(Text)) {}
FUTF8ToTCHAR::FUTF8ToTCHAR(const ANSICHAR* Text, int32 Length)
    : Converted(Win32StandIn::FromUtf8(std::string(Text, static_cast<size_t>(Length))))
{
}

std::string ToUtf8String(const FString& Text)
{
    return Win32StandIn::ToUtf8(FStringStandIn::Std(Text));
}
