#include "LockWaitStacks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testsupport
{
namespace
{
constexpr int maxFrames = 48;
constexpr int maxRecords = 8;

struct Stack
{
    int depth = 0;
    void* frames[maxFrames] = {};
    long thread = 0;
    char threadName[17] = {};
};

struct Record
{
    const char* kind = "";
    const void* lock = nullptr;
    long owner = 0;
    char ownerName[17] = {};
    Stack waiter;
    std::atomic<bool> holderSeen{false};
    Stack holder;
};

// Set aside before any probe runs: recording must not allocate.
Record records[maxRecords];
std::atomic<int> numWaits{0};
// The record of a waiter whose lock is watched: the next thread to release
// that lock (record->lock) takes its own stack into the record first. One
// wait is watched at a time.
std::atomic<Record*> watched{nullptr};

// Stops watching `record` if it is still the watched one and waits for `lock`.
bool unwatch(Record* record, const void* lock)
{
    return record != nullptr && record->lock == lock && watched.compare_exchange_strong(record, nullptr);
}

thread_local int probeDepth = 0;
// Inside a recording: the locks the stack walk itself takes are not recorded.
thread_local bool recording = false;

// Leaves out itself and the recorder that called it: the stack starts at the
// lock function.
__attribute__((noinline)) void takeStack(Stack& stack)
{
    constexpr int ownFrames = 2;
    void* frames[maxFrames + ownFrames];
    const int depth = backtrace(frames, maxFrames + ownFrames);
    stack.depth = std::max(0, depth - ownFrames);
    std::copy(frames + (depth - stack.depth), frames + depth, stack.frames);
    stack.thread = long(syscall(SYS_gettid));
    prctl(PR_GET_NAME, stack.threadName);
}

// The name of another thread of this process, read into name without
// allocating; empty when it is gone.
void readThreadName(long thread, char (&name)[17])
{
    name[0] = '\0';
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/comm", thread);
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    const ssize_t length = read(file, name, sizeof(name) - 1);
    close(file);
    name[length > 0 ? length : 0] = '\0';
    if (length > 0 && name[length - 1] == '\n')
        name[length - 1] = '\0';
}

struct Frame
{
    std::string module;
    uintptr_t offset = 0;
    std::string exportedName;
};

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Function and source line of each offset in module, through addr2line; an
// empty list when it cannot run.
std::vector<std::string> symbolise(const std::string& module, const std::vector<uintptr_t>& offsets)
{
    std::string command = "addr2line -a -f -C -i -e " + quoted(module);
    for (uintptr_t offset : offsets)
    {
        char text[32];
        std::snprintf(text, sizeof(text), " 0x%lx", static_cast<unsigned long>(offset));
        command += text;
    }
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    // Each address comes as "0x…", then pairs of function and file:line, the
    // innermost inlined call first.
    std::vector<std::string> described;
    char line[4096];
    bool functionLine = true;
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.rfind("0x", 0) == 0)
        {
            described.emplace_back();
            functionLine = true;
            continue;
        }
        if (described.empty())
            continue;
        std::string& entry = described.back();
        if (functionLine)
            entry += (entry.empty() ? "" : "\n          inlined in ") + text;
        else if (text.rfind("??", 0) != 0)
            entry += " at " + text;
        functionLine = !functionLine;
    }
    pclose(pipe);
    if (described.size() != offsets.size())
        return {};
    return described;
}

std::string describeStack(const Stack& stack)
{
    std::vector<Frame> frames;
    for (int i = 0; i < stack.depth; ++i)
    {
        Frame frame;
        Dl_info info{};
        if (dladdr(stack.frames[i], &info) != 0 && info.dli_fname != nullptr)
        {
            frame.module = info.dli_fname;
            // A return address: the call is the instruction before it.
            frame.offset = uintptr_t(stack.frames[i]) - uintptr_t(info.dli_fbase) - (i > 0 ? 1 : 0);
            if (info.dli_sname != nullptr)
                frame.exportedName = info.dli_sname;
        }
        frames.push_back(frame);
    }

    std::map<std::string, std::vector<std::string>> names;
    std::map<std::string, std::vector<uintptr_t>> offsets;
    for (const Frame& frame : frames)
        if (!frame.module.empty())
            offsets[frame.module].push_back(frame.offset);
    for (const auto& [module, list] : offsets)
        names[module] = symbolise(module, list);

    std::ostringstream out;
    std::map<std::string, size_t> used;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const Frame& frame = frames[i];
        out << "    #" << i << " ";
        if (frame.module.empty())
        {
            out << stack.frames[i] << "\n";
            continue;
        }
        const std::vector<std::string>& known = names[frame.module];
        const size_t position = used[frame.module]++;
        const std::string name = position < known.size() && known[position].rfind("??", 0) != 0
                                     ? known[position]
                                     : (frame.exportedName.empty() ? "?" : frame.exportedName);
        const size_t slash = frame.module.find_last_of('/');
        out << name << " (" << frame.module.substr(slash == std::string::npos ? 0 : slash + 1) << "+0x" << std::hex
            << frame.offset << std::dec << ")\n";
    }
    return out.str();
}

std::string threadOf(const Stack& stack)
{
    return "thread " + std::to_string(stack.thread) + " (" + stack.threadName + ")";
}
} // namespace

void forgetRecordedWaits()
{
    watched.store(nullptr);
    for (Record& record : records)
        record.holderSeen.store(false);
    numWaits.store(0);
}

std::string describeRecordedWaits()
{
    const int total = numWaits.load();
    if (total == 0)
        return {};
    std::ostringstream out;
    out << total << " lock wait(s) in library code on a probed thread";
    if (total > maxRecords)
        out << ", the first " << maxRecords << " recorded";
    out << ":\n";
    for (int i = 0; i < std::min(total, maxRecords); ++i)
    {
        const Record& record = records[i];
        out << "  wait " << i + 1 << ": " << record.kind << " " << record.lock;
        if (record.owner != 0)
            out << ", held by thread " << record.owner << " (" << record.ownerName << ")";
        out << "; waiting " << threadOf(record.waiter) << ":\n" << describeStack(record.waiter);
        if (record.holderSeen.load(std::memory_order_acquire))
            out << "  released by " << threadOf(record.holder) << ":\n" << describeStack(record.holder);
        else
            out << "  released before the holder could be seen\n";
    }
    return out.str();
}

namespace lockwaits
{
void beginProbe()
{
    ++probeDepth;
}

void endProbe()
{
    --probeDepth;
}

void recordWait(const char* kind, const void* lock, long owner)
{
    if (probeDepth == 0 || recording)
        return;
    recording = true;
    const int index = numWaits.fetch_add(1);
    if (index < maxRecords)
    {
        Record& record = records[index];
        record.kind = kind;
        record.lock = lock;
        record.owner = owner;
        record.ownerName[0] = '\0';
        // Watched first: the holder may release while this stack is walked.
        Record* none = nullptr;
        watched.compare_exchange_strong(none, &record);
        takeStack(record.waiter);
        if (owner != 0)
            readThreadName(owner, record.ownerName);
    }
    recording = false;
}

void waitOver(const void* lock)
{
    unwatch(watched.load(), lock);
}

void aboutToRelease(const void* lock)
{
    // Every unlock in the program comes here: one relaxed load unless watched.
    if (watched.load(std::memory_order_relaxed) == nullptr || recording)
        return;
    Record* record = watched.load();
    if (!unwatch(record, lock))
        return;
    recording = true;
    takeStack(record->holder);
    record->holderSeen.store(true, std::memory_order_release);
    recording = false;
}

void warmUp()
{
    // The first walk loads the unwinder (libgcc_s), which allocates.
    void* frames[4];
    backtrace(frames, 4);
}
} // namespace lockwaits

} // namespace testsupport
