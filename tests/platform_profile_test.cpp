// Private profile files as the Windows rules read them, and where a file
// named without a directory is looked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/host_services.h"
#include "support/test_host.h"
#include "tambrix.h"

namespace {

constexpr const char* PROFILE_TEXT =
    "; written by hand\r\n"
    "[Files]\r\n"
    "  Count = 3  \r\n"
    "1=\"a\\b.txt\"\r\n"
    "2= 'single quoted' \r\n"
    "3 = inner  spaces kept\r\n"
    "1=the first one wins\r\n"
    ";4=commented out\r\n"
    "5=\"unmatched\r\n"
    "6=\"\"\r\n"
    "negative=-3\r\n"
    "plus=+12\r\n"
    "digits_then_text=12abc\r\n"
    "text=abc\r\n"
    "empty=\r\n"
    "wide=70000\r\n"
    "   [ other ]   \n"
    "KEY=x\n";

class PlatformProfileTest : public testing_support::ExtractionTest {
protected:
    void SetUp() override {
        ExtractionTest::SetUp();
        tambrix_set_profile_dir(directory.c_str());
    }
    void write_profile(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string string_value(const char* section, const char* key, const char* file = "vexa.ini") {
        char buffer[64];
        platform::GetPrivateProfileString(section, key, "<default>", buffer, sizeof buffer, file);
        return buffer;
    }
};

TEST_F(PlatformProfileTest, StringValuesFollowTheWindowsRules) {
    write_profile("vexa.ini", PROFILE_TEXT);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"files", "count", "3"},                     // names in any case, blanks around name and value dropped
        {"FILES", "1", "a\\b.txt"},                  // surrounding quotes dropped; the first duplicate wins
        {"files", "2", "single quoted"},             // single quotes too, after the blanks are dropped
        {"files", "3", "inner  spaces kept"},        // blanks inside the value stay
        {"files", "4", "<default>"},                 // a ";" line is a comment
        {"files", "5", "\"unmatched"},               // a lone quote is part of the value
        {"files", "6", ""},                          // an empty quoted value is a value, not a missing key
        {"other", "key", "x"},                       // blanks inside the brackets dropped
        {"other", "count", "<default>"},             // keys belong to their own section
        {"missing", "count", "<default>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_value(c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
    }
}

TEST_F(PlatformProfileTest, IntegersAreSixteenBitWords) {
    write_profile("vexa.ini", PROFILE_TEXT);
    struct Case {
        const char* key;
        int default_value;
        platform::UINT expected;
    };
    const Case cases[] = {
        {"count", 9, 3},
        {"negative", 9, 0xFFFD},  // -3 as a 16-bit word
        {"plus", 9, 12},
        {"digits_then_text", 9, 12},
        {"text", 9, 0},           // a value that is no number reads as 0
        {"empty", 9, 9},          // an empty value gives the default
        {"wide", 9, 70000 & 0xFFFF},
        {"absent", -1, 0xFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::GetPrivateProfileInt("files", c.key, c.default_value, "vexa.ini"), c.expected)
            << "key " << c.key;
    }
}

TEST_F(PlatformProfileTest, MissingFileIsAMissingKey) {
    EXPECT_EQ(platform::GetPrivateProfileInt("files", "count", 0, "vexa.ini"), 0);
    EXPECT_EQ(string_value("files", "1"), "<default>");
}

TEST_F(PlatformProfileTest, ValuesAreCutToTheBuffer) {
    write_profile("vexa.ini", "[files]\n1=abcdefgh\n");
    char buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(platform::GetPrivateProfileString("files", "1", "", buffer, 4, "vexa.ini"), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
}

TEST_F(PlatformProfileTest, FileIsLookedForInTheProfileDirectory) {
    // Found without regard to case, as on Windows.
    write_profile("VEXA.INI", "[files]\ncount=4\n");
    EXPECT_EQ(platform::GetPrivateProfileInt("files", "count", 0, "vexa.ini"), 4);

    // Without the host's choice, the environment names the directory.
    tambrix_set_profile_dir(nullptr);
    const char* saved = std::getenv("TAMBRIX_PROFILE_DIR");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("TAMBRIX_PROFILE_DIR", directory.c_str(), 1);
    EXPECT_EQ(platform::GetPrivateProfileInt("files", "count", 0, "vexa.ini"), 4);
    if (saved != nullptr) {
        setenv("TAMBRIX_PROFILE_DIR", previous.c_str(), 1);
    } else {
        unsetenv("TAMBRIX_PROFILE_DIR");
    }
}

// A file parsed once for a call must not be taken from a cache in the next
// call, even when it was rewritten with the same size within the same tick.
TEST_F(PlatformProfileTest, EachCallReadsTheFileAfresh) {
    write_profile("vexa.ini", "[files]\n1=first\n");
    platform::begin_call();
    EXPECT_EQ(string_value("files", "1"), "first");
    platform::end_call();
    write_profile("vexa.ini", "[files]\n1=other\n");
    platform::begin_call();
    EXPECT_EQ(string_value("files", "1"), "other");
    platform::end_call();
    write_profile("vexa.ini", "[files]\n1=third\n");
    EXPECT_EQ(string_value("files", "1"), "third");
}

}  // namespace
