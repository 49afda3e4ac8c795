// Each plug-in's editor, created from its VST3 bundle by a host and shown in a
// real window: size, background, border, title, knob and pickers as captured
// from the X server. The captures are kept as PNG files for a person to look at.

#include "HostParameters.h"
#include "PluginLoader.h"
#include "WindowCapture.h"
#include "WindowInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
using Vantor::Host::captureWindow;

// X has to be prepared before JUCE opens its display, and JUCE's GUI must be
// up on this thread, which then runs the message loop.
class WindowEnvironment : public testing::Environment
{
  public:
    void SetUp() override
    {
        Vantor::Host::prepareXlibForTests();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new WindowEnvironment);

struct PluginCase
{
    const char* name;
    const char* bundle;
    juce::uint32 background; // colour slot 0 of its palette
    juce::uint32 border;     // slot 3
    juce::uint32 ledOff, ledOn;
    juce::Rectangle<int> knob;
};

const PluginCase plugins[] = {
    {"Tunalo", VANTOR_TUNALO_VST3_BUNDLE, 0xff38656b, 0xff8c8c8c, 0xff8c8c8c, 0xffaaadfd, {0, 110, 459, 275}},
    {"Sibilo", VANTOR_SIBILO_VST3_BUNDLE, 0xffc69b67, 0xff979797, 0xffc2a33f, 0xfffffaeb, {0, 120, 459, 265}},
};

int distance(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
           std::abs(a.getBlue() - b.getBlue());
}

int countNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += distance(image.getPixelAt(x, y), colour) <= tolerance;
    return n;
}

void savePng(const juce::Image& image, const juce::String& name)
{
    const juce::File file = juce::File(VANTOR_SCREENSHOT_DIR).getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!out.openedOk() || !png.writeImageToStream(image, out))
        ADD_FAILURE() << "could not write " << file.getFullPathName();
    else
        std::printf("screenshot: %s\n", file.getFullPathName().toRawUTF8());
}

// A host window holding one plug-in editor.
class HostedEditor
{
  public:
    HostedEditor(const PluginCase& plugin)
    {
        juce::String error;
        instance = loader.load(juce::File(plugin.bundle), 48000.0, 512, error);
        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }
        instance->prepareToPlay(48000.0, 512);
        editor.reset(instance->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(editor.get());
        window.addToDesktop(0);
        window.setVisible(true);
    }

    ~HostedEditor()
    {
        if (editor != nullptr)
        {
            window.removeChildComponent(editor.get());
            editor.reset();
        }
        window.removeFromDesktop();
        if (instance != nullptr)
            instance->releaseResources();
    }

    // Runs the message loop until a capture satisfies `ready` (or time is up)
    // and returns the last capture.
    juce::Image captureWhen(const std::function<bool(const juce::Image&)>& ready, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        juce::Image image;
        do
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
            image = captureWindow(window.getWindowHandle());
        } while ((!image.isValid() || !ready(image)) && juce::Time::getMillisecondCounter() < deadline);
        return image;
    }

    // One block of silence, as a playing host would send.
    void processOneBlock()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        instance->processBlock(buffer, midi);
    }

    Vantor::Host::PluginLoader loader;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component window;
};

class EditorWindow : public testing::TestWithParam<PluginCase>
{
  protected:
    void SetUp() override
    {
        if (!Vantor::Host::haveDisplay())
            GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
};

TEST_P(EditorWindow, OpensAtItsSizeAndShowsPaletteTitleAndKnob)
{
    const PluginCase& plugin = GetParam();
    HostedEditor hosted(plugin);
    ASSERT_NE(hosted.editor, nullptr) << "no editor";
    EXPECT_EQ(hosted.editor->getWidth(), 459);
    EXPECT_EQ(hosted.editor->getHeight(), 510);

    const juce::Colour background(plugin.background);
    const auto titleInk = [](const juce::Image& i) {
        return countNear(i, {100, 470, 259, 22}, juce::Colour(0xffdddddd), 40);
    };
    // The plug-in paints its own child window; wait until it has painted.
    auto image = hosted.captureWhen([&](const juce::Image& i)
                                    { return distance(i.getPixelAt(455, 4), background) <= 6 && titleInk(i) > 20; },
                                    5000);
    // A few timer periods more, so that the picture shows the settled editor.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    image = captureWindow(hosted.window.getWindowHandle());
    ASSERT_TRUE(image.isValid()) << "window could not be captured";
    savePng(image, plugin.name);

    EXPECT_EQ(image.getWidth(), 459);
    EXPECT_EQ(image.getHeight(), 510);
    EXPECT_LE(distance(image.getPixelAt(455, 4), background), 6) << image.getPixelAt(455, 4).toDisplayString(false);
    for (const auto p :
         {juce::Point<int>(0, 250), juce::Point<int>(458, 250), juce::Point<int>(230, 0), juce::Point<int>(230, 509)})
        EXPECT_LE(distance(image.getPixelAt(p.x, p.y), juce::Colour(plugin.border)), 6)
            << p.toString() << ": " << image.getPixelAt(p.x, p.y).toDisplayString(false);
    // The shade darkens towards the lower left.
    EXPECT_LT(image.getPixelAt(5, 500).getBrightness(), image.getPixelAt(455, 4).getBrightness() - 0.1f);
    // Title letters in the title colour in the bottom band.
    EXPECT_GT(titleInk(image), 20);
    // The knob's ring of dots.
    EXPECT_GT(countNear(image, plugin.knob, juce::Colour(plugin.ledOff), 20) +
                  countNear(image, plugin.knob, juce::Colour(plugin.ledOn), 20),
              30);
    // The preset name between the arrows.
    EXPECT_GT(countNear(image, {146, 55, 167, 24}, juce::Colour(0xffdddddd), 40), 20);
}

INSTANTIATE_TEST_SUITE_P(Plugins, EditorWindow, testing::ValuesIn(plugins),
                         [](const testing::TestParamInfo<PluginCase>& info) { return std::string(info.param.name); });

// Pixels of the scale-type picker's text: a disabled picker shows only its outline.
int qualityTextInk(const juce::Image& image)
{
    return countNear(image, {250, 396, 33, 17}, juce::Colour(0xffdddddd), 60);
}

// Waits for the editor's first complete paint.
juce::Image waitForPaint(HostedEditor& hosted, const PluginCase& plugin)
{
    return hosted.captureWhen(
        [&](const juce::Image& i)
        {
            return distance(i.getPixelAt(455, 4), juce::Colour(plugin.background)) <= 6 &&
                   countNear(i, {100, 470, 259, 22}, juce::Colour(0xffdddddd), 40) > 20;
        },
        5000);
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

TEST(TunaloEditorWindow, ScaleTypePickerFollowsAutomatedKey)
{
    if (!Vantor::Host::haveDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    HostedEditor hosted(plugins[0]);
    ASSERT_NE(hosted.editor, nullptr);
    auto* scale = Vantor::Host::findParameter(*hosted.instance, "Scale");
    ASSERT_NE(scale, nullptr);

    const int timerPeriodMs = 33;
    // A few periods plus a repaint and X round trips, with room for a loaded machine.
    const int allowedMs = 15 * timerPeriodMs;

    const auto automateScale = [&](int key)
    {
        scale->setValueNotifyingHost(static_cast<float>(key) / 12.0f);
        hosted.processOneBlock();
    };

    // The editor opens on the chromatic key; wait for its first paint.
    ASSERT_TRUE(waitForPaint(hosted, plugins[0]).isValid());

    // A key (D): the scale type can be chosen.
    automateScale(3);
    auto start = juce::Time::getMillisecondCounter();
    auto image = hosted.captureWhen([](const juce::Image& i) { return qualityTextInk(i) > 10; }, allowedMs);
    std::printf("enabled after %u ms\n", juce::Time::getMillisecondCounter() - start);
    savePng(image, "Tunalo-key");
    EXPECT_GT(qualityTextInk(image), 10);

    // Chromatic: no scale type to choose, the picker shows only its outline.
    automateScale(0);
    start = juce::Time::getMillisecondCounter();
    image = hosted.captureWhen([](const juce::Image& i) { return qualityTextInk(i) == 0; }, allowedMs);
    std::printf("disabled after %u ms\n", juce::Time::getMillisecondCounter() - start);
    savePng(image, "Tunalo-chromatic");
    EXPECT_EQ(qualityTextInk(image), 0);
    // The outline itself is still there.
    EXPECT_GT(countNear(image, {244, 391, 45, 27}, juce::Colour(0xffdddddd), 60), 20);

    // And a key again.
    automateScale(7);
    image = hosted.captureWhen([](const juce::Image& i) { return qualityTextInk(i) > 10; }, allowedMs);
    EXPECT_GT(qualityTextInk(image), 10);
}

// Counts what a host hears of one parameter.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    int begins = 0, ends = 0, changes = 0;
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }
};

TEST(TunaloEditorWindow, ArrowClickAndPickerDragReachTheHostAsGestures)
{
    if (!Vantor::Host::haveDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    HostedEditor hosted(plugins[0]);
    ASSERT_NE(hosted.editor, nullptr);
    ASSERT_TRUE(waitForPaint(hosted, plugins[0]).isValid());

    auto* preset = Vantor::Host::findParameter(*hosted.instance, "Preset");
    auto* scale = Vantor::Host::findParameter(*hosted.instance, "Scale");
    ASSERT_NE(preset, nullptr);
    ASSERT_NE(scale, nullptr);
    GestureRecorder presetHost, scaleHost;
    preset->addListener(&presetHost);
    scale->addListener(&scaleHost);

    // The preset picker's right arrow (124…335 × 51…82; the arrow is its last tenth).
    const int presets = Vantor::Host::choiceTexts(*preset).size();
    const int before = juce::roundToInt(preset->getValue() * static_cast<float>(presets - 1));
    Vantor::Host::sendClick(hosted.window.getWindowHandle(), {325, 66});
    EXPECT_TRUE(pumpUntil([&] { return presetHost.ends > 0; }, 2000));
    EXPECT_EQ(juce::roundToInt(preset->getValue() * static_cast<float>(presets - 1)), (before + 1) % presets);
    EXPECT_EQ(presetHost.begins, 1);
    EXPECT_EQ(presetHost.ends, 1);

    // Dragging the key picker 17 px down at 8 px per step: two keys on.
    ASSERT_EQ(Vantor::Host::currentText(*scale), "Chr.");
    Vantor::Host::sendDrag(hosted.window.getWindowHandle(), {192, 404}, {192, 421}, 4);
    EXPECT_TRUE(pumpUntil([&] { return Vantor::Host::currentText(*scale) == "Db"; }, 2000))
        << Vantor::Host::currentText(*scale);
    // Each step of the drag is a complete gesture of its own.
    EXPECT_EQ(scaleHost.begins, scaleHost.ends);
    EXPECT_GE(scaleHost.begins, 1);

    preset->removeListener(&presetHost);
    scale->removeListener(&scaleHost);
}

TEST(SibiloEditorWindow, DraggingTheKnobUpRaisesTheAmount)
{
    if (!Vantor::Host::haveDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    HostedEditor hosted(plugins[1]);
    ASSERT_NE(hosted.editor, nullptr);
    ASSERT_TRUE(waitForPaint(hosted, plugins[1]).isValid());
    auto* amount = Vantor::Host::findParameter(*hosted.instance, "Amount");
    ASSERT_NE(amount, nullptr);
    GestureRecorder host;
    amount->addListener(&host);

    const float before = amount->getValue();
    Vantor::Host::sendDrag(hosted.window.getWindowHandle(), {229, 260}, {229, 200}, 6);
    EXPECT_TRUE(pumpUntil([&] { return host.ends > 0; }, 2000));
    EXPECT_GT(amount->getValue(), before + 0.1f);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    amount->removeListener(&host);
}

// Bounding box of the pixels of `area` near a colour, and how many there are.
juce::Rectangle<int> boundsOfColour(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                    int tolerance, int& count)
{
    count = 0;
    juce::Rectangle<int> bounds;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance(image.getPixelAt(x, y), colour) <= tolerance)
            {
                bounds = count++ == 0 ? juce::Rectangle<int>(x, y, 1, 1) : bounds.getUnion({x, y, 1, 1});
            }
    return bounds;
}

// Bounding box of the pixels that differ between two captures of one size.
juce::Rectangle<int> changedArea(const juce::Image& before, const juce::Image& after)
{
    juce::Rectangle<int> bounds;
    bool any = false;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (distance(before.getPixelAt(x, y), after.getPixelAt(x, y)) > 30)
            {
                bounds = any ? bounds.getUnion({x, y, 1, 1}) : juce::Rectangle<int>(x, y, 1, 1);
                any = true;
            }
    return bounds;
}

TEST(TunaloEditorWindow, PresetMenuOpensAtTheCurrentPresetAndChoosesAnother)
{
    if (!Vantor::Host::haveDisplay())
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    HostedEditor hosted(plugins[0]);
    ASSERT_NE(hosted.editor, nullptr);
    ASSERT_TRUE(waitForPaint(hosted, plugins[0]).isValid());
    auto* preset = Vantor::Host::findParameter(*hosted.instance, "Preset");
    ASSERT_NE(preset, nullptr);
    const juce::StringArray names = Vantor::Host::choiceTexts(*preset);
    const int before = names.indexOf(Vantor::Host::currentText(*preset));
    ASSERT_GE(before, 0);
    ASSERT_LT(before + 1, names.size()) << "the default preset is the last one: no item below it";

    // A click on the preset name opens a menu of every preset with the current
    // one highlighted, in the pitch editor's menu colours.
    const juce::Colour highlight(0xff16292b);
    // Let the editor settle (its timer greys out the scale type at first) so
    // that the menu is the only change on the screen.
    juce::Image screenBefore = Vantor::Host::captureScreen();
    ASSERT_TRUE(screenBefore.isValid());
    for (int i = 0; i < 20; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        const juce::Image again = Vantor::Host::captureScreen();
        const bool settled = changedArea(screenBefore, again).isEmpty();
        screenBefore = again;
        if (settled)
            break;
    }
    Vantor::Host::sendClick(hosted.window.getWindowHandle(), {230, 66});
    juce::Image screen;
    juce::Rectangle<int> menu, row;
    int highlighted = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        screen = Vantor::Host::captureScreen();
        menu = changedArea(screenBefore, screen);
        row = boundsOfColour(screen, menu, highlight, 4, highlighted);
    } while (highlighted < 200 && juce::Time::getMillisecondCounter() < deadline);
    savePng(screen.getClippedImage(hosted.window.getScreenBounds().getUnion(menu).expanded(10)), "Tunalo-preset-menu");
    ASSERT_GT(highlighted, 200) << "no menu with a highlighted row appeared";
    // The menu hangs below the preset picker and lists one row per preset.
    EXPECT_GE(menu.getY(), 51);
    EXPECT_GE(menu.getHeight(), names.size() * row.getHeight());

    // The row below the highlighted one is the next preset. The menu follows
    // the pointer on its own timer: point first, then click.
    const juce::Point<int> next(row.getCentreX(), row.getBottom() + row.getHeight() / 2);
    Vantor::Host::movePointer(nullptr, next);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    Vantor::Host::sendClickOnScreen(next);
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (Vantor::Host::currentText(*preset) == names[before] && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(Vantor::Host::currentText(*preset), names[before + 1]);
}

} // namespace
