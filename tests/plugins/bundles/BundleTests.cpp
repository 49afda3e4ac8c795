// The built VST3 and LV2 modules, loaded the way a host loads them: what their
// factories register, what a created component reports, and which symbols the
// shared objects export. Nothing of the plug-in code is linked in.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

// One built plug-in and what its bundles must report; the paths come from build-time macros.
struct PluginUnderTest
{
    const char* name;
    const char* vst3Path;
    const char* lv2Path;
    const char* lv2Uri;
    // Four characters plus the terminating NUL.
    char pluginCode[5];
    const char* subCategories;
    int latencyAt48kHz; // what the plug-in delays its output by
};

// Each test runs over both entries, and SCOPED_TRACE names the plug-in on failure.
const PluginUnderTest plugins[] = {
    {"Tunalo", TUNALO_VST3, TUNALO_LV2, "https://example.org/vantor/tunalo", "Tnlo", "Fx|Pitch Shift", 5635},
    {"Sibilo", SIBILO_VST3, SIBILO_LV2, "https://example.org/vantor/sibilo", "Sblo", "Fx|Filter", 96},
};

// Names of the symbols a shared object defines and exports (its dynamic
// symbol table), read straight from the ELF file.
std::set<std::string> exportedSymbols(const char* path)
{
    // The whole file is read into memory. An unreadable, short or non-64-bit-ELF file yields an
    // empty set, which fails any comparison with a non-empty one.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (bytes.size() < sizeof(Elf64_Ehdr))
        return names;
    Elf64_Ehdr header;
    // memcpy into local structs avoids unaligned reads from the char buffer; the section headers
    // and symbols below are read the same way.
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sizeof(Elf64_Shdr) * header.e_shnum);
    for (const Elf64_Shdr& section : sections)
    {
        // Only the dynamic symbol table matters, because it is the one the loader and dlsym see.
        if (section.sh_type != SHT_DYNSYM)
            continue;
        // The sh_link field of a symbol table section names the section that holds its string
        // table.
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + section.sh_offset + offset, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined entries are imports, including the null symbol at index 0, and local ones
            // are not exported. Only defined global and weak symbols are counted.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            // st_name is an offset into the string table; the name runs up to its NUL.
            names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

std::string fromString128(const Vst::String128 text)
{
    std::string out;
    // Each 16-bit unit is narrowed to a char, stopping at the first NUL or after 128 units. This
    // is enough for the plain ASCII bus names compared here.
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += char(text[i]);
    return out;
}

// A class identifier: eight fixed bytes, then the manufacturer and plug-in codes.
std::vector<uint8_t> classId(std::initializer_list<uint8_t> prefix, const char* pluginCode)
{
    // The 8 prefix bytes plus two 4-byte codes make up the 16 bytes of a TUID. For the de-esser,
    // the last four bytes are the characters of "Sblo".
    std::vector<uint8_t> id(prefix);
    for (const char* code : {"Vntr", pluginCode})
        id.insert(id.end(), code, code + 4);
    return id;
}

std::vector<uint8_t> bytesOf(const TUID id)
{
    // A TUID is 16 chars, copied as bytes so the result compares with classId's.
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(id), reinterpret_cast<const uint8_t*>(id) + 16);
}

// A VST3 module opened and entered as a host does; left loaded for the rest of
// the program, as hosts usually do.
class Vst3Module
{
  public:
    explicit Vst3Module(const char* path)
    {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency makes dlopen fail
        // here rather than on a later call.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFunction = bool (*)(void*);
        using FactoryFunction = IPluginFactory* (*)();
        exitFunction = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        const auto entry = reinterpret_cast<EntryFunction>(dlsym(handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<FactoryFunction>(dlsym(handle, "GetPluginFactory"));
        // The factory is fetched only when all three entry points exist and ModuleEntry succeeds.
        // Otherwise it stays null, and the tests report dlerror().
        if (entry != nullptr && exitFunction != nullptr && getFactory != nullptr && entry(handle))
            factory = getFactory();
    }

    ~Vst3Module()
    {
        // The factory is released before ModuleExit runs. The handle is never closed.
        if (factory != nullptr)
            factory->release();
        if (exitFunction != nullptr)
            exitFunction();
    }

    IPluginFactory* factory = nullptr;

  private:
    void* handle = nullptr;
    bool (*exitFunction)() = nullptr;
};

TEST(PluginBundles, ExportOnlyTheModuleEntryPoints)
{
    for (const PluginUnderTest& plugin : plugins)
    {
        SCOPED_TRACE(plugin.name);
        // The sets must be equal, so an extra exported symbol fails just as a missing one does.
        EXPECT_EQ(exportedSymbols(plugin.vst3Path),
                  (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
        EXPECT_EQ(exportedSymbols(plugin.lv2Path), (std::set<std::string>{"lv2_descriptor", "lv2ui_descriptor"}));
    }
}

TEST(PluginBundles, Vst3FactoryRegistersTheComponentAndItsController)
{
    for (const PluginUnderTest& plugin : plugins)
    {
        SCOPED_TRACE(plugin.name);
        Vst3Module module(plugin.vst3Path);
        ASSERT_NE(module.factory, nullptr) << dlerror();

        PFactoryInfo factoryInfo{};
        ASSERT_EQ(module.factory->getFactoryInfo(&factoryInfo), kResultOk);
        EXPECT_STREQ(factoryInfo.vendor, "Vantor");
        EXPECT_STREQ(factoryInfo.url, "https://example.org/vantor");
        EXPECT_STREQ(factoryInfo.email, "");
        // The flags must be exactly kUnicode, with no other flag set.
        EXPECT_EQ(factoryInfo.flags, PFactoryInfo::kUnicode);

        IPluginFactory2* factory2 = nullptr;
        // queryInterface adds a reference, which the release at the end of the loop gives back.
        ASSERT_EQ(module.factory->queryInterface(INLINE_UID_OF(IPluginFactory2), reinterpret_cast<void**>(&factory2)),
                  kResultOk);
        // Index 0 must be the audio component and index 1 its controller, the order the
        // expectations below assume.
        ASSERT_EQ(factory2->countClasses(), 2);

        const struct
        {
            const char* category;
            std::vector<uint8_t> cid;
        } classes[] = {
            {"Audio Module Class", classId({0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB}, plugin.pluginCode)},
            {"Component Controller Class",
             classId({0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD}, plugin.pluginCode)},
        };
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(classes[i].category);
            PClassInfo2 info{};
            ASSERT_EQ(factory2->getClassInfo2(i, &info), kResultOk);
            EXPECT_EQ(bytesOf(info.cid), classes[i].cid);
            EXPECT_EQ(info.cardinality, PClassInfo::kManyInstances);
            EXPECT_STREQ(info.category, classes[i].category);
            EXPECT_STREQ(info.name, plugin.name);
            EXPECT_EQ(info.classFlags, 0u);
            EXPECT_STREQ(info.subCategories, plugin.subCategories);
            EXPECT_STREQ(info.vendor, "Vantor");
            EXPECT_STREQ(info.version, "0.9.0");
            // The version of the VST3 SDK inside the framework this is built with.
            EXPECT_STREQ(info.sdkVersion, "VST 3.7.2");
        }
        factory2->release();
    }
}

TEST(PluginBundles, Vst3ComponentHasStereoBusesNoMidiAndReportsItsDelay)
{
    for (const PluginUnderTest& plugin : plugins)
    {
        SCOPED_TRACE(plugin.name);
        Vst3Module module(plugin.vst3Path);
        ASSERT_NE(module.factory, nullptr) << dlerror();

        const std::vector<uint8_t> cid = classId({0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB}, plugin.pluginCode);
        Vst::IComponent* component = nullptr;
        ASSERT_EQ(module.factory->createInstance(reinterpret_cast<FIDString>(cid.data()),
                                                 INLINE_UID_OF(Vst::IComponent), reinterpret_cast<void**>(&component)),
                  kResultOk);
        // The component is initialized without a host context.
        ASSERT_EQ(component->initialize(nullptr), kResultOk);

        // The framework's own processor interface, identified from the same two codes.
        const std::vector<uint8_t> frameworkIid =
            classId({0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01}, plugin.pluginCode);
        FUnknown* frameworkProcessor = nullptr;
        // The framework's processor interface must be reachable from the component; the reference
        // this adds is released right away.
        EXPECT_EQ(component->queryInterface(reinterpret_cast<const char*>(frameworkIid.data()),
                                            reinterpret_cast<void**>(&frameworkProcessor)),
                  kResultOk);
        if (frameworkProcessor != nullptr)
            frameworkProcessor->release();

        // There are no event buses in either direction, so no MIDI in or out.
        EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kInput), 0);
        EXPECT_EQ(component->getBusCount(Vst::kEvent, Vst::kOutput), 0);
        const struct
        {
            Vst::BusDirection direction;
            const char* name;
        } buses[] = {{Vst::kInput, "Input"}, {Vst::kOutput, "Output"}};
        for (const auto& bus : buses)
        {
            // Exactly one audio bus each way: stereo, main and active by default, named "Input"
            // and "Output".
            ASSERT_EQ(component->getBusCount(Vst::kAudio, bus.direction), 1);
            Vst::BusInfo info{};
            ASSERT_EQ(component->getBusInfo(Vst::kAudio, bus.direction, 0, info), kResultOk);
            EXPECT_EQ(fromString128(info.name), bus.name);
            EXPECT_EQ(info.channelCount, 2);
            EXPECT_EQ(info.busType, Vst::kMain);
            EXPECT_TRUE((info.flags & Vst::BusInfo::kDefaultActive) != 0);
        }

        Vst::IAudioProcessor* processor = nullptr;
        ASSERT_EQ(component->queryInterface(INLINE_UID_OF(Vst::IAudioProcessor), reinterpret_cast<void**>(&processor)),
                  kResultOk);
        // Realtime processing, 32-bit float samples, blocks of up to 512 samples and 48 kHz, the
        // rate the table's latency is given for.
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, 512, 48000.0};
        EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(component->setActive(true), kResultOk);
        // Latency is read while the component is active, after setupProcessing has set the sample
        // rate.
        EXPECT_EQ(processor->getLatencySamples(), uint32(plugin.latencyAt48kHz));
        EXPECT_EQ(processor->getTailSamples(), Vst::kNoTail);
        EXPECT_EQ(component->setActive(false), kResultOk);
        processor->release();

        // terminate pairs with initialize and comes before the last release of the component.
        EXPECT_EQ(component->terminate(), kResultOk);
        component->release();
    }
}

TEST(PluginBundles, Lv2DescriptorCarriesTheProductUri)
{
    for (const PluginUnderTest& plugin : plugins)
    {
        SCOPED_TRACE(plugin.name);
        // Left open, like the VST3 modules.
        void* handle = dlopen(plugin.lv2Path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        // Called through its declared type: a look-alike signature is a call
        // through a pointer of the wrong type.
        const auto descriptor = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle, "lv2_descriptor"));
        ASSERT_NE(descriptor, nullptr);
        ASSERT_NE(descriptor(0), nullptr);
        EXPECT_STREQ(descriptor(0)->URI, plugin.lv2Uri);
        // Index 1 must give null, so the module describes exactly one plug-in.
        EXPECT_EQ(descriptor(1), nullptr);
    }
}
} // namespace
