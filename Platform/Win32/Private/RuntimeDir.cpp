#include "Win32StandIn/RuntimeDir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32StandIn
{
namespace
{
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

std::string Escape(const std::string& Bytes)
{
    static const char* Hex = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : Bytes)
    {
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
} // namespace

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
        if (Told.insert(Message).second)
        {
            std::fprintf(stderr, "%s\n", Message.c_str());
        }
        return false;
    };
    if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST)
    {
        return Fail(std::string("cannot be created: ") + std::strerror(errno));
    }
    struct stat St{};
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
    if ((St.st_mode & 077) != 0)
    {
        char Mode[8];
        std::snprintf(Mode, sizeof Mode, "%03o", static_cast<unsigned>(St.st_mode & 0777));
        return Fail(std::string("is open to group or others (mode ") + Mode + "); refusing to use it");
    }
    OutDir = Dir;
    return true;
}

std::string ObjectFileName(const std::u16string& Name)
{
    static const std::u16string Global = u"Global\\";
    static const std::u16string Local = u"Local\\";
    if (Name.compare(0, Global.size(), Global) == 0)
    {
        return "obj.G." + Escape(ToUtf8(Name.substr(Global.size())));
    }
    if (Name.compare(0, Local.size(), Local) == 0)
    {
        return "obj.L." + Escape(ToUtf8(Name.substr(Local.size())));
    }
    return "obj.L." + Escape(ToUtf8(Name));
}

std::string PipeFileName(const std::u16string& PipePath)
{
    static const std::u16string Prefix = u"\\\\.\\pipe\\";
    if (PipePath.size() <= Prefix.size() || PipePath.compare(0, Prefix.size(), Prefix) != 0)
    {
        return {};
    }
    return "pipe." + Escape(ToUtf8(PipePath.substr(Prefix.size())));
}

std::string ToUtf8(const std::u16string& Text)
{
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I)
    {
        uint32_t C = Text[I];
        if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF)
        {
            C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
            ++I;
        }
        else if (C >= 0xD800 && C <= 0xDFFF)
        {
            C = '?';
        }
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
