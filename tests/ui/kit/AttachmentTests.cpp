// Pickers bound to a real juce::AudioParameterChoice: host changes reach the
// picker without an echo; picker changes reach the host as one gesture.

#include "PickerTestSupport.h"

#include "JuceGuiEnvironment.h"

#include "common/ui/ChoicePickerAttachments.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{

// The smallest processor that owns a choice parameter, as a plug-in does.
class ChoiceProcessor : public juce::AudioProcessor
{
  public:
    // The choice parameter has four entries, A to D, and starts at index 1. The raw pointer is
    // taken before release hands ownership to the processor, which keeps the parameter alive for
    // the processor's lifetime.
    ChoiceProcessor()
    {
        auto param = std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"Choice", 1}, "Choice",
                                                                  juce::StringArray{"A", "B", "C", "D"}, 1);
        choice = param.get();
        addParameter(param.release());
    }
    // The remaining overrides are the minimum an AudioProcessor needs: no audio, no MIDI, no
    // editor, one program and no saved state.
    const juce::String getName() const override { return "ChoiceProcessor"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioParameterChoice* choice = nullptr;
};

// What a host sees of the parameter.
struct HostRecorder : juce::AudioProcessorListener
{
    // values records, in order, each normalised value the host is told about; the counters record
    // calls to begin and end a gesture.
    std::vector<float> values;
    int gestureBegins = 0, gestureEnds = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float v) override { values.push_back(v); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestureBegins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }
};

// Binding pairs a picker type with its attachment type so that one typed suite covers both. The
// picker is declared first, so it is built before the attachment that binds it and destroyed after
// it.
template <typename Picker, typename Attachment> struct Binding
{
    using PickerType = Picker;
    using AttachmentType = Attachment;
    Binding(juce::AudioParameterChoice& parameter, Vantor::LookAndFeel& lnf)
        : picker(lnf, parameter.choices), attachment(parameter, picker, nullptr)
    {
    }
    Picker picker;
    Attachment attachment;
};

template <typename T> class PickerAttachment : public testing::Test
{
  protected:
    // The recorder listens before any binding is made, so anything a binding sends while it is
    // being constructed is seen.
    void SetUp() override { processor.addListener(&host); }
    void TearDown() override { processor.removeListener(&host); }

    // Sets the parameter as host automation does.
    void automate(int index)
    {
        // setValueNotifyingHost takes a value from 0 to 1, so the index is converted first. With
        // four choices, index 3 becomes 1.0 and index 2 becomes about 0.667.
        processor.choice->setValueNotifyingHost(processor.choice->convertTo0to1(static_cast<float>(index)));
    }

    Vantor::LookAndFeel lnf;
    ChoiceProcessor processor;
    HostRecorder host;
};

using Bindings = testing::Types<Binding<uitest::TestArrows, Vantor::ChoicePickerArrowsParameterAttachment>,
                                Binding<uitest::TestRounded, Vantor::ChoicePickerRoundedParameterAttachment>>;
// Every TYPED_TEST runs once for each Binding in Bindings.
TYPED_TEST_SUITE(PickerAttachment, Bindings);

TYPED_TEST(PickerAttachment, PickerShowsTheParameterAtOnce)
{
    // Construction alone brings the picker to the parameter's index 1 and sends nothing to the
    // host.
    TypeParam binding(*this->processor.choice, this->lnf);
    EXPECT_EQ(binding.picker.getSelectedIndex(), 1);
    EXPECT_TRUE(this->host.values.empty());
}

TYPED_TEST(PickerAttachment, HostChangesReachThePickerWithoutAnEcho)
{
    TypeParam binding(*this->processor.choice, this->lnf);
    uitest::PickerListener listener;
    binding.picker.addListener(&listener);
    this->automate(3);
    // The host change reaches the picker through the message loop, so messages are pumped before
    // the index is checked.
    uitest::pumpMessages(30);
    EXPECT_EQ(binding.picker.getSelectedIndex(), 3);
    // Only the automation itself reached the host: no gesture, no second value.
    EXPECT_EQ(this->host.values.size(), 1u);
    EXPECT_EQ(this->host.gestureBegins, 0);
    EXPECT_EQ(this->host.gestureEnds, 0);
    binding.picker.removeListener(&listener);
}

TYPED_TEST(PickerAttachment, HostChangesFromAnotherThreadArriveOnTheMessageThread)
{
    TypeParam binding(*this->processor.choice, this->lnf);
    // The automation runs on its own thread and is joined first, so the update must be delivered
    // through the message thread. The loop pumps up to 50 times, stopping once the index shows.
    std::thread automation([this] { this->automate(2); });
    automation.join();
    for (int i = 0; i < 50 && binding.picker.getSelectedIndex() != 2; ++i)
        uitest::pumpMessages(10);
    EXPECT_EQ(binding.picker.getSelectedIndex(), 2);
    EXPECT_EQ(this->host.gestureBegins, 0);
}

TYPED_TEST(PickerAttachment, MenuChoiceReachesTheHostAsOneGesture)
{
    TypeParam binding(*this->processor.choice, this->lnf);
    // Menu item IDs are index + 1, so entry 3 is index 2. handleUpdateNowIfNeeded delivers the
    // picker's pending notification at once, so the attachment has reacted before the checks run.
    binding.picker.answerMenu(3); // third entry
    binding.picker.handleUpdateNowIfNeeded();
    EXPECT_EQ(this->processor.choice->getIndex(), 2);
    EXPECT_EQ(this->host.gestureBegins, 1);
    EXPECT_EQ(this->host.gestureEnds, 1);
    ASSERT_EQ(this->host.values.size(), 1u);
    // The one value the host receives is index 2 in normalised form, about 0.667 for four choices.
    EXPECT_FLOAT_EQ(this->host.values[0], this->processor.choice->convertTo0to1(2.0f));

    // Choosing the current entry again tells the host nothing.
    binding.picker.answerMenu(3);
    binding.picker.handleUpdateNowIfNeeded();
    EXPECT_EQ(this->host.gestureBegins, 1);
    EXPECT_EQ(this->host.values.size(), 1u);
}

TYPED_TEST(PickerAttachment, DetachedPickerNoLongerMovesTheParameter)
{
    // The picker and its attachment are made separately so the attachment can be destroyed while
    // the picker lives on.
    typename TypeParam::PickerType picker(this->lnf, this->processor.choice->choices);
    auto attachment = std::make_unique<typename TypeParam::AttachmentType>(*this->processor.choice, picker, nullptr);
    attachment.reset();
    picker.answerMenu(1);
    picker.handleUpdateNowIfNeeded();
    // After detaching, menu entry 1 (index 0) leaves the parameter at index 1, and the host sees
    // no gesture.
    EXPECT_EQ(this->processor.choice->getIndex(), 1);
    EXPECT_EQ(this->host.gestureBegins, 0);
    this->automate(3);
    uitest::pumpMessages(20);
    // Automating index 3 no longer reaches the picker, which keeps its own last selection, index
    // 0.
    EXPECT_EQ(picker.getSelectedIndex(), 0);
}

} // namespace
