// Storing a settings file where the file system refuses part of the work:
// the calls that fail on a full disk, out of inodes or for want of rights
// fail here on purpose, through the overload the plug-ins do not use.
#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/plugin.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

// errno values the played calls fail with; 0: as the system does.
int createFails = 0;
int ownerFails = 0;
int reserveFails = 0;

const platform::FileReplaceCalls played{
    [](const char* name) {
        if (createFails == 0) return platform::systemFileReplaceCalls().createNew(name);
        errno = createFails;
        return -1;
    },
    [](int fd, unsigned owner, unsigned group) {
        if (ownerFails == 0) return platform::systemFileReplaceCalls().changeOwner(fd, owner, group);
        errno = ownerFails;
        return -1;
    },
    [](int fd, long long length) {
        return reserveFails == 0 ? platform::systemFileReplaceCalls().reserve(fd, length) : reserveFails;
    },
};

// Several pages, so that a rewrite cut short shows.
std::string settings(const std::string& line, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += line + std::to_string(i) + "\n";
    return text;
}

const std::string oldText = settings("<old setting/>", 400);
const std::string newText = settings("<new, longer setting/>", 500);
constexpr const char* file = "settings/device.xml";

struct Stored {
    std::string text;
    ino_t inode = 0;
    std::vector<std::string> names;  // in the folder, sorted
};

Stored stored(const oxtest::ScratchDir& dir) {
    Stored s;
    s.text = dir.read(file);
    struct stat st {};
    if (stat(file, &st) == 0) s.inode = st.st_ino;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/settings"))
        s.names.push_back(entry.path().filename().string());
    std::sort(s.names.begin(), s.names.end());
    return s;
}

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        createFails = ownerFails = reserveFails = 0;
        dir.makeDir("settings");
        dir.write(file, oldText);
        before = stored(dir);
    }

    bool save(const std::string& text) { return platform::replaceFileContents(file, text, error, played); }

    oxtest::ScratchDir dir;
    Stored before;
    std::error_code error;
};

std::error_code code(int value) {
    return {value, std::generic_category()};
}

}  // namespace

// Out of space, inodes or quota, the new file cannot be made beside the old
// one; rewriting the old one in place could stop halfway.
TEST_F(FileReplace, NoRoomForANewFileFailsTheSaveAndLeavesTheOldOneWhole) {
    for (int failure : {ENOSPC, EDQUOT, EMFILE}) {
        SCOPED_TRACE(std::strerror(failure));
        createFails = failure;
        EXPECT_FALSE(save(newText));
        EXPECT_EQ(error, code(failure));
        const Stored after = stored(dir);
        EXPECT_TRUE(after.text == oldText) << "the old file was changed: " << after.text.size() << " bytes";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.names, before.names);
    }
}

// Where a new file would not be kept as the old one is, the old one is
// written over: same file, new contents, no new file left behind.
TEST_F(FileReplace, RewritesInPlaceWhereANewFileWouldNotDo) {
    const struct {
        const char* why;
        int create, owner;
    } cases[] = {
        {"a folder the process may not write", EACCES, 0},
        {"a folder that refuses new files", EPERM, 0},
        {"an owner the new file cannot have", 0, EPERM},
    };
    std::string text = oldText;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        createFails = c.create;
        ownerFails = c.owner;
        text += c.why;
        EXPECT_TRUE(save(text)) << error.message();
        const Stored after = stored(dir);
        EXPECT_TRUE(after.text == text) << after.text.size() << " bytes";
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.names, before.names);
    }
}

// The rewrite in place makes room for the new length before it writes over
// the old contents, with the file system's reservation or, where it has
// none, by writing past the old end first; a full disk then fails the save
// with the old contents whole.
TEST_F(FileReplace, RewriteInPlaceNeverCutsTheOldContents) {
    const struct {
        const char* why;
        int reserve;
        bool diskFull;
        const std::string& text;
        int failure;  // 0: saved
    } cases[] = {
        {"longer contents", 0, false, newText, 0},
        {"shorter contents", 0, false, oldText.substr(0, 100), 0},
        {"nothing", 0, false, "", 0},
        {"longer contents, no reservation", EOPNOTSUPP, false, newText, 0},
        {"shorter contents, no reservation", EOPNOTSUPP, false, oldText.substr(0, 100), 0},
        {"a full disk", 0, true, newText, EFBIG},
        {"a full disk, no reservation", EOPNOTSUPP, true, newText, EFBIG},
        {"a reservation refused", ENOSPC, false, newText, ENOSPC},
    };
    createFails = EACCES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        dir.write(file, oldText);
        reserveFails = c.reserve;
        bool saved = false;
        {
            // The new contents do not fit, the old ones do.
            std::unique_ptr<oxtest::FileSizeLimit> limit;
            if (c.diskFull) limit = std::make_unique<oxtest::FileSizeLimit>(oldText.size() + 100);
            saved = save(c.text);
        }
        EXPECT_EQ(saved, c.failure == 0) << error.message();
        if (c.failure) {
            EXPECT_EQ(error, code(c.failure));
        }
        const Stored after = stored(dir);
        const std::string& expected = c.failure ? oldText : c.text;
        EXPECT_TRUE(after.text == expected) << after.text.size() << " bytes, not " << expected.size();
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_EQ(after.names, before.names);
    }
}
