/*
 * Checks the settings store through its raw text: the typed readers must turn missing, odd or
 * out-of-range text into a usable value, and the writers must put their text on disk. Each test
 * gets its own fixture with an empty store. Where a writer would not produce the text wanted, the
 * test puts it in with setValue and then calls the reader.
 */
#include "app/Settings.h"
#include "main_window_support.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class SettingsStore : public testing::Test {
protected:
    // An empty store with nothing behind it.
    apptest::FirstLaunch firstLaunch;

    // The store's file as another process would read it.
    static juce::String valueOnDisk(const char* key)
    {
        // A second PropertiesFile on the same path loads from disk, so a value held only in the
        // store's memory shows up here as "<absent>" or as its older text.
        juce::PropertiesFile reread(Zolt::prefs()->getFile(), juce::PropertiesFile::Options());
        return reread.getValue(key, "<absent>");
    }
};

TEST_F(SettingsStore, LivesInConfigFolderOfHome)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    EXPECT_EQ(Zolt::prefs()->getFile(), home.getChildFile(".config/ZOLT/ZOLT.settings"));
}

TEST_F(SettingsStore, EmptyStoreGivesTheTableDefaults)
{
    EXPECT_EQ(Zolt::storedDefaultTier(), 3);
    EXPECT_EQ(Zolt::storedExportFolder(), juce::File());
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::hasOnboarded));
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::coachMarksShown));
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::crashPromptsOff));
    EXPECT_EQ(Zolt::storedCrashScanMs(), 0);
    EXPECT_EQ(Zolt::storedFaqVersion(), 1);
}

// The default of 3 is for a missing key only. Text that is present but not a number counts as 0,
// so "abc" and "" give 0, while "7" is cut to 3 and "-2" raised to 0.
TEST_F(SettingsStore, DefaultTierReadsClampedToLowThroughSmart)
{
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {
        { "0", 0 }, { "1", 1 }, { "2", 2 }, { "3", 3 }, { "7", 3 }, { "-2", 0 }, { "abc", 0 }, { "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Zolt::prefs()->setValue(Zolt::keys::defaultTier, juce::String(c.stored));
        EXPECT_EQ(Zolt::storedDefaultTier(), c.expected);
    }
}

TEST_F(SettingsStore, DefaultTierWriterClampsAndSavesAtOnce)
{
    // No save is asked for between the write and the reread, so the writer itself must save. The
    // clamped number is what reaches the file: 9 is stored as "3".
    Zolt::storeDefaultTier(9);
    EXPECT_EQ(valueOnDisk(Zolt::keys::defaultTier), "3");
    Zolt::storeDefaultTier(-4);
    EXPECT_EQ(valueOnDisk(Zolt::keys::defaultTier), "0");
    Zolt::storeDefaultTier(1);
    EXPECT_EQ(valueOnDisk(Zolt::keys::defaultTier), "1");
}

TEST_F(SettingsStore, BooleansAreStoredAsOneAndZero)
{
    Zolt::storeFlag(Zolt::keys::hasOnboarded, true);
    // The text is checked as well as the flag, because the reader would also accept other numbers.
    EXPECT_EQ(valueOnDisk(Zolt::keys::hasOnboarded), "1");
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::hasOnboarded));
    Zolt::storeFlag(Zolt::keys::hasOnboarded, false);
    EXPECT_EQ(valueOnDisk(Zolt::keys::hasOnboarded), "0");
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::hasOnboarded));

    // Any non-zero number reads true; text that is not a number reads false.
    Zolt::prefs()->setValue(Zolt::keys::coachMarksShown, "5");
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::coachMarksShown));
    Zolt::prefs()->setValue(Zolt::keys::coachMarksShown, "yes");
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::coachMarksShown));
}

TEST_F(SettingsStore, CrashScanTimeKeepsAllSixtyFourBits)
{
    // Too large for 32 bits (at most 2147483647 signed), so narrowing on the way in or out would
    // change it.
    const juce::int64 ms = 1700000000123;
    Zolt::storeCrashScanMs(ms);
    EXPECT_EQ(valueOnDisk(Zolt::keys::crashScanMs), "1700000000123");
    EXPECT_EQ(Zolt::storedCrashScanMs(), ms);
    Zolt::prefs()->setValue(Zolt::keys::crashScanMs, "never");
    EXPECT_EQ(Zolt::storedCrashScanMs(), 0);
}

TEST_F(SettingsStore, ExportFolderIsUsedOnlyWhileItIsAnExistingDirectory)
{
    testsig::TempDir dir;
    const juce::File folder(juce::String((dir / "masters").string()));
    ASSERT_TRUE(folder.createDirectory().wasOk());

    Zolt::storeExportFolder(folder);
    EXPECT_EQ(valueOnDisk(Zolt::keys::defaultExportFolder), folder.getFullPathName());
    EXPECT_EQ(Zolt::storedExportFolder(), folder);

    // A plain file is not taken as a folder.
    const auto file = folder.getSiblingFile("song.wav");
    ASSERT_TRUE(file.replaceWithText("x"));
    // Storing a plain file leaves the earlier folder in force.
    Zolt::storeExportFolder(file);
    EXPECT_EQ(Zolt::storedExportFolder(), folder);

    // Existence is judged at each read, so a folder deleted after it was stored reads as no
    // folder.
    ASSERT_TRUE(folder.deleteRecursively());
    EXPECT_EQ(Zolt::storedExportFolder(), juce::File());

    Zolt::prefs()->setValue(Zolt::keys::defaultExportFolder, "relative/folder");
    EXPECT_EQ(Zolt::storedExportFolder(), juce::File());
}

}  // namespace

namespace {

TEST_F(SettingsStore, ASaveKeepsTheFilesMode)
{
    // The first save creates the file, which chmod needs.
    Zolt::storeDefaultTier(1);
    const auto path = Zolt::prefs()->getFile().getFullPathName();
    // Mode 0644 comes last so that the final reread can open the file.
    for (const mode_t mode : { mode_t(0600), mode_t(0000), mode_t(0640), mode_t(0644) }) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.toRawUTF8(), mode), 0);
        Zolt::storeDefaultTier(mode == 0600 ? 2 : 0);
        struct stat info {};
        ASSERT_EQ(::stat(path.toRawUTF8(), &info), 0);
        // The mask drops the file type bits and keeps the permission and special bits.
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    EXPECT_EQ(valueOnDisk(Zolt::keys::defaultTier), "0");
}

}  // namespace
