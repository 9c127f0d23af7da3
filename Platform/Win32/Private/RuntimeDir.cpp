/*
 * Maps Windows kernel-object names and pipe paths onto file names in a per-user runtime directory.
 * GetRuntimeDirectory chooses that directory, creates it, and refuses it unless it is a real
 * directory owned by this user and closed to group and others. ObjectFileName and PipeFileName
 * strip the namespace or pipe prefix, convert the UTF-16 rest to UTF-8, and percent-escape it into
 * one flat file name. Names that escape too long are cut and given a SHA-256 suffix.
 */
#include "Win32StandIn/RuntimeDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32StandIn
{
namespace
{
// An unset or empty variable falls through to the next choice. The /tmp fallback includes the
// effective uid, so different users get different paths.
std::string DefaultDirectory()
{
    if (const char* Explicit = std::getenv("QUORVEL_RUNTIME_DIR"); Explicit && *Explicit)
    {
        return Explicit;
    }
    if (const char* Xdg = std::getenv("XDG_RUNTIME_DIR"); Xdg && *Xdg)
    {
        return std::string(Xdg) + "/quorvel";
    }
    return "/tmp/quorvel-" + std::to_string(geteuid());
}

// Longer escaped names are cut to this many bytes and followed by "~" and the SHA-256 of the whole
// name (64 hex digits), which keeps every file name well inside the 255 bytes a file system allows.
constexpr size_t MaxEscapedName = 150;

std::string Sha256Hex(const std::string& Bytes)
{
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Length = 0;
    // For SHA-256, Length comes back as 32, so the loop below writes 64 hex digits.
    EVP_Digest(Bytes.data(), Bytes.size(), Digest, &Length, EVP_sha256(), nullptr);
    static const char* Hex = "0123456789abcdef";
    std::string Out;
    for (unsigned int I = 0; I < Length; ++I)
    {
        // High nibble first, then low nibble: byte 0xA7 becomes "a7".
        Out += Hex[Digest[I] >> 4];
        Out += Hex[Digest[I] & 15];
    }
    return Out;
}

std::string Escape(const std::string& Bytes)
{
    static const char* Hex = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : Bytes)
    {
        // Only letters, digits, '.', '_' and '-' pass through; '%' and '~' are escaped too. A '%'
        // in the output therefore always starts a triple, so a space becomes "%20" and UTF-8 byte
        // 0xC3 becomes "%C3".
        if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '.' || C == '_' ||
            C == '-')
        {
            Out += static_cast<char>(C);
        }
        else
        {
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        }
    }
    return Out;
}

// The escaped name, or for a long one its start, "~" (which escaping never writes) and its hash.
std::string FileNamePart(const std::string& Bytes)
{
    std::string Escaped = Escape(Bytes);
    if (Escaped.size() <= MaxEscapedName)
    {
        return Escaped;
    }
    // If a triple starts at index 149, Cut drops to 149; if it starts at 148, Cut drops to 148.
    // Either way the kept prefix ends before the '%'.
    size_t Cut = MaxEscapedName;
    // Never inside a %XX triple.
    if (Escaped[Cut - 1] == '%')
    {
        Cut -= 1;
    }
    else if (Escaped[Cut - 2] == '%')
    {
        Cut -= 2;
    }
    // The hash covers the raw bytes, not the escaped text, so two names sharing a 150-byte escaped
    // start still differ; the result is at most 150 + 1 + 64 = 215 bytes.
    return Escaped.substr(0, Cut) + "~" + Sha256Hex(Bytes);
}
} // namespace

// OutDir is set only on success; on failure OutError, if given, gets the message and false is
// returned.
bool GetRuntimeDirectory(std::string& OutDir, std::string* OutError)
{
    const std::string Dir = DefaultDirectory();
    auto Fail = [&](const std::string& Why) {
        const std::string Message = "quorvel: runtime directory " + Dir + " " + Why;
        if (OutError)
        {
            *OutError = Message;
        }
        // Every kernel object asks for the directory; one refusal is told once, not per object.
        static std::mutex Lock;
        static std::set<std::string> Told;
        std::lock_guard<std::mutex> Guard(Lock);
        // insert returns true only for a message text not seen before in this process, so a new
        // reason or directory is printed again, while OutError is still filled on every failure.
        if (Told.insert(Message).second)
        {
            std::fprintf(stderr, "%s\n", Message.c_str());
        }
        return false;
    };
    // EEXIST is accepted because the directory normally already exists; the checks below decide
    // whether an existing one may be used.
    if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST)
    {
        return Fail(std::string("cannot be created: ") + std::strerror(errno));
    }
    struct stat St{};
    // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
    // test.
    if (lstat(Dir.c_str(), &St) != 0)
    {
        return Fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (!S_ISDIR(St.st_mode))
    {
        return Fail("is not a directory; refusing to use it");
    }
    if (St.st_uid != geteuid())
    {
        return Fail("belongs to another user; refusing to use it");
    }
    // 077 keeps the group and other bits: mode 0750 leaves 050, is refused, and is reported as
    // "750".
    if ((St.st_mode & 077) != 0)
    {
        char Mode[8];
        std::snprintf(Mode, sizeof Mode, "%03o", static_cast<unsigned>(St.st_mode & 0777));
        return Fail(std::string("is open to group or others (mode ") + Mode + "); refusing to use it");
    }
    OutDir = Dir;
    return true;
}

namespace
{
const std::u16string GlobalPrefix = u"Global\\";
const std::u16string LocalPrefix = u"Local\\";

// The name without its namespace prefix, and whether it is global.
std::u16string Unprefixed(const std::u16string& Name, bool& bOutGlobal)
{
    // A Name shorter than the prefix simply compares unequal. "Local\" is stripped but counts as
    // not global, so "Local\x" and "x" give the same file.
    bOutGlobal = Name.compare(0, GlobalPrefix.size(), GlobalPrefix) == 0;
    if (bOutGlobal)
    {
        return Name.substr(GlobalPrefix.size());
    }
    if (Name.compare(0, LocalPrefix.size(), LocalPrefix) == 0)
    {
        return Name.substr(LocalPrefix.size());
    }
    return Name;
}
} // namespace

// Returns a Windows error code, 0 when usable: 123 when nothing follows the prefix (as in
// "Global\"), 3 when the rest still holds a backslash (as in "Global\a\b").
uint32_t CheckObjectName(const std::u16string& Name)
{
    constexpr uint32_t ErrorPathNotFound = 3;
    constexpr uint32_t ErrorInvalidName = 123;
    bool bGlobal = false;
    const std::u16string Rest = Unprefixed(Name, bGlobal);
    if (Rest.empty())
    {
        return ErrorInvalidName;
    }
    return Rest.find(u'\\') == std::u16string::npos ? 0 : ErrorPathNotFound;
}

std::string ObjectFileName(const std::u16string& Name)
{
    bool bGlobal = false;
    const std::u16string Rest = Unprefixed(Name, bGlobal);
    // The two prefixes keep the namespaces in separate files: "Global\Ready" becomes
    // "obj.G.Ready".
    return (bGlobal ? "obj.G." : "obj.L.") + FileNamePart(ToUtf8(Rest));
}

std::string SocketPathTooLong(const std::string& Shown, const std::string& Path)
{
    // An empty result means the path fits. Otherwise the text names the pipe as the user wrote it,
    // the socket path, and both lengths.
    if (Path.size() <= MaxSocketPathBytes)
    {
        return {};
    }
    return "the pipe " + Shown + " would be " + Path + ", " + std::to_string(Path.size()) +
           " bytes; a Unix socket's path may have at most " + std::to_string(MaxSocketPathBytes) + ": use a shorter QUORVEL_RUNTIME_DIR";
}

std::string PipeFileName(const std::u16string& PipePath)
{
    static const std::u16string Prefix = u"\\\\.\\pipe\\";
    // At least one character must follow the "\\.\pipe\" prefix; anything else returns empty,
    // which PipeSocketPath reports as not a pipe's path.
    if (PipePath.size() <= Prefix.size() || PipePath.compare(0, Prefix.size(), Prefix) != 0)
    {
        return {};
    }
    return "pipe." + FileNamePart(ToUtf8(PipePath.substr(Prefix.size())));
}

std::string ToUtf8(const std::u16string& Text)
{
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I)
    {
        uint32_t C = Text[I];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
        {
            C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        }
        else if (C >= 0xD800 && C <= 0xDFFF)
        {
            // A surrogate without its partner becomes '?' instead of an unencodable value.
            C = '?';
        }
        // One to four bytes by range: U+00E9 becomes C3 A9.
        if (C < 0x80)
        {
            Out += static_cast<char>(C);
        }
        else if (C < 0x800)
        {
            Out += static_cast<char>(0xC0 | (C >> 6));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
        else if (C < 0x10000)
        {
            Out += static_cast<char>(0xE0 | (C >> 12));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
        else
        {
            Out += static_cast<char>(0xF0 | (C >> 18));
            Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (C & 0x3F));
        }
    }
    return Out;
}

// Decodes by the lead byte alone. A lead byte whose sequence would run past the end, or a stray
// continuation byte, yields U+FFFD and advances one byte.
std::u16string FromUtf8(const std::string& Text)
{
    std::u16string Out;
    size_t I = 0;
    while (I < Text.size())
    {
        const unsigned char B = Text[I];
        uint32_t C = 0xFFFD;
        size_t Len = 1;
        if (B < 0x80)
        {
            C = B;
        }
        else if ((B >> 5) == 6 && I + 1 < Text.size())
        {
            C = ((B & 0x1F) << 6) | (Text[I + 1] & 0x3F);
            Len = 2;
        }
        else if ((B >> 4) == 14 && I + 2 < Text.size())
        {
            C = ((B & 0x0F) << 12) | ((Text[I + 1] & 0x3F) << 6) | (Text[I + 2] & 0x3F);
            Len = 3;
        }
        else if ((B >> 3) == 30 && I + 3 < Text.size())
        {
            C = ((B & 0x07) << 18) | ((Text[I + 1] & 0x3F) << 12) | ((Text[I + 2] & 0x3F) << 6) | (Text[I + 3] & 0x3F);
            Len = 4;
        }
        // Code points beyond the BMP are split back into a surrogate pair: 0x1F600 gives D83D
        // DE00.
        if (C >= 0x10000)
        {
            C -= 0x10000;
            Out += static_cast<char16_t>(0xD800 + (C >> 10));
            Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
        }
        else
        {
            Out += static_cast<char16_t>(C);
        }
        I += Len;
    }
    return Out;
}
} // namespace Win32StandIn
