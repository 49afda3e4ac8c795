// The interface identifiers of every VST3 interface this host uses are defined
// here, once for the program.
#define INIT_CLASS_IID
#include "Vst3Host.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstattributes.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#undef INIT_CLASS_IID

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <sys/utsname.h>
#include <variant>
#include <vector>

namespace vst3host
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Converts a zero-terminated UTF-16 string to UTF-8 one code point at a time; a null pointer gives
// an empty string, and a surrogate without its partner is written as three bytes of its own value.
std::string toUtf8(const TChar* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
    {
        char32_t c = char32_t(*text);
        // A high surrogate followed by a low one is joined into one code point and both are
        // consumed: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test on
        // text[1] also stops at the terminator, so nothing past it is read.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*++text) - 0xDC00);
        // The code point decides the byte count: below 0x80 one byte, below 0x800 two, below
        // 0x10000 three, else four. For 0xE9 the two-byte branch gives 0xC0 | 0x03 = 0xC3, then
        // 0x80 | 0x29 = 0xA9.
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Decodes UTF-8 into UTF-16, taking each sequence length from its lead byte without checking the
// bytes that follow.
std::u16string toUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The lead byte keeps its low bits through 0x3F >> (length - 1): 0x1F for two bytes, 0x0F
        // for three, 0x07 for four; each further byte adds six bits.
        char32_t c = length == 1 ? byte : byte & (0x3F >> (length - 1));
        // A sequence cut off by the end of the string is decoded from the bytes present, and since
        // i still advances by the full length, the outer loop then ends.
        for (int k = 1; k < length && i + size_t(k) < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + size_t(k)]) & 0x3F);
        i += size_t(length);
        // Code points above 0xFFFF become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose top
        // ten bits 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
        if (c >= 0x10000)
            out += {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
        else
            out += char16_t(c);
    }
    return out;
}

namespace
{

// Reference counting and interface look-up for the objects the host hands to
// the plug-in; each serves one interface besides FUnknown.
template <class Interface> class HostObject : public Interface
{
  public:
    // Answers for FUnknown and the one wrapped interface, adding a reference for the caller on
    // success and clearing obj otherwise.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Interface::iid))
        {
            addRef();
            *obj = static_cast<Interface*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override
    {
        // The object deletes itself when the last reference goes, so it must be made with new and
        // never held by value.
        const uint32 left = --references;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~HostObject() = default;

  private:
    // Starts at one for the creator; owned() adopts that reference without adding another.
    std::atomic<uint32> references{1};
};

// Keeps each value in a variant under a copy of its id; a getter succeeds only when the stored
// type matches, so an id set with setInt reads back as false from getFloat.
class AttributeList : public HostObject<IAttributeList>
{
  public:
    tresult PLUGIN_API setInt(AttrID id, int64 value) override { return set(id, value); }
    tresult PLUGIN_API getInt(AttrID id, int64& value) override { return get(id, value); }
    tresult PLUGIN_API setFloat(AttrID id, double value) override { return set(id, value); }
    tresult PLUGIN_API getFloat(AttrID id, double& value) override { return get(id, value); }
    tresult PLUGIN_API setString(AttrID id, const TChar* string) override
    {
        return string == nullptr ? kInvalidArgument
                                 : set(id, std::u16string(reinterpret_cast<const char16_t*>(string)));
    }
    tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override
    {
        std::u16string text;
        // Capacity counts TChars and one is kept for the terminator, so longer text is cut: 10
        // bytes give 5 TChars, and an 8-character value comes back as 4 characters and a zero.
        const uint32 capacity = sizeInBytes / sizeof(TChar);
        if (string == nullptr || capacity == 0 || get(id, text) != kResultTrue)
            return kResultFalse;
        const size_t length = std::min<size_t>(text.size(), capacity - 1);
        std::memcpy(string, text.data(), length * sizeof(TChar));
        string[length] = 0;
        return kResultTrue;
    }
    tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override
    {
        // A null pointer is accepted only with size zero, which stores an empty block.
        if (data == nullptr && sizeInBytes > 0)
            return kInvalidArgument;
        const char* bytes = static_cast<const char*>(data);
        return set(id, std::vector<char>(bytes, bytes + sizeInBytes));
    }
    tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override
    {
        const auto found = attributes.find(id != nullptr ? id : "");
        if (found == attributes.end() || !std::holds_alternative<std::vector<char>>(found->second))
            return kResultFalse;
        const std::vector<char>& bytes = std::get<std::vector<char>>(found->second);
        // Hands out a pointer into the list's own storage, valid until the id is set again or the
        // list is destroyed.
        data = bytes.data();
        sizeInBytes = uint32(bytes.size());
        return kResultTrue;
    }

  private:
    using Value = std::variant<int64, double, std::u16string, std::vector<char>>;

    template <class T> tresult set(AttrID id, T value)
    {
        if (id == nullptr)
            return kInvalidArgument;
        attributes[id] = std::move(value);
        return kResultTrue;
    }
    template <class T> tresult get(AttrID id, T& value) const
    {
        const auto found = attributes.find(id != nullptr ? id : "");
        if (found == attributes.end() || !std::holds_alternative<T>(found->second))
            return kResultFalse;
        value = std::get<T>(found->second);
        return kResultTrue;
    }

    std::map<std::string, Value> attributes;
};

class Message : public HostObject<IMessage>
{
  public:
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID(FIDString newId) override { id = newId != nullptr ? newId : ""; }
    // Borrowed, as callers of getAttributes expect: the message keeps it.
    IAttributeList* PLUGIN_API getAttributes() override { return attributes.get(); }

  private:
    std::string id;
    // The message holds the only reference to its list, made with the message and released with
    // it.
    IPtr<IAttributeList> attributes = owned(new AttributeList);
};

class HostApplication : public HostObject<IHostApplication>
{
  public:
    tresult PLUGIN_API getName(String128 name) override
    {
        const std::u16string text = toUtf16("Vantor VST3 check");
        // String128 holds 128 TChars, so this copy, terminator included, fits while the name stays
        // shorter than that.
        std::memcpy(name, text.c_str(), (text.size() + 1) * sizeof(TChar));
        return kResultOk;
    }
    // Makes only messages and attribute lists, told apart by comparing cid with their interface
    // ids; any other class id returns kResultFalse with obj cleared.
    tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) override
    {
        IPtr<FUnknown> made;
        if (FUnknownPrivate::iidEqual(cid, IMessage::iid))
            made = owned<FUnknown>(new Message);
        else if (FUnknownPrivate::iidEqual(cid, IAttributeList::iid))
            made = owned<FUnknown>(new AttributeList);
        if (made == nullptr)
        {
            *obj = nullptr;
            return kResultFalse;
        }
        // queryInterface adds the caller's reference and made drops its own on return, leaving the
        // caller sole owner; if the iid is unsupported the new object has no owner left and is
        // freed here.
        return made->queryInterface(iid, obj);
    }
};

// Stands between the component and the controller: it passes messages on and
// nothing else, so that neither can reach the other's object directly.
class ConnectionProxy : public HostObject<IConnectionPoint>
{
  public:
    // The source is the end whose outgoing messages this proxy receives and forwards; the IPtr
    // keeps it alive as long as the proxy.
    explicit ConnectionProxy(IConnectionPoint* sourceEnd) : source(sourceEnd) {}

    tresult PLUGIN_API connect(IConnectionPoint* other) override
    {
        if (other == nullptr || destination != nullptr)
            return kInvalidArgument;
        destination = other;
        // The destination is set before the source connects to the proxy, so a message sent from
        // within that call is already forwarded; it is cleared again if the source refuses.
        const tresult result = source->connect(this);
        if (result != kResultOk)
            destination = nullptr;
        return result;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override
    {
        if (other == nullptr || other != destination)
            return kInvalidArgument;
        // The source drops the proxy first, so no message arrives after the destination is
        // cleared.
        source->disconnect(this);
        destination = nullptr;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        // Before connect and after disconnect, messages are dropped and reported as not delivered.
        return destination != nullptr ? destination->notify(message) : kResultFalse;
    }

    IConnectionPoint* connectedTo() const { return destination.get(); }

  private:
    IPtr<IConnectionPoint> source;
    IPtr<IConnectionPoint> destination;
};

// Looks in the bundle's Contents folder named for this machine, such as x86_64-linux, and returns
// the first .so in directory order; the error_code keeps a missing folder from throwing, so it
// ends with the error text.
std::filesystem::path moduleFile(const std::filesystem::path& bundle, std::string& error)
{
    utsname machine{};
    uname(&machine);
    const std::filesystem::path folder = bundle / "Contents" / (std::string(machine.machine) + "-linux");
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure))
        if (entry.path().extension() == ".so")
            return entry.path();
    error = "no module (.so) in " + folder.string();
    return {};
}

} // namespace

//====================================================================== module

std::unique_ptr<Vst3Module> Vst3Module::load(const std::string& bundlePath, std::string& error)
{
    const std::filesystem::path file = moduleFile(bundlePath, error);
    if (file.empty())
        return nullptr;

    // The module exists before dlopen so each early return below runs the destructor, which undoes
    // only the steps that succeeded.
    std::unique_ptr<Vst3Module> module(new Vst3Module);
    // RTLD_NOW makes unresolved symbols fail here rather than at first call; RTLD_LOCAL keeps the
    // bundle's symbols out of the global namespace.
    module->handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        error = std::string("cannot load ") + file.string() + ": " + dlerror();
        return nullptr;
    }

    using EntryFunction = bool (*)(void*);
    using FactoryFunction = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(module->handle, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(module->handle, "GetPluginFactory"));
    // ModuleExit is required now because the destructor must call it after a successful
    // ModuleEntry.
    if (entry == nullptr || getFactory == nullptr || dlsym(module->handle, "ModuleExit") == nullptr)
    {
        error = file.string() + " lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return nullptr;
    }
    module->entered = entry(module->handle);
    if (!module->entered)
    {
        error = "ModuleEntry of " + file.string() + " failed";
        return nullptr;
    }
    // The factory arrives with a reference the host owns, adopted here and released in the
    // destructor.
    module->pluginFactory = owned(getFactory());
    if (module->pluginFactory == nullptr)
    {
        error = "GetPluginFactory of " + file.string() + " returned no factory";
        return nullptr;
    }
    module->host = owned<FUnknown>(new HostApplication);
    // Only factories implementing IPluginFactory3 get the host context; FUnknownPtr is null for
    // the others.
    if (FUnknownPtr<IPluginFactory3> factory3(module->pluginFactory); factory3 != nullptr)
        factory3->setHostContext(module->host);
    return module;
}

Vst3Module::~Vst3Module()
{
    // The factory is released before ModuleExit and the library closed last, since the factory's
    // code lives in it.
    pluginFactory = nullptr;
    if (entered)
        if (const auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit")))
            exit();
    host = nullptr;
    if (handle != nullptr)
        dlclose(handle);
}

//==================================================================== instance

std::unique_ptr<Vst3Instance> Vst3Instance::create(const Vst3Module& module, std::string& error)
{
    IPluginFactory& factory = module.factory();
    std::unique_ptr<Vst3Instance> instance(new Vst3Instance);
    // The first audio-effect class that yields an IComponent is used; the loop stops once one
    // does.
    for (int32 i = 0; i < factory.countClasses() && instance->component == nullptr; ++i)
    {
        PClassInfo info{};
        if (factory.getClassInfo(i, &info) != kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0)
            continue;
        void* object = nullptr;
        if (factory.createInstance(info.cid, IComponent::iid, &object) == kResultOk && object != nullptr)
            instance->component = owned(static_cast<IComponent*>(object));
    }
    if (instance->component == nullptr)
    {
        error = "the factory makes no audio effect component";
        return nullptr;
    }
    // Each initialised flag lets the destructor call terminate only on what initialize accepted,
    // including after the early returns below.
    instance->componentInitialised = instance->component->initialize(module.hostContext()) == kResultOk;
    if (!instance->componentInitialised)
    {
        error = "the component refused to initialise";
        return nullptr;
    }

    TUID controllerClass{};
    void* object = nullptr;
    if (instance->component->getControllerClassId(controllerClass) != kResultOk ||
        factory.createInstance(controllerClass, IEditController::iid, &object) != kResultOk || object == nullptr)
    {
        error = "the component names no edit controller the factory can make";
        return nullptr;
    }
    instance->editController = owned(static_cast<IEditController*>(object));
    instance->controllerInitialised = instance->editController->initialize(module.hostContext()) == kResultOk;
    if (!instance->controllerInitialised)
    {
        error = "the edit controller refused to initialise";
        return nullptr;
    }

    FUnknownPtr<IConnectionPoint> componentPoint(instance->component);
    FUnknownPtr<IConnectionPoint> controllerPoint(instance->editController);
    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        error = "component and controller are not both connection points";
        return nullptr;
    }
    // One proxy per direction: componentToController carries the component's messages to the
    // controller, controllerToComponent the reverse, so each end sees only a proxy.
    instance->componentToController = owned<IConnectionPoint>(new ConnectionProxy(componentPoint));
    instance->controllerToComponent = owned<IConnectionPoint>(new ConnectionProxy(controllerPoint));
    // If the second connect fails, the first stays connected and the destructor undoes it.
    if (instance->componentToController->connect(controllerPoint) != kResultOk ||
        instance->controllerToComponent->connect(componentPoint) != kResultOk)
    {
        error = "component and controller refused to connect";
        return nullptr;
    }
    return instance;
}

Vst3Instance::~Vst3Instance()
{
    // Proxies are disconnected before terminate, so neither end gets messages while shutting down;
    // the controller then ends before the component, the reverse of their creation.
    for (IPtr<IConnectionPoint>* proxy : {&componentToController, &controllerToComponent})
    {
        // The static cast holds because create stores only ConnectionProxy objects in these two
        // fields.
        if (*proxy != nullptr)
            if (IConnectionPoint* other = static_cast<ConnectionProxy*>(proxy->get())->connectedTo())
                (*proxy)->disconnect(other);
        *proxy = nullptr;
    }
    if (controllerInitialised)
        editController->terminate();
    editController = nullptr;
    if (componentInitialised)
        component->terminate();
    component = nullptr;
}

} // namespace vst3host
