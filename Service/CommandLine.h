// The command lines of quorvel-service and the demo game, read with CLI11: --help on standard
// output with exit status 0, a mistake on standard error with exit status 2, and every number read
// strictly (the whole text is the number, in the flag's range) with a message naming the flag and
// its range.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace QuorvelCommandLine
{
// Digits only, with a minus sign where the range allows one: "1e2", "2.5", "30abc", "0x10" and
// " 5" are not whole numbers.
inline bool ParseWhole(const std::string& Text, long long Min, long long Max, long long& Out)
{
    long long Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || Error != std::errc() || Ptr != End || Value < Min || Value > Max)
    {
        return false;
    }
    Out = Value;
    return true;
}

// A finite decimal number (an exponent allowed), above Min and at most Max.
inline bool ParseNumberAbove(const std::string& Text, double Min, double Max, double& Out)
{
    double Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
    if (Text.empty() || Error != std::errc() || Ptr != End || !std::isfinite(Value) || !(Value > Min) || Value > Max)
    {
        return false;
    }
    Out = Value;
    return true;
}

template <typename TInteger>
CLI::Option* AddWhole(CLI::App& App, const std::string& Name, TInteger& Value, long long Min, long long Max, const std::string& Help)
{
    return App
        .add_option_function<std::string>(
            Name,
            [&Value, Name, Min, Max](const std::string& Text) {
                long long Parsed = 0;
                if (!ParseWhole(Text, Min, Max, Parsed))
                {
                    throw CLI::ValidationError(Name + " takes a whole number from " + std::to_string(Min) + " to " +
                                               std::to_string(Max) + ", not '" + Text + "'");
                }
                Value = static_cast<TInteger>(Parsed);
            },
            Help)
        ->type_name("N");
}

// Max is written as a whole number in the message.
inline CLI::Option* AddNumberAbove(CLI::App& App, const std::string& Name, double& Value, double Min, double Max,
                                   const std::string& Unit, const std::string& Help)
{
    return App
        .add_option_function<std::string>(
            Name,
            [&Value, Name, Min, Max, Unit](const std::string& Text) {
                if (!ParseNumberAbove(Text, Min, Max, Value))
                {
                    throw CLI::ValidationError(Name + " takes a number of " + Unit + " above " + CLI::detail::to_string(Min) +
                                               " and at most " + std::to_string(static_cast<long long>(Max)) + ", not '" + Text + "'");
                }
            },
            Help)
        ->type_name("N");
}

// True when a file can be made in the folder Path, made here if only the folder itself is missing;
// otherwise Why gives the system's reason. Checked at start-up, so a mistyped output folder stops
// the program instead of losing every file.
inline bool IsWritableFolder(const std::string& Path, std::string& Why)
{
    struct stat St{};
    if (stat(Path.c_str(), &St) != 0 && (errno != ENOENT || mkdir(Path.c_str(), 0755) != 0 || stat(Path.c_str(), &St) != 0))
    {
        Why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(St.st_mode))
    {
        Why = "not a folder";
        return false;
    }
    std::string Probe = Path + "/.quorvel-write-check-XXXXXX";
    const int Fd = mkstemp(Probe.data());
    if (Fd < 0)
    {
        // The folder was just found, so "no such file" would mislead: some file systems (/proc,
        // /sys) answer so for a file they will not make.
        Why = errno == ENOENT ? std::string("cannot write there: its file system makes no new files in it")
                              : std::string("cannot write there: ") + std::strerror(errno);
        return false;
    }
    close(Fd);
    unlink(Probe.c_str());
    return true;
}

// Parses the command line. Returns -1 to go on, or the exit status to end with: 0 after --help
// (printed on standard output), 2 after a mistake (said on standard error, after the program's name).
inline int Parse(CLI::App& App, int Argc, char** Argv, const char* Program)
{
    try
    {
        App.parse(Argc, Argv);
        return -1;
    }
    catch (const CLI::CallForHelp&)
    {
        std::fputs(App.help().c_str(), stdout);
        return 0;
    }
    catch (const CLI::ParseError& Error)
    {
        std::fprintf(stderr, "%s: %s\nRun with --help for the options.\n", Program, Error.what());
        return 2;
    }
}
} // namespace QuorvelCommandLine
