// Child programs with the connection handed over: their failures told,
// and their whole process group stopped.
#include "menu_fixture.h"

TEST_F(MenuTest, ChildFailuresAreToldAfterTheConnectionIsBack)
{
    write_text(root / "C/A.TXT", "a");
    fs::path suicide = root / "bin/suicide";
    write_text(suicide, "#!/bin/sh\nkill -TERM $$\n");
    fs::permissions(suicide, fs::perms::owner_all);
    fs::path interrupt = root / "bin/interrupt";  // as Ctrl-C at a local terminal
    write_text(interrupt, "#!/bin/sh\nkill -INT $PPID\nkill -INT $$\n");
    fs::permissions(interrupt, fs::perms::owner_all);
    // The host ignores SIGXFSZ; a child writing past its file-size limit is
    // ended by it all the same, as anywhere else.
    fs::path too_big = root / "bin/too-big";
    write_text(too_big, "#!/bin/sh\nulimit -f 1\nexec dd if=/dev/zero of=big bs=4096 count=1 2>/dev/null\n");
    fs::permissions(too_big, fs::perms::owner_all);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_xfsz = {};
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    struct Case {
        std::string command;
        std::string message;
    } cases[] = {
        {"/nonexistent/fetch", "Download failed: cannot run fetch (No such file or directory)."},
        {"false", "Download failed: false exited with status 1."},
        {suicide.string(), "Download stopped: suicide was ended by signal 15."},
        {interrupt.string(), "Download stopped: interrupt was ended by signal 2."},
        {too_big.string(), "Download stopped: too-big was ended by signal 25."},
    };
    for (const Case& c : cases) {
        said.clear();
        settings.download_command = c.command;
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        EXPECT_EQ(said, std::vector<std::string>{c.message});
    }
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    EXPECT_EQ(hand_overs, 5);
}

// A cancelled or abandoned child goes with its whole process group: SIGTERM
// first, then SIGKILL for what ignores it, here a grandchild of the
// sysop's script.
TEST_F(MenuTest, StoppingAChildEndsItsWholeGroup)
{
    write_text(root / "C/A.TXT", "a");
    fs::path script = root / "bin/slow";
    fs::path pid_file = root / "grandchild.pid";
    write_text(script,
               "#!/bin/sh\n(trap '' TERM; exec sleep 120) &\necho $! > '" + pid_file.string() + "'\nwait\n");
    fs::permissions(script, fs::perms::owner_all);
    settings.download_command = script.string();
    auto started = [&] { return !read_text(pid_file).empty(); };

    for (bool session_ends : {false, true}) {
        said.clear();
        fs::remove(pid_file);
        std::atomic<bool> done{false};
        std::thread killer;
        if (session_ends) {
            // The session ends while the child runs: nothing more is told.
            services.wait_child = [&](int, int, int) {
                wait_until(started, std::chrono::seconds(30));
                return ChildWait::session_over;
            };
            services.session_over = [] { return true; };
        } else {
            killer = std::thread([&] {
                wait_until(started, std::chrono::seconds(30));
                while (!done.load()) {
                    menu_kill_child();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        EXPECT_EQ(run(MENU_DOWNLOAD, "/F=C:\\A.TXT /A"), 1);
        done.store(true);
        if (killer.joinable())
            killer.join();
        std::vector<std::string> told;
        if (!session_ends)
            told = {"Download stopped: slow was ended by signal 15."};
        EXPECT_EQ(said, told);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
        pid_t grandchild = std::stoi(read_text(pid_file));
        EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }, std::chrono::seconds(10)))
            << "the grandchild " << grandchild << " is still there";
    }
}
