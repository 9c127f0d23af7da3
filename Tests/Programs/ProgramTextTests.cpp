// How quorvel-service and the demo game turn identifiers from another process into file names and
// lines of output. Built for Linux and for Windows (run under Wine), since each has names the
// other allows: every hostile identifier must become a file of its own, inside the folder, there.
#include "ProgramText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using QuorvelProgramText::FileNameFor;
using QuorvelProgramText::Shown;

namespace
{
namespace fs = std::filesystem;

const std::vector<std::string> Hostile = {
    "",
    ".",
    "..",
    "../../escaped",
    "..\\..\\escaped",
    "/etc/passwd",
    "C:\\Windows\\win.ini",
    "a/b",
    "a\\b",
    "a:b",
    "a_b",
    "a*b?",
    "\"<a|b>\"",
    "con",
    "CON",
    "nul.txt",
    "Com1",
    "lpt9",
    "aux.png",
    "prn",
    ".hidden",
    "trailing.",
    "trailing ",
    "-rf",
    "Cam",
    "cam",
    "CAM",
    "caméra_前面",
    "camera__",
    "line\nbreak",
    std::string("nul\0byte", 8),
    std::string(5000, 'x'),
    std::string(5000, 'x') + "y",
    std::string(64, 'p'),
    std::string(65, 'p'),
    "-" + std::string(70, 'p'),
    // A plain name that reads like one this rule altered, and the name it would be taken for.
    "a_b-0123456789abcdef",
    "cam.front",
};

std::string Folded(std::string Name)
{
    std::transform(Name.begin(), Name.end(), Name.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Name;
}
} // namespace

TEST(FileNameFor, KeepsPlainNamesAndMakesEveryOtherSafeAndItsOwn)
{
    std::set<std::string> Seen;
    for (const std::string& Identifier : Hostile)
    {
        const std::string Name = FileNameFor(Identifier);
        SCOPED_TRACE("identifier " + Shown(Identifier) + " -> " + Name);
        ASSERT_FALSE(Name.empty());
        EXPECT_LE(Name.size(), QuorvelProgramText::MaxKeptLength + 17);
        EXPECT_TRUE(std::all_of(Name.begin(), Name.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '-' || C == '.'; }));
        EXPECT_NE(Name.front(), '.');
        EXPECT_NE(Name.front(), '-');
        EXPECT_NE(Name.back(), '.');
        const std::string Stem = Folded(Name.substr(0, Name.find('.')));
        for (const char* Device : {"con", "prn", "aux", "nul", "com1", "lpt9"})
        {
            EXPECT_NE(Stem, Device);
        }
        EXPECT_TRUE(Seen.insert(Folded(Name)).second) << "two identifiers share a name, or differ only in case";
        EXPECT_EQ(FileNameFor(Identifier), Name) << "the same every time";
    }
    for (const char* Plain : {"cam_front", "a_b", "webcam-1", "cam.front", "mixed"})
    {
        EXPECT_EQ(FileNameFor(Plain), Plain);
    }
    EXPECT_NE(FileNameFor("a_b-0123456789abcdef"), "a_b-0123456789abcdef");
}

TEST(FileNameFor, EveryNameMakesItsOwnFileInsideTheFolder)
{
    // On this system's own file system: Windows folds case and keeps device names, Linux does not.
    const fs::path Folder = fs::temp_directory_path() /
                            ("quorvel-names-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(Folder / "inner");
    const fs::path Inner = Folder / "inner";
    for (size_t I = 0; I < Hostile.size(); ++I)
    {
        std::ofstream(Inner / (FileNameFor(Hostile[I]) + ".png"), std::ios::binary) << I;
    }
    std::vector<std::string> Made;
    for (const auto& Entry : fs::directory_iterator(Inner))
    {
        Made.push_back(Entry.path().filename().string());
    }
    EXPECT_EQ(Made.size(), Hostile.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1) << "nothing beside the folder";
    for (size_t I = 0; I < Hostile.size(); ++I)
    {
        std::ifstream In(Inner / (FileNameFor(Hostile[I]) + ".png"), std::ios::binary);
        size_t Read = ~size_t(0);
        In >> Read;
        EXPECT_EQ(Read, I) << "the file of " << Shown(Hostile[I]) << " holds another's";
    }
    fs::remove_all(Folder);
}

TEST(Shown, ShowsTextAsSentAndNothingThatSteersTheTerminal)
{
    struct FCase
    {
        std::string Identifier;
        std::string Expected;
    };
    const FCase Cases[] = {
        {"cam_front", "cam_front"},
        {"caméra_前面", "caméra_前面"},
        {"", "''"},
        {"two words", "'two words'"},
        {"it's", "'it's'"},
        {"line\nbreak", "'line\\x0Abreak'"},
        {"\x1b[2Jclear", "'\\x1B[2Jclear'"},
        {"a\\x41", "'a\\\\x41'"},
        {"bad\xff\xfe", "'bad\\xFF\\xFE'"},
        {"cut\xe5\x89", "'cut\\xE5\\x89'"},
        {"over\xc0\xaflong", "'over\\xC0\\xAFlong'"},
        {"c1\xc2\x85" "next", "'c1\\xC2\\x85next'"},
        {"flip\xe2\x80\xae" "evil", "'flip\\xE2\\x80\\xAEevil'"},
        {std::string(200, 'x'), std::string(96, 'x') + "... (200 bytes in all)"},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(Shown(Case.Identifier), Case.Expected);
    }
}
