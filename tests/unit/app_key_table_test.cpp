// The key table: loading it at start, saving it with OK, and what either does when the
// store fails.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/app_fixture.h"

namespace pw::test {
namespace {

using namespace std::string_literals;

// --- load -------------------------------------------------------------------------------------

struct LoadCase {
  const char* name;
  // Empty means the value is absent, which differs from a value that is present but holds no
  // bytes.
  std::optional<StoredValue> keySet;
  // Comma-separated channel numbers, counted from 1, whose space in keySet stands for no
  // character. The test adds the terminating zero.
  std::optional<std::string> keyGaps;
  bool openFails;
  std::string table;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

// A listed gap clears its slot only where KeySet has a space: "a c  f" with "2,4,5" becomes a,
// zero, c, zero, zero, f, while gap 2 over the b of "abc" is ignored. In "x,2,,11,-1,4 ,0" only 2
// counts; the 4 is followed by a space and is skipped, so slot 4 of "a c d" keeps its space. When
// the key does not open, channel n gets the code 48 + n, from '1' up to ':' for channel 10.
const LoadCase kLoadCases[] = {
    {"ThreeCharacters", StoredValue{ValueType::String, "abc\0"s}, {}, false, Table("abc")},
    {"TwelveCharactersLoadTheirFirstTen",
     StoredValue{ValueType::String, "abcdefghijkl\0"s},
     {},
     false,
     "abcdefghij"},
    {"ExpandStringIsNotExpanded",
     StoredValue{ValueType::ExpandString, "%a%\0"s},
     {},
     false,
     Table("%a%")},
    {"ZeroByteAtPosition4EndsTheString",
     StoredValue{ValueType::String, "abc\0efg"s},
     {},
     false,
     Table("abc")},
    {"WithoutTerminatingZero", StoredValue{ValueType::String, "xyz"s}, {}, false, Table("xyz")},
    {"ControlAndHighBytesAndRepeatsAsStored",
     StoredValue{ValueType::String, "\r\xE4\xFF\r\0"s},
     {},
     false,
     Table("\r\xE4\xFF\r")},
    {"KeyCannotBeOpenedGivesDigitsAndColon",
     StoredValue{ValueType::String, "abc\0"s},
     {},
     true,
     "123456789:"},
    {"NoValueGivesAnEmptyTable", {}, {}, false, Table("")},
    {"EmptyValueOfAnyTypeGivesAnEmptyTable",
     StoredValue{ValueType::Other, ""s},
     {},
     false,
     Table("")},
    {"SpaceWithoutGapsIsASpace", StoredValue{ValueType::String, " b\0"s}, {}, false, Table(" b")},
    {"GapsLeaveTheirChannelsUnassigned", StoredValue{ValueType::String, "a c  f\0"s}, "2,4,5",
     false, Table("a\0c\0\0f"s)},
    {"GapOverACharacterKeepsIt", StoredValue{ValueType::String, "abc\0"s}, "2", false,
     Table("abc")},
    {"MalformedGapsAreSkipped", StoredValue{ValueType::String, "a c d\0"s}, "x,2,,11,-1,4 ,0",
     false, Table("a\0c d"s)},
};

class LoadTest : public AppTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, FillsTheTableAndTheCaptions) {
  const LoadCase& c = GetParam();
  // The store is filled before Start, because the load runs during it.
  if (c.keySet) Store("KeySet", c.keySet->type, c.keySet->data);
  if (c.keyGaps) Store("KeyGaps", ValueType::String, *c.keyGaps + '\0');
  store.SetOpenFails(c.openFails);

  Start();

  EXPECT_EQ(KeyTable(), c.table);
  EXPECT_EQ(ShownCaptions(), CaptionsOf(c.table));
  EXPECT_TRUE(ui.Errors().empty());
  EXPECT_EQ(store.Writes(), 0);
  EXPECT_EQ(store.OpenKeys(), 0) << "the key stays open after the load";
}

INSTANTIATE_TEST_SUITE_P(StoredForms, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

using KeyTableTest = AppTest;

TEST_F(KeyTableTest, WrongTypeShowsTheErrorBoxAndTheStartGoesOn) {
  // Bytes of a type other than string are a fault; the same type without bytes would load as an
  // empty table.
  Store("KeySet", ValueType::Other, "\x01\x00\x00\x00"s);

  Start();

  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  EXPECT_EQ(ui.Errors()[0].message, "Invalid data type for 'KeySet'.");
  // A fault leaves the table empty, unlike a key that cannot be opened, which gives the digits and
  // colon.
  EXPECT_EQ(KeyTable(), Table(""));
  EXPECT_EQ(store.OpenKeys(), 0);
  // Started all the same: the main window with its icon, and the window opens.
  EXPECT_EQ(app->MainForm(), form);
  EXPECT_EQ(notify.Icons().size(), 1u);
  OpenWindow();

  // The next save replaces the value with a string.
  Assign(1, 'q');
  PressOK();
  ASSERT_TRUE(Stored("KeySet"));
  EXPECT_EQ(Stored("KeySet")->type, ValueType::String);
  EXPECT_EQ(StoredString("KeySet"), "q");
}

// A damaged KeyGaps only refines KeySet: the table loads without it, the box says so once,
// and the next save stores both values as strings again.
struct DamagedGapsCase {
  const char* name;
  StoredValue keyGaps;
  std::string table;  // loaded from KeySet "a c"
  bool told;
};
void PrintTo(const DamagedGapsCase& c, std::ostream* os) {
  *os << c.name;
}

// The type decides, not the bytes: "2" plus a zero stored as another type is ignored and the space
// on channel 2 stays, while as an expand string it is a gap and the slot becomes zero.
const DamagedGapsCase kDamagedGapsCases[] = {
    {"NumberReadsAsNoGaps", StoredValue{ValueType::Other, "\x02\x00\x00\x00"s}, Table("a c"), true},
    {"BinaryThatLooksLikeGapsReadsAsNoGaps", StoredValue{ValueType::Other, "2\0"s}, Table("a c"),
     true},
    {"EmptyValueOfAnyTypeIsNoGapsAndNoFault", StoredValue{ValueType::Other, ""s}, Table("a c"),
     false},
    {"ExpandStringIsAString", StoredValue{ValueType::ExpandString, "2\0"s}, Table("a\0c"s), false},
};

class DamagedGapsTest : public AppTest, public ::testing::WithParamInterface<DamagedGapsCase> {};

TEST_P(DamagedGapsTest, LoadsKeySetAndSaysSoOnce) {
  const DamagedGapsCase& c = GetParam();
  StoreKeySet("a c\0"s);
  Store("KeyGaps", c.keyGaps.type, c.keyGaps.data);

  Start();

  EXPECT_EQ(KeyTable(), c.table);
  EXPECT_EQ(ShownCaptions(), CaptionsOf(c.table));
  EXPECT_EQ(store.OpenKeys(), 0);
  if (!c.told) {
    EXPECT_TRUE(ui.Errors().empty());
    return;
  }
  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  const std::string message = ui.Errors()[0].message;
  // Searching backwards from position 0 can match only at the beginning, so this tests for a
  // prefix; the rest of the message is left free except for the advice and the full stop.
  EXPECT_EQ(message.rfind("Invalid data type for 'KeyGaps'. ", 0), 0u) << message;
  EXPECT_NE(message.find("press OK"), std::string::npos) << message;
  EXPECT_EQ(message.back(), '.');
  // Started all the same, the window opens, and OK stores both values as strings.
  EXPECT_EQ(app->MainForm(), form);
  EXPECT_EQ(notify.Icons().size(), 1u);
  OpenWindow();
  Assign(4, 'd');
  PressOK();
  EXPECT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(Stored("KeyGaps")->type, ValueType::String);
  EXPECT_EQ(StoredString("KeySet"), "a cd");
  Stop();
  Start();
  EXPECT_EQ(KeyTable(), Table("a cd"));
  // Errors accumulate in ui across Stop and Start, so a count still at 1 means the second load
  // reported nothing.
  EXPECT_EQ(ui.Errors().size(), 1u) << "said again after the save repaired the value";
}

INSTANTIATE_TEST_SUITE_P(StoredForms, DamagedGapsTest, ::testing::ValuesIn(kDamagedGapsCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// With no usable KeySet the gaps have nothing to refine, so one box is expected rather than two.
TEST_F(KeyTableTest, KeySetOfTheWrongTypeIsTheOnlyFaultToldWhenBothAreDamaged) {
  Store("KeySet", ValueType::Other, "\x01\x00\x00\x00"s);
  Store("KeyGaps", ValueType::Other, "\x02\x00\x00\x00"s);

  Start();

  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].message, "Invalid data type for 'KeySet'.");
  EXPECT_EQ(KeyTable(), Table(""));
}

// --- save and load again ------------------------------------------------------------------------

struct SaveCase {
  const char* name;
  std::string table;
  std::string keySet;  // as stored
};
void PrintTo(const SaveCase& c, std::ostream* os) {
  *os << c.name;
}

// Gaps before the last assigned channel are stored as spaces and those after it are dropped: a,
// zero, c, zero, zero, f, three zeros, j is saved as "a c  f   j", but "abcd" gets no padding. In
// SpaceBesideAGap channels 1 and 2 both become spaces, so KeySet alone cannot bring the table back
// and the reload depends on KeyGaps too.
const SaveCase kSaveCases[] = {
    {"Full", "abcdefghij", "abcdefghij"},
    {"ChannelsOneToFour", Table("abcd"), "abcd"},
    {"Empty", Table(""), ""},
    {"Gapped", Table("a\0c\0\0f\0\0\0j"s), "a c  f   j"},
    {"OnlyChannel10", Table("\0\0\0\0\0\0\0\0\0z"s), "         z"},
    {"SpaceBesideAGap", Table(" \0x"s), "  x"},
    {"ControlAndHighBytes", Table("\xE9\0\r\x80"s), "\xE9 \r\x80"},
};

class SaveTest : public AppTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTest, ComesBackSlotForSlot) {
  const SaveCase& c = GetParam();
  Start();
  OpenWindow();
  // Unassigned slots are skipped, not typed as zero bytes. The characters of one case must differ
  // from each other, since a repeat would be refused.
  for (int n = 1; n <= 10; ++n)
    if (const char key = c.table[static_cast<std::size_t>(n - 1)]; key != '\0') Assign(n, key);
  ASSERT_EQ(KeyTable(), c.table);

  PressOK();

  EXPECT_FALSE(form->Visible());
  EXPECT_TRUE(ui.Errors().empty());
  EXPECT_EQ(StoredString("KeySet"), c.keySet);
  EXPECT_EQ(Stored("KeySet")->type, ValueType::String);
  EXPECT_EQ(store.OpenKeys(), 0);

  // Stop and Start load the table from the store afresh; checking it before would only show what
  // was still in memory.
  Stop();
  Start();
  EXPECT_EQ(KeyTable(), c.table);
  EXPECT_EQ(ShownCaptions(), CaptionsOf(c.table));
}

INSTANTIATE_TEST_SUITE_P(Tables, SaveTest, ::testing::ValuesIn(kSaveCases),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(KeyTableTest, GapsOfAnEarlierSaveDoNotReachALaterOne) {
  Start();
  OpenWindow();
  Assign(1, 'a');
  Assign(3, 'c');
  PressOK();
  ASSERT_EQ(StoredString("KeySet"), "a c");

  // Channel 2 now really types a space, where the placeholder stood before.
  OpenWindow();
  // KeySet reads "a c" after this save too; only the gaps differ. If the 2 from the first save
  // were kept, the load would take this space for a placeholder and clear channel 2.
  Assign(2, ' ');
  PressOK();
  Stop();
  Start();

  EXPECT_EQ(KeyTable(), Table("a c"));
}

// --- a save that fails --------------------------------------------------------------------------

struct SaveFailure {
  const char* name;
  bool openFails;
  bool writeFails;
  std::string why;      // the store's own sentence on the failure
  std::string message;  // in the error box
};
void PrintTo(const SaveFailure& c, std::ostream* os) {
  *os << c.name;
}

class SaveFailureTest : public AppTest, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveFailureTest, ShowsTheErrorBoxKeepsTheTableAndTheStoredValue) {
  StoreKeySet("old\0"s);
  Start();
  OpenWindow();
  Assign(4, 'n');
  // Set only after Start, so the load succeeds and the failure hits the save alone.
  store.SetOpenFails(GetParam().openFails);
  store.SetWriteFails(GetParam().writeFails, GetParam().why);

  PressOK();

  EXPECT_FALSE(form->Visible());
  ASSERT_EQ(ui.Errors().size(), 1u);
  EXPECT_EQ(ui.Errors()[0].caption, "Padwise");
  EXPECT_EQ(ui.Errors()[0].message, GetParam().message);
  EXPECT_EQ(KeyTable(), Table("oldn"));
  // The stored value must come through a failed save whole, not emptied or half written.
  EXPECT_EQ(StoredString("KeySet"), "old");
  EXPECT_EQ(store.OpenKeys(), 0);

  // Once the store works again, the next OK stores what the user assigned.
  store.SetOpenFails(false);
  store.SetWriteFails(false);
  // Nothing is assigned here, so "oldn" can only come from the table kept in memory.
  OpenWindow();
  PressOK();
  EXPECT_EQ(StoredString("KeySet"), "oldn");
  EXPECT_EQ(ui.Errors().size(), 1u);
}

// The store's sentence follows the fixed text only when the key opened and the write failed; with
// no sentence the text just ends in its full stop. The last case sets both failures to show that
// the open failure decides the message.
const SaveFailure kSaveFailures[] = {
    {"KeyCannotBeOpened", true, false, "", "Failed to set data for 'KeySet'."},
    {"WriteFails", false, true, "", "Failed to set data for 'KeySet'."},
    {"WriteFailsAndTheStoreSaysWhy", false, true,
     "Padwise could not write /k.conf: No space left on device; free some space and press OK "
     "again.",
     "Failed to set data for 'KeySet'. Padwise could not write /k.conf: No space left on "
     "device; free some space and press OK again."},
    // A cause left from an earlier write is not told for a key that did not open.
    {"KeyCannotBeOpenedAfterAFailedWrite", true, true, "stale cause.",
     "Failed to set data for 'KeySet'."},
};
INSTANTIATE_TEST_SUITE_P(Store, SaveFailureTest, ::testing::ValuesIn(kSaveFailures),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace pw::test
