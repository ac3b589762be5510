// The machine in force, fault injection and the presented-frame counter.
#include "platform/machine/machine.h"

#include "platform/backend/backend.h"
#include "platform/machine/machine_json.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace machine {

namespace {

std::unique_ptr<Machine> g_current;
uint64_t g_presentedFrames = 0;
Listener g_listener;

// The one place where the machine is chosen at start: from the description
// file named by VELDRANE_MACHINE when it is set, else the built-in machine,
// whose desktop is the real monitor's size when there is one.
Machine LoadFromEnvironment() {
    const char* file = std::getenv("VELDRANE_MACHINE");
    if (file != nullptr && *file != '\0')
        return LoadMachineFileOrExit(file);
    Machine m = BuiltIn();
    uint32_t width = 0, height = 0;
    if (backend::Active().DesktopSize(width, height)) {
        m.desktopWidth = width;
        m.desktopHeight = height;
    }
    return m;
}

} // namespace

Machine& Current() {
    if (!g_current)
        g_current = std::make_unique<Machine>(LoadFromEnvironment());
    return *g_current;
}

void Set(const Machine& m) {
    g_current = std::make_unique<Machine>(m);
    for (FaultDesc& f : g_current->faults)
        f.seen = 0;
    if (g_listener.machineChanged != nullptr)
        g_listener.machineChanged();
}

HRESULT InjectedFault(const char* operation) {
    if (operation == nullptr)
        return 0;
    HRESULT result = 0;
    bool found = false;
    // Every fault naming this operation counts the call, so that "the n-th
    // call" stays exact for each of them; the first one that applies decides.
    for (FaultDesc& f : Current().faults) {
        if (f.operation != operation)
            continue;
        ++f.seen;
        if (!found && (f.call == 0 || f.seen == f.call)) {
            result = f.result;
            found = true;
        }
    }
    return result;
}

void OnFramePresented() {
    ++g_presentedFrames;
    if (g_listener.framePresented != nullptr)
        g_listener.framePresented(g_presentedFrames);
}

uint64_t PresentedFrames() {
    return g_presentedFrames;
}

void ResetPresentedFrames() {
    g_presentedFrames = 0;
}

void SetListener(const Listener& listener) {
    g_listener = listener;
}

} // namespace machine
