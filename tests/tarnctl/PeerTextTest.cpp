// Another process's text reaches the terminal whole and inert.
#include <gtest/gtest.h>

#include <string>

#include "tarnctl/PeerText.h"

TEST(PeerTextTest, ControlCharactersAreShownEscapedAndSaid)
{
    // A lone backslash passes unchanged and does not count as escaped. The two bytes c2 9b are one
    // character, U+009B, and so give one escape.
    struct {
        std::string text, shown;
        bool escaped;
    } cases[] = {
        {"plain, with ünïcode and a \\ backslash", "plain, with ünïcode and a \\ backslash", false},
        {"red \x1b[31mtext", "red \\e[31mtext", true},
        {"line\nowner: 1", "line\\nowner: 1", true},
        {std::string("cut\0here", 8), "cut\\x00here", true},
        {"tab\tand\rreturn\x7f", "tab\\tand\\rreturn\\x7F", true},
        {"c1 \xc2\x9b" "2J", "c1 \\x9B2J", true},
    };
    for (const auto& c : cases) {
        ShownText shown = ShowPeerText(c.text);
        EXPECT_EQ(shown.text, c.shown);
        EXPECT_EQ(shown.escaped, c.escaped) << c.shown;
        EXPECT_FALSE(shown.cut);
        // The length is that of the original in bytes: 8 for "cut\0here", though 11 are shown.
        EXPECT_EQ(shown.length, c.text.size());
    }
}

TEST(PeerTextTest, AVeryLongTextIsCutAtACharacterAndSaid)
{
    // The leading x puts each é at an odd offset, so a cut between characters leaves 1 + 2n bytes;
    // an even count would have split one.
    std::string text = "x" + std::string(kShownTextLimit, '\0');
    for (size_t i = 1; i + 1 < text.size(); i += 2) text.replace(i, 2, "\xc3\xa9");  // é
    ShownText shown = ShowPeerText(text);
    EXPECT_TRUE(shown.cut);
    EXPECT_EQ(shown.length, text.size());
    EXPECT_EQ(shown.shownBytes % 2, 1u) << "cut inside a character";
    EXPECT_LE(shown.shownBytes, kShownTextLimit);
}
