/*
 * Turns identifiers into file names and into printable text. FileNameFor returns an identifier
 * unchanged only when every byte passes IsLowerPlain and it clears the edge, device and
 * altered-name checks. Otherwise it rebuilds the name from IsKept bytes and appends the FNV-1a
 * hash of the whole identifier. Shown walks the identifier one UTF-8 sequence at a time using
 * Utf8Length, escaping invalid bytes, controls and whatever IsHiddenControl matches, and decides
 * on quoting and cutting as it goes.
 */
#include "ProgramText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace QuorvelProgramText
{
namespace
{
// Uppercase is left out, so names that differ only in case always take the hashed path and cannot
// meet on a case-insensitive file system.
bool IsLowerPlain(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' || C == '-' || C == '.';
}

// '.' is not kept, so a rebuilt name has no dots at all.
bool IsKept(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '-';
}

// Windows gives these names to devices, whatever follows a dot and in any case.
bool IsDeviceName(const std::string& Name)
{
    // For example, "COM1.txt" gives the stem "com1".
    std::string Stem = Name.substr(0, Name.find('.'));
    std::transform(Stem.begin(), Stem.end(), Stem.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    static const char* const Devices[] = {"con", "prn", "aux", "nul"};
    if (std::find_if(std::begin(Devices), std::end(Devices), [&](const char* Device) { return Stem == Device; }) != std::end(Devices))
    {
        return true;
    }
    return Stem.size() == 4 && (Stem.compare(0, 3, "com") == 0 || Stem.compare(0, 3, "lpt") == 0) && Stem[3] >= '0' && Stem[3] <= '9';
}

// "-" and 16 hexadecimal digits: how an altered name ends.
bool EndsLikeAltered(const std::string& Name)
{
    // A plain identifier ending this way is sent through the hashing path, so it can never equal
    // the rebuilt name of a different identifier.
    if (Name.size() < 17 || Name[Name.size() - 17] != '-')
    {
        return false;
    }
    return std::all_of(Name.end() - 16, Name.end(), [](char C) { return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'); });
}

uint64_t Fnv1a(const std::string& Text)
{
    // This is 64-bit FNV-1a with its standard offset basis and prime, and the unsigned
    // multiplication wraps modulo 2^64.
    uint64_t Hash = 14695981039346656037ull;
    for (const char C : Text)
    {
        Hash = (Hash ^ static_cast<unsigned char>(C)) * 1099511628211ull;
    }
    return Hash;
}

// The length of the UTF-8 sequence at Text[At], or 0 when it is not one (cut short, overlong, a
// surrogate, beyond U+10FFFF).
size_t Utf8Length(const std::string& Text, size_t At)
{
    // At must be below Text.size(). Leads 0xC0, 0xC1 and above 0xF4 fall to the final branch. For
    // example, C3 A9 gives Code (0x03 << 6) | 0x29 = 0xE9 and length 2.
    const unsigned char Lead = static_cast<unsigned char>(Text[At]);
    size_t Length = 0;
    uint32_t Code = 0;
    if (Lead < 0x80)
    {
        return 1;
    }
    if (Lead >= 0xC2 && Lead <= 0xDF)
    {
        Length = 2;
        Code = Lead & 0x1F;
    }
    else if (Lead >= 0xE0 && Lead <= 0xEF)
    {
        Length = 3;
        Code = Lead & 0x0F;
    }
    else if (Lead >= 0xF0 && Lead <= 0xF4)
    {
        Length = 4;
        Code = Lead & 0x07;
    }
    else
    {
        return 0;
    }
    if (At + Length > Text.size())
    {
        return 0;
    }
    for (size_t I = 1; I < Length; ++I)
    {
        const unsigned char Next = static_cast<unsigned char>(Text[At + I]);
        if ((Next & 0xC0) != 0x80)
        {
            return 0;
        }
        Code = (Code << 6) | (Next & 0x3F);
    }
    // Overlong two-byte forms are already excluded by the lead range. This refuses three-byte
    // codes below 0x800, four-byte codes below 0x10000, ED A0 80 (U+D800) and anything above
    // U+10FFFF.
    const bool bOverlong = (Length == 3 && Code < 0x800) || (Length == 4 && Code < 0x10000);
    const bool bSurrogate = Code >= 0xD800 && Code <= 0xDFFF;
    return bOverlong || bSurrogate || Code > 0x10FFFF ? 0 : Length;
}

// Characters that print nothing but steer the terminal or the text's direction: the C1 controls
// and the bidirectional embeddings, overrides and isolates.
bool IsHiddenControl(const std::string& Text, size_t At, size_t Length)
{
    const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[At + I]); };
    if (Length == 2)
    {
        // Utf8Length has already checked the continuation byte, so this matches C2 80 to C2 9F,
        // which is U+0080 to U+009F.
        return Byte(0) == 0xC2 && Byte(1) < 0xA0;
    }
    if (Length == 3 && Byte(0) == 0xE2)
    {
        // These bytes are U+202A to U+202E and U+2066 to U+2069.
        return (Byte(1) == 0x80 && Byte(2) >= 0xAA && Byte(2) <= 0xAE) || (Byte(1) == 0x81 && Byte(2) >= 0xA6 && Byte(2) <= 0xA9);
    }
    return false;
}
} // namespace

std::string FileNameFor(const std::string& Identifier)
{
    // A leading '.' would hide the file and a leading '-' reads as a command option. Windows drops
    // a trailing '.', so such identifiers are rebuilt instead.
    const bool bPlain = !Identifier.empty() && Identifier.size() <= MaxKeptLength &&
                        std::all_of(Identifier.begin(), Identifier.end(), IsLowerPlain) && Identifier.front() != '.' &&
                        Identifier.front() != '-' && Identifier.back() != '.' && !IsDeviceName(Identifier) && !EndsLikeAltered(Identifier);
    if (bPlain)
    {
        return Identifier;
    }
    std::string Name;
    // "Cam 1" becomes "Cam_1", then "-" and 16 hash digits.
    for (size_t I = 0; I < Identifier.size() && Name.size() < MaxKeptLength; ++I)
    {
        Name += IsKept(Identifier[I]) ? Identifier[I] : '_';
    }
    // An empty identifier yields "_" plus the hash. If adding the '_' pushed the name past
    // MaxKeptLength, the resize drops the last byte again.
    if (Name.empty() || Name.front() == '-')
    {
        Name.insert(Name.begin(), '_');
        Name.resize(std::min(Name.size(), MaxKeptLength));
    }
    char Hash[20];
    std::snprintf(Hash, sizeof Hash, "-%016llx", static_cast<unsigned long long>(Fnv1a(Identifier)));
    return Name + Hash;
}

std::string Shown(const std::string& Identifier)
{
    std::string Out;
    bool bQuoted = Identifier.empty();
    size_t At = 0;
    // The limit is tested before each sequence, so a cut never splits a UTF-8 sequence, and Out
    // may pass MaxShownLength by one step's output.
    while (At < Identifier.size() && Out.size() < MaxShownLength)
    {
        const unsigned char C = static_cast<unsigned char>(Identifier[At]);
        const size_t Length = Utf8Length(Identifier, At);
        if (Length == 0 || C < 0x20 || C == 0x7F || IsHiddenControl(Identifier, At, Length))
        {
            // An invalid sequence has Length 0, so only its first byte is escaped and the next
            // byte is tested afresh. A valid hidden control is escaped whole. For example, "a\tb"
            // shows as 'a\x09b'.
            const size_t Escaping = std::max<size_t>(Length, 1);
            for (size_t I = 0; I < Escaping; ++I)
            {
                char Escaped[8];
                std::snprintf(Escaped, sizeof Escaped, "\\x%02X", static_cast<unsigned char>(Identifier[At + I]));
                Out += Escaped;
            }
            bQuoted = true;
            At += Escaping;
            continue;
        }
        if (C == '\\')
        {
            // Doubled, so that it never reads as one of the escapes above.
            Out += "\\\\";
            bQuoted = true;
            ++At;
            continue;
        }
        bQuoted = bQuoted || C == ' ' || C == '\'' || C == '"';
        Out.append(Identifier, At, Length);
        At += Length;
    }
    if (bQuoted)
    {
        Out = "'" + Out + "'";
    }
    // The length note stays outside the quotes and counts bytes, not characters.
    if (At < Identifier.size())
    {
        Out += "... (" + std::to_string(Identifier.size()) + " bytes in all)";
    }
    return Out;
}
} // namespace QuorvelProgramText
