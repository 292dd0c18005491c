// The key assignment window: channel buttons, typed keys, the status text and the beep.
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;

// One user action: a click on a channel button, or a typed character.
struct Step {
  int channel;  // 0: type key
  // Read only when channel is 0. A zero byte is itself a character to type, so key cannot tell the
  // two actions apart.
  char key;
};
Step Click(int channel) {
  return {channel, '\0'};
}
Step Type(char key) {
  return {0, key};
}

// Shown both when no button is down and when the character is already taken; only the second case
// beeps.
const std::string kError = "Error! Please set again!";

struct PressCase {
  const char* name;
  std::vector<Step> steps;
  // Ten bytes, one per channel; a zero byte is a channel without a character.
  std::string table;
  std::string status;
  std::size_t beeps;
  int down;  // the channel whose button is down afterwards, 0 for none
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case.
void PrintTo(const PressCase& c, std::ostream* os) {
  *os << c.name;
}

// The status shows the character as a signed byte: 0xE9 is 233, and 233 - 256 gives -23. Typing
// refuses a character that a channel already holds, so in the moving case the first a for channel
// 2 costs one beep, channel 1 then changes to b, and only now does a go to channel 2, leaving
// "ba". Literals with a zero byte inside need the s suffix, since a plain literal would be cut
// there when converted to a string.
const PressCase kPressCases[] = {
    {"NoChannelDownIsAnErrorWithoutBeep", {Type('a')}, Table(""), kError, 0, 0},
    {"AssignsToTheChannelThatIsDown",
     {Click(3), Type('a')},
     Table("\0\0a"s),
     "You set key value = 97",
     0,
     3},
    {"TypingAgainReplacesIt",
     {Click(3), Type('a'), Type('b')},
     Table("\0\0b"s),
     "You set key value = 98",
     0,
     3},
    {"TheChannelsOwnCharacterIsRefusedWithABeep",
     {Click(3), Type('a'), Type('a')},
     Table("\0\0a"s),
     kError,
     1,
     3},
    {"HighCodesShowAsSignedBytes",
     {Click(1), Type('\xE9')},
     Table("\xE9"),
     "You set key value = -23",
     0,
     1},
    {"Code255ShowsMinusOne",
     {Click(1), Type('\xFF')},
     Table("\xFF"),
     "You set key value = -1",
     0,
     1},
    {"ControlCharactersAreAssigned",
     {Click(1), Type('\r')},
     Table("\r"),
     "You set key value = 13",
     0,
     1},
    {"AHighCodeHeldByAnotherChannelIsRefused",
     {Click(1), Type('\x80'), Click(2), Type('\x80')},
     Table("\x80"),
     kError,
     1,
     2},
    {"MovingACharacterNeedsTheFirstChannelChangedFirst",
     {Click(1), Type('a'), Click(2), Type('a'), Click(1), Type('b'), Click(2), Type('a')},
     Table("ba"),
     "You set key value = 97",
     1,
     2},
    {"ClickingTheDownButtonReleasesIt", {Click(1), Click(1), Type('a')}, Table(""), kError, 0, 0},
    {"AZeroByteUnassignsAndLeavesTheCaptionEmpty",
     {Click(1), Type('a'), Click(2),  Type('b'), Click(3), Type('c'), Click(4), Type('d'),
      Click(5), Type('e'), Click(6),  Type('f'), Click(7), Type('g'), Click(8), Type('h'),
      Click(9), Type('i'), Click(10), Type('j'), Click(1), Type('\0')},
     "\0bcdefghij"s,
     "You set key value = 0",
     0,
     1},
    {"ASecondButtonReleasesTheFirst",
     {Click(1), Click(2), Type('a')},
     Table("\0a"s),
     "You set key value = 97",
     0,
     2},
};

class KeyPressTest : public AppTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(KeyPressTest, UpdatesTableCaptionsStatusAndBeeps) {
  const PressCase& c = GetParam();
  Start();
  OpenWindow();

  for (const Step& step : c.steps) {
    if (step.channel != 0)
      ClickChannel(step.channel);
    else
      TypeKey(step.key);
  }

  EXPECT_EQ(KeyTable(), c.table);
  EXPECT_EQ(ShownCaptions(), CaptionsOf(c.table));
  EXPECT_EQ(ui.ViewOf(*form->Label1)->caption, c.status);
  // Compares the whole list, so the number of beeps and the kind of each are both checked.
  EXPECT_EQ(sim.windows.Beeps(), std::vector<UINT>(c.beeps, MB_OK));
  // At most one button may be down; a c.down of 0 matches no n, so all ten must be up.
  for (int n = 1; n <= 10; ++n)
    EXPECT_EQ(ui.ViewOf(*form->ChannelBtn(n))->down, n == c.down) << "ChannelBtn" << n;
  EXPECT_EQ(store.Writes(), 0) << "only OK stores the table";
}

INSTANTIATE_TEST_SUITE_P(Assignments, KeyPressTest, ::testing::ValuesIn(kPressCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

using KeyAssignmentTest = AppTest;

TEST_F(KeyAssignmentTest, TheWindowKeepsItsStateWhileHidden) {
  Start();
  EXPECT_EQ(ui.ViewOf(*form->Label1)->caption, "");
  OpenWindow();
  // Leaves channel 5 down, which the rest of the test relies on; 'x' is code 120.
  Assign(5, 'x');

  EXPECT_TRUE(ui.Click(*form->OKBtn));
  ASSERT_FALSE(form->Visible());
  EXPECT_FALSE(ui.Type(*form, 'y')) << "a hidden window takes no keys";
  OpenWindow();

  EXPECT_TRUE(ui.ViewOf(*form->ChannelBtn5)->down);
  EXPECT_EQ(ui.ViewOf(*form->ChannelBtn5)->caption, "x");
  EXPECT_EQ(ui.ViewOf(*form->Label1)->caption, "You set key value = 120");
  // The next character goes to the same channel.
  TypeKey('y');
  EXPECT_EQ(KeyTable(), Table("\0\0\0\0y"s));
}

}  // namespace
}  // namespace pw::test
