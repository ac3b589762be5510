// Creation and release of the DirectDraw and Direct3D objects: what exists
// after a successful initialisation in each mode, every failing step with its
// line and box, the release in any state and twice, views made and destroyed
// strictly in pairs, and nothing kept after many cycles.
#include "tests/display/display_fixture.h"

namespace {

using namespace dtest;
using machine::DeviceKind;

const char* const Banner = "*******************************\n"
                           "** Corvane Initialising D3D **\n"
                           "*******************************\n";

// Sets up one simulated driver with its inventory, builds requests against it and reads surfaces
// back through DirectDraw, so the tests compare what the objects report with what the Shell
// variables hold.
class Direct3D : public DisplayTest {
  protected:
    // A primary driver with 64 MiB (or the given budget), RGB and HAL
    // devices, on a 1024 x 768 x 16 desktop.
    void UseMachine(uint32_t videoMemory = 64 * kMiB, std::vector<machine::FaultDesc> faults = {}) {
        machine::Machine m = MachineWith({Driver(StandardModes(), StandardDevices(), videoMemory)});
        // The copy is taken before any fault is added, so ClearFaults can later put back the same
        // machine without them.
        plain_ = m;
        Use(m);
        TakeInventory();
        StartVariables();
        if (!faults.empty()) {
            // The faults apply from now on, not to the inventory.
            m.faults = std::move(faults);
            // Setting the machine a second time brings the faults in. Had they been there during
            // TakeInventory, a fault on a call such as DirectDrawCreateEx could have struck the
            // enumeration instead of the initialisation under test.
            machine::Set(m);
        }
        Log();
    }

    // The mode is looked up in the inventory, so this may be called only after UseMachine. Device
    // 1 is the HAL and device 0 the RGB device.
    static Request FullScreen(int buffering, int zbuffer = 0, int device = 1) {
        return Request{0, 1, FindDisplayMode(0, 640, 480, 16), zbuffer, 0, buffering, device};
    }
    static Request Window(int zbuffer = 0, int device = 1) {
        return Request{0, 0, Config.DefaultMode[0], zbuffer, 0, 2, device};
    }

    static DDSURFACEDESC2 Describe(IDirectDrawSurface7* surface) {
        DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof(desc));
        // DirectDraw rejects a description whose dwSize is not filled in. If the call fails, the
        // expectation reports it and the caller gets the zeroed structure.
        desc.dwSize = sizeof(desc);
        EXPECT_EQ(DD_OK, surface->GetSurfaceDesc(&desc));
        return desc;
    }

    static IDirectDrawSurface7* AttachedZ(IDirectDrawSurface7* surface) {
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_ZBUFFER;
        IDirectDrawSurface7* z = nullptr;
        if (FAILED(surface->GetAttachedSurface(&caps, &z)))
            return nullptr;
        // GetAttachedSurface adds a reference, which is given back at once so that the helper does
        // not keep the surface alive. The returned pointer is for comparison with a surface the
        // Shell still holds; null means that no Z-buffer is attached.
        z->Release();
        return z;
    }

    static IDirectDrawSurface7* RenderTarget() {
        IDirectDrawSurface7* target = nullptr;
        EXPECT_EQ(DD_OK, Shell.D3DDevice->GetRenderTarget(&target));
        // GetRenderTarget also adds a reference. Keeping it would leave a surface alive after
        // D3DFEReleaseAll and upset the live count.
        if (target != nullptr)
            target->Release();
        return target;
    }

    // The machine without its faults (the video memory in use stays as it is).
    void ClearFaults() { machine::Set(plain_); }

    // Null pointers alone would not reveal a surface that was forgotten without being released, so
    // the count of live surfaces must be zero as well.
    static bool NothingAlive() {
        return Shell.DirectDraw == nullptr && Shell.Direct3D == nullptr &&
               Shell.PrimarySurface == nullptr && Shell.BackBuffer == nullptr &&
               Shell.ZBufferSurface == nullptr && Shell.Clipper == nullptr &&
               Shell.D3DDevice == nullptr && LiveSurfaces() == 0;
    }

  private:
    // The machine as UseMachine described it, without faults; it has to be filled by UseMachine
    // before ClearFaults is called.
    machine::Machine plain_;
};

TEST_F(Direct3D, WindowModeMakesAnOffscreenBackBufferAndAClipper) {
    UseMachine();
    ASSERT_EQ(1, Initialise(Window()));
    EXPECT_NE(Log().find(Banner), std::string::npos);
    ASSERT_NE(nullptr, Shell.DirectDraw);
    ASSERT_NE(nullptr, Shell.Direct3D);
    ASSERT_NE(nullptr, Shell.PrimarySurface);
    ASSERT_NE(nullptr, Shell.BackBuffer);
    ASSERT_NE(nullptr, Shell.Clipper);
    ASSERT_NE(nullptr, Shell.D3DDevice);
    EXPECT_EQ(nullptr, Shell.ZBufferSurface);
    // A window cannot flip, so its back buffer is a plain offscreen surface of the window's size,
    // 640 x 480, and not part of a chain.
    DDSURFACEDESC2 back = Describe(Shell.BackBuffer);
    EXPECT_EQ(640u, back.dwWidth);
    EXPECT_EQ(480u, back.dwHeight);
    EXPECT_NE(0u, back.ddsCaps.dwCaps & DDSCAPS_OFFSCREENPLAIN);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(DD_OK, Shell.PrimarySurface->GetClipper(&clipper));
    EXPECT_EQ(Shell.Clipper, clipper);
    // GetClipper handed out a reference of its own; this returns it and leaves the Shell's
    // reference in place.
    clipper->Release();
    EXPECT_EQ(Shell.BackBuffer, RenderTarget());

    // The view is initialised once, with the size of the drawing area, and Ready, Busy and
    // DisplayChanged below then show that the initialisation ran to its end.
    EXPECT_EQ(1, App.initViewCalls);
    EXPECT_EQ(640, App.lastViewWidth);
    EXPECT_EQ(480, App.lastViewHeight);
    EXPECT_EQ(1, Shell.ViewInitialised);
    EXPECT_EQ(1, Shell.Ready);
    EXPECT_EQ(0, Shell.Busy);
    EXPECT_EQ(0, Shell.DisplayChanged);
    EXPECT_FALSE(win32::CursorClipped(nullptr));
    EXPECT_GE(win32::CursorDisplayCount(), 0) << "the cursor shows in a window";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Direct3D, TheConfigurationInUseIsStoredAndTheFreeMemoryMeasuredAgain) {
    UseMachine();
    // Wrong figures are planted in all three fields, so the values expected below can come only
    // from a new measurement.
    Config.Drivers[0].FreeVideoMemory = 1;
    Config.Drivers[0].FreeZBufferMemory = 1;
    Config.Drivers[0].SharedZBufferMemory = 0;
    const Request r = FullScreen(3, 1, 0);
    ASSERT_EQ(1, Initialise(r));
    // InUse reads the Shell variables back as a request; equal bytes mean that each field of the
    // request was stored, including the format and the buffering.
    const Request inUse = InUse();
    EXPECT_EQ(0, std::memcmp(&r, &inUse, sizeof(Request)));
    // 64 MiB less 32768 is 67076096 bytes. Triple buffering at 640 x 480 x 16 takes 614400 bytes
    // for each back buffer, and none of that is missing from the figure, so the measurement has to
    // come before the surfaces are created.
    EXPECT_EQ(64 * kMiB - 32768, Config.Drivers[0].FreeVideoMemory);
    EXPECT_EQ(64 * kMiB - 32768, Config.Drivers[0].FreeZBufferMemory);
    EXPECT_EQ(1, Config.Drivers[0].SharedZBufferMemory);
}

TEST_F(Direct3D, FullScreenFlippingChainsForEachBuffering) {
    // Buffering counts the frames including the visible one: 1 gives a primary surface alone, 2 a
    // chain with one back buffer, 3 a chain with two.
    for (int buffering : {1, 2, 3}) {
        SCOPED_TRACE(buffering);
        TearDown();
        SetUp();
        UseMachine();
        ASSERT_EQ(1, Initialise(FullScreen(buffering, 1))) << Log();
        ASSERT_NE(nullptr, Shell.PrimarySurface);
        ASSERT_NE(nullptr, Shell.ZBufferSurface);
        EXPECT_EQ(nullptr, Shell.Clipper);
        DDSURFACEDESC2 primary = Describe(Shell.PrimarySurface);
        EXPECT_EQ(640u, primary.dwWidth);
        EXPECT_EQ(480u, primary.dwHeight);
        // Without a back buffer the device draws straight to the primary surface, so the Z-buffer
        // must be attached there. With a chain both the Z-buffer and the render target move to the
        // back buffer.
        if (buffering == 1) {
            EXPECT_EQ(nullptr, Shell.BackBuffer);
            EXPECT_EQ(Shell.ZBufferSurface, AttachedZ(Shell.PrimarySurface));
            EXPECT_EQ(Shell.PrimarySurface, RenderTarget());
        } else {
            ASSERT_NE(nullptr, Shell.BackBuffer);
            EXPECT_EQ(static_cast<DWORD>(buffering - 1), primary.dwBackBufferCount);
            EXPECT_NE(0u, Describe(Shell.BackBuffer).ddsCaps.dwCaps & DDSCAPS_BACKBUFFER);
            EXPECT_EQ(Shell.ZBufferSurface, AttachedZ(Shell.BackBuffer));
            EXPECT_EQ(Shell.BackBuffer, RenderTarget());
        }
        EXPECT_NE(0u, Describe(Shell.ZBufferSurface).ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY)
            << "a hardware device's Z-buffer is in video memory";
        EXPECT_EQ(640, App.lastViewWidth);
        EXPECT_EQ(480, App.lastViewHeight);
        RECT clip;
        ASSERT_TRUE(win32::CursorClipped(&clip)) << "the cursor stays on the screen";
        RECT client;
        GetClientRect(Shell.Window, &client);
        POINT origin = {0, 0};
        // GetClientRect starts at 0, 0, so its right and bottom are the client size. Adding the
        // converted origin gives the client area in screen coordinates, the ones ClipCursor works
        // in.
        ClientToScreen(Shell.Window, &origin);
        EXPECT_EQ(origin.x, clip.left);
        EXPECT_EQ(origin.y, clip.top);
        EXPECT_EQ(origin.x + client.right, clip.right);
        EXPECT_EQ(origin.y + client.bottom, clip.bottom);
        EXPECT_LT(win32::CursorDisplayCount(), 0) << "hidden in full screen";
    }
}

TEST_F(Direct3D, ASoftwareDeviceKeepsItsZBufferInSystemMemory) {
    UseMachine();
    // Device 0 is the RGB device, which renders in software. The Z-buffer must still be attached
    // to the back buffer; just its place in memory differs from the hardware case.
    ASSERT_EQ(1, Initialise(Window(1, 0)));
    ASSERT_NE(nullptr, Shell.ZBufferSurface);
    EXPECT_NE(0u, Describe(Shell.ZBufferSurface).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(Shell.ZBufferSurface, AttachedZ(Shell.BackBuffer));
}

// One failing step: the request that reaches it, the fault that makes it fail, and the exact log
// line and box text that have to follow.
struct FailureCase {
    const char* name;
    Request request;
    machine::FaultDesc fault;
    const char* line;
    const char* box; // null: no box
};

// The mode is 0 as a placeholder: the parameters are built before the test has an inventory to
// look modes up in, and the test body fills the mode in.
Request W(int zbuffer = 0) {
    return Request{0, 0, 0, zbuffer, 0, 2, 1};
}
Request F(int buffering, int zbuffer = 0) {
    return Request{0, 1, 0, zbuffer, 0, buffering, 1};
}

// Inherits the fixture unchanged and adds the parameter, so each case gets its own machine and its
// own fresh Shell variables.
class Direct3DFailure : public Direct3D, public testing::WithParamInterface<FailureCase> {};

// A failing step reports once and stops. It does not undo the earlier steps: the objects made so
// far stay in the Shell variables until D3DFEReleaseAll, which must therefore cope with a
// configuration broken off at any of the steps listed below.
TEST_P(Direct3DFailure, WritesItsLineShowsItsBoxAndLeavesTheRestToTheRelease) {
    const FailureCase& c = GetParam();
    UseMachine(64 * kMiB, {c.fault});
    Request r = c.request;
    // The lookup is possible now that UseMachine has taken the inventory; a windowed case gets the
    // driver's default mode.
    r.mode = r.fullScreen ? FindDisplayMode(0, 640, 480, 16) : Config.DefaultMode[0];
    EXPECT_EQ(0, Initialise(r));
    EXPECT_EQ(1, TimesLogged(c.line)) << Log();
    // The first count looks for the expected line, this one for error lines of any kind, so a
    // later step that ran on after the failure and reported its own error would be caught.
    EXPECT_EQ(1, TimesLogged("Corvane *ERROR*")) << Log();
    if (c.box == nullptr) {
        EXPECT_TRUE(Boxes().empty());
    } else {
        ASSERT_EQ(1u, Boxes().size());
        EXPECT_EQ(c.box, Boxes()[0].text);
        EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), Boxes()[0].type);
        EXPECT_EQ(Shell.Window, Boxes()[0].owner);
        EXPECT_EQ("Display Test", Boxes()[0].title);
    }
    EXPECT_EQ(0, App.initViewCalls);
    EXPECT_EQ(0, Shell.ViewInitialised);
    // Busy stays set and Ready stays clear, so the half-built configuration is not marked as fit
    // for rendering.
    EXPECT_EQ(1, Shell.Busy);
    EXPECT_EQ(0, Shell.Ready);
    EXPECT_GE(win32::CursorDisplayCount(), 0) << "the cursor shows for the message";

    D3DFEReleaseAll();
    EXPECT_TRUE(NothingAlive());
    // InitView was never called in these cases, so the release must not call DestroyView either.
    EXPECT_EQ(0, App.destroyViewCalls);
    ClearFaults();
    // The machine keeps its video memory in use when the faults are cleared, so a full 64 MiB
    // shows that the surfaces made before the failing step were given back.
    EXPECT_EQ(64 * kMiB, FreeVideoMemory(0));
}

// Two codes stand for lack of memory, one for video memory and one for memory in general. The
// steps that tell memory from other failures give both the same advice; Generic takes the other
// branch.
const HRESULT OutOfVideoMemory = DDERR_OUTOFVIDEOMEMORY;
const HRESULT OutOfMemory = E_OUTOFMEMORY;
const HRESULT Generic = DDERR_GENERIC;

// The cases follow the order of creation: objects, cooperative level and display mode, surfaces,
// clipper, Z-buffer, device, viewport. The request steers which branch a shared fault hits:
// SetCooperativeLevel fails as EXCLUSIVE with F and as NORMAL with W, and AddAttachedSurface needs
// a Z-buffer to be reached at all. Texts are compared exactly, odd spaces included. The name
// becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, Direct3DFailure,
    testing::Values(
        FailureCase{"create", W(), Fault("DirectDrawCreateEx", Generic),
                    "Corvane *ERROR* : DirectDrawCreateEx() failed\n",
                    "Failed to create DirectDraw object"},
        FailureCase{"direct3d", W(), Fault("QueryInterface:IDirect3D7", E_NOINTERFACE),
                    "Corvane *ERROR* : QueryInterface() for IDirect3D7 failed\n",
                    "Unable to get D3D7 interface from DirectDraw7\n"},
        FailureCase{"fullscreen_level", F(2), Fault("SetCooperativeLevel", Generic),
                    "Corvane *ERROR* : SetCooperativeLevel() (EXCLUSIVE | FULLSCREEN) failed.\n",
                    "Failed to set Cooperative Level to FullScreen\nExiting program"},
        FailureCase{"display_mode", F(2), Fault("SetDisplayMode", DDERR_UNSUPPORTEDMODE),
                    "Corvane *ERROR* : SetDisplayMode() failed\n",
                    "Unable to set display mode to 640x480x16\nExiting program"},
        FailureCase{"single_primary_out_of_video_memory", F(1),
                    Fault("CreateSurface:primary", OutOfVideoMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface)\n",
                    "Not enough memory to create front buffer\nPlease restart the program with a "
                    "lower resolution"},
        FailureCase{"single_primary_out_of_memory", F(1),
                    Fault("CreateSurface:primary", OutOfMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface)\n",
                    "Not enough memory to create front buffer\nPlease restart the program with a "
                    "lower resolution"},
        FailureCase{"single_primary", F(1), Fault("CreateSurface:primary", Generic),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface)\n",
                    "Failed to create primary surface"},
        FailureCase{"single_primary_description", F(1), Fault("GetSurfaceDesc", Generic),
                    "Corvane *ERROR* : GetSurfaceDesc() failed (Primary surface).\n",
                    "Unable to get front buffer surface description\nExiting program"},
        FailureCase{"chain_out_of_video_memory", F(3),
                    Fault("CreateSurface:primary", OutOfVideoMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface).\n",
                    "Not enough memory to create surfaces\nPlease restart the program with a lower "
                    "resolution or with a lower Buffering mode"},
        FailureCase{"chain_out_of_memory", F(2), Fault("CreateSurface:primary", OutOfMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface).\n",
                    "Not enough memory to create surfaces\nPlease restart the program with a lower "
                    "resolution or with a lower Buffering mode"},
        FailureCase{"chain", F(2), Fault("CreateSurface:primary", Generic),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface).\n",
                    "Failed to create surface"},
        FailureCase{"chain_back_buffer", F(2), Fault("GetAttachedSurface", Generic),
                    "Corvane *ERROR* : GetAttachedSurface() failed (Primary surface) \n",
                    "Unable to retrieve variable to back buffer"},
        FailureCase{"chain_back_buffer_description", F(2), Fault("GetSurfaceDesc", Generic),
                    "Corvane *ERROR* : GetSurfaceDesc() failed (Back buffer).\n",
                    "Unable to get back buffer surface description"},
        FailureCase{"window_level", W(), Fault("SetCooperativeLevel", Generic),
                    "Corvane *ERROR* : SetCooperativeLevel() (NORMAL) failed.\n",
                    "Unable to set Cooperative Level to Normal for Window mode\nExiting program"},
        FailureCase{"window_primary_out_of_video_memory", W(),
                    Fault("CreateSurface:primary", OutOfVideoMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface).\n",
                    "Not enough memory to create primary surface\nPlease restart the program with "
                    "a lower window size"},
        FailureCase{"window_primary", W(), Fault("CreateSurface:primary", Generic),
                    "Corvane *ERROR* : CreateSurface() failed (Primary surface).\n",
                    "Failed to create primary surface for Window mode\nExiting program"},
        FailureCase{"window_back_buffer_out_of_memory", W(),
                    Fault("CreateSurface:backbuffer", OutOfMemory),
                    "Corvane *ERROR* : CreateSurface() failed (Back buffer).\n",
                    "Not enough memory to create back buffer\nPlease restart the program with a "
                    "lower window size"},
        FailureCase{"window_back_buffer", W(), Fault("CreateSurface:backbuffer", Generic),
                    "Corvane *ERROR* : CreateSurface() failed (Back buffer).\n",
                    "Failed to create back buffer in Window mode\nExiting program"},
        FailureCase{"clipper", W(), Fault("CreateClipper", Generic),
                    "Corvane *ERROR* : CreateClipper() failed.\n",
                    "Failed to create Clipper\nExiting program"},
        FailureCase{"clipper_window", W(), Fault("SetHWnd", Generic),
                    "Corvane *ERROR* : SetHWnd() failed.\n",
                    "Failed to set window handle for clipping\nExiting program"},
        FailureCase{"zbuffer_out_of_video_memory", W(1),
                    Fault("CreateSurface:zbuffer", OutOfVideoMemory),
                    "Corvane *ERROR* : Not enough memory to create Z-Buffer.\n",
                    "Not enough memory to create Z-Buffer surface\nExiting program"},
        FailureCase{"zbuffer_out_of_memory", F(2, 1), Fault("CreateSurface:zbuffer", OutOfMemory),
                    "Corvane *ERROR* : Not enough memory to create Z-Buffer.\n",
                    "Not enough memory to create Z-Buffer surface\nExiting program"},
        FailureCase{"zbuffer", W(1), Fault("CreateSurface:zbuffer", DDERR_INVALIDPIXELFORMAT),
                    "Corvane *ERROR* : CreateSurface() failed (Z-Buffer).\n",
                    "Failed to create Z-Buffer\nExiting program"},
        FailureCase{"zbuffer_to_back_buffer", W(1), Fault("AddAttachedSurface", Generic),
                    "Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Back buffer).\n",
                    "Failed to attach Z-Buffer to back buffer\nExiting program"},
        FailureCase{"zbuffer_to_primary", F(1, 1), Fault("AddAttachedSurface", Generic),
                    "Corvane *ERROR* : AddAttachedSurface() failed (Z-Buffer to Primary "
                    "surface).\n",
                    "Failed to attach Z-Buffer to primary buffer\nExiting program"},
        FailureCase{"device_on_back_buffer", W(), Fault("CreateDevice", Generic),
                    "Corvane *ERROR* : CreateDevice() failed (D3D Device to Back buffer).\n",
                    "Unable to create D3D device 3\nExiting program"},
        FailureCase{"device_on_primary", F(1), Fault("CreateDevice", Generic),
                    "Corvane *ERROR* : CreateDevice() failed (D3D Device to primary surface) .\n",
                    "Unable to create D3D device 3\nExiting program"},
        FailureCase{"viewport", F(3, 1), Fault("SetViewport", Generic),
                    "Corvane *ERROR* : SetViewport() failed.\n",
                    "Failed to set viewport\nExiting program"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(Direct3D, TooLittleVideoMemoryForTheZBufferGetsTheMemoryMessage) {
    // Room for the 640 x 480 x 16 window back buffer (614400 bytes), not for
    // its 16-bit Z-buffer as well.
    UseMachine(700000);
    // No fault is set: the simulated memory itself runs out. After the back buffer 700000 - 614400
    // = 85600 bytes are left, against 614400 for the Z-buffer.
    EXPECT_EQ(0, Initialise(Window(1)));
    EXPECT_TRUE(Logged("Corvane *ERROR* : Not enough memory to create Z-Buffer.\n"));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("Not enough memory to create Z-Buffer surface\nExiting program", Boxes()[0].text);
}

TEST_F(Direct3D, TooLittleVideoMemoryForTheFlippingChainGetsTheMemoryMessage) {
    UseMachine(1 * kMiB);
    // Two frames of 640 x 480 x 2 bytes need 1228800 bytes, more than the 1048576 of the machine.
    // The primary surface and its back buffer are created in one call, so the message speaks of
    // surfaces and of the buffering mode.
    EXPECT_EQ(0, Initialise(FullScreen(2)));
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_EQ("Not enough memory to create surfaces\nPlease restart the program with a lower "
              "resolution or with a lower Buffering mode",
              Boxes()[0].text);
}

TEST_F(Direct3D, AFailingInitViewIsReportedUnlessSilenced) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent);
        TearDown();
        SetUp();
        UseMachine();
        // The application's answer is changed after SetUp and UseMachine, so that neither of them
        // can put the default back. The Direct3D objects are all created by the time InitView
        // refuses.
        App.initViewResult = false;
        if (silent)
            Shell.PreferenceFlags |= PREF_SILENT_FAILURE;
        EXPECT_EQ(0, Initialise(Window()));
        EXPECT_EQ(1, App.initViewCalls);
        EXPECT_EQ(0, Shell.ViewInitialised);
        EXPECT_EQ(silent ? 0 : 1, TimesLogged("Corvane *ERROR* : InitView() failed.\n"));
        // The preference silences both the log line and the box; the failing result and the
        // cleared ViewInitialised stay the same. ASSERT protects the access to the first box
        // below.
        ASSERT_EQ(silent ? 0u : 1u, Boxes().size());
        if (!silent) {
            EXPECT_EQ("The InitView() function has failed\nExiting program", Boxes()[0].text);
        }
        D3DFEReleaseAll();
        EXPECT_EQ(0, App.destroyViewCalls) << "no DestroyView for a view that failed";
        EXPECT_TRUE(NothingAlive());
    }
}

TEST_F(Direct3D, ReleaseTwiceReleasesNothingTheSecondTime) {
    UseMachine();
    ASSERT_EQ(1, Initialise(FullScreen(3, 1)));
    D3DFEReleaseAll();
    EXPECT_TRUE(NothingAlive());
    EXPECT_EQ(1, App.destroyViewCalls);
    EXPECT_EQ(0, Shell.ViewInitialised);
    EXPECT_EQ(0, Shell.Ready);
    EXPECT_EQ(64 * kMiB, FreeVideoMemory(0));
    // The first release has cleared the pointers and ViewInitialised, and the second relies on
    // that: without it surfaces would be released twice and DestroyView would run again for the
    // same view.
    D3DFEReleaseAll();
    EXPECT_EQ(1, App.destroyViewCalls);
    EXPECT_TRUE(NothingAlive());
    EXPECT_FALSE(Logged("WARNING")) << Log();
}

TEST_F(Direct3D, ReleaseBeforeAnythingExistsDoesNothing) {
    UseMachine();
    // Ready is set by hand, because without an initialisation it would be 0 already and the
    // expectation below would prove nothing.
    Shell.Ready = 1;
    D3DFEReleaseAll();
    EXPECT_EQ(0, Shell.Ready);
    EXPECT_EQ(0, App.destroyViewCalls);
    EXPECT_TRUE(NothingAlive());
}

TEST_F(Direct3D, AThousandCyclesPairEveryViewAndKeepNothing) {
    UseMachine();
    // The list mixes windowed and full-screen modes, the three bufferings, and both devices, so
    // each cycle also changes from one kind of configuration to another. It is built after
    // UseMachine because the helpers read the inventory.
    const Request configurations[] = {Window(),      Window(1),        FullScreen(1, 1),
                                      FullScreen(2), FullScreen(3, 1), Window(1, 0)};
    const size_t liveBefore = LiveSurfaces();
    ASSERT_EQ(1, Initialise(configurations[0]));
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        D3DFEReleaseAll();
        // Cycle 1 takes entry 1, cycle 6 is back at entry 0, and cycle 1000 ends on entry 4, the
        // triple-buffered one. ASSERT stops at the first failure, so the message names the cycle
        // that broke.
        ASSERT_EQ(1, Initialise(configurations[cycle % 6])) << cycle << "\n" << Log();
    }
    D3DFEReleaseAll();
    // One initialisation before the loop and 1000 inside it make 1001. Equal totals alone would
    // not prove the order of the calls, so pairingErrors has to be 0 too.
    EXPECT_EQ(1001, App.initViewCalls);
    EXPECT_EQ(1001, App.destroyViewCalls);
    EXPECT_EQ(0, App.pairingErrors);
    EXPECT_EQ(liveBefore, LiveSurfaces());
    EXPECT_TRUE(NothingAlive());
    EXPECT_EQ(64 * kMiB, FreeVideoMemory(0));
}

TEST_F(Direct3D, ReleaseDetachesTheApplicationsPopupsBeforeDestroyingTheMenuBar) {
    UseMachine();
    ASSERT_EQ(1, Initialise(Window()));

    // The application's menu: "&Options" and a "File" popup that holds a
    // popup of its own and a plain item.
    HMENU options = CreatePopupMenu();
    AppendMenuA(options, MF_STRING, 100, "&Spin");
    HMENU appFile = CreatePopupMenu();
    HMENU recent = CreatePopupMenu();
    AppendMenuA(recent, MF_STRING, 101, "one");
    AppendMenuA(appFile, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(appFile, MF_STRING, 102, "&Open");
    Shell.ApplicationMenu = CreateMenu();
    AppendMenuA(Shell.ApplicationMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(options), "&Options");
    AppendMenuA(Shell.ApplicationMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(appFile), "File");

    // A bar merged the way the menu build merges it.
    Shell.MenuBar = CreateMenu();
    // The File popup of the bar is a new menu that belongs to the Shell, but its first item is the
    // application's own popup. The release therefore has to look inside this menu as well as along
    // the bar.
    Shell.FileMenu = CreatePopupMenu();
    AppendMenuA(Shell.FileMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), "&Recent");
    AppendMenuA(Shell.FileMenu, MF_STRING, 102, "&Open");
    AppendMenuA(Shell.FileMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(Shell.FileMenu, MF_STRING, CMD_EXIT, "&Exit\tAlt+F4");
    AppendMenuA(Shell.MenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(Shell.FileMenu), "&File");
    Shell.ModesMenu = CreatePopupMenu();
    AppendMenuA(Shell.MenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(Shell.ModesMenu), "&Modes");
    AppendMenuA(Shell.MenuBar, MF_POPUP, reinterpret_cast<UINT_PTR>(options), "&Options");
    SetMenu(Shell.Window, Shell.MenuBar);
    // The handles are copied because the release sets the Shell's fields to null, and IsMenu needs
    // the old values to show that the menus are really gone.
    const HMENU bar = Shell.MenuBar;
    const HMENU file = Shell.FileMenu;
    const HMENU modes = Shell.ModesMenu;

    D3DFEReleaseAll();
    EXPECT_EQ(nullptr, Shell.MenuBar);
    EXPECT_EQ(nullptr, Shell.FileMenu);
    EXPECT_EQ(nullptr, Shell.ModesMenu);
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(file));
    EXPECT_FALSE(IsMenu(modes));
    EXPECT_TRUE(IsMenu(options)) << "the application's popups live on";
    EXPECT_TRUE(IsMenu(recent));
    EXPECT_TRUE(IsMenu(appFile));
    // A live handle could still have lost its items. The counts match what was appended above: one
    // item in Options, two in the application's File, two in its menu.
    EXPECT_EQ(1, GetMenuItemCount(options));
    EXPECT_EQ(2, GetMenuItemCount(appFile));
    EXPECT_EQ(2, GetMenuItemCount(Shell.ApplicationMenu));
    // The application's menu is not the Shell's to destroy, so the test does it; its popups are
    // still attached and go with it.
    DestroyMenu(Shell.ApplicationMenu);
    Shell.ApplicationMenu = nullptr;
}

TEST_F(Direct3D, ThePausePictureIsDrawnOnlyForDriversThatCannotDrawInAWindow) {
    for (bool windowed : {true, false}) {
        SCOPED_TRACE(windowed);
        TearDown();
        SetUp();
        UseMachine();
        // The driver's ability is overwritten after the inventory and before the initialisation.
        // Full screen is used in both passes, so this flag is the single difference between them.
        Config.Drivers[0].CanRenderWindowed = windowed ? 1 : 0;
        ASSERT_EQ(1, Initialise(FullScreen(2)));
        // Drawing done during the initialisation is dropped, so a record of the text found below
        // must come from ShowPauseScreen.
        win32::ClearDrawLog();
        ShowPauseScreen();
        bool paused = false;
        for (const win32::DrawRecord& record : win32::DrawLog())
            paused = paused || (record.kind == win32::DrawRecord::Text && record.text == "Paused");
        // One matching text record is enough to set the flag. It must be found exactly when the
        // driver cannot render in a window, and whichever way it goes, size messages must no
        // longer be ignored afterwards.
        EXPECT_EQ(!windowed, paused);
        EXPECT_EQ(0, Shell.IgnoreSizeMessages);
    }
}

} // namespace
