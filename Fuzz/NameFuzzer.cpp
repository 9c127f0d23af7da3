// The programs' rules for identifiers from another process: whatever the bytes, a file name is
// safe on Linux and Windows and two identifiers never share one, and a shown identifier holds no
// control character and is valid UTF-8. The input is two identifiers, split at the first 0xFF.
#include "ProgramText.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Only the identifier's length is printed, not its bytes; the abort makes the fuzzer keep the
// input as a crash.
void Fail(const char* What, const std::string& Identifier)
{
    std::fprintf(stderr, "%s: %zu bytes\n", What, Identifier.size());
    std::abort();
}

// Lowercases byte by byte, the way a case-insensitive file system compares names; in the default C
// locale, bytes above 0x7F are left unchanged.
std::string Folded(std::string Name)
{
    std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Name;
}

void CheckFileName(const std::string& Identifier, const std::string& Name)
{
    // A leading dot hides the file and a leading dash reads as a command-line option; Windows
    // drops a trailing dot from file names.
    if (Name.empty() || Name.size() > QuorvelProgramText::MaxKeptLength + 17 || Name.front() == '.' || Name.front() == '-' || Name.back() == '.')
    {
        Fail("a file name of the wrong shape", Identifier);
    }
    for (const char C : Name)
    {
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_' && C != '-' && C != '.')
        {
            Fail("a file name with an unsafe character", Identifier);
        }
    }
    // Windows reserves these device names whatever the extension, so the stem before the first dot
    // is folded and compared; e.g. Com1.txt gives com1 and fails. With no dot, find returns npos
    // and the whole name is the stem.
    const std::string Stem = Folded(Name.substr(0, Name.find('.')));
    if (Stem == "con" || Stem == "prn" || Stem == "aux" || Stem == "nul" ||
        (Stem.size() == 4 && (Stem.compare(0, 3, "com") == 0 || Stem.compare(0, 3, "lpt") == 0) && std::isdigit(static_cast<unsigned char>(Stem[3]))))
    {
        Fail("a device name", Identifier);
    }
    // A second call must give the same name as the first, so the mapping cannot depend on anything
    // that changes between calls.
    if (QuorvelProgramText::FileNameFor(Identifier) != Name)
    {
        Fail("a file name that changes", Identifier);
    }
}

// Well-formed UTF-8 without C0 controls or DEL: what a terminal shows as text.
void CheckShown(const std::string& Identifier, const std::string& Shown)
{
    if (Shown.size() > 4 * QuorvelProgramText::MaxShownLength + 64)
    {
        Fail("a shown identifier too long", Identifier);
    }
    for (size_t At = 0; At < Shown.size();)
    {
        const unsigned char Lead = static_cast<unsigned char>(Shown[At]);
        if (Lead < 0x20 || Lead == 0x7F)
        {
            Fail("a control character shown", Identifier);
        }
        // Below 0x80 is a single byte. C2–DF starts 2 bytes, E0–EF starts 3 and F0–F4 starts 4.
        // Continuation bytes 80–BF, C0, C1 and F5–FF get 0 and fail as leads; e.g. E2 82 AC is one
        // 3-byte character.
        const size_t Length = Lead < 0x80 ? 1 : Lead >= 0xC2 && Lead <= 0xDF ? 2 : Lead >= 0xE0 && Lead <= 0xEF ? 3 : Lead >= 0xF0 && Lead <= 0xF4 ? 4 : 0;
        if (Length == 0 || At + Length > Shown.size())
        {
            Fail("a shown identifier that is not UTF-8", Identifier);
        }
        for (size_t I = 1; I < Length; ++I)
        {
            if ((static_cast<unsigned char>(Shown[At + I]) & 0xC0) != 0x80)
            {
                Fail("a shown identifier that is not UTF-8", Identifier);
            }
        }
        At += Length;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Input(reinterpret_cast<const char*>(Data), Size);
    const size_t Split = Input.find('\xff');
    const std::string First = Input.substr(0, Split);
    // Without a 0xFF byte, the whole input is the first identifier and the second is fixed at
    // "cam", so a one-identifier input is still compared against a real name.
    const std::string Second = Split == std::string::npos ? std::string("cam") : Input.substr(Split + 1);
    const std::string FirstName = QuorvelProgramText::FileNameFor(First);
    const std::string SecondName = QuorvelProgramText::FileNameFor(Second);
    CheckFileName(First, FirstName);
    CheckFileName(Second, SecondName);
    // Equal identifiers may share a file; distinct ones must differ even after folding, because
    // Windows names ignore case. E.g. Cam and cam must map to different files.
    if (First != Second && Folded(FirstName) == Folded(SecondName))
    {
        Fail("two identifiers sharing a file name", First);
    }
    CheckShown(First, QuorvelProgramText::Shown(First));
    CheckShown(Second, QuorvelProgramText::Shown(Second));
    return 0;
}
