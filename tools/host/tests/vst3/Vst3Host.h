#pragma once

// A host's view of a VST3 bundle through the VST3 interfaces alone, without
// JUCE's hosting code (which reads neither list flags nor the edit controller
// the way a DAW does). It loads the module, creates the audio component and its
// edit controller, and connects the two as hosts do: through connection proxies,
// so that they find each other only by messages the host creates.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <memory>
#include <string>

namespace vst3host
{

// UTF-16 text of the VST3 interfaces as UTF-8, and back.
std::string toUtf8(const Steinberg::Vst::TChar* text);
std::u16string toUtf16(const std::string& text);

// One loaded module: dlopen and ModuleEntry on load; ModuleExit and dlclose
// when destroyed. Destroy every Vst3Instance of it first.
class Vst3Module
{
  public:
    // Null (with the reason in error) when the bundle has no loadable module
    // for this machine or the module refuses to start.
    static std::unique_ptr<Vst3Module> load(const std::string& bundlePath, std::string& error);
    ~Vst3Module();

    Steinberg::IPluginFactory& factory() const { return *pluginFactory; }
    // The host context given to the factory and to every instance.
    Steinberg::FUnknown* hostContext() const { return host.get(); }

  private:
    Vst3Module() = default;

    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPtr<Steinberg::FUnknown> host;
    Steinberg::IPtr<Steinberg::IPluginFactory> pluginFactory;
};

// The module's audio effect: its component and edit controller, both
// initialised with the host context and connected. Disconnected, terminated
// and released when destroyed.
class Vst3Instance
{
  public:
    static std::unique_ptr<Vst3Instance> create(const Vst3Module& module, std::string& error);
    ~Vst3Instance();

    Steinberg::Vst::IEditController& controller() const { return *editController; }

  private:
    Vst3Instance() = default;

    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> editController;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentToController;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerToComponent;
    bool componentInitialised = false;
    bool controllerInitialised = false;
};

} // namespace vst3host
