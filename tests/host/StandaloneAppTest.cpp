// The standalone app as a musician starts it: on a display (CTest runs this under
// Xvfb), with the demo instrument in the folder beside it and ALSA's default
// output written to a WAV file. It must show the demo's panel, and a mouse click
// on its on-screen keyboard must sound at the output. Without a display the test
// is skipped.
#include "DesktopDriver.h"
#include "OnADisplay.h"
#include "WindowCapture.h"
#include "gui/CPlayerGUI.h"
#include "gui/GuiSupport.h"
#include "gui/CPlayerKeyboard.h"
#include "gui/PanelValues.h"
#include "engine/TInstrument.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// Starts a program with this process's environment changed by `changes` (an
// empty value removes the variable); returns its process id, or -1. The program
// is the file `program`, or the first argument when that is empty.
pid_t spawnWith(const juce::StringArray& arguments, const std::map<std::string, std::string>& changes,
                const juce::String& program = {})
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        if (changes.count(entry.substr(0, entry.find('='))) == 0)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (! value.empty())
            environment.push_back(name + "=" + value);

    std::vector<std::string> argumentStrings;
    for (const auto& a : arguments)
        argumentStrings.push_back(a.toStdString());
    std::vector<char*> argv, envp;
    for (auto& a : argumentStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto file = program.isEmpty() ? argumentStrings.front() : program.toStdString();
    pid_t pid = -1;
    return posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that is ended when the test ends, however it ends.
struct RunningApp
{
    pid_t pid = -1;
    ~RunningApp()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitFor(pid);
        }
    }
};

// ALSA's default output, paced as a sound card paces it. The app's output is a
// WAV stream into a named pipe that this reads at the stream's sample rate: the
// app's audio thread waits for room in the pipe as it would for a card. It keeps
// the peak of what came before the click and of what came after it.
class PacedOutput
{
public:
    explicit PacedOutput(const juce::File& pipeFile) : path(pipeFile.getFullPathName().toStdString())
    {
        ready = mkfifo(path.c_str(), 0600) == 0;
        if (ready)
            reader = std::thread([this] { run(); });
    }

    ~PacedOutput()
    {
        stopping = true;
        // A reader still waiting for the app to open its output stops waiting.
        if (const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            close(fd);
        if (reader.joinable())
            reader.join();
    }

    bool isReady() const noexcept { return ready; }
    bool hasStreamed() const noexcept { return streamed; }
    void clickFollows() noexcept { clicked = true; }
    float peakBeforeClick() const noexcept { return before; }
    float peakAfterClick() const noexcept { return after; }

private:
    void run()
    {
        // The app opens its output more than once (to test it, then to play).
        while (! stopping)
        {
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0)
                return;
            if (! stopping)
                readStream(fd);
            close(fd);
        }
    }

    static bool readFully(int fd, char* data, size_t size)
    {
        while (size > 0)
        {
            const auto got = read(fd, data, size);
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }

    void readStream(int fd)
    {
        char header[44] {};
        if (! readFully(fd, header, sizeof(header)) || std::memcmp(header, "RIFF", 4) != 0 ||
            std::memcmp(header + 36, "data", 4) != 0)
            return;
        const int tag = juce::ByteOrder::littleEndianShort(header + 20);
        const int channels = juce::ByteOrder::littleEndianShort(header + 22);
        const int rate = juce::ByteOrder::littleEndianInt(header + 24);
        const int bits = juce::ByteOrder::littleEndianShort(header + 34);
        if (! ((tag == 1 && (bits == 16 || bits == 32)) || (tag == 3 && bits == 32)) || channels < 1 || rate < 8000)
            return;
        const int bytes = bits / 8;
        const double bytesPerMs = rate * channels * bytes / 1000.0;
        streamed = true;

        const auto start = std::chrono::steady_clock::now();
        double consumed = 0.0;
        std::vector<char> block(static_cast<size_t>(bytes * channels * 256));
        for (;;)
        {
            const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (consumed > ms * bytesPerMs)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // Whole blocks of whole frames: the writer's blocks are many frames long.
            if (! readFully(fd, block.data(), block.size()))
                return;
            consumed += static_cast<double>(block.size());
            float peak = 0.0f;
            for (size_t i = 0; i + static_cast<size_t>(bytes) <= block.size(); i += static_cast<size_t>(bytes))
            {
                float v = 0.0f;
                if (tag == 3)
                    std::memcpy(&v, block.data() + i, 4);
                else if (bits == 32)
                    v = static_cast<float>(juce::ByteOrder::littleEndianInt(block.data() + i)) / 2147483648.0f;
                else
                    v = static_cast<float>(
                            static_cast<juce::int16>(juce::ByteOrder::littleEndianShort(block.data() + i))) /
                        32768.0f;
                peak = std::max(peak, std::abs(v));
            }
            // What is read before the click was played before it.
            auto& kept = clicked ? after : before;
            kept = std::max(kept.load(), peak);
        }
    }

    std::string path;
    bool ready = false;
    std::thread reader;
    // Written by the reader, read by the test once the app has gone (the atomics
    // make the reads safe however the test ends).
    std::atomic<bool> stopping { false }, streamed { false }, clicked { false };
    std::atomic<float> before { 0.0f }, after { 0.0f };
};

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The first window of the app's that `wanted` accepts, waited for up to `ms`.
std::optional<desktop::ShownWindow>
waitForWindow(int pid, const std::function<bool(const desktop::ShownWindow&)>& wanted, int ms)
{
    for (int waited = 0; waited <= ms; waited += 50)
    {
        for (const auto& w : desktop::windowsOf(pid))
            if (wanted(w))
                return w;
        pump(50);
    }
    return std::nullopt;
}

// The app with the demo in the instrument folder beside it, its output in a
// paced pipe, and its window showing the demo's panel.
class StandaloneApp : public OnADisplay
{
protected:
    void SetUp() override
    {
        OnADisplay::SetUp();
        if (! IsSkipped())
            tolerateXErrors();
    }

    void startWithDemo()
    {
        // The app, and the demo in the instrument folder beside it.
        const auto app = folder.file("app/TSPWin");
        ASSERT_TRUE(app.getParentDirectory().createDirectory());
        ASSERT_TRUE(juce::File(TSP_STANDALONE_APP).copyFileTo(app));
        ASSERT_TRUE(app.setExecutePermission(true));
        const auto demoFolder = folder.file("demo");
        const auto made = spawnWith({ "/bin/bash", juce::String(TSP_SOURCE_DIR) + "/resources/demo/make-demo.sh",
                                      demoFolder.getFullPathName() },
                                    { { "TSP", TSP_TOOL } });
        ASSERT_GT(made, 0);
        ASSERT_EQ(waitFor(made), 0) << "make-demo.sh failed";
        const auto demo = folder.file("app/TSPWin.instruments/Demo.tse");
        ASSERT_TRUE(demo.getParentDirectory().createDirectory());
        ASSERT_TRUE(demoFolder.getChildFile("Demo.tse").copyFileTo(demo));

        // ALSA's default output: a WAV stream into a pipe that this test plays out.
        const auto output = folder.file("output.wav");
        played = std::make_unique<PacedOutput>(output);
        ASSERT_TRUE(played->isReady());
        const auto alsaConfig = folder.file("asound.conf");
        ASSERT_TRUE(alsaConfig.replaceWithText("pcm.null { type null }\n"
                                               "pcm.default { type file slave.pcm \"null\" file \"" +
                                               output.getFullPathName() + "\" format \"wav\" }\n"));

        // The panel the window must show, drawn here from the same file.
        TInstrument instrument;
        ASSERT_TRUE(instrument.loadFromFile(demo.getFullPathName().toStdString()));
        CPlayerGUI panel(&instrument, nullptr);
        panel.loadLayout();
        PanelValues::refresh(panel, instrument);
        expected = panel.createComponentSnapshot(panel.getLocalBounds());
        for (auto* child : panel.getChildren())
            if (dynamic_cast<CPlayerKeyboard*>(child) != nullptr)
                keyboard = child->getBounds();
        for (auto* label : panel.labels)
            if (PanelValues::bindingOf(*label) == 1)
                instrumentName = label->getBounds();
        ASSERT_FALSE(keyboard.isEmpty()) << "the demo's panel has no keyboard";
        ASSERT_FALSE(instrumentName.isEmpty()) << "the demo's panel shows no instrument name";

        // Started as a shell or a menu starts an installed app: through a link to
        // it on the PATH, with only the link's name as its first argument. The
        // instruments are still those beside the app itself. The PATH holds
        // nothing else: the file choosers are the app's own windows, never a
        // desktop's dialog program that this test could not see or close.
        const auto link = folder.file("bin/tspwin");
        ASSERT_TRUE(link.getParentDirectory().createDirectory());
        ASSERT_TRUE(app.createSymbolicLink(link, true));
        running.pid = spawnWith({ "tspwin" },
                                { { "HOME", folder.file("home").getFullPathName().toStdString() },
                                  { "PATH", link.getParentDirectory().getFullPathName().toStdString() },
                                  { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() } },
                                link.getFullPathName());
        ASSERT_GT(running.pid, 0);

        // The window, once the demo's panel fills it: the panel lies below the app's title bar.
        double difference = 1.0;
        for (int attempt = 0; attempt < 40 && difference > 0.06; ++attempt)
        {
            pump(250);
            window = desktop::findWindowOf(running.pid);
            bounds = desktop::screenBounds(window);
            if (window == 0 || bounds.getWidth() < expected.getWidth() || bounds.getHeight() < expected.getHeight())
                continue;
            picture = captureWindow(window, bounds.getWidth(), bounds.getHeight());
            if (picture.isValid())
                difference = differenceFromPanel();
        }
        ASSERT_NE(window, 0u) << "the app showed no window";
        ASSERT_TRUE(picture.isValid());
        panelOrigin = bounds.getBottomLeft().translated(0, -expected.getHeight());
    }

    // How far the window's content, below its title bar, is from the panel.
    double differenceFromPanel() const
    {
        return gui_test::meanDifference(picture.getClippedImage({ 0, bounds.getHeight() - expected.getHeight(),
                                                                  expected.getWidth(), expected.getHeight() }),
                                        expected);
    }

    TempFolder folder;
    std::unique_ptr<PacedOutput> played;
    RunningApp running;
    unsigned long window = 0;
    juce::Rectangle<int> bounds;   // the window's, on the screen
    juce::Image expected, picture;
    juce::Rectangle<int> keyboard, instrumentName;   // on the panel
    juce::Point<int> panelOrigin;                    // on the screen
};
}   // namespace

TEST_F(StandaloneApp, ShowsTheDemosPanelAndPlaysAClickedKey)
{
    ASSERT_NO_FATAL_FAILURE(startWithDemo());
    // The meters sweep down from full scale as the panel opens: let them settle.
    pump(3000);
    picture = captureWindow(window, bounds.getWidth(), bounds.getHeight());
    ASSERT_TRUE(picture.isValid());
    const double difference = differenceFromPanel();
    auto saved =
        juce::File::getCurrentWorkingDirectory().getChildFile("editor-pictures").getChildFile("standalone.png");
    saved.getParentDirectory().createDirectory();
    saved.deleteFile();
    {
        juce::FileOutputStream stream(saved);
        juce::PNGImageFormat().writeImageToStream(picture, stream);
    }
    ASSERT_LT(difference, 0.06) << "not the demo's panel: see " << saved.getFullPathName();
    ASSERT_TRUE(played->hasStreamed()) << "the app opened no audio output";

    // Nothing sounds until the click; the click on a white key of the keyboard sounds.
    played->clickFollows();
    ASSERT_TRUE(desktop::click(panelOrigin + keyboard.getCentre().withY(keyboard.getBottom() - 8), 300));
    pump(1000);
    kill(running.pid, SIGKILL);
    waitFor(running.pid);
    running.pid = -1;

    EXPECT_EQ(played->peakBeforeClick(), 0.0f) << "sound before the click";
    EXPECT_GT(played->peakAfterClick(), 0.01f) << "the click on the keyboard did not sound";
}

TEST_F(StandaloneApp, TheInstrumentNameOpensItsMenuOnAClickAndTheFileChooserOnADoubleClick)
{
    // How long a window may take to open or close: the waits end as soon as it
    // has, and on a loaded machine (load 16) three seconds were once too few.
    constexpr int windowWaitMs = 10000;
    ASSERT_NO_FATAL_FAILURE(startWithDemo());
    const auto name = panelOrigin + instrumentName.getCentre();
    // The framework's popup menus are windows of their own, named "menu".
    const auto isMenu = [](const desktop::ShownWindow& w) { return w.title == "menu"; };
    const auto titled = [](const juce::String& title) {
        return [title](const desktop::ShownWindow& w) { return w.title == title; };
    };
    // Cancels a chooser with the Escape key, and waits until it has gone. The
    // key goes down once the chooser has the keyboard (a chooser shows before it
    // takes it), and is held until the chooser goes, as a hand holds it: the
    // chooser's Escape is its Cancel button's shortcut, which the framework
    // fires only while the key is still down when it handles the press, much
    // later on a slow build.
    const auto close = [&](const desktop::ShownWindow& chooser) {
        for (int waited = 0; waited < windowWaitMs && ! desktop::hasKeyboardFocus(chooser.id); waited += 50)
            pump(50);
        ASSERT_TRUE(desktop::hasKeyboardFocus(chooser.id)) << "the chooser did not take the keyboard";
        const auto gone = [&] {
            const auto shown = desktop::windowsOf(running.pid);
            return std::none_of(shown.begin(), shown.end(), [&](const auto& w) { return w.id == chooser.id; });
        };
        ASSERT_TRUE(desktop::holdKeyUntil("Escape", windowWaitMs, gone)) << "the chooser did not close";
        // The next click is a click of its own, not the third of a series.
        pump(juce::MouseEvent::getDoubleClickTimeout() + 200);
    };

    // A double-click as hands make one: the presses a little apart, never a menu.
    for (const int gapMs : { 40, 150 })
    {
        SCOPED_TRACE(gapMs);
        ASSERT_TRUE(desktop::click(name, 30, 2, gapMs));
        const auto chooser = waitForWindow(running.pid, titled("Open Instrument"), windowWaitMs);
        ASSERT_TRUE(chooser.has_value()) << "the double-click opened no file chooser";
        EXPECT_FALSE(waitForWindow(running.pid, isMenu, 0)) << "a menu opened too";
        ASSERT_NO_FATAL_FAILURE(close(*chooser));
    }

    // One click opens the menu; its last two items open the two choosers. The
    // keys go where the pointer is (there is no window manager), and the menu's
    // own window takes none: they reach the open menu through the app's window,
    // as a user's arrow keys do.
    struct Pick
    {
        int upPresses;
        const char* chooserTitle;
    };
    for (const auto& pick : { Pick { 1, "Locate instrument folder" }, Pick { 2, "Open Instrument" } })
    {
        SCOPED_TRACE(pick.chooserTitle);
        // A press within the double-click time of the last one on the name
        // counts as its second or third click, which opens no menu: a hand
        // coming back to the name after a chooser is slower than that, and so
        // is this click (a slow build once handled the last press so late that
        // the next came within the time).
        pump(juce::MouseEvent::getDoubleClickTimeout() + 100);
        ASSERT_TRUE(desktop::click(name, 30));
        const auto menu = waitForWindow(running.pid, isMenu, windowWaitMs);
        ASSERT_TRUE(menu.has_value()) << "the click opened no menu";
        const auto besideMenu = panelOrigin + juce::Point<int>(2, 2);
        ASSERT_FALSE(menu->bounds.contains(besideMenu));
        ASSERT_TRUE(desktop::moveTo(besideMenu));
        pump(100);
        for (int i = 0; i < pick.upPresses; ++i)
            ASSERT_TRUE(desktop::pressKey("Up"));
        ASSERT_TRUE(desktop::pressKey("Return"));
        const auto chooser = waitForWindow(running.pid, titled(pick.chooserTitle), windowWaitMs);
        ASSERT_TRUE(chooser.has_value()) << "the menu item opened no chooser";
        EXPECT_FALSE(waitForWindow(running.pid, isMenu, 0)) << "the menu stayed open";
        ASSERT_NO_FATAL_FAILURE(close(*chooser));
    }
}
